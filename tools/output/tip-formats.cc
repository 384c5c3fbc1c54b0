// The export's format writers.
#include "output/tip-formats.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "output/export-folder.h"
#include "output/png-writer.h"

namespace abrlayers {

namespace {

namespace fs = std::filesystem;

// Chosen by measurement (abr-png-bench, see docs/performance.md): the Sub
// filter with zlib's run-length strategy at level 1 is about twice as fast
// as level 1 unfiltered, and its files are 20 to 30 % smaller, on grainy
// PackBits tips and on raw ones alike.
png_writer::Compression tip_compression() {
  png_writer::Compression c;
  c.level = 1;
  c.strategy = Z_RLE;
  c.filters = PNG_FILTER_SUB;
  return c;
}

// Rows of a flipped tip are made a few at a time, in a band of about 16
// KiB (at least a row): the tip may be the largest a file can hold, and is
// not copied.
constexpr size_t kFlipBandBytes = 16 << 10;

// The tip needs a width and height of at least 1: a flipped one divides by its width and clamps to
// its height. An unflipped tip goes to the writer straight from its own pixels.
Status write_png(const StagedOutput &output, const std::string &name, const TipImage &tip, png_writer::Form form) {
  Status s;
  if (tip.flip == 0) {
    s = png_writer::write_file(output.add(name), tip.pixels, tip.width, tip.height, form, tip_compression());
  } else {
    const size_t width = static_cast<size_t>(tip.width);
    // Whole rows only: a tip 600 pixels wide gets 16384 / 600 = 27 rows a band, one 20000 wide
    // gets 0, raised to 1, and a tip of 10 rows never more than 10.
    const int band_rows = static_cast<int>(std::clamp<size_t>(kFlipBandBytes / width, 1, size_t(tip.height)));
    std::vector<uint8_t> band(width * static_cast<size_t>(band_rows));
    s = png_writer::write_file(output.add(name), tip.width, tip.height, band_rows, 0, form, tip_compression(),
                               [&](int first, int count) -> Result<const uint8_t *> {
                                 // `first` counts rows from the top of the tip, while the band is
                                 // filled from its start each time. The returned pointer is
                                 // therefore good only until the next call, and `count` must not
                                 // pass `band_rows`.
                                 const uint8_t *src = tip.pixels + static_cast<size_t>(first) * width;
                                 const size_t n = static_cast<size_t>(count) * width;
                                 // XOR with the flip byte: with 0xFF, 0x20 becomes 0xDF.
                                 for (size_t i = 0; i < n; i++) band[i] = static_cast<uint8_t>(src[i] ^ tip.flip);
                                 return static_cast<const uint8_t *>(band.data());
                               });
  }
  if (!s.ok()) return Status::failure("cannot write '" + output.shown(name) + "': " + s.message());
  return s;
}

}  // namespace

Status write_gray(const StagedOutput &output, const std::string &name, const TipImage &tip) {
  return write_png(output, name, tip, png_writer::Form::gray);
}

Status write_alpha(const StagedOutput &output, const std::string &name, const TipImage &tip) {
  return write_png(output, name, tip, png_writer::Form::black_alpha);
}

Status write_gbr(const StagedOutput &output, const std::string &name, const TipImage &tip) {
  safe_output::File f;
  Status s = f.open(output.add(name));
  if (s.ok()) s = gimp_brush::write_gbr(f.stream(), tip.name, tip.width, tip.height, tip.pixels, tip.spacing, tip.flip);
  // Closed even after a failed write; buffered bytes may meet their error only here, but an
  // earlier error is the one reported.
  Status closed = f.close();
  if (s.ok()) s = closed;
  if (!s.ok()) return Status::failure("cannot write '" + output.shown(name) + "': " + s.message());
  return s;
}

// Appends the tip as a whole GBR image to the part file. The pipe's header comes first but needs
// the cell count and largest sides, known only after the last tip, so finish() puts the two
// together.
Status PipeWriter::add(const StagedOutput &output, const TipImage &tip) {
  // Opened by the first tip and kept open: a second open would fail, as the file then exists.
  Status s = part_.stream() ? Status() : part_.open(output.add(kPipePart));
  if (s.ok())
    s = gimp_brush::write_gbr(part_.stream(), tip.name, tip.width, tip.height, tip.pixels, tip.spacing, tip.flip);
  if (!s.ok()) return Status::failure("cannot write '" + output.shown(kPipe) + "': " + s.message());
  // Reached only by a tip written in full. Width and height grow separately: tips of 30 x 10 and
  // 20 x 40 give 30 x 40.
  cells_++;
  width_ = std::max(width_, tip.width);
  height_ = std::max(height_, tip.height);
  return {};
}

// Must come before finish(), which reads the part by its path and would miss bytes still in this
// stream's buffer.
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
    // The status is tested before each read, so a failed header or write ends the copy. A read of
    // 0 means end or error, which ferror() tells apart.
    for (size_t n; s.ok() && (n = fread(buffer, 1, sizeof buffer, in)) > 0;)
      if (fwrite(buffer, 1, n, out.stream()) != n) s = Status::failure(strerror(errno));
    if (s.ok() && ferror(in)) s = Status::failure(strerror(errno));
  } else if (s.ok()) {
    s = Status::failure(strerror(errno));
  }
  if (in) fclose(in);
  Status closed = out.close();
  if (s.ok()) s = closed;
  // Removed on success and failure alike, so that the part does not stay beside the pipe.
  remove(part.c_str());
  if (!s.ok()) return Status::failure("cannot write '" + output.shown(kPipe) + "': " + s.message());
  return {};
}

}  // namespace abrlayers
