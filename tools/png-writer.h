// Writes 8-bit grayscale PNG files with libpng.
#pragma once

#include <cstdint>
#include <string>

namespace png_writer {

// Writes `height` rows of `width` gray bytes (rows top to bottom, each
// `stride` bytes after the last; 0 for `width`) to `path`. `level` is the
// zlib compression level (0..9). Returns an empty text on success,
// otherwise what went wrong.
std::string write_gray(const std::string &path, const uint8_t *pixels, int width, int height, int level = 1,
                       int stride = 0);

}  // namespace png_writer
