// A computed (parametric) brush drawn from its stored settings: an ellipse
// of the stored diameter, squeezed by the roundness and turned by the
// angle, with a soft edge as wide as the hardness leaves it. The picture is
// 8-bit gray in the layers' convention: 0 is full paint, 255 none.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "abr-presets.h"

namespace computed_tip {

// Diameters are kept to 1..kMaxDiameter pixels (Photoshop's own largest
// tip is 5000 pixels).
constexpr double kMaxDiameter = 5000;

struct Tip {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width * height, rows top to bottom
};

// Null when the preset has no diameter in pixels (or as a plain number) to
// draw it with. Roundness (percent, default 100), angle (degrees,
// counter-clockwise, default 0) and hardness (percent, default 100) are
// used where given as numbers.
std::optional<Tip> draw(const abr_presets::Preset &p);

}  // namespace computed_tip
