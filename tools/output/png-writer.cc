// 8-bit PNG output through libpng.
#include "output/png-writer.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "output/safe-output.h"

namespace abrlayers::png_writer {

namespace {

// Writes 8-bit PNG files through libpng, from a whole picture or from bands of rows made on
// demand. A whole picture is wrapped as one band of its full height, so all of it ends in
// write_bands, which checks the sizes, owns libpng's state and runs write_rows. libpng reports
// errors by longjmp back into write_rows, so whatever needs a destructor lives in write_bands. A
// failure may leave a system error, a band's status or libpng's text, and the first of these that
// is set, in that order, becomes the message.
struct FileCloser {
  void operator()(FILE *f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// libpng's state; destroyed on every way out.
struct PngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Runs also when making the info struct failed; `info` is still null then, and libpng is told
  // there is none.
  ~PngWrite() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// libpng does not allow its error handler to return. The text is saved first in the string that
// write_bands passed along, since it is read only after the jump.
void on_error(png_structp png, png_const_charp text) {
  auto *error = static_cast<std::string *>(png_get_error_ptr(png));
  *error = text;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// The file libpng writes to, and the system's reason when a write fails:
// libpng's own writer says only "Write Error".
struct Sink {
  FILE *file = nullptr;
  int error = 0;
};

void write_data(png_structp png, png_bytep data, size_t length) {
  auto *sink = static_cast<Sink *>(png_get_io_ptr(png));
  if (fwrite(data, 1, length, sink->file) == length) return;
  // write_bands takes a nonzero error as the sign of a failed write, so EIO stands in when the
  // system left errno at 0.
  sink->error = errno ? errno : EIO;
  png_error(png, "Write Error");
}

void flush_data(png_structp png) {
  auto *sink = static_cast<Sink *>(png_get_io_ptr(png));
  // Unlike write_data this only notes the error and lets libpng go on; one noted earlier is kept.
  if (fflush(sink->file) != 0 && !sink->error) sink->error = errno ? errno : EIO;
}

// The rows of the band from `first`, or null with `failed` set: the band's
// Result is gone before write_rows goes on, which keeps that free of
// objects with destructors.
const uint8_t *next_band(const Band &band, int first, int count, abrlayers::Status &failed) {
  abrlayers::Result<const uint8_t *> rows = band(first, count);
  if (rows.ok()) return *rows;
  failed = rows.status();
  return nullptr;
}

// Kept free of objects with destructors: libpng leaves it through longjmp.
// `row` has room for one converted row when the form needs it. The band is
// asked for its rows between libpng's calls, never inside one, so that a
// longjmp never leaves through it; a band that fails sets `band_failed`.
bool write_rows(PngWrite &w, Sink *f, int width, int height, int band_rows, size_t stride, Form form,
                const Compression &compression, const Band &band, uint8_t *row, abrlayers::Status &band_failed) {
  // An error inside any libpng call below comes back to this line with a nonzero value. The reason
  // is by then in the sink or in the error string.
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_set_write_fn(w.png, f, write_data, flush_data);
  png_set_compression_level(w.png, compression.level);
  png_set_compression_strategy(w.png, compression.strategy);
  png_set_filter(w.png, 0, compression.filters ? compression.filters : PNG_FILTER_NONE);
  // gray_alpha and black_alpha share the last case: both files hold two channels, and only the
  // filling of the rows differs.
  const int type = form == Form::gray   ? PNG_COLOR_TYPE_GRAY
                   : form == Form::rgb  ? PNG_COLOR_TYPE_RGB
                   : form == Form::rgba ? PNG_COLOR_TYPE_RGB_ALPHA
                                        : PNG_COLOR_TYPE_GRAY_ALPHA;
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w.png, w.info);
  for (int first = 0; first < height; first += band_rows) {
    // The last band gets what is left: height 10 with band_rows 4 asks for 4, 4 and 2 rows.
    int count = std::min(band_rows, height - first);
    const uint8_t *pixels = next_band(band, first, count, band_failed);
    if (!pixels) return false;
    for (int y = 0; y < count; y++) {
      const uint8_t *src = pixels + static_cast<size_t>(y) * stride;
      if (form != Form::black_alpha) {
        png_write_row(w.png, const_cast<png_bytep>(src));
        continue;
      }
      // One byte becomes two, which is why `row` holds 2 * width: src[1] = 200 puts 0 into row[2]
      // and 55 into row[3].
      for (int x = 0; x < width; x++) {
        row[2 * x] = 0;
        row[2 * x + 1] = static_cast<uint8_t>(255 - src[x]);
      }
      png_write_row(w.png, row);
    }
  }
  png_write_end(w.png, nullptr);
  return true;
}

}  // namespace

using abrlayers::Status;

// Counts the bytes read, not those written: black_alpha falls to 1, as its second channel is made
// in write_rows.
int input_bytes(Form form) {
  switch (form) {
    case Form::gray_alpha:
      return 2;
    case Form::rgb:
      return 3;
    case Form::rgba:
      return 4;
    default:
      return 1;
  }
}

Status write_bands(FILE *out, int width, int height, int band_rows, int stride, Form form,
                   const Compression &compression, const Band &band) {
  // In 64 bits, since the product can pass the range of int: 600,000,000 pixels of rgba are
  // 2,400,000,000 bytes.
  const int64_t row_bytes = int64_t(width) * input_bytes(form);
  if (width < 1 || height < 1 || band_rows < 1 || (stride != 0 && stride < row_bytes))
    return Status::failure("bad image size");
  std::vector<uint8_t> row(form == Form::black_alpha ? 2 * static_cast<size_t>(width) : 0);
  std::string error;
  Status band_failed;
  // Declared after `error` and so destroyed before it, as libpng holds a pointer to that string.
  PngWrite w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
  if (!w.png) return Status::failure("out of memory");
  w.info = png_create_info_struct(w.png);
  if (!w.info) return Status::failure("out of memory");
  Sink sink{out};
  if (!write_rows(w, &sink, width, height, band_rows, static_cast<size_t>(stride ? stride : row_bytes), form,
                  compression, band, row.data(), band_failed))
    return Status::failure(sink.error                       ? strerror(sink.error)
                           : !band_failed.message().empty() ? band_failed.message()
                           : error.empty()                  ? "libpng error"
                                                            : error);
  // flush_data does not stop libpng, so the rows can end well with an error noted in the sink.
  if (sink.error) return Status::failure(strerror(sink.error));
  if (fflush(out) != 0 || ferror(out)) return Status::failure(strerror(errno));
  return {};
}

Status write(FILE *out, const uint8_t *pixels, int width, int height, Form form, const Compression &compression,
             int stride) {
  // A bad size can give a meaningless step, but write_bands refuses it before the band is first
  // called.
  const size_t step = static_cast<size_t>(stride ? stride : int64_t(width) * input_bytes(form));
  return write_bands(
      out, width, height, height, stride, form, compression,
      [&](int first, int) -> abrlayers::Result<const uint8_t *> { return pixels + static_cast<size_t>(first) * step; });
}

Status write_file(const std::string &path, const uint8_t *pixels, int width, int height, Form form,
                  const Compression &compression, int stride) {
  const size_t step = static_cast<size_t>(stride ? stride : int64_t(width) * input_bytes(form));
  return write_file(
      path, width, height, height, stride, form, compression,
      [&](int first, int) -> abrlayers::Result<const uint8_t *> { return pixels + static_cast<size_t>(first) * step; });
}

Status write_file(const std::string &path, int width, int height, int band_rows, int stride, Form form,
                  const Compression &compression, const Band &band) {
  // Checked before the file is made, so that a bad size leaves no empty file behind.
  if (width < 1 || height < 1 || band_rows < 1 || (stride != 0 && stride < int64_t(width) * input_bytes(form)))
    return Status::failure("bad image size");
  int fd = safe_output::create(path);  // anew, never through a link, one file at a time
  if (fd < 0) return Status::failure(strerror(errno));
  FilePtr f(fdopen(fd, "wb"));
  if (!f) {
    // close() may change errno, so the reason fdopen failed is saved first.
    int error = errno;
    close(fd);
    return Status::failure(strerror(error));
  }
  if (Status s = write_bands(f.get(), width, height, band_rows, stride, form, compression, band); !s.ok()) return s;
  // Released so that fclose runs here, once, with its result checked: FileCloser would drop an
  // error that shows only when the last data goes out.
  FILE *raw = f.release();
  if (fclose(raw) != 0) return Status::failure(strerror(errno));
  return {};
}

}  // namespace abrlayers::png_writer
