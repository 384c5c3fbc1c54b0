// The tool's limits, each with its reason: what keeps the memory, time and
// output of a command in proportion to what its input can justify, and the
// largest tips it draws and stores. The loader states its own limits in
// AbrLoadSettings (abr-settings.h), the presets and patterns readers theirs
// beside them (abr-descriptor.h, abr-patterns.h); the formats' own bounds
// (a 16-bit count, a 32-bit size) stay with the code of each format.
#pragma once

#include <cstddef>
#include <cstdint>

namespace abrlayers {

struct ToolLimits {
  // --- Inputs

  // Most bytes of one input read whole or copied: a brush file from
  // standard input or a pipe (copied to a file for the loader), a file
  // read whole by pack, an export's image.json. Brush files of real brush
  // sets are far smaller; a larger one can be given as a file.
  uint64_t max_input_bytes = uint64_t(1) << 30;
  // Most bytes of a GIMP generated brush (.vbr): its lines are short.
  uint64_t max_vbr_bytes = 64 << 10;
  // Most values kept of one entry of an export's image.json, and their
  // nesting: an export writes a few dozen.
  size_t max_entry_values = 4096, max_entry_depth = 16;

  // --- Tips

  // Photoshop's largest brush: 5000 pixels a side (its own sets hold
  // sampled tips of at most 2500). Computed tips are drawn, and tips of a
  // preset's diameter made, no wider; pack stores no larger tip.
  uint32_t max_tip_side = 5000;
  // The largest side of a tip transformed as its preset paints it: pixman
  // works in 16.16 fixed-point coordinates.
  int max_transformed_side = 16384;

  // --- Budgets

  // Most bytes of layers waiting for their encoders (or being encoded) at
  // once; one file's are at most min_queue_bytes and 4 times its size.
  size_t max_queue_bytes = 128u << 20;
  size_t min_queue_bytes = 16u << 20;
  // Tips drawn from the computed presets of one file: at most one for each
  // computed_tip_bytes bytes of the file, at least min_computed_tips. Each
  // becomes a file (or a tile) of its own, which costs far more to make
  // than the 41 bytes a computed preset can take; Photoshop's presets take
  // several hundred bytes each.
  uint64_t computed_tip_bytes = 256, min_computed_tips = 4096;
  // The floor of a contact sheet's pixels (otherwise 128 for each byte of
  // its files: drawing and compressing a sheet takes about 4 ns a pixel),
  // and of its thumbnails' bytes (otherwise 4 for each byte of its files:
  // they are held once, by abrlayers as the brushes come, then by
  // abrlayers-sheet, which draws them).
  uint64_t min_sheet_pixels = uint64_t(128) << 20;
  uint64_t min_thumbnail_bytes = uint64_t(24) << 20;
  // Most bytes of one text (a title or a note line) the contact sheet's
  // stream from abrlayers to abrlayers-sheet carries.
  uint64_t max_sheet_text_bytes = 64u << 20;
};

// The limits every command runs with.
inline constexpr ToolLimits kToolLimits{};

}  // namespace abrlayers
