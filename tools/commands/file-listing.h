// How `presets` and `patterns` go through their files, one after another:
// with several files and text, a "file NAME" line before each; the loader
// run on each (its messages printed as ever); a file it could not load
// failing (named, with several files); and with --json, the documents
// written as they come, in an array when there are several files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "load/file-presets.h"
#include "load/session.h"
#include "output/json-stream.h"

namespace abrlayers {

// Shows one loaded file: as lines on standard output, or as its document
// written into `json` when it is set. Returns false when the file fails
// (what failed has been said).
using ShowFile =
    std::function<bool(const std::string &file, Loaded &loaded, const FilePresets &presets, json_stream::Writer *json)>;

// Loads each of `files` as `how` says (its `file` set here) and shows it;
// returns the exit status.
int list_files(Session &session, const std::vector<std::string> &files, bool json, LoadRequest how,
               const ShowFile &show);

}  // namespace abrlayers
