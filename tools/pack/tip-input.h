// Tips that are not brush files, each made into a new sample and preset of
// a pack:
//
// - PNG: gray is read as export writes it, 0 full paint; with alpha (gray
//   and alpha, RGBA, or a palette with transparency) the alpha is the
//   paint. Named after the file's base name without its extension.
// - GIMP brushes (.gbr, versions 1 and 2): the mask (1 byte a pixel, 255
//   full paint), or the alpha of a colour brush (4 bytes a pixel); named by
//   the brush's own name and spaced by its own spacing (version 2).
// - GIMP image pipes (.gih): a name line, a parameter line, then the cells
//   as .gbr brushes back to back: a tip for each cell.
// - A folder written by abrlayers export (its image.json): its layers, with
//   their presets' names and spacing, from whichever files it wrote them to,
//   and the patterns it wrote as PNG (read_export_patterns).
//
// Names fall back to the file's base name without its extension, spacing
// to 25. Every size is checked before pixels are read: a side of at most
// abr_writer::kMaxTipSide, a tip of at most the loader's raster cap, and
// a PNG of no more pixels than its compressed data can hold.
#pragma once

#include <functional>
#include <string>

#include "base/status.h"
#include "pack/abr-writer.h"

namespace tip_input {

using abrlayers::Result;

struct NamedTip {
  std::string name;  // UTF-8
  double spacing = 25;
  abr_writer::Tip tip;
};

// Whether `path` is read here rather than as a brush file: a folder, or a
// name ending in .png, .gbr or .gih (in any case).
bool is_tip_input(const std::string &path);

// Hands each tip of `path` to `each` as it is read, so that one tip's
// pixels are held at a time. A failure (its own, or the first of `each`)
// says what is wrong, without naming `path`.
abrlayers::Status read_tips(const std::string &path, const std::function<abrlayers::Status(NamedTip &&)> &each);

// Hands each pattern an export folder lists in its image.json (those it
// wrote as PNG) to `each`, one at a time.
abrlayers::Status read_export_patterns(const std::string &folder,
                                       const std::function<abrlayers::Status(abr_writer::NewPattern &&)> &each);

// The base name of `path` without its extension.
std::string base_name(const std::string &path);

}  // namespace tip_input
