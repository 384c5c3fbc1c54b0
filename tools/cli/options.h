// The command line of abrlayers once parsed: the command, its operands,
// what holds for the whole run, and each command's request, whose fields
// the rows of the option table (command-line.cc) fill as the options are
// read. The operands give the request of the command named its files and
// target when it runs.
#pragma once

#include <string>
#include <vector>

#include "commands/export.h"
#include "commands/file-listing.h"
#include "commands/gimp.h"
#include "commands/pack.h"
#include "commands/sheet.h"

namespace abrlayers {

enum class Progress { automatic, always, never };

struct Options {
  std::string command;
  std::vector<std::string> operands;
  bool help = false;
  bool version = false;
  Progress progress = Progress::automatic;
  bool newer = false;  // list, export, sheet, presets, patterns: read versions 9 and 10 too
  // The requests, one per command.
  FilesRequest list, presets, patterns;
  ExportRequest exports;
  SheetRequest sheet;
  PackRequest pack;
  GimpRequest gimp;
};

}  // namespace abrlayers
