// The sheet command of abrlayers, once its arguments have been checked:
// sheet.cc loads the files and makes the tiles; sheet-exec.cc hands the
// sheet to abrlayers-sheet, which draws it with cairo, so that abrlayers
// itself starts without cairo and fontconfig and never holds them beside a
// loader's memory.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/brush-selection.h"
#include "load/session.h"
#include "output/contact-sheet.h"

namespace abrlayers {

// What each tile's first line says (--label): the brush's name, its index
// (#3) or both.
enum class Label { name, index, both };

struct SheetRequest {
  std::vector<std::string> files;
  std::string png;     // the output
  bool force = false;  // replace a file at `png`
  int tile = 0;        // 0: the default
  std::optional<int> columns;
  bool computed = false;                  // draw computed presets from their settings
  bool patterns = false;                  // draw the files' patterns too
  std::optional<BrushSelection> brushes;  // only these brushes; none: all
  Label label = Label::name;              // what each tile's first line says
};

// Returns the exit status.
int run_sheet(Session &session, const SheetRequest &request);

// Has abrlayers-sheet draw `sheet` into `png` ("-": standard output), in
// place of a file there only with `force`, and returns its exit status: 0
// when it was written, 1 when not (abrlayers-sheet said why). When
// abrlayers-sheet is ended by a signal, so is this process. The sheet's
// thumbnails are gone afterwards (Sheet::hand_over).
int draw_sheet(contact_sheet::Sheet &sheet, const std::string &png, bool force);

}  // namespace abrlayers
