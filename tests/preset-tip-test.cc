// Sampled tips drawn as their presets paint them, checked against a model
// of the transformation worked out here another way: each canvas pixel the
// average of the tip, taken as pixel squares with no paint outside, over
// 8 x 8 points of the pixel mapped back through the turn (complex
// numbers), the squash and scale and the flips one step at a time.
#include "output/preset-tip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "preset-settings.h"

namespace {

using abr_presets::Preset;
using abr_presets::Setting;

using preset_settings::num;

Setting flag(bool on) {
  Setting s;
  s.kind = Setting::Kind::boolean;
  s.flag = on;
  return s;
}

struct Settings {
  double diameter, roundness, angle;
  bool flip_x = false, flip_y = false;
};

Preset preset(const Settings &s) {
  Preset p;
  p.diameter = num(s.diameter, "px");
  p.roundness = num(s.roundness, "%");
  p.angle = num(s.angle, "deg");
  p.flip_x = flag(s.flip_x);
  p.flip_y = flag(s.flip_y);
  return p;
}

struct Picture {
  int width, height;
  std::vector<uint8_t> pixels;  // layer convention: 0 full paint
  uint8_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// A tip 30 x 18 that shows every turn and mirror: a strong soft blob near
// its top left corner and a fainter one lower right.
Picture two_blobs() {
  Picture p{30, 18, {}};
  for (int y = 0; y < p.height; y++)
    for (int x = 0; x < p.width; x++) {
      auto blob = [&](double cx, double cy, double peak) {
        double d2 = (x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy);
        return peak * std::exp(-d2 / (2 * 3.0 * 3.0));
      };
      double paint = std::min(255.0, blob(8, 6, 255) + blob(22, 12, 120));
      p.pixels.push_back(uint8_t(std::lround(255 - paint)));
    }
  return p;
}

// The model: paint at tip point (x, y), the tip as pixel squares.
double paint_at(const Picture &tip, double x, double y) {
  if (x < 0 || y < 0 || x >= tip.width || y >= tip.height) return 0;
  return 255 - tip.at(int(x), int(y));
}

Picture model(const Picture &tip, const Settings &s, int width, int height) {
  const double scale = s.diameter / std::max(tip.width, tip.height);
  const double sx = scale, sy = scale * s.roundness / 100;
  // Turned counter-clockwise on screen, y down: z' = z e^{-i angle}.
  const std::complex<double> unturn = std::polar(1.0, s.angle * M_PI / 180);
  Picture out{width, height, {}};
  constexpr int kSteps = 8;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      double sum = 0;
      for (int j = 0; j < kSteps; j++)
        for (int i = 0; i < kSteps; i++) {
          std::complex<double> z(x + (i + 0.5) / kSteps - width / 2.0, y + (j + 0.5) / kSteps - height / 2.0);
          z *= unturn;
          double tx = z.real() / sx, ty = z.imag() / sy;
          if (s.flip_x) tx = -tx;
          if (s.flip_y) ty = -ty;
          sum += paint_at(tip, tx + tip.width / 2.0, ty + tip.height / 2.0);
        }
      out.pixels.push_back(uint8_t(std::lround(255 - sum / (kSteps * kSteps))));
    }
  return out;
}

// Draws the tip as `s` paints it, checks its size and compares it with the
// model: no pixel more than `most` apart, on average less than `mean`.
void check(const Picture &tip, const Settings &s, int width, int height, double most = 48, double mean = 6) {
  abrlayers::Result<preset_tip::Plan> plan = preset_tip::plan(preset(s), tip.width, tip.height);
  ASSERT_TRUE(plan.ok()) << plan.message();
  EXPECT_FALSE(plan->unchanged);
  ASSERT_EQ(plan->width, width);
  ASSERT_EQ(plan->height, height);
  abrlayers::Result<std::vector<uint8_t>> drawn = preset_tip::draw(*plan, tip.pixels.data());
  ASSERT_TRUE(drawn.ok()) << drawn.message();
  ASSERT_EQ(drawn->size(), size_t(width) * size_t(height));
  Picture expected = model(tip, s, width, height);
  int worst = 0;
  double total = 0;
  for (size_t i = 0; i < drawn->size(); i++) {
    int d = std::abs(int((*drawn)[i]) - int(expected.pixels[i]));
    worst = std::max(worst, d);
    total += d;
  }
  EXPECT_LE(worst, most);
  EXPECT_LT(total / double(drawn->size()), mean);
}

TEST(PresetTip, FlipsScalesSquashesAndTurnsAsTheModel) {
  struct Case {
    const char *what;
    Settings s;
    int width, height;
  } cases[] = {
      {"flipX", {30, 100, 0, true, false}, 30, 18},
      {"flipY", {30, 100, 0, false, true}, 30, 18},
      {"both flips", {30, 100, 0, true, true}, 30, 18},
      {"scaled down", {15, 100, 0}, 15, 9},
      {"scaled down to a third", {10, 100, 0}, 10, 6},
      {"scaled up", {75, 100, 0}, 75, 45},
      {"roundness 50", {30, 50, 0}, 30, 9},
      {"roundness 25, scaled up", {60, 25, 0}, 60, 9},
      {"angle 90", {30, 100, 90}, 18, 30},
      {"angle -90", {30, 100, -90}, 18, 30},
      {"angle 180", {30, 100, 180}, 30, 18},
      {"angle 45", {30, 100, 45}, 34, 34},
      {"angle 0 and a larger diameter", {45, 100, 0}, 45, 27},
      {"all at once", {45, 60, -30, true, false}, 48, 37},
  };
  const Picture tip = two_blobs();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    check(tip, c.s, c.width, c.height);
  }
}

// Shrinking averages the tip over each pixel's footprint: a checkerboard of
// single pixels becomes an even gray, where picking the nearest pixel would
// keep it black and white.
TEST(PresetTip, ShrinkingAveragesTheArea) {
  Picture checker{32, 32, {}};
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) checker.pixels.push_back((x + y) % 2 ? 255 : 0);
  check(checker, {8, 100, 0}, 8, 8, 3, 1);
  check(checker, {12, 100, 0}, 12, 12, 20, 4);
}

TEST(PresetTip, ATipThatAlreadyPaintsAsItsPresetIsKeptByteForByte) {
  const Picture tip = two_blobs();
  for (const Settings &s : {Settings{30, 100, 0}, Settings{30.2, 100, 360}, Settings{29.6, 100, -720}}) {
    abrlayers::Result<preset_tip::Plan> plan = preset_tip::plan(preset(s), tip.width, tip.height);
    ASSERT_TRUE(plan.ok());
    EXPECT_TRUE(plan->unchanged);
    abrlayers::Result<std::vector<uint8_t>> drawn = preset_tip::draw(*plan, tip.pixels.data());
    ASSERT_TRUE(drawn.ok());
    EXPECT_EQ(*drawn, tip.pixels);
  }
  // Without settings nothing changes either.
  abrlayers::Result<preset_tip::Plan> plan = preset_tip::plan(Preset{}, tip.width, tip.height);
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan->unchanged);
}

// Sizes come from the file: the diameter is kept to 1..5000 pixels and a
// roundness of 0 to a pixel's height, before anything is allocated; a tip
// too large to transform is refused.
TEST(PresetTip, HostileSizesAreBoundedBeforeDrawing) {
  struct Case {
    Settings s;
    int width, height;
  } cases[] = {
      {{1e12, 100, 0}, 5000, 3000},
      {{-5, 100, 0}, 1, 1},
      {{30, 0, 0}, 30, 1},
      {{NAN, 100, 90}, 18, 30},
  };
  for (const Case &c : cases) {
    abrlayers::Result<preset_tip::Plan> plan = preset_tip::plan(preset(c.s), 30, 18);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan->width, c.width);
    EXPECT_EQ(plan->height, c.height);
  }
  abrlayers::Result<preset_tip::Plan> wide = preset_tip::plan(preset({10, 100, 0}), preset_tip::kMaxSide + 1, 1);
  EXPECT_FALSE(wide.ok());
  EXPECT_NE(wide.message().find("16384"), std::string::npos);
}

}  // namespace
