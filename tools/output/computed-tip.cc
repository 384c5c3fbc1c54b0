#include "output/computed-tip.h"

#include <algorithm>
#include <cmath>

namespace computed_tip {

namespace {

double number_or(const abr_presets::Setting &s, const char *unit, double fallback) {
  if (!s.is_number() || !std::isfinite(s.value) || (s.unit != unit && !s.unit.empty())) return fallback;
  return s.value;
}

}  // namespace

std::optional<Tip> draw(const abr_presets::Preset &p) {
  double diameter = number_or(p.diameter, "px", NAN);
  if (!std::isfinite(diameter)) return std::nullopt;
  diameter = std::clamp(diameter, 1.0, kMaxDiameter);
  double roundness = std::clamp(number_or(p.roundness, "%", 100), 0.0, 100.0);
  double hardness = std::clamp(number_or(p.hardness, "%", 100), 0.0, 100.0);
  double angle = number_or(p.angle, "deg", 0) * M_PI / 180;

  // Semi-axes: a along the angle, b across it; neither thinner than half a
  // pixel, so that every tip shows.
  double a = diameter / 2, b = std::max(0.5, diameter * roundness / 200);
  double c = std::cos(angle), s = std::sin(angle);
  double half_w = std::sqrt(a * a * c * c + b * b * s * s), half_h = std::sqrt(a * a * s * s + b * b * c * c);
  Tip t;
  t.width = std::max(1, int(std::ceil(2 * half_w)));
  t.height = std::max(1, int(std::ceil(2 * half_h)));
  t.pixels.assign(size_t(t.width) * size_t(t.height), 255);

  // The edge fades from full paint at 1 - soft to none at 1 (radii in units
  // of the ellipse); at least about a pixel wide, for a smooth outline.
  double soft = std::min(1.0, std::max(1 - hardness / 100, 1 / a));
  for (int y = 0; y < t.height; y++)
    for (int x = 0; x < t.width; x++) {
      double dx = x + 0.5 - t.width / 2.0, dy = y + 0.5 - t.height / 2.0;
      // Turned back by the angle (counter-clockwise on screen, y down).
      double u = dx * c - dy * s, v = dx * s + dy * c;
      double r = std::sqrt((u / a) * (u / a) + (v / b) * (v / b));
      double paint = std::clamp((1 - r) / soft, 0.0, 1.0);
      t.pixels[size_t(y) * size_t(t.width) + size_t(x)] = uint8_t(std::lround(255 * (1 - paint)));
    }
  return t;
}

}  // namespace computed_tip
