// GIMP's own brush formats, written from a layer's pixels.
//
// A .gbr (version 2) is a big-endian header of seven 32-bit fields: the
// header's size (28 plus the name's bytes with its NUL), the version (2),
// width, height, bytes per pixel (1: gray), the magic "GIMP" and the spacing
// in percent of the width; then the NUL-terminated UTF-8 name; then the
// pixels row by row. In a gray brush each byte is the mask, 255 full paint
// and 0 none: the tip as the brush file stores it, before the layer's
// inversion.
//
// A .gih (image pipe) is a text line with the pipe's name, a line with the
// cell count and the pipe's parameters, then the cells as .gbr brushes back
// to back. The parameters are written as libgimpbase's
// gimp_pixpipe_params_build writes them, and its parser reads each by its
// full name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "status.h"

namespace abrlayers::gimp_brush {

// A name as the headers of GIMP's brush and pattern files store it, valid
// UTF-8 up to its first NUL.
std::string header_name(const std::string &name);

// Spacing when nothing better is known.
constexpr int kDefaultSpacing = 25;

// Writes the .gbr of a brush from layer pixels (0 full paint), width *
// height bytes, each xor'ed with `flip` (0xFF: the bytes are the mask
// itself), to `out`, a piece at a time (never a copy of the whole); a
// failed write says the system's reason. `name` is made valid UTF-8
// without NULs.
abrlayers::Status write_gbr(std::FILE *out, const std::string &name, int width, int height, const uint8_t *layer_pixels,
                            int spacing = kDefaultSpacing, uint8_t flip = 0);

// The two text lines that start a .gih of `cells` cells, the largest
// `cell_width` x `cell_height`, in one dimension, chosen at random: "NAME\n"
// then "N ncells:N cellwidth:W cellheight:H step:100 dim:1 cols:1 rows:1
// placement:constant rank0:N sel0:random\n".
std::string gih_header(const std::string &name, int cells, int cell_width, int cell_height);

// `text` as valid UTF-8 without NULs or line breaks (each such byte, and
// each byte of an invalid sequence, becomes a replacement character or a
// space).
std::string one_line_utf8(const std::string &text);

}  // namespace abrlayers::gimp_brush
