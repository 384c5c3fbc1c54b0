#include "output/computed-tip.h"

#include <algorithm>
#include <cmath>

#include "abr-raster.h"

namespace computed_tip {

namespace {

double number_or(const abr_presets::Setting &s, const char *unit, double fallback) {
  if (!s.is_number() || !std::isfinite(s.value) || (s.unit != unit && !s.unit.empty())) return fallback;
  return s.value;
}

}  // namespace

std::optional<Shape> shape(const abr_presets::Preset &p) {
  double diameter = number_or(p.diameter, "px", NAN);
  if (!std::isfinite(diameter)) return std::nullopt;
  diameter = std::clamp(diameter, 1.0, kMaxDiameter);
  double roundness = std::clamp(number_or(p.roundness, "%", 100), 0.0, 100.0);
  double hardness = std::clamp(number_or(p.hardness, "%", 100), 0.0, 100.0);
  double angle = number_or(p.angle, "deg", 0) * M_PI / 180;

  // Neither semi-axis thinner than half a pixel, so that every tip shows.
  Shape s;
  s.a = diameter / 2;
  s.b = std::max(0.5, diameter * roundness / 200);
  s.cos = std::cos(angle);
  s.sin = std::sin(angle);
  double a = s.a, b = s.b, c = s.cos, n = s.sin;
  double half_w = std::sqrt(a * a * c * c + b * b * n * n), half_h = std::sqrt(a * a * n * n + b * b * c * c);
  s.width = std::max(1, int(std::ceil(2 * half_w)));
  s.height = std::max(1, int(std::ceil(2 * half_h)));
  // The edge fades from full paint at 1 - soft to none at 1 (radii in units
  // of the ellipse); at least about a pixel wide, for a smooth outline.
  s.soft = std::min(1.0, std::max(1 - hardness / 100, 1 / a));
  return s;
}

Tip draw(const Shape &s) {
  Tip t;
  t.width = s.width;
  t.height = s.height;
  t.pixels.assign(s.pixels(), 255);
  for (int y = 0; y < t.height; y++)
    for (int x = 0; x < t.width; x++) {
      double dx = x + 0.5 - t.width / 2.0, dy = y + 0.5 - t.height / 2.0;
      // Turned back by the angle (counter-clockwise on screen, y down).
      double u = dx * s.cos - dy * s.sin, v = dx * s.sin + dy * s.cos;
      double r = std::sqrt((u / s.a) * (u / s.a) + (v / s.b) * (v / s.b));
      double paint = std::clamp((1 - r) / s.soft, 0.0, 1.0);
      t.pixels[size_t(y) * size_t(t.width) + size_t(x)] = uint8_t(std::lround(255 * (1 - paint)));
    }
  return t;
}

std::optional<Tip> draw(const abr_presets::Preset &p) {
  std::optional<Shape> s = shape(p);
  if (!s) return std::nullopt;
  return draw(*s);
}

Budget::Budget(uint64_t file_size, uint64_t loaded_pixels, int64_t min_limit) {
  uint64_t limit = uint64_t(abr_raster_limit(gint64(std::min<uint64_t>(file_size, INT64_MAX)), min_limit));
  left_ = limit > loaded_pixels ? limit - loaded_pixels : 0;
}

bool Budget::take(const Shape &shape) {
  if (shape.pixels() > left_) {
    refused_++;
    return false;
  }
  left_ -= shape.pixels();
  return true;
}

}  // namespace computed_tip
