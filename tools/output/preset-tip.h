// A sampled tip drawn as its preset paints it: mirrored by the preset's
// flips, scaled so that its larger side is the preset's diameter, its
// height then scaled by the roundness, turned by the angle
// (counter-clockwise on screen), on the smallest canvas that holds it.
//
// The resampling is pixman's: bilinear where the tip grows or keeps its
// size, and where it shrinks a separable convolution whose kernels are
// boxes along the axis that shrinks (each pixel the average of the tip
// over its footprint); the turn and the flips are the same affine
// transform. A tip whose filter would read far more than its pixels (one
// shrunk to less than a pixel across, a steep squash turned), or whose
// transform leaves pixman's 16.16 fixed-point range, is drawn in two steps
// instead: shrunk along its own axes here, each pixel the average of its
// footprint, in time within its pixels; then turned, flipped and grown by
// pixman, bilinear. Pixels are 8-bit
// gray in the layers' convention (0 full paint, 255 none); outside the
// tip there is no paint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "abr-presets.h"
#include "base/limits.h"
#include "status.h"

namespace abrlayers::preset_tip {

// Diameters are kept to 1..abrlayers::kToolLimits.max_tip_side pixels, as
// those of computed tips. The largest side of a tip that is transformed:
// abrlayers::kToolLimits.max_transformed_side.
constexpr int kMaxSide = abrlayers::kToolLimits.max_transformed_side;

// What a preset does to a tip of a given size. Costs nothing: nothing is
// drawn.
struct Plan {
  int source_width = 0, source_height = 0;
  int width = 0, height = 0;  // the canvas drawn
  bool unchanged = true;      // written as it is, byte for byte
  bool flip_x = false, flip_y = false;
  double scale_x = 1, scale_y = 1;  // canvas pixels per tip pixel, before the turn
  double cos = 1, sin = 0;          // the turn

  size_t pixels() const { return size_t(width) * size_t(height); }
};

// The plan of preset `p` for a tip of `width` x `height` pixels (both at
// least 1). Settings missing, or not numbers in their units, change
// nothing (no diameter: the tip's own size). A tip is unchanged when its
// larger side already is the diameter (rounded to a pixel), with no turn,
// squash or flip. Fails for a tip to transform with a side over kMaxSide.
abrlayers::Result<Plan> plan(const abr_presets::Preset &p, int width, int height);

// The tip drawn by `plan`, from layer pixels (plan.source_width *
// source_height bytes, each xor'ed with `flip` as tip-formats.h's
// TipImage), plan.pixels() bytes, in time within the tip's and the
// canvas's pixels. An unchanged plan gives the bytes as they are (flip
// applied). Fails only when memory is short, or pixman cannot be loaded.
abrlayers::Result<std::vector<uint8_t>> draw(const Plan &plan, const uint8_t *pixels, uint8_t flip = 0);

}  // namespace abrlayers::preset_tip
