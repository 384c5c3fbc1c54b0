// Presets' dynamics and the GIMP dynamics and tool presets made of them: a
// table of builder presets (each control and jitter, the switches, the
// scatter, the airbrush, nothing carried, what is not carried, hostile
// values) read from their descriptor and written as .gdyn and .gtp text;
// dynamics that GIMP ships, made again byte for byte; every file written
// read back with libgimpconfig's own scanner and held against the property
// paths, kinds of value and order of GIMP's shipped files; numbers under a
// locale with a decimal comma.
#include "output/gimp-dynamics.h"

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "abr-builder.h"
#include "abr-dynamics.h"
#include "abr-presets.h"
#include "comma-locale.h"
#include "gimp-config-shape.h"
#include "output/export-folder.h"
#include "output/gimp-tool-preset.h"

namespace {

namespace desc = abr_builder::desc;
using abrlayers::gimp_dynamics::Input;
using abrlayers::gimp_dynamics::Output;
using desc::Item;

using gimp_config_shape::expect_as_shipped;
using gimp_config_shape::kShipped;
using gimp_config_shape::shape_of_file;
using gimp_config_shape::shape_of_text;
using gimp_config_shape::Shape;
using gimp_config_shape::shipped;

// --- Presets as the builder stores them -------------------------------------

Item brvr(const std::string &key, int control, double jitter = 0, double minimum = 0) {
  // A "brVr" entry holds the control code, the fade length, the jitter and the minimum. The 25
  // fade steps are fixed here, and TheReadersFields expects that same 25 back as fade_steps.
  return {key, desc::object(u"", "brVr",
                            {{"bVTy", desc::integer(control)},
                             {"fStp", desc::integer(25)},
                             {"jitter", desc::unit_float("#Prc", jitter)},
                             {"Mnm ", desc::unit_float("#Prc", minimum)}})};
}
Item flag(const std::string &key, bool on = true) { return {key, desc::boolean(on)}; }
Item pct(const std::string &key, double v) { return {key, desc::unit_float("#Prc", v)}; }

// The first list is taken by value and grown, so a list used for several presets, such as
// pressure_size below, stays as it was.
std::vector<Item> with(std::vector<Item> a, const std::vector<Item> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The reader heeds a group's settings only when the group's switch is on, so these three helpers
// put the switch in front of the items. The row "nothing carried: switches off" passes its items
// without them and expects no drives.
std::vector<Item> tip(const std::vector<Item> &items) { return with({flag("useTipDynamics")}, items); }
std::vector<Item> paint(const std::vector<Item> &items) { return with({flag("usePaintDynamics")}, items); }
std::vector<Item> scatter(const std::vector<Item> &items) { return with({flag("useScatter")}, items); }

// The dynamics of presets with these items beside their tip, read back from
// a "desc" section.
std::vector<abr_dynamics::Dynamics> read_all(const std::vector<std::vector<Item>> &presets) {
  std::vector<abr_builder::Bytes> stored;
  // The presets all get the same computed tip, so a difference between two results can come only
  // from their items.
  for (const auto &items : presets)
    stored.push_back(desc::preset(u"Preset", "computedBrush", desc::tip(30, 25, 0, 100), items));
  // The damage check is an EXPECT and does not stop the test, and the result has as many entries
  // as were read, not as many as were asked for. A caller that indexes the result has to check its
  // size first.
  abr_presets::Presets p = abr_presets::read_desc(desc::presets_section(stored));
  EXPECT_TRUE(p.damage.ok()) << p.damage.message();
  std::vector<abr_dynamics::Dynamics> out;
  for (size_t i = 0; i < p.size(); i++) out.push_back(abr_dynamics::read(p.entry(i)));
  return out;
}
abr_dynamics::Dynamics read_one(const std::vector<Item> &items) {
  std::vector<abr_dynamics::Dynamics> d = read_all({items});
  // An unreadable section gives default dynamics here instead of an access past the end; read_all
  // has already recorded the failure.
  return d.empty() ? abr_dynamics::Dynamics() : d[0];
}

// --- What a set of GIMP dynamics drives, and its file, as the tests see them ----

const char *const kOutputNames[] = {"opacity",      "size",    "angle", "color", "force", "hardness",
                                    "aspect-ratio", "spacing", "rate",  "flow",  "jitter"};
// The order of both name tables matters twice: drives() uses the loop indexes of outputs and
// inputs to look names up, and expected_gdyn() writes its blocks in this order. Neither table can
// be sorted or extended on its own.
const char *const kInputNames[] = {"pressure", "velocity", "direction", "tilt", "wheel", "random", "fade"};

// "OUTPUT INPUT FROM TO" for each input in use (curves from x 0 to 1).
std::vector<std::string> drives(const abrlayers::gimp_dynamics::Dynamics &d) {
  std::vector<std::string> out;
  // Outputs are walked first and inputs within them, so the lines come in table order. The rows of
  // cases() must list their drives in that order too, for instance "size pressure" before "size
  // random", and "angle" before "aspect-ratio".
  for (int o = 0; o < abrlayers::gimp_dynamics::kOutputs; o++)
    for (int i = 0; i < abrlayers::gimp_dynamics::kInputs; i++) {
      const abrlayers::gimp_dynamics::Curve &c = d.outputs[size_t(o)].curves[size_t(i)];
      // An unused input adds no line, yet its curve is still written to the .gdyn file, so it is
      // checked here to be the default one.
      if (!d.outputs[size_t(o)].use[size_t(i)]) {
        EXPECT_EQ(c, abrlayers::gimp_dynamics::Curve()) << "an unused input keeps GIMP's default curve";
        continue;
      }
      // The line below shows only the two heights, so the ends of the curve are checked
      // separately.
      EXPECT_EQ(c.x0, 0);
      EXPECT_EQ(c.x1, 1);
      // A default stream prints at most six significant digits, so 1 - 0.4 reads as "0.6" whatever
      // its last bits are, and the table can hold short decimals.
      std::ostringstream line;
      line << kOutputNames[o] << ' ' << kInputNames[i] << ' ' << c.y0 << ' ' << c.y1;
      out.push_back(line.str());
    }
  return out;
}

// "%f" takes its decimal mark from the current locale, so this helper and expected_gdyn() suit
// only tests that run in the C locale.
std::string f6(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%f", v);
  return text;
}

// The .gdyn GIMP would write for these drives: a plain rendering of its
// layout, numbers by printf in the C locale.
std::string expected_gdyn(const std::string &name, const std::vector<std::string> &driven) {
  // The expectation is built from the table's lines alone and never from the dynamics under test,
  // so a mistake in the tested writer cannot slip into both sides.
  std::string out = "# GIMP dynamics file\n\n(name \"" + name + "\")\n";
  for (const char *output : kOutputNames) {
    std::map<std::string, std::pair<double, double>> curves;
    // Each line is taken apart again into output, input and the two heights; only those of the
    // current output are kept, keyed by input name. "size pressure 0.25 1" gives
    // curves["pressure"] = {0.25, 1} while the size block is written.
    for (const std::string &line : driven) {
      std::istringstream in(line);
      std::string o, i;
      double from, to;
      in >> o >> i >> from >> to;
      if (o == output) curves[i] = {from, to};
    }
    out += std::string("(") + output + "-output\n";
    // A block lists the yes or no of all its inputs first and their curves after that, hence two
    // loops over the same names.
    for (const char *input : kInputNames)
      out += std::string("    (use-") + input + (curves.count(input) ? " yes)\n" : " no)\n");
    for (const char *input : kInputNames) {
      // An input that is not in use still gets a curve, the straight line from 0 to 1.
      auto [from, to] = curves.count(input) ? curves[input] : std::pair(0.0, 1.0);
      out += std::string("    (") + input + "-curve\n        (curve-type smooth)\n        (n-points 17)\n" +
             "        (points 34 0.000000 " + f6(from);
      // Only the first and last of the 17 points have a place; the 15 between are written as pairs
      // of -1. With two numbers a point that makes the 34 announced before them.
      for (int k = 0; k < 15; k++) out += " -1.000000 -1.000000";
      out += " 1.000000 " + f6(to) + ")\n        (n-samples 256)\n        (samples 256";
      // Dividing by 255, not 256, makes the last sample land exactly on the end height. From 0.25
      // to 1, sample 0 is 0.25, sample 51 is 0.25 + 0.75 * 0.2 = 0.4 and sample 255 is 1.
      for (int k = 0; k < 256; k++) out += " " + f6(from + (to - from) * k / 255.0);
      out += "))";
      // The fade curve is the last of a block, so it also carries the parenthesis that closes the
      // output.
      out += input == std::string("fade") ? ")\n" : "\n";
    }
  }
  return out + "\n# end of GIMP dynamics file\n";
}

// The size and the jitter come as finished text, so nothing here depends on the locale. An empty
// jitter leaves out both jitter lines, while "use-dynamics yes" is expected even when the preset
// names GIMP's "Dynamics Off".
std::string expected_gtp(bool airbrush, const std::string &name, const std::string &brush, const std::string &dynamics,
                         const std::string &size, const std::string &jitter = "") {
  // The airbrush switch changes three places together: the icon, the class of the options and the
  // tool's name.
  const std::string tool = airbrush ? "airbrush" : "paintbrush";
  return "# GIMP tool preset file\n\n(icon-name \"gimp-tool-" + tool + "\")\n(name \"" + name + "\")\n" +
         "(tool-options \"" + (airbrush ? "GimpAirbrushOptions" : "GimpPaintOptions") + "\"\n    (tool \"gimp-" + tool +
         "-tool\")\n    (brush \"" + brush + "\")\n    (dynamics \"" + dynamics + "\")\n    (brush-size " + size + ")" +
         (jitter.empty() ? "" : "\n    (use-jitter yes)\n    (jitter-amount " + jitter + ")") +
         ")\n(use-fg-bg no)\n(use-brush yes)\n(use-dynamics yes)\n(use-gradient no)\n(use-pattern no)\n" +
         "(use-palette no)\n(use-font no)\n\n# end of GIMP tool preset file\n";
}

// --- The table ---------------------------------------------------------------------

struct Case {
  // The last three arguments have defaults, so a row that carries everything, uses the paintbrush
  // and does not scatter needs only its name, items and drives.
  Case(const char *what, std::vector<Item> items, std::vector<std::string> drives,
       std::vector<std::string> not_carried = {}, bool airbrush = false, std::string jitter = "")
      : what(what),
        items(std::move(items)),
        drives(std::move(drives)),
        not_carried(std::move(not_carried)),
        airbrush(airbrush),
        jitter(std::move(jitter)) {}
  // Besides naming the row in a failure, this text becomes part of the names written in
  // EveryFileWrittenIsReadAsGimpsOwn.
  const char *what;
  std::vector<Item> items;
  // Lines as drives() makes them; an empty list also means that varies() must be false and that
  // the tool preset names "Dynamics Off".
  std::vector<std::string> drives;
  // Compared as a whole vector, so the order of the reasons counts as well as their words.
  std::vector<std::string> not_carried;
  bool airbrush;
  std::string jitter;  // the tool preset's jitter-amount, "" for none
};

// The rows are used twice: compared as text in EachPresetAsItsFiles, and written to disk and read
// back beside GIMP's own files in EveryFileWrittenIsReadAsGimpsOwn. A new row is covered by both.
const std::vector<Case> &cases() {
  // Jitter lowers the start of a random curve: 40 percent on the size gives 1 - 0.4 = 0.6. For the
  // angle it spreads around the middle, so 30 percent gives 0.5 - 0.15 = 0.35 to 0.65. A minimum
  // is a floor: roundness jitter 90 would start at 0.1 but minimumRoundness 25 raises it to 0.25,
  // while jitter 50 starts at 0.5, above that floor. Scatter becomes a plain factor, 368 percent
  // being 3.68, and the huge value in the last row is held at 10.
  static const std::vector<Case> all = {
      {"size by pen pressure from minimumDiameter",
       tip({brvr("szVr", 2), pct("minimumDiameter", 25)}),
       {"size pressure 0.25 1"}},
      {"size by pen tilt", tip({brvr("szVr", 3), pct("minimumDiameter", 40)}), {"size tilt 0.4 1"}},
      {"size by stylus wheel", tip({brvr("szVr", 4)}), {"size wheel 0 1"}},
      {"size jitter", tip({brvr("szVr", 0, 40), pct("minimumDiameter", 25)}), {"size random 0.6 1"}},
      {"size by pressure and jitter",
       tip({brvr("szVr", 2, 10), pct("minimumDiameter", 50)}),
       {"size pressure 0.5 1", "size random 0.9 1"}},
      {"angle by direction (6)", tip({brvr("angleDynamics", 6)}), {"angle direction 0 1"}},
      {"angle by direction (7)", tip({brvr("angleDynamics", 7)}), {"angle direction 0 1"}},
      {"angle by tilt", tip({brvr("angleDynamics", 3)}), {"angle tilt 0 1"}},
      {"angle by pressure", tip({brvr("angleDynamics", 2)}), {"angle pressure 0 1"}},
      {"angle jitter", tip({brvr("angleDynamics", 0, 30)}), {"angle random 0.35 0.65"}},
      {"angle jitter all round", tip({brvr("angleDynamics", 0, 100)}), {"angle random 0 1"}},
      {"roundness jitter from minimumRoundness",
       tip({brvr("roundnessDynamics", 0, 90), pct("minimumRoundness", 25)}),
       {"aspect-ratio random 0.25 1"}},
      {"roundness jitter above minimumRoundness",
       tip({brvr("roundnessDynamics", 0, 50), pct("minimumRoundness", 25)}),
       {"aspect-ratio random 0.5 1"}},
      {"roundness by pressure",
       tip({brvr("roundnessDynamics", 2), pct("minimumRoundness", 30)}),
       {"aspect-ratio pressure 0.3 1"}},
      {"opacity by pressure (prVr)", paint({brvr("prVr", 2, 0, 20)}), {"opacity pressure 0.2 1"}},
      {"opacity jitter", paint({brvr("prVr", 0, 25)}), {"opacity random 0.75 1"}},
      {"flow by pressure (opVr)", paint({brvr("opVr", 2, 0, 10)}), {"flow pressure 0.1 1"}},
      {"flow jitter", paint({brvr("opVr", 0, 30)}), {"flow random 0.7 1"}},
      {"scatter",
       scatter({brvr("scatterDynamics", 0, 368), flag("bothAxes"), {"Cnt ", desc::integer(1)}}),
       {},
       {},
       false,
       "3.680000"},
      {"scatter by pressure",
       scatter({brvr("scatterDynamics", 2, 35), flag("bothAxes")}),
       {"jitter pressure 0 1"},
       {},
       false,
       "0.350000"},
      {"scatter by pressure, no scatter", scatter({brvr("scatterDynamics", 2, 0)}), {}},
      {"scatter by fade, no scatter", scatter({brvr("scatterDynamics", 1, 0)}), {}},
      {"scatter by an unknown control, no scatter", scatter({brvr("scatterDynamics", 7, 0)}), {}},
      {"scatter by fade", scatter({brvr("scatterDynamics", 1, 10)}), {}, {"fade"}, false, "0.100000"},
      {"scatter on one axis, count",
       scatter({brvr("scatterDynamics", 0, 120), flag("bothAxes", false), {"Cnt ", desc::integer(3)}}),
       {},
       {"count", "scatter on one axis only"},
       false,
       "1.200000"},
      {"count jitter", scatter({brvr("countDynamics", 0, 50)}), {}, {"count"}},
      {"airbrush", {flag("Rpt ")}, {}, {}, true},
      {"airbrush with scatter and size",
       with({flag("Rpt ")}, with(tip({brvr("szVr", 2)}), scatter({brvr("scatterDynamics", 0, 50)}))),
       {"size pressure 0 1"},
       {},
       true,
       "0.500000"},
      {"nothing carried: switches off",
       {brvr("szVr", 2, 50),
        brvr("prVr", 2),
        brvr("scatterDynamics", 0, 100),
        flag("useTipDynamics", false),
        {"Cnt ", desc::integer(4)}},
       {}},
      {"nothing carried: switches on, nothing varied", with(tip({brvr("szVr", 0)}), paint({brvr("prVr", 0)})), {}},
      {"fade, colour, texture, dual brush, wet edges, noise",
       with(tip({brvr("szVr", 1), brvr("angleDynamics", 6)}),
            {flag("useColorDynamics"), flag("useTexture"), flag("useDualBrush"), flag("Wtdg"), flag("Nose")}),
       {"angle direction 0 1"},
       {"fade", "colour dynamics", "texture", "dual brush", "wet edges", "noise"}},
      {"controls no output follows",
       with(tip({brvr("szVr", 5), brvr("angleDynamics", 4), brvr("roundnessDynamics", 6)}),
            with(paint({brvr("prVr", 3), brvr("opVr", 99)}), scatter({brvr("scatterDynamics", 7, 20)}))),
       {},
       {"size control 5", "angle control 4", "roundness control 6", "opacity control 3", "flow control 99",
        "scatter control 7"},
       false,
       "0.200000"},
      {"hostile values",
       tip({{"szVr", desc::object(u"", "brVr", {{"bVTy", desc::text(u"2")}, {"jitter", desc::real(NAN)}})},
            brvr("angleDynamics", 0, 250),
            {"minimumDiameter", desc::unit_float("#Pxl", 40)},
            brvr("roundnessDynamics", 2, 0),
            pct("minimumRoundness", -30),
            {"useScatter", desc::integer(1)},
            brvr("scatterDynamics", 0, 80)}),
       {"angle random 0 1", "aspect-ratio pressure 0 1"}},
      {"hostile scatter",
       scatter({brvr("scatterDynamics", 0, 1e9), {"Cnt ", desc::real(-5)}}),
       {},
       {},
       false,
       "10.000000"},
  };
  return all;
}

TEST(GimpDynamics, EachPresetAsItsFiles) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.what);
    // The whole path is followed for each row: descriptor to preset dynamics, those to GIMP's
    // dynamics, and both to the text of the two files.
    const abr_dynamics::Dynamics d = read_one(c.items);
    const abrlayers::gimp_dynamics::Dynamics g = abrlayers::gimp_dynamics::from(d);
    EXPECT_EQ(drives(g), c.drives);
    EXPECT_EQ(abrlayers::gimp_dynamics::not_carried(d), c.not_carried);
    EXPECT_EQ(g.varies(), !c.drives.empty());
    EXPECT_EQ(abrlayers::gimp_dynamics::text(g, "Pack: Preset"), expected_gdyn("Pack: Preset", c.drives));
    // Dynamics that vary nothing get no set of their own, so the tool preset has to name GIMP's
    // "Dynamics Off" instead.
    const std::string dynamics = g.varies() ? "Pack: Preset" : abrlayers::gimp_dynamics::kDynamicsOff;
    const abrlayers::gimp_tool_preset::Fields f =
        abrlayers::gimp_tool_preset::fields(d, "Preset", "Brush", dynamics, 120);
    EXPECT_EQ(abrlayers::gimp_tool_preset::text(f),
              expected_gtp(c.airbrush, "Preset", "Brush", dynamics, "120.000000", c.jitter));
  }
}

TEST(GimpDynamics, TheReadersFields) {
  // The values are picked to show what the reader keeps and what it limits: a jitter of 12.5 and a
  // count of 2.5 keep their fractions, and the scatter's 368 may pass 100.
  const abr_dynamics::Dynamics d =
      read_one(with(tip({brvr("szVr", 2, 12.5), brvr("angleDynamics", 7), pct("minimumDiameter", 150)}),
                    scatter({brvr("scatterDynamics", 0, 368), flag("bothAxes", false), {"Cnt ", desc::real(2.5)}})));
  EXPECT_TRUE(d.tip && d.scatter_on && !d.paint && !d.airbrush);
  EXPECT_EQ(d.size.control, abr_dynamics::Control::pressure);
  EXPECT_EQ(d.size.code, 2);
  EXPECT_EQ(d.size.jitter, 12.5);
  EXPECT_EQ(d.size.fade_steps, 25);
  EXPECT_EQ(d.angle.control, abr_dynamics::Control::direction);
  EXPECT_EQ(d.angle.code, 7);
  // The stored 150 percent is cut to 100.
  EXPECT_EQ(d.minimum_diameter, 100);
  EXPECT_EQ(d.scatter.jitter, 368);
  EXPECT_FALSE(d.both_axes);
  EXPECT_EQ(d.count, 2.5);
  // A value that is no preset at all reads as default dynamics and does not fail.
  EXPECT_EQ(abr_dynamics::read(abr_descriptor::Value()), abr_dynamics::Dynamics());
  // Codes outside the known ones become "other". 1 << 40 has its low 32 bits all zero, so
  // narrowing it to 32 bits before the test would turn it into code 0, which the table uses for no
  // control.
  for (int64_t code : {int64_t(5), int64_t(8), int64_t(-1), int64_t(1) << 40})
    EXPECT_EQ(abr_dynamics::control_of(code), abr_dynamics::Control::other);
}

TEST(GimpDynamics, PresetsThatSetTheSameShareOneSet) {
  // The four presets below differ from this one in a single respect each, or not at all: the
  // second adds only things the GIMP dynamics do not hold, the third moves the minimum by one
  // percent, and the fourth changes the input from pressure to tilt.
  const std::vector<Item> pressure_size = tip({brvr("szVr", 2), pct("minimumDiameter", 20)});
  std::vector<abr_dynamics::Dynamics> d = read_all({
      pressure_size,
      with(pressure_size, {flag("Rpt "), flag("useTexture")}),  // other tool, same dynamics
      tip({brvr("szVr", 2), pct("minimumDiameter", 21)}),
      tip({brvr("szVr", 3), pct("minimumDiameter", 20)}),
  });
  // The checks below index the results directly, so a wrong count has to stop the test here.
  ASSERT_EQ(d.size(), 4u);
  std::vector<abrlayers::gimp_dynamics::Dynamics> g;
  for (const auto &one : d) g.push_back(abrlayers::gimp_dynamics::from(one));
  EXPECT_EQ(g[0], g[1]);
  // Equality and the key must agree: equal dynamics have equal keys, and dynamics that differ have
  // different ones. If the key missed a difference, two presets could end up sharing the wrong
  // set.
  EXPECT_EQ(abrlayers::gimp_dynamics::key(g[0]), abrlayers::gimp_dynamics::key(g[1]));
  for (size_t i : {2, 3}) {
    EXPECT_NE(g[0], g[i]);
    EXPECT_NE(abrlayers::gimp_dynamics::key(g[0]), abrlayers::gimp_dynamics::key(g[i]));
  }
  EXPECT_NE(abrlayers::gimp_dynamics::key(g[2]), abrlayers::gimp_dynamics::key(g[3]));
  // A minimum stored as -0 is the minimum 0.
  std::vector<abr_dynamics::Dynamics> zeros = read_all(
      {tip({brvr("szVr", 2), pct("minimumDiameter", 0)}), tip({brvr("szVr", 2), pct("minimumDiameter", -0.0)})});
  ASSERT_EQ(zeros.size(), 2u);
  // 0 and -0 compare equal but print as "0.000000" and "-0.000000", so a key made from the text or
  // the bits would split one set in two unless the sign is dropped first.
  EXPECT_EQ(abrlayers::gimp_dynamics::key(abrlayers::gimp_dynamics::from(zeros[0])),
            abrlayers::gimp_dynamics::key(abrlayers::gimp_dynamics::from(zeros[1])));
}

TEST(GimpDynamics, CurvesAreTheLineBetweenTheirPointsFlatOutside) {
  // The curve runs from (0.2, 0.1) to (0.6, 0.9), away from both edges, so the flat parts are
  // tested too. At i = 102, x is 0.4 and the wanted height is 0.1 + 0.8 * 0.2 / 0.4 = 0.5.
  const std::array<double, 256> s = abrlayers::gimp_dynamics::samples({0.2, 0.1, 0.6, 0.9});
  for (int i = 0; i < 256; i++) {
    const double x = i / 255.0;
    const double want = x <= 0.2 ? 0.1 : x >= 0.6 ? 0.9 : 0.1 + 0.8 * (x - 0.2) / 0.4;
    EXPECT_NEAR(s[size_t(i)], want, 1e-12) << i;
  }
}

std::string file_text(const std::filesystem::path &p) {
  // Binary mode keeps the bytes as they are for the exact comparison. A file that cannot be opened
  // reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ShippedFiles : public testing::Test {
 protected:
  void SetUp() override {
    // Both folders are needed by the tests of this fixture; a skip in SetUp keeps the test body
    // from running.
    if (!std::filesystem::is_directory(kShipped / "dynamics") ||
        !std::filesystem::is_directory(kShipped / "tool-presets"))
      GTEST_SKIP() << kShipped.string() << " is not installed (scripts/setup installs gimp-data)";
  }
};

TEST_F(ShippedFiles, EveryFileWrittenIsReadAsGimpsOwn) {
  const Shape dynamics = shipped("dynamics", ".gdyn"), presets = shipped("tool-presets", ".gtp");
  // With nothing gathered from the shipped files there would be nothing to compare with, so the
  // test stops here.
  ASSERT_FALSE(dynamics.properties.empty());
  ASSERT_FALSE(presets.properties.empty());
  // The process number keeps test processes that run at the same time out of each other's folder;
  // what an earlier process with the same number left is removed first.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("gimp-dynamics-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  abrlayers::StagedOutput out(dir, false);
  ASSERT_TRUE(out.begin().ok());
  std::vector<std::pair<std::string, abrlayers::gimp_tool_preset::Fields>> written;
  int n = 0;
  for (const Case &c : cases()) {
    const abr_dynamics::Dynamics d = read_one(c.items);
    const abrlayers::gimp_dynamics::Dynamics g = abrlayers::gimp_dynamics::from(d);
    // Quotes, a backslash and a # test the escaping in real files, and the running number keeps
    // the names distinct.
    const std::string name = "Pack: \"" + std::string(c.what) + "\" \\ #" + std::to_string(++n);
    const std::string file = "preset-" + std::to_string(n);
    // As in a real export, a .gdyn is written only when something varies; the read-back loop below
    // checks that the others have none.
    if (g.varies()) {
      ASSERT_TRUE(abrlayers::gimp_dynamics::write(out, file + ".gdyn", g, name).ok());
    }
    abrlayers::gimp_tool_preset::Fields f = abrlayers::gimp_tool_preset::fields(
        d, c.what, "Brush \"" + file + "\"", g.varies() ? name : abrlayers::gimp_dynamics::kDynamicsOff, 33.5);
    ASSERT_TRUE(abrlayers::gimp_tool_preset::write(out, file + ".gtp", f).ok());
    written.push_back({file, f});
  }
  // The files are read from the target folder only after the commit, so the loop below sees
  // finished output.
  ASSERT_TRUE(out.commit(false).ok());
  size_t gdyn = 0;
  for (const auto &[file, f] : written) {
    const Shape preset = shape_of_file(dir / (file + ".gtp"));
    expect_as_shipped(preset, presets, file + ".gtp");
    // The scanner's strings are compared with the fields before they were written, so an escape
    // lost or doubled on the way shows here.
    EXPECT_EQ(preset.strings.at("name"), f.name);
    EXPECT_EQ(preset.strings.at("tool-options/brush"), f.brush);
    EXPECT_EQ(preset.strings.at("tool-options/dynamics"), f.dynamics);
    if (f.dynamics == abrlayers::gimp_dynamics::kDynamicsOff) {
      EXPECT_FALSE(std::filesystem::exists(dir / (file + ".gdyn")));
      continue;
    }
    const Shape d = shape_of_file(dir / (file + ".gdyn"));
    expect_as_shipped(d, dynamics, file + ".gdyn");
    EXPECT_EQ(d.strings.at("name"), f.dynamics);
    gdyn++;
  }
  // Without this a conversion that never varied anything would pass, because the loop would skip
  // the .gdyn checks for each row.
  EXPECT_GT(gdyn, 10u);
  std::filesystem::remove_all(dir);
}

// GIMP's own "Pressure Size" (its only shipped dynamics a preset can set:
// the others have curves of more points or drive colour) made again byte for
// byte from a preset sized by pen pressure.
TEST_F(ShippedFiles, GimpsPressureSizeMadeAgain) {
  const std::filesystem::path p = kShipped / "dynamics/Basic/Pressure-Size.gdyn";
  // The fixture looks only for the folders, so this single file needs its own check.
  if (!std::filesystem::exists(p)) GTEST_SKIP() << p.string() << " is not there";
  const abr_dynamics::Dynamics d = read_one(tip({brvr("szVr", 2), pct("minimumDiameter", 0)}));
  // The texts are compared inside EXPECT_TRUE, so a failure does not print them: each holds 11 * 7
  // = 77 curves of 256 samples.
  EXPECT_TRUE(abrlayers::gimp_dynamics::text(abrlayers::gimp_dynamics::from(d), "Pressure Size") == file_text(p));
}

TEST(GimpDynamics, NamesReadBackAsWritten) {
  // Each name goes through the writer and GIMP's scanner. A name ends at its first NUL, which is
  // why that row gives its length of 8, and each byte that is not valid UTF-8 comes back as
  // U+FFFD, the bytes ef bf bd.
  struct Name {
    std::string text, read_as;
  } names[] = {
      {"Plain", "Plain"},
      {"Say \"hi\" \\ back\\slash", "Say \"hi\" \\ back\\slash"},
      {"Tab\tline\nfeed\rbell\a\x01\x1f\b\f\v", "Tab\tline\nfeed\rbell\a\x01\x1f\b\f\v"},
      {"Grüße ✓ 東京", "Grüße ✓ 東京"},
      {std::string("cut\0here", 8), "cut"},
      {"bad \xff\xfe utf-8", "bad \xef\xbf\xbd\xef\xbf\xbd utf-8"},
  };
  for (const Name &n : names) {
    SCOPED_TRACE(n.read_as);
    abrlayers::gimp_tool_preset::Fields f;
    f.name = n.text;
    f.brush = n.text;
    f.dynamics = n.text;
    const Shape preset = shape_of_text(abrlayers::gimp_tool_preset::text(f));
    // After a parse error the names may be absent and at() would throw, so the error is checked
    // first.
    ASSERT_EQ(preset.error, "");
    EXPECT_EQ(preset.strings.at("name"), n.read_as);
    EXPECT_EQ(preset.strings.at("tool-options/brush"), n.read_as);
    const Shape d = shape_of_text(abrlayers::gimp_dynamics::text(abrlayers::gimp_dynamics::Dynamics(), n.text));
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.strings.at("name"), n.read_as);
  }
  // The exact escapes are fixed here as well: a backslash before quotes and backslashes, and three
  // octal digits for a control character.
  EXPECT_EQ(abrlayers::gimp_dynamics::config_string("a\"b\\c\x01"), "\"a\\\"b\\\\c\\001\"");
}

TEST_F(CommaLocale, DynamicsAndToolPresetsKeepTheirDot) {
  // If the locale were not in force the checks below would pass without testing anything, so the
  // comma is proved first.
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.1f", 22.5);
  ASSERT_STREQ(shown, "22,5");  // the locale is in force
  const abr_dynamics::Dynamics d =
      read_one(with(tip({brvr("szVr", 2), pct("minimumDiameter", 25)}), scatter({brvr("scatterDynamics", 0, 37.5)})));
  const std::string gdyn = abrlayers::gimp_dynamics::text(abrlayers::gimp_dynamics::from(d), "Comma");
  // Neither the name nor the layout contains a comma, so one found here could come only from a
  // number.
  EXPECT_EQ(gdyn.find(','), std::string::npos);
  EXPECT_NE(gdyn.find("(points 34 0.000000 0.250000 -1.000000"), std::string::npos);
  const std::string gtp =
      abrlayers::gimp_tool_preset::text(abrlayers::gimp_tool_preset::fields(d, "Comma", "Brush", "Comma", 22.5));
  // The expected numbers are literal text, not made with f6(), which would write a comma under
  // this locale. Scatter 37.5 percent is 0.375.
  EXPECT_EQ(gtp, expected_gtp(false, "Comma", "Brush", "Comma", "22.500000", "0.375000"));
}

}  // namespace
