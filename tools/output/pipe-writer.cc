// The export's image pipe.
#include "output/pipe-writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/export-folder.h"
#include "output/gimp-brush.h"

namespace abrlayers {

// Builds a GIMP image pipe in two passes, because its header stands first yet holds the cell count
// and the largest size, known only after the last cell. add() appends each tip as a GBR brush to a
// part file and keeps the count and the maxima; finish() writes the header and copies the part
// behind it. The calls go in the order add() for each cell, close(), finish().
Status PipeWriter::add(const StagedOutput &output, const TipImage &tip) {
  Status s = part_.stream() ? Status() : part_.open(output.add(kPipePart));
  if (s.ok())
    s = gimp_brush::write_gbr(part_.stream(), tip.name, tip.width, tip.height, tip.pixels, tip.spacing, tip.flip);
  if (!s.ok()) return Status::failure("cannot write '" + output.shown(kPipe) + "': " + s.message());
  cells_++;
  // Width and height grow apart from each other: cells of 10x40 and 30x20 give 30x40, a size
  // neither has.
  width_ = std::max(width_, tip.width);
  height_ = std::max(height_, tip.height);
  return {};
}

Status PipeWriter::close(const StagedOutput &output) {
  Status s = part_.close();
  if (!s.ok()) return Status::failure("cannot write '" + output.shown(kPipe) + "': " + s.message());
  return s;
}

Status PipeWriter::finish(const StagedOutput &output, const std::string &name) {
  std::string part = output.add(kPipePart);
  FILE *in = fopen(part.c_str(), "rb");
  safe_output::File out;
  Status s = out.open(output.add(kPipe));
  if (s.ok() && in) {
    std::string header = gimp_brush::gih_header(name, cells_, width_, height_);
    if (fwrite(header.data(), 1, header.size(), out.stream()) != header.size()) s = Status::failure(strerror(errno));
    char buffer[1 << 16];
    for (size_t n; s.ok() && (n = fread(buffer, 1, sizeof buffer, in)) > 0;)
      if (fwrite(buffer, 1, n, out.stream()) != n) s = Status::failure(strerror(errno));
    // fread gives 0 at an error as well as at the end; ferror tells them apart, so a part read
    // halfway does not pass for a whole one.
    if (s.ok() && ferror(in)) s = Status::failure(strerror(errno));
  } else if (s.ok()) {
    s = Status::failure(strerror(errno));
  }
  if (in) fclose(in);
  Status closed = out.close();
  if (s.ok()) s = closed;
  remove(part.c_str());
  if (!s.ok()) return Status::failure("cannot write '" + output.shown(kPipe) + "': " + s.message());
  return {};
}

}  // namespace abrlayers
