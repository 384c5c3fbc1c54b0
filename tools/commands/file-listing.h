// How list, presets and patterns go through their files, one after
// another: with several files and text, a "file NAME" line before each; the
// loader run on each (its messages printed as ever); whether each gave what
// the command asks (file-presets.h) setting its exit status, one that gave
// nothing named with several files; and with --json one document, the
// files' documents written as they come, in an array when there are
// several, that of a file that gave nothing as manifest::write_failed
// writes it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "load/file-presets.h"
#include "load/session.h"
#include "output/json-stream.h"

namespace abrlayers {

// What list, presets and patterns are given: the files, and whether they
// print JSON.
struct FilesRequest {
  std::vector<std::string> files;
  bool json = false;  // one JSON document instead of the lines
};

// How a command lists its files.
struct Listing {
  std::vector<std::string> files;
  bool json = false;
  // Each file's JSON document on one line (list); otherwise indented.
  bool compact = false;
  LoadRequest how{};  // its `file` and `several` are set for each file
  AskedOfFile asks{};
};

// Shows one loaded file: as lines on standard output, or as its document
// written into `json` when it is set. Returns the exit status of what it
// showed (kExitFailed: what failed has been said).
using ShowFile = std::function<int(const std::string &file, LoadedFile &loaded, json_stream::Writer *json)>;

// Loads each file as `listing` says and shows it; returns the exit status.
int list_files(Session &session, const Listing &listing, const ShowFile &show);

}  // namespace abrlayers
