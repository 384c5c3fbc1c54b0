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
// its top left corner and a fainter one lower right; `zoom` times that
// size, the blobs as much larger.
Picture two_blobs(int zoom = 1) {
  Picture p{30 * zoom, 18 * zoom, {}};
  const double sigma = 3.0 * zoom;
  for (int y = 0; y < p.height; y++)
    for (int x = 0; x < p.width; x++) {
      auto blob = [&](double cx, double cy, double peak) {
        double d2 = (x + 0.5 - cx * zoom) * (x + 0.5 - cx * zoom) + (y + 0.5 - cy * zoom) * (y + 0.5 - cy * zoom);
        return peak * std::exp(-d2 / (2 * sigma * sigma));
      };
      double paint = std::min(255.0, blob(8, 6, 255) + blob(22, 12, 120));
      p.pixels.push_back(uint8_t(std::lround(255 - paint)));
    }
  return p;
}

// A tip of full paint all over.
Picture full(int width, int height) { return {width, height, std::vector<uint8_t>(size_t(width) * size_t(height), 0)}; }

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
  abrlayers::Result<abrlayers::preset_tip::Plan> plan = abrlayers::preset_tip::plan(preset(s), tip.width, tip.height);
  ASSERT_TRUE(plan.ok()) << plan.message();
  EXPECT_FALSE(plan->unchanged);
  ASSERT_EQ(plan->width, width);
  ASSERT_EQ(plan->height, height);
  abrlayers::Result<std::vector<uint8_t>> drawn = abrlayers::preset_tip::draw(*plan, tip.pixels.data());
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

// Tips whose filter, drawn in one pass, would be far wider than the tip
// (one that shrinks to less than a pixel across, a steep squash turned)
// are shrunk along their own axes first, then turned: the same drawing.
// The steep squash's turn alone would leave pixman's fixed-point range.
TEST(PresetTip, SteepSquashesAndThinTipsDrawAsTheModel) {
  struct Case {
    const char *what;
    int zoom;
    Settings s;
    int width, height;
  } cases[] = {
      {"roundness 1, turned 45", 24, {720, 1, 45}, 513, 513},
      {"roundness 2, turned -30", 24, {720, 2, -30}, 628, 368},
      {"roundness 5, turned 80, flipped", 10, {300, 5, 80, true, false}, 61, 298},
      {"shrunk to a 30th, turned 45", 30, {30, 100, 45}, 34, 34},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    check(two_blobs(c.zoom), c.s, c.width, c.height);
  }
}

// Drawing keeps the paint: the canvas holds the tip's paint times the
// area it is scaled by, however thin or steep the tip (within the
// rounding of each pixel to a byte, and of the interpolation of lines a
// pixel wide, which at 45 degrees falls the same way on every row). The
// first case is a 2500 px tip at roundness 1 turned 45 degrees.
TEST(PresetTip, DrawingKeepsThePaintOfThinAndSteepTips) {
  struct Case {
    const char *what;
    int width, height;
    Settings s;
  } cases[] = {
      {"steep and turned", 2500, 2500, {2500, 1, 45}},
      {"steep", 2500, 2500, {2500, 1, 0}},
      {"a line turned", 3, 3000, {300, 100, 60}},
      {"a line shrunk to a 120th", 1, 12000, {100, 100, 0}},
      {"a line turned and flipped", 3000, 3, {1000, 100, 30, false, true}},
      {"a line shrunk to a pixel", 1, 12000, {1, 100, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Picture tip = full(c.width, c.height);
    abrlayers::Result<abrlayers::preset_tip::Plan> plan =
        abrlayers::preset_tip::plan(preset(c.s), tip.width, tip.height);
    ASSERT_TRUE(plan.ok()) << plan.message();
    abrlayers::Result<std::vector<uint8_t>> drawn = abrlayers::preset_tip::draw(*plan, tip.pixels.data());
    ASSERT_TRUE(drawn.ok()) << drawn.message();
    ASSERT_EQ(drawn->size(), plan->pixels());
    double paint = 0, painted = 0;
    for (uint8_t b : *drawn) {
      paint += 255 - b;
      painted += b < 255;
    }
    const double expected = 255.0 * tip.width * tip.height * plan->scale_x * plan->scale_y;
    EXPECT_NEAR(paint, expected, 0.01 * expected + 0.5 * painted + 1);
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
    abrlayers::Result<abrlayers::preset_tip::Plan> plan = abrlayers::preset_tip::plan(preset(s), tip.width, tip.height);
    ASSERT_TRUE(plan.ok());
    EXPECT_TRUE(plan->unchanged);
    abrlayers::Result<std::vector<uint8_t>> drawn = abrlayers::preset_tip::draw(*plan, tip.pixels.data());
    ASSERT_TRUE(drawn.ok());
    EXPECT_EQ(*drawn, tip.pixels);
  }
  // Without settings nothing changes either.
  abrlayers::Result<abrlayers::preset_tip::Plan> plan = abrlayers::preset_tip::plan(Preset{}, tip.width, tip.height);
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
    abrlayers::Result<abrlayers::preset_tip::Plan> plan = abrlayers::preset_tip::plan(preset(c.s), 30, 18);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan->width, c.width);
    EXPECT_EQ(plan->height, c.height);
  }
  abrlayers::Result<abrlayers::preset_tip::Plan> wide =
      abrlayers::preset_tip::plan(preset({10, 100, 0}), abrlayers::preset_tip::kMaxSide + 1, 1);
  EXPECT_FALSE(wide.ok());
  EXPECT_NE(wide.message().find("16384"), std::string::npos);
}

}  // namespace
