// The writers of the export's formats (format-table.h): how a tip becomes a
// file of its own (png, alpha, gbr) or a cell of the file's image pipe
// (gih).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/status.h"
#include "output/gimp-brush.h"
#include "output/safe-output.h"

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

class StagedOutput;

// Each writes the tip's own file `name` into `output`'s staging folder,
// made anew; safe from any thread. png: the layer's pixels exactly, 8-bit
// gray (0 is full paint); alpha: black, with the tip as alpha (255 full
// paint); gbr: a GIMP brush (gimp-brush.h) with the tip's spacing.
Status write_gray(const StagedOutput &output, const std::string &name, const TipImage &tip);
Status write_alpha(const StagedOutput &output, const std::string &name, const TipImage &tip);
Status write_gbr(const StagedOutput &output, const std::string &name, const TipImage &tip);

// The image pipe of one file, as its cells come: they wait in
// image.gih.part, and finish() writes image.gih from them, its parameters
// giving the largest cell's width and height.
class PipeWriter {
 public:
  // Adds a cell; the part file is made in `output` with the first.
  Status add(const StagedOutput &output, const TipImage &tip);
  int cells() const { return cells_; }
  // Closes the part file; the first write error comes back.
  Status close(const StagedOutput &output);
  // Writes image.gih into `output`, named `name`, then removes the part.
  Status finish(const StagedOutput &output, const std::string &name);

 private:
  safe_output::File part_;
  int cells_ = 0;
  int width_ = 0, height_ = 0;  // of the largest cell
};

}  // namespace abrlayers
