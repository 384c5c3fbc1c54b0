// Writes the project's sample brush files:
//   sample-tips.abr   version 6 (subversion 2): a soft round, a hard square,
//                     a star, a leaf, chalk grain and a 16-bit soft round,
//                     PackBits-coded and raw, with a "desc" descriptor that
//                     holds one named preset per tip and a computed one;
//   sample-named.abr  version 2 with stored names, and one computed brush
//                     (which the loader skips with a warning);
//   sample-textured.abr version 6: a chalk tip whose preset is textured by
//                     the gray pattern of its "patt" section, and a computed
//                     preset.
// Usage: make-sample DIR
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "abr-builder.h"

namespace {

using abr_builder::Brush;
using abr_builder::Bytes;

// Paint coverage (0 none, 1 full) sampled 4 x 4 times per pixel.
using Shape = std::function<double(double x, double y)>;  // x, y in [-1, 1]

Bytes render(int w, int h, const Shape &shape) {
  Bytes out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      double sum = 0;
      for (int sy = 0; sy < 4; sy++)
        for (int sx = 0; sx < 4; sx++) {
          double u = ((x + (sx + 0.5) / 4) / w) * 2 - 1;
          double v = ((y + (sy + 0.5) / 4) / h) * 2 - 1;
          sum += std::clamp(shape(u, v), 0.0, 1.0);
        }
      out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(sum / 16 * 255));
    }
  return out;
}

double soft_round(double x, double y) {
  double r = std::sqrt(x * x + y * y);
  return r >= 1 ? 0 : std::pow(std::cos(r * std::numbers::pi / 2), 2);
}

double hard_square(double x, double y) { return std::max(std::abs(x), std::abs(y)) <= 0.85 ? 1 : 0; }

double star(double x, double y) {
  // A five-pointed star: even-odd test against its ten corners.
  double px[10], py[10];
  for (int i = 0; i < 10; i++) {
    double a = i * std::numbers::pi / 5, r = i % 2 ? 0.4 : 0.98;
    px[i] = r * std::sin(a);
    py[i] = -r * std::cos(a) + 0.08;
  }
  bool inside = false;
  for (int i = 0, j = 9; i < 10; j = i++)
    if ((py[i] > y) != (py[j] > y) && x < (px[j] - px[i]) * (y - py[i]) / (py[j] - py[i]) + px[i]) inside = !inside;
  return inside ? 1 : 0;
}

double leaf(double x, double y) {
  // A pointed oval with a pale middle vein.
  double half_width = 0.9 * std::pow(std::max(0.0, 1 - y * y), 0.9) * (1 - 0.25 * y);
  if (std::abs(x) > half_width || y > 0.98) return 0;
  if (std::abs(x) < 0.05 && y > -0.9) return 0.45;
  return 0.95;
}

uint32_t noise_state = 12345;
double noise() {
  noise_state = noise_state * 1664525u + 1013904223u;
  return (noise_state >> 8) / 16777216.0;
}

Bytes chalk(int w, int h) {
  Bytes base = render(w, h, [](double x, double y) {
    double edge = std::min({1 - std::abs(x), 1 - std::abs(y)}) * 6;
    return std::min(1.0, edge);
  });
  for (auto &v : base) v = static_cast<uint8_t>(v * (noise() < 0.55 ? 0.9 : 0.15));
  return base;
}

// 8-bit coverage to 16-bit big-endian samples with a finer ramp.
Bytes to_16bit(const Bytes &eight) {
  Bytes out;
  for (uint8_t v : eight) {
    int s = v * 257;
    out.push_back(static_cast<uint8_t>(s >> 8));
    out.push_back(static_cast<uint8_t>(s & 0xFF));
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "Usage: make-sample DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  try {
    std::vector<Brush> tips = {
        abr_builder::brush(96, 96, render(96, 96, soft_round), 8, true),
        abr_builder::brush(64, 64, render(64, 64, hard_square), 8, false),
        abr_builder::brush(100, 96, render(100, 96, star), 8, true),
        abr_builder::brush(60, 110, render(60, 110, leaf), 8, true),
        abr_builder::brush(128, 80, chalk(128, 80), 8, false),
        abr_builder::brush(80, 80, to_16bit(render(80, 80, soft_round)), 16, true),
    };
    // Each sample carries an ID of up to 36 characters, by which the sampled
    // presets of the descriptor refer to it.
    std::vector<std::string> ids;
    for (size_t i = 0; i < tips.size(); i++) ids.push_back("abrlayers-sample-tip-" + std::to_string(i));
    namespace d = abr_builder::desc;
    Bytes presets = d::presets_section({
        d::preset(u"Soft Round", "sampledBrush", d::tip(96, 25, 0, 100, ids[0])),
        d::preset(u"Hard Square", "sampledBrush", d::tip(64, 50, 0, 100, ids[1])),
        d::preset(u"Star", "sampledBrush", d::tip(100, 120, 0, 100, ids[2])),
        d::preset(u"Maple Leaf", "sampledBrush", d::tip(110, 80, -20, 100, ids[3])),
        d::preset(u"Chalk Grain", "sampledBrush", d::tip(128, 15, 30, 80, ids[4])),
        d::preset(u"Soft Round 16-bit", "sampledBrush", d::tip(80, 25, 0, 100, ids[5])),
        d::preset(u"Hard Round 30", "computedBrush", d::tip(30, 25, 0, 100, "", 100)),
    });
    abr_builder::write_file(dir + "/sample-tips.abr", abr_builder::v6_preset_file(2, presets, tips, ids));

    std::vector<Bytes> records = {
        abr_builder::v12_sampled(2, abr_builder::brush(72, 72, render(72, 72, soft_round), 8, true), u"Soft Round 72"),
        abr_builder::v12_sampled(2, abr_builder::brush(48, 90, render(48, 90, leaf), 8, false),
                                 u"Feuille d'\u00e9rable"),
        abr_builder::v12_computed(),
        abr_builder::v12_sampled(2, abr_builder::brush(90, 90, render(90, 90, star), 8, true), u"\u2605 Star"),
    };
    abr_builder::write_file(dir + "/sample-named.abr",
                            abr_builder::v12_file(2, static_cast<int16_t>(records.size()), records));

    // A woven gray pattern, 32 x 32.
    Bytes weave(32 * 32);
    for (size_t i = 0; i < weave.size(); i++) {
      const size_t x = i % 32, y = i / 32;
      weave[i] = static_cast<uint8_t>(((x / 4 + y / 4) % 2 ? 200 : 90) + (x + y) % 4 * 10);
    }
    const std::string tip_id = "abrlayers-sample-textured-tip", pattern_id = "abrlayers-sample-pattern-0";
    Bytes textured = d::presets_section({
        d::preset(u"Textured Chalk", "sampledBrush", d::tip(64, 20, 0, 100, tip_id),
                  {abr_builder::texture(u"Canvas Weave", pattern_id)}),
        d::preset(u"Soft Round 40", "computedBrush", d::tip(40, 25, 0, 100, "", 0)),
    });
    namespace patt = abr_builder::patt;
    abr_builder::write_file(
        dir + "/sample-textured.abr",
        abr_builder::v6_file(
            2, {abr_builder::section("desc", textured),
                abr_builder::section("samp", abr_builder::v6_sample(abr_builder::v6_sample_body_with_id(
                                                 2, abr_builder::brush(64, 64, chalk(64, 64), 8, true), tip_id))),
                abr_builder::section("patt", patt::section_data({patt::pattern(1, 32, 32, {patt::plane(32, 32, weave)},
                                                                               u"Canvas Weave", pattern_id)}))}));
  } catch (const std::exception &e) {
    fprintf(stderr, "make-sample: %s\n", e.what());
    return 1;
  }
  return 0;
}
