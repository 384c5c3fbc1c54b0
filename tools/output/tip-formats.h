// The writers of the export's formats (format-table.h): how a tip becomes a
// file of its own (png, alpha, gbr) or a cell of the file's image pipe
// (gih, pipe-writer.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "output/gimp-brush.h"
#include "output/safe-output.h"
#include "status.h"

namespace abrlayers {

// One tip as the export writes it: pixels as a layer holds them (0 is full
// paint), each byte of `pixels` xor'ed with `flip` (0xFF: the bytes are the
// tip before the layer's inversion), with the name and spacing a GIMP brush
// takes.
struct TipImage {
  std::string name;
  int width = 0, height = 0;
  const uint8_t *pixels = nullptr;
  int spacing = gimp_brush::kDefaultSpacing;
  uint8_t flip = 0;
};

// Each writes the tip's own file, made anew at `path` (`shown`: how
// messages name it); safe from any thread. png: the layer's pixels exactly, 8-bit
// gray (0 is full paint); alpha: black, with the tip as alpha (255 full
// paint); gbr: a GIMP brush (gimp-brush.h) with the tip's spacing.
Status write_gray(const std::string &path, const std::string &shown, const TipImage &tip);
Status write_alpha(const std::string &path, const std::string &shown, const TipImage &tip);
Status write_gbr(const std::string &path, const std::string &shown, const TipImage &tip);

}  // namespace abrlayers
