// The export's image pipe (--format gih): the tips of one file as the
// cells of one GIMP image pipe, image.gih.
#pragma once

#include <string>

#include "output/safe-output.h"
#include "output/tip-formats.h"
#include "status.h"

namespace abrlayers {

class StagedOutput;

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
