// A computed (parametric) brush drawn from its stored settings: an ellipse
// of the stored diameter, squeezed by the roundness and turned by the
// angle, with a soft edge as wide as the hardness leaves it. The picture is
// 8-bit gray in the layers' convention: 0 is full paint, 255 none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "abr-presets.h"
#include "base/limits.h"

namespace abrlayers::computed_tip {

struct Tip {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width * height, rows top to bottom
};

// The ellipse of a preset's settings, and the picture it is drawn into.
struct Shape {
  double a = 0, b = 0;  // semi-axes: a along the angle, b across it
  double cos = 1, sin = 0;
  double soft = 1;  // the width of the soft edge, in units of the ellipse
  int width = 0, height = 0;

  size_t pixels() const { return size_t(width) * size_t(height); }
};

// Null when the preset has no diameter in pixels (or as a plain number) to
// draw it with; the diameter is kept to 1..max_tip_side pixels
// (base/limits.h). Roundness (percent, default 100), angle (degrees,
// counter-clockwise, default 0) and hardness (percent, default 100) are
// used where given as numbers. Costs nothing: nothing is drawn.
std::optional<Shape> shape(const abr_presets::Preset &p);

// The tip of shape(p), drawn.
Tip draw(const Shape &s);
// The same, null where shape(p) is.
std::optional<Tip> draw(const abr_presets::Preset &p);

// Pixels drawn from the settings of one file: at most as many as the
// loader may make of a file of that size (abr_raster_limit, with the floor
// `min_limit`), less those the loader made of it, so that the file's
// layers and drawn tips together stay within that, and less 8 for each
// byte of the file, room for what is written beside the pixels (each
// preset's entry in the manifest). A tip that does not fit in what is left
// is not drawn; a smaller one after it may be. And at most max_tips() tips
// are drawn: one for each computed_tip_bytes bytes of the file, at least
// min_computed_tips (base/limits.h).
class Budget {
 public:
  Budget(uint64_t file_size, uint64_t loaded_pixels, int64_t min_limit);
  // Takes the pixels of a tip of `shape`; false when they do not fit, or
  // when max_tips() are taken.
  bool take(const Shape &shape) { return take(shape.pixels()); }
  // The same for any tip of `pixels` pixels (0 for a tip with none, which
  // counts against max_tips() all the same).
  bool take(uint64_t pixels);
  // Takes `pixels` written beside the tips (layers, patterns), as far as
  // they are left.
  void charge(uint64_t pixels) { left_ = left_ > pixels ? left_ - pixels : 0; }
  size_t refused() const { return refused_; }            // tips that did not fit
  size_t refused_by_count() const { return by_count_; }  // of those, refused for the count alone
  uint64_t limit() const { return limit_; }              // for the file, its layers included
  uint64_t max_tips() const { return max_tips_; }
  uint64_t pixels_taken() const { return pixels_taken_; }  // of the tips that fit

 private:
  uint64_t limit_, left_, max_tips_, taken_ = 0, pixels_taken_ = 0;
  size_t refused_ = 0, by_count_ = 0;
};

// The line that says how many of a file's `tips` tips the budget left
// undrawn; `what` names them.
std::string undrawn_message(const std::string &file, const Budget &budget, size_t tips,
                            const std::string &what = "computed presets");

}  // namespace abrlayers::computed_tip
