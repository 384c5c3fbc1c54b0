// The export's format writers.
#include "output/tip-formats.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "output/png-writer.h"

namespace abrlayers {

namespace {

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

Status write_png(const std::string &path, const std::string &shown, const TipImage &tip, png_writer::Form form) {
  Status s;
  if (tip.flip == 0) {
    s = png_writer::write_file(path, tip.pixels, tip.width, tip.height, form, tip_compression());
  } else {
    const size_t width = static_cast<size_t>(tip.width);
    const int band_rows = static_cast<int>(std::clamp<size_t>(kFlipBandBytes / width, 1, size_t(tip.height)));
    std::vector<uint8_t> band(width * static_cast<size_t>(band_rows));
    s = png_writer::write_file(path, tip.width, tip.height, band_rows, 0, form, tip_compression(),
                               [&](int first, int count) -> Result<const uint8_t *> {
                                 const uint8_t *src = tip.pixels + static_cast<size_t>(first) * width;
                                 const size_t n = static_cast<size_t>(count) * width;
                                 for (size_t i = 0; i < n; i++) band[i] = static_cast<uint8_t>(src[i] ^ tip.flip);
                                 return static_cast<const uint8_t *>(band.data());
                               });
  }
  if (!s.ok()) return Status::failure("cannot write '" + shown + "': " + s.message());
  return s;
}

}  // namespace

Status write_gray(const std::string &path, const std::string &shown, const TipImage &tip) {
  return write_png(path, shown, tip, png_writer::Form::gray);
}

Status write_alpha(const std::string &path, const std::string &shown, const TipImage &tip) {
  return write_png(path, shown, tip, png_writer::Form::black_alpha);
}

Status write_gbr(const std::string &path, const std::string &shown, const TipImage &tip) {
  safe_output::File f;
  Status s = f.open(path);
  if (s.ok()) s = gimp_brush::write_gbr(f.stream(), tip.name, tip.width, tip.height, tip.pixels, tip.spacing, tip.flip);
  Status closed = f.close();
  if (s.ok()) s = closed;
  if (!s.ok()) return Status::failure("cannot write '" + shown + "': " + s.message());
  return s;
}

}  // namespace abrlayers
