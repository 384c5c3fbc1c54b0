#include "output/computed-tip.h"

#include <algorithm>
#include <cmath>

#include "abr-raster.h"

namespace abrlayers::computed_tip {

namespace {

using abr_presets::number_in;
using abrlayers::kToolLimits;

}  // namespace

std::optional<Shape> shape(const abr_presets::Preset &p) {
  double diameter = number_in(p.diameter, "px", NAN);
  if (!std::isfinite(diameter)) return std::nullopt;
  diameter = std::clamp(diameter, 1.0, double(kToolLimits.max_tip_side));
  double roundness = std::clamp(number_in(p.roundness, "%", 100), 0.0, 100.0);
  double hardness = std::clamp(number_in(p.hardness, "%", 100), 0.0, 100.0);
  // The remainder first: 1e308 degrees would overflow in radians.
  double angle = std::fmod(number_in(p.angle, "deg", 0), 360) * M_PI / 180;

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

namespace {

// One pixel, at (dx, dy) from the centre: full paint up to the radius
// 1 - soft (in units of the ellipse), none from 1 on, a ramp between.
uint8_t pixel(const Shape &s, double dx, double dy) {
  // Turned back by the angle (counter-clockwise on screen, y down).
  double u = dx * s.cos - dy * s.sin, v = dx * s.sin + dy * s.cos;
  double r = std::sqrt((u / s.a) * (u / s.a) + (v / s.b) * (v / s.b));
  double paint = std::clamp((1 - r) / s.soft, 0.0, 1.0);
  return uint8_t(std::lround(255 * (1 - paint)));
}

// Where the row at dy from the centre is inside the radius `rho`: the
// squared radius along the row is A dx^2 + B dx + C, below rho^2 between
// its roots *lo and *hi. False when the row never is.
bool inside(const Shape &s, double dy, double rho, double *lo, double *hi) {
  double ca = s.cos / s.a, sa = s.sin / s.a, cb = s.cos / s.b, sb = s.sin / s.b;
  double A = ca * ca + sb * sb, B = 2 * dy * (sb * cb - ca * sa), C = dy * dy * (sa * sa + cb * cb);
  double disc = B * B - 4 * A * (C - rho * rho);
  if (!(disc > 0)) return false;
  *lo = (-B - std::sqrt(disc)) / (2 * A);
  *hi = (-B + std::sqrt(disc)) / (2 * A);
  return true;
}

// One row, at dy from the centre. The squared radius is convex along it:
// a pixel a whole pixel or more outside the roots for radius 1 is at least
// A (1/a^2, well above rounding) past it and has no paint, one as far
// inside the roots for 1 - soft is full paint. Only the pixels between are
// worked out one by one, as pixel() works them out everywhere.
void draw_row(const Shape &s, double dy, uint8_t *row, int width) {
  const double half = width / 2.0;
  auto exact = [&](int from, int to) {
    for (int x = from; x < to; x++) row[x] = pixel(s, x + 0.5 - half, dy);
  };
  double lo, hi;
  if (!inside(s, dy, 1, &lo, &hi)) return exact(0, width);
  // Pixels x whose centre dx = x + 0.5 - half lies past lo - 1 or hi + 1.
  auto clamped = [&](double x) { return int(std::clamp(x, 0.0, double(width))); };
  int from = clamped(std::floor(lo - 1.5 + half) + 1), to = std::max(from, clamped(std::ceil(hi + 0.5 + half)));
  std::fill(row, row + from, 255);
  std::fill(row + to, row + width, 255);
  double inner_lo, inner_hi;
  if (s.soft < 1 && inside(s, dy, 1 - s.soft, &inner_lo, &inner_hi)) {
    int full_from = std::clamp(clamped(std::ceil(inner_lo + 0.5 + half)), from, to);
    int full_to = std::clamp(clamped(std::floor(inner_hi - 1.5 + half) + 1), full_from, to);
    std::fill(row + full_from, row + full_to, 0);
    exact(from, full_from);
    return exact(full_to, to);
  }
  exact(from, to);
}

}  // namespace

Tip draw(const Shape &s) {
  Tip t;
  t.width = s.width;
  t.height = s.height;
  t.pixels.resize(s.pixels());
  // The ellipse is symmetric about its centre: row height - 1 - y is row y
  // backwards (dx and dy change sign exactly, so does everything after).
  const size_t w = size_t(t.width);
  for (int y = 0; y < (t.height + 1) / 2; y++) {
    uint8_t *row = t.pixels.data() + size_t(y) * w;
    draw_row(s, y + 0.5 - t.height / 2.0, row, t.width);
    std::reverse_copy(row, row + w, t.pixels.data() + size_t(t.height - 1 - y) * w);
  }
  return t;
}

std::optional<Tip> draw(const abr_presets::Preset &p) {
  std::optional<Shape> s = shape(p);
  if (!s) return std::nullopt;
  return draw(*s);
}

Budget::Budget(uint64_t file_size, uint64_t loaded_pixels, int64_t min_limit) {
  uint64_t pixels = uint64_t(abr_raster_limit(gint64(std::min<uint64_t>(file_size, INT64_MAX)), min_limit));
  uint64_t beside = std::min<uint64_t>(file_size, UINT64_MAX / 16) * 8;
  limit_ = pixels > beside ? pixels - beside : 0;
  left_ = limit_ > loaded_pixels ? limit_ - loaded_pixels : 0;
  max_tips_ = std::max(kToolLimits.min_computed_tips, file_size / kToolLimits.computed_tip_bytes);
}

bool Budget::take(uint64_t pixels) {
  if (pixels > left_ || taken_ >= max_tips_) {
    refused_++;
    if (pixels <= left_) by_count_++;
    return false;
  }
  left_ -= pixels;
  taken_++;
  pixels_taken_ += pixels;
  return true;
}

std::string undrawn_message(const std::string &file, const Budget &budget, size_t tips, const std::string &what) {
  std::string why;
  if (budget.refused_by_count() < budget.refused())
    why =
        "their tips would pass the " + std::to_string(budget.limit()) + " pixels this file allows, its layers included";
  const std::string count = std::to_string(budget.max_tips());
  if (budget.refused_by_count() > 0)
    why += why.empty() ? "this file allows " + count + " drawn tips" : ", or the " + count + " tips it allows";
  return std::to_string(budget.refused()) + " of the " + std::to_string(tips) + " " + what + " of '" + file +
         "' left undrawn: " + why;
}

}  // namespace abrlayers::computed_tip
