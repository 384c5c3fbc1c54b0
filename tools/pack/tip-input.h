// Tips that are not brush files, each made into a preset of a pack:
//
// - PNG: gray is read as export writes it, 0 full paint; with alpha (gray
//   and alpha, RGBA, or a palette with transparency) the alpha is the
//   paint. 16-bit samples give their high byte. Named after the file's
//   base name without its extension.
// - GIMP brushes (.gbr, versions 1 and 2): the mask (1 byte a pixel, 255
//   full paint), or the alpha of a colour brush (4 bytes a pixel); named by
//   the brush's own name and spaced by its own spacing (version 2).
// - GIMP image pipes (.gih): a name line, a parameter line, then the cells
//   as .gbr brushes back to back: a tip for each cell.
// - GIMP generated brushes (.vbr): version 1.0 (name, spacing, radius,
//   hardness, aspect ratio, angle, a line each) and 1.5 (name, shape,
//   spacing, radius, spikes, hardness, aspect ratio, angle), each a
//   computed preset (a round tip: a circle of 2 spikes for 1.5).
// - A folder written by abrlayers export (its image.json, read an entry at
//   a time): a preset per tip file it lists, from its layers (plain
//   export) or its presets (export by preset), with their stored names and
//   spacing; its computed presets made anew from their settings; and the
//   patterns it wrote as PNG (read_export_patterns). Every value taken
//   from image.json is checked for its type; a file it names is a plain
//   name inside the folder, opened without following a link, and must be a
//   regular file. A file named by several entries is read once, and its
//   tip is one sample that each of their presets uses.
//
// Names end at their first NUL (as a brush file's texts do) and fall back
// to the file's base name without its extension, spacing to 25. Every size
// is checked before pixels are read: a side of at most
// abrlayers::kToolLimits.max_tip_side, a tip of at most the loader's raster cap, and
// all the pixels of one input within what the loader allows a file of its
// size (abr_raster_limit of the bytes read for it).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "pack/abr-writer.h"
#include "status.h"

namespace abrlayers::tip_input {

using abrlayers::Result;

// A round computed tip, as a computedBrush preset stores it.
struct ComputedTip {
  double diameter = 1;     // pixels
  double hardness = 100;   // percent
  double angle = 0;        // degrees
  double roundness = 100;  // percent
};

struct NamedTip {
  std::string name;  // UTF-8
  double spacing = 25;
  // A computed preset: no sample.
  std::optional<ComputedTip> computed;
  // A sampled preset: its sample's identifier (made here) and the tip.
  // The first preset of a sample carries its pixels; a later one of the
  // same file carries the size alone (no pixels), and names the sample
  // already given.
  std::string sample_id;
  abr_writer::Tip tip;

  bool new_sample() const { return !computed && !tip.pixels.empty(); }
};

// Whether `path` is read here rather than as a brush file: a folder, or a
// name ending in .png, .gbr, .gih or .vbr (in any case).
bool is_tip_input(const std::string &path);

// Hands each preset of `path` to `each` as it is read, so that one tip's
// pixels are held at a time. A failure (its own, or the first of `each`)
// says what is wrong, without naming `path`. The interrupt is checked as
// it goes (base/interrupt.h).
abrlayers::Status read_tips(const std::string &path, const std::function<abrlayers::Status(NamedTip &&)> &each);

// Hands each pattern an export folder lists in its image.json (those it
// wrote as PNG) to `each`, one at a time.
abrlayers::Status read_export_patterns(const std::string &folder,
                                       const std::function<abrlayers::Status(abr_writer::NewPattern &&)> &each);

// A new preset of a computed tip, with Photoshop's items in Photoshop's
// order, as an element of the preset list ("Objc" first): its tip an
// object of class computedBrush with Dmtr, Hrdn, Angl, Rndn, Spcn, Intr,
// flipX and flipY.
abr_writer::Bytes computed_preset(const std::u16string &name, const ComputedTip &tip, double spacing);

// The base name of `path` without its extension.
std::string base_name(const std::string &path);

}  // namespace abrlayers::tip_input
