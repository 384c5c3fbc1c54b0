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

#include "preset-settings.h"

namespace {

using abr_presets::Preset;
using abr_presets::Setting;

using preset_settings::num;

struct Stored {
  std::optional<double> diameter, spacing, hardness, roundness, angle;
};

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
    SCOPED_TRACE(testing::Message() << "diameter " << *c.stored.diameter << " angle " << c.stored.angle.value_or(0));
    std::optional<gimp_vbr::Fields> f = gimp_vbr::fields(preset(c.stored), "Round");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name, "Round");
    EXPECT_DOUBLE_EQ(f->spacing, c.spacing);
    EXPECT_DOUBLE_EQ(f->radius, c.radius);
    EXPECT_DOUBLE_EQ(f->hardness, c.hardness);
    EXPECT_DOUBLE_EQ(f->aspect_ratio, c.aspect_ratio);
    EXPECT_DOUBLE_EQ(f->angle, c.angle);
    EXPECT_GE(f->angle, 0);
    EXPECT_LT(f->angle, 180);
  }
  EXPECT_FALSE(gimp_vbr::fields(preset(Stored{}), "No diameter"));
  Preset round = preset(cases[0].stored), bristle = round;
  bristle.brush_class = "bristleBrush";
  EXPECT_TRUE(gimp_vbr::is_generated(round));
  EXPECT_FALSE(gimp_vbr::is_generated(bristle));
}

TEST(VbrWriter, EightLinesOfVersionOne) {
  std::optional<gimp_vbr::Fields> f = gimp_vbr::fields(preset({45, 10, 50, 50, -34}), "Soft\nRound 45");
  ASSERT_TRUE(f);
  EXPECT_EQ(gimp_vbr::text(*f), "GIMP-VBR\n1.0\nSoft Round 45\n10\n22.5\n0.5\n2\n146\n");
}

// A locale with a decimal comma, made for the test (the machine need have
// none installed): localedef from the i18n sources, read through LOCPATH.
class CommaLocale : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vbr-locale-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    const std::string made = (dir_ / "de_DE.UTF-8").string();
    const std::string command = "localedef -i de_DE -f UTF-8 '" + made + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 && !std::filesystem::exists(made + "/LC_NUMERIC"))
      GTEST_SKIP() << "localedef cannot make de_DE.UTF-8 (scripts/setup installs locales)";
    setenv("LOCPATH", dir_.c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 cannot be set";
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

TEST_F(CommaLocale, NumbersKeepTheirDot) {
  char shown[32];
  snprintf(shown, sizeof shown, "%.1f", 22.5);
  ASSERT_STREQ(shown, "22,5");  // the locale is in force
  std::optional<gimp_vbr::Fields> f = gimp_vbr::fields(preset({45, 12.5, 50, 8, 10.25}), "Round");
  ASSERT_TRUE(f);
  EXPECT_EQ(gimp_vbr::text(*f), "GIMP-VBR\n1.0\nRound\n12.5\n22.5\n0.5\n12.5\n10.25\n");
}

}  // namespace
