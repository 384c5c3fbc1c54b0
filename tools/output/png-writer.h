// Writes 8-bit PNG files, gray or RGB, with or without alpha, with libpng.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "status.h"

namespace abrlayers::png_writer {

// What the rows become.
enum class Form {
  gray,         // the bytes as they stand
  black_alpha,  // layer bytes (0 full paint) as black with the tip as alpha:
                // gray 0, alpha 255 - byte
  // Pixels of 2, 3 or 4 bytes as they stand.
  gray_alpha,
  rgb,
  rgba,
};

// The bytes of one pixel of `form` in the rows given.
int input_bytes(Form form);

// zlib's settings for the picture data.
struct Compression {
  int level = 1;     // 0..9
  int strategy = 0;  // Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, ...
  int filters = 0;   // PNG_FILTER_* flags; 0 for none (PNG_FILTER_NONE)
};

// Writes `height` rows of `width` pixels (rows top to bottom, each `stride`
// bytes after the last; 0 for width * input_bytes(form)) to `out`, which
// stays open. A failure says what went wrong.
abrlayers::Status write(FILE *out, const uint8_t *pixels, int width, int height, Form form,
                        const Compression &compression, int stride = 0);

// Rows made a band at a time: `band(first, count)` gives rows first to
// first + count - 1, each `stride` bytes after the last, valid until it is
// called again; or the failure that left them unmade.
using Band = std::function<abrlayers::Result<const uint8_t *>(int first, int count)>;

// Writes `height` rows of `width` pixels to `out` as `band` makes them,
// `band_rows` at a time (the last band may be shorter): a picture of any
// height never held whole.
abrlayers::Status write_bands(FILE *out, int width, int height, int band_rows, int stride, Form form,
                              const Compression &compression, const Band &band);

// The same into the file `path`, made anew: never an existing file, and
// never through a link (O_EXCL | O_NOFOLLOW).
abrlayers::Status write_file(const std::string &path, const uint8_t *pixels, int width, int height, Form form,
                             const Compression &compression, int stride = 0);
abrlayers::Status write_file(const std::string &path, int width, int height, int band_rows, int stride, Form form,
                             const Compression &compression, const Band &band);

}  // namespace abrlayers::png_writer
