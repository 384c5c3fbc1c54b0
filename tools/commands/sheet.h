// The sheet command of abrlayers, once its arguments have been checked.
// Two definitions, one linked into each executable: sheet-draw.cc draws the
// sheet with cairo (abrlayers-sheet); sheet-exec.cc runs abrlayers-sheet
// instead (abrlayers, which then starts without cairo and fontconfig).
// Neither is part of the tool library, which calls run_sheet.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace abrlayers {

struct SheetRequest {
  char **argv = nullptr;  // the command line as given (null-terminated)
  std::vector<std::string> files;
  std::string png;  // the output
  int tile = 0;     // 0: the default
  std::optional<int> columns;
  bool progress = false;                  // draw the progress bar
  bool newer = false;                     // read versions 9 and 10 too
  bool computed = false;                  // draw computed presets from their settings
  bool patterns = false;                  // draw the files' patterns too
  std::optional<BrushSelection> brushes;  // only these brushes; none: all
  Label label = Label::name;              // what each tile's first line says
};

// Returns the exit status (or does not return: see sheet-exec.cc).
int run_sheet(const SheetRequest &request);

}  // namespace abrlayers
