// Computed brushes drawn from their settings: size, squeeze, turn and edge.
#include "output/computed-tip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "preset-settings.h"

namespace {

using abr_presets::Preset;
using abr_presets::Setting;

using preset_settings::num;

Preset preset(double diameter, double roundness = 100, double angle = 0, std::optional<double> hardness = {}) {
  Preset p;
  p.computed = true;
  p.diameter = num(diameter, "px");
  p.roundness = num(roundness, "%");
  p.angle = num(angle, "deg");
  if (hardness) p.hardness = num(*hardness, "%");
  return p;
}

Preset only_diameter(Setting d) {
  Preset p;
  p.diameter = d;
  return p;
}

uint8_t at(const abrlayers::computed_tip::Tip &t, int x, int y) {
  return t.pixels[size_t(y) * size_t(t.width) + size_t(x)];
}

size_t painted(const abrlayers::computed_tip::Tip &t) {
  size_t n = 0;
  for (uint8_t v : t.pixels) n += v < 128;
  return n;
}

TEST(ComputedTip, SizeFollowsDiameterRoundnessAndAngle) {
  struct Case {
    double diameter, roundness, angle;
    int width, height;
  } cases[] = {
      {10, 100, 0, 10, 10},  {10, 50, 0, 10, 5}, {10, 50, 90, 5, 10}, {10, 50, -90, 5, 10},
      {21, 100, 33, 21, 21}, {1, 100, 0, 1, 1},  {0.2, 100, 0, 1, 1}, {30, 0, 0, 30, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.diameter << " " << c.roundness << " " << c.angle);
    std::optional<abrlayers::computed_tip::Tip> t =
        abrlayers::computed_tip::draw(preset(c.diameter, c.roundness, c.angle));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, c.width);
    EXPECT_EQ(t->height, c.height);
    EXPECT_EQ(t->pixels.size(), size_t(c.width) * size_t(c.height));
    EXPECT_LT(at(*t, c.width / 2, c.height / 2), 128);  // the middle is painted
  }
}

TEST(ComputedTip, HardIsSolidToTheEdgeSoftFadesFromTheMiddle) {
  abrlayers::computed_tip::Tip hard = *abrlayers::computed_tip::draw(preset(40, 100, 0, 100));
  abrlayers::computed_tip::Tip soft = *abrlayers::computed_tip::draw(preset(40, 100, 0, 0));
  EXPECT_EQ(at(hard, 20, 20), 0);
  EXPECT_EQ(at(hard, 0, 0), 255);  // a corner, outside the circle
  EXPECT_EQ(at(hard, 10, 20), 0);  // halfway out: still full paint
  EXPECT_NEAR(at(soft, 10, 20), 128, 10);
  EXPECT_LT(at(soft, 20, 20), 10);
  EXPECT_GT(painted(hard), painted(soft));
  // Hardness 100 is the default.
  EXPECT_EQ(abrlayers::computed_tip::draw(preset(40))->pixels, hard.pixels);
}

TEST(ComputedTip, TurnedCounterClockwise) {
  // A flat ellipse at 45 degrees runs from bottom left to top right.
  abrlayers::computed_tip::Tip t = *abrlayers::computed_tip::draw(preset(40, 20, 45));
  EXPECT_EQ(t.width, t.height);
  int n = t.width;
  EXPECT_LT(at(t, n / 5, n - 1 - n / 5), 128);
  EXPECT_LT(at(t, n - 1 - n / 5, n / 5), 128);
  EXPECT_EQ(at(t, n / 5, n / 5), 255);
  EXPECT_EQ(at(t, n - 1 - n / 5, n - 1 - n / 5), 255);
}

TEST(ComputedTip, WithoutUsableDiameterNothingIsDrawnAndHugeOnesAreBounded) {
  Preset none;
  EXPECT_FALSE(abrlayers::computed_tip::draw(none));
  Preset boolean = preset(10);
  boolean.diameter = Setting{};
  boolean.diameter.kind = Setting::Kind::boolean;
  EXPECT_FALSE(abrlayers::computed_tip::draw(boolean));
  EXPECT_FALSE(abrlayers::computed_tip::draw(only_diameter(num(10, "#Rlt"))));
  EXPECT_FALSE(abrlayers::computed_tip::draw(preset(NAN)));
  std::optional<abrlayers::computed_tip::Tip> plain = abrlayers::computed_tip::draw(only_diameter(num(12, "")));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->width, 12);
  std::optional<abrlayers::computed_tip::Tip> huge = abrlayers::computed_tip::draw(preset(1e300, 1, 0));
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->width, int(abrlayers::kToolLimits.max_tip_side));
  // Settings out of range are kept in range: roundness above 100, a negative
  // hardness, an infinite angle (taken as 0).
  std::optional<abrlayers::computed_tip::Tip> odd = abrlayers::computed_tip::draw(preset(10, 400, INFINITY, -50));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->width, 10);
  EXPECT_EQ(odd->height, 10);
  // An angle is a turn whatever its size: one too large to become radians
  // still gives a drawn ellipse, 5 to 10 pixels on each side.
  for (double angle : {450.0, 1e308, -1e308, -std::numeric_limits<double>::max()}) {
    SCOPED_TRACE(angle);
    std::optional<abrlayers::computed_tip::Tip> turned = abrlayers::computed_tip::draw(preset(10, 50, angle, 100));
    ASSERT_TRUE(turned);
    EXPECT_GE(std::min(turned->width, turned->height), 5);
    EXPECT_LE(std::max(turned->width, turned->height), 10);
    EXPECT_GT(painted(*turned), 25u);
  }
  EXPECT_EQ(abrlayers::computed_tip::draw(preset(10, 50, 450))->width, 5);
}

// The pixels of one file's drawn tips stay within what the loader may make
// of a file of its size, less what it made and 8 for each of the file's
// bytes: a tip past what is left is not drawn, a smaller one after it
// still is.
TEST(ComputedTip, BudgetOfAFileTakesTipsWhileTheyFit) {
  const int64_t floor = 10000;
  struct Case {
    uint64_t file_size, loaded;
    std::vector<double> diameters;
    std::vector<bool> drawn;
  } cases[] = {
      // 64 x 100 bytes is below the floor: 10000 pixels, 800 kept.
      {100, 0, {60, 100, 70, 40, 1}, {true, false, true, false, true}},
      // 64 x 1000 bytes: 64000 pixels, 8000 kept, 4000 taken by the layers.
      {1000, 4000, {200, 245, 110, 10}, {true, false, false, true}},
      // The layers took the rest.
      {1000, 56000, {1, 1}, {false, false}},
      {1000, 1u << 30, {1}, {false}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file_size);
    abrlayers::computed_tip::Budget budget(c.file_size, c.loaded, floor);
    size_t refused = 0;
    for (size_t i = 0; i < c.diameters.size(); i++) {
      abrlayers::computed_tip::Shape s = *abrlayers::computed_tip::shape(preset(c.diameters[i]));
      EXPECT_EQ(budget.take(s), c.drawn[i]) << i;
      refused += !c.drawn[i];
    }
    EXPECT_EQ(budget.refused(), refused);
  }
}

// However small the tips, a file has at most one drawn for each 256 of its
// bytes (at least 4096): each is a file or a tile of its own. The message
// says which bound left them undrawn.
TEST(ComputedTip, BudgetOfAFileDrawsAtMostOneTipPer256Bytes) {
  const abrlayers::computed_tip::Shape dot = *abrlayers::computed_tip::shape(preset(1));
  const abrlayers::computed_tip::Shape big = *abrlayers::computed_tip::shape(preset(1000));
  struct Case {
    uint64_t file_size;
    size_t tips;      // taken before the last
    bool big_last;    // the layers leave 10000 pixels, and a tip larger comes last
    const char *why;  // the message's reason, after its count of pixels
  } cases[] = {
      {100, 4096, false, "left undrawn: this file allows 4096 drawn tips"},
      {256 * 5000, 5000, false, "left undrawn: this file allows 5000 drawn tips"},
      {256 * 5000 + 255, 5000, true, " pixels this file allows, its layers included, or the 5000 tips it allows"},
  };
  const int64_t floor = 1 << 20;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file_size);
    const uint64_t limit = abrlayers::computed_tip::Budget(c.file_size, 0, floor).limit();
    abrlayers::computed_tip::Budget budget(c.file_size, c.big_last ? limit - 10000 : 0, floor);
    for (size_t i = 0; i < c.tips; i++) ASSERT_TRUE(budget.take(dot)) << i;
    EXPECT_EQ(budget.max_tips(), c.tips);
    EXPECT_FALSE(budget.take(dot));
    if (c.big_last) {
      EXPECT_FALSE(budget.take(big));
    }
    EXPECT_EQ(budget.refused(), c.big_last ? 2u : 1u);
    EXPECT_EQ(budget.refused_by_count(), 1u);
    std::string said = abrlayers::computed_tip::undrawn_message("f.abr", budget, c.tips + 2);
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
  }
}

// The shape says the size of the tip before anything is drawn.
TEST(ComputedTip, ShapeGivesTheSizeOfTheDrawing) {
  for (const Preset &p : {preset(10), preset(33, 20, 30), preset(7, 100, 0, 0), only_diameter(num(1e9, "px"))}) {
    std::optional<abrlayers::computed_tip::Shape> s = abrlayers::computed_tip::shape(p);
    ASSERT_TRUE(s);
    abrlayers::computed_tip::Tip t = abrlayers::computed_tip::draw(*s);
    EXPECT_EQ(t.pixels, abrlayers::computed_tip::draw(p)->pixels);
    EXPECT_EQ(s->pixels(), t.pixels.size());
    EXPECT_EQ(size_t(s->width) * size_t(s->height), t.pixels.size());
  }
  EXPECT_FALSE(abrlayers::computed_tip::shape(only_diameter(num(10, "#Rlt"))));
}

}  // namespace
