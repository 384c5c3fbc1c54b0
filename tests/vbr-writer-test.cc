// GIMP generated brushes (.vbr) from the presets of round computed tips:
// each field over a table of presets, the file's lines, and numbers written
// with a dot under a locale whose decimal separator is a comma.
#include "output/vbr-writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "comma-locale.h"
#include "preset-settings.h"

namespace {

using abr_presets::Preset;
using abr_presets::Setting;

using preset_settings::num;

// A field left empty stays unset in the preset, so a case can tell a missing value from a stored
// 0.
struct Stored {
  std::optional<double> diameter, spacing, hardness, roundness, angle;
};

// Marks the preset as a computed round tip; the units are the ones `num` stores beside each value.
Preset preset(const Stored &s) {
  Preset p;
  p.computed = true;
  p.brush_class = "computedBrush";
  if (s.diameter) p.diameter = num(*s.diameter, "px");
  if (s.spacing) p.spacing = num(*s.spacing, "%");
  if (s.hardness) p.hardness = num(*s.hardness, "%");
  if (s.roundness) p.roundness = num(*s.roundness, "%");
  if (s.angle) p.angle = num(*s.angle, "deg");
  return p;
}

TEST(VbrWriter, FieldsOfEachPreset) {
  struct Case {
    Stored stored;
    // Radius is half the diameter, at most 2500. Aspect ratio is 100 over the roundness, kept
    // within 1 to 20: 8 gives 12.5, while 4 would give 25 and is held to 20, as is 0. Angles wrap
    // into a half turn: -34 becomes 146 and 270 becomes 90. The last row shows what absent fields
    // give.
    double spacing, radius, hardness, aspect_ratio, angle;
  } cases[] = {
      {{30, 25, 100, 100, 0}, 25, 15, 1, 1, 0},
      {{45, 10, 50, 50, -34}, 10, 22.5, 0.5, 2, 146},
      {{20, 150, 0, 0, 180}, 150, 10, 0, 20, 0},
      {{20, 25, 100, 5, 270}, 25, 10, 1, 20, 90},
      {{20, 25, 100, 8, 359.5}, 25, 10, 1, 12.5, 179.5},
      {{20, 25, 100, 4, -180}, 25, 10, 1, 20, 0},
      {{1e9, 0, 250, 300, 1e300}, 1, 2500, 1, 1, std::fmod(1e300, 180)},
      {{7, {}, {}, {}, {}}, 25, 3.5, 1, 1, 0},
  };
  for (const Case &c : cases) {
    // Every row needs a diameter, since it is dereferenced here; the angle may be absent.
    SCOPED_TRACE(testing::Message() << "diameter " << *c.stored.diameter << " angle " << c.stored.angle.value_or(0));
    std::optional<abrlayers::gimp_vbr::Fields> f = abrlayers::gimp_vbr::fields(preset(c.stored), "Round");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name, "Round");
    EXPECT_DOUBLE_EQ(f->spacing, c.spacing);
    EXPECT_DOUBLE_EQ(f->radius, c.radius);
    EXPECT_DOUBLE_EQ(f->hardness, c.hardness);
    EXPECT_DOUBLE_EQ(f->aspect_ratio, c.aspect_ratio);
    EXPECT_DOUBLE_EQ(f->angle, c.angle);
    // The upper bound is exclusive: 180 and -180 both have to come out as 0.
    EXPECT_GE(f->angle, 0);
    EXPECT_LT(f->angle, 180);
  }
  EXPECT_FALSE(abrlayers::gimp_vbr::fields(preset(Stored{}), "No diameter"));
  // The two presets differ only in class, so the class alone decides the answers below.
  Preset round = preset(cases[0].stored), bristle = round;
  bristle.brush_class = "bristleBrush";
  EXPECT_TRUE(abrlayers::gimp_vbr::is_generated(round));
  EXPECT_FALSE(abrlayers::gimp_vbr::is_generated(bristle));
}

TEST(VbrWriter, EightLinesOfVersionOne) {
  std::optional<abrlayers::gimp_vbr::Fields> f =
      abrlayers::gimp_vbr::fields(preset({45, 10, 50, 50, -34}), "Soft\nRound 45");
  ASSERT_TRUE(f);
  // The name fills exactly one line, so its newline has become a space; otherwise the numbers
  // after it would shift down.
  EXPECT_EQ(abrlayers::gimp_vbr::text(*f), "GIMP-VBR\n1.0\nSoft Round 45\n10\n22.5\n0.5\n2\n146\n");
}

TEST_F(CommaLocale, NumbersKeepTheirDot) {
  char shown[32];
  snprintf(shown, sizeof shown, "%.1f", 22.5);
  // Under a locale with a dot the test would pass without proving anything, so it stops here.
  ASSERT_STREQ(shown, "22,5");  // the locale is in force
  // Roundness 8 gives 12.5, so all five numbers written have a fraction and need a separator.
  std::optional<abrlayers::gimp_vbr::Fields> f = abrlayers::gimp_vbr::fields(preset({45, 12.5, 50, 8, 10.25}), "Round");
  ASSERT_TRUE(f);
  EXPECT_EQ(abrlayers::gimp_vbr::text(*f), "GIMP-VBR\n1.0\nRound\n12.5\n22.5\n0.5\n12.5\n10.25\n");
}

}  // namespace
