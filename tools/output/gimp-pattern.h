// GIMP's pattern format, written from a pattern's pixels.
//
// A .pat is a big-endian header of six 32-bit fields: the header's size (24
// plus the name's bytes with its NUL), the version (1), width, height,
// bytes per pixel (1 gray, 2 gray and alpha, 3 RGB, 4 RGBA) and the magic
// "GPAT"; then the NUL-terminated UTF-8 name; then the pixels row by row,
// each pixel's channels in that order.
#pragma once

#include <cstdint>
#include <string>

namespace abrlayers::gimp_pattern {

// The header of the .pat of a width x height pattern of `channels` (1 to
// 4) bytes a pixel, its name included: the pixels follow it. `name` is made
// valid UTF-8 and ends at its first NUL.
std::string header(const std::string &name, int width, int height, int channels);

}  // namespace abrlayers::gimp_pattern
