// abrlayers export --by-preset, run as its own process: a brush per stored
// preset drawn as it paints (a tip kept byte for byte, a quarter turn and a
// mirror checked pixel for pixel against the layer), GIMP generated brushes
// from round computed presets (under a locale with a decimal comma too),
// names told apart, the pipe's cells, and the file's budget.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "abr-builder.h"
#include "gimp-brush-read.h"
#include "load-helpers.h"
#include "run-tool.h"

namespace {

using namespace abr_builder;
namespace d = abr_builder::desc;
using gimp_brush_read::GimpBrush;
using gimp_brush_read::read_gbr;
using load_helpers::TempDir;
using namespace run_tool_support;

// 20 x 10 pixels, each another value: every turn and mirror shows.
Bytes ramp() {
  Bytes b;
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 20; x++) b.push_back(uint8_t(x * 11 + y * 23 + 1));
  return b;
}

std::vector<d::Item> with(std::vector<d::Item> items, const std::vector<d::Item> &more) {
  items.insert(items.end(), more.begin(), more.end());
  return items;
}

// Sample "a" (20 x 10) has presets 0 to 3, "b" (2 x 2) none; 4 and 5 are
// round computed tips, 6 a bristle tip; names repeat, as does the name of
// the file's one pattern.
Bytes pack() {
  Bytes desc = d::presets_section({
      d::preset(u"Same", "sampledBrush", d::tip(20, 30, 0, 100, "a")),
      d::preset(u"Turned", "sampledBrush", d::tip(20, 25, 90, 100, "a"),
                {{"useTipDynamics", d::boolean(true)}, {"useDualBrush", d::boolean(true)}}),
      d::preset(u"Mirrored", "sampledBrush", with(d::tip(20, 25, 0, 100, "a"), {{"flipX", d::boolean(true)}})),
      d::preset(u"Turned", "sampledBrush", d::tip(40, 25, -90, 50, "a")),
      d::preset(u"Round", "computedBrush", d::tip(45, 10, -34, 50, "", 50)),
      d::preset(u"Round", "computedBrush", d::tip(20, 150, 180, 0, "", 100)),
      d::preset(u"Bristle", "bristleBrush", d::tip(12, 25, 0, 100, "", 100)),
  });
  Bytes samp = v6_sample(v6_sample_body_with_id(2, brush(20, 10, ramp()), "a"));
  Bytes other = v6_sample(v6_sample_body_with_id(2, brush(2, 2, pattern(4)), "b"));
  samp.insert(samp.end(), other.begin(), other.end());
  std::vector<patt::Pattern> patterns = {patt::pattern(1, 2, 2, {patt::plane(2, 2, {1, 2, 3, 4})}, u"Same", "p")};
  return v6_file(2, {section("samp", samp), section("patt", patt::section_data(patterns)), section("desc", desc)});
}

Bytes slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class ByPresetCli : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override { write_file(dir.file("pack.abr"), pack()); }
  Outcome run(const std::vector<std::string> &args) { return run_tool(args, dir.path()); }
  GimpBrush gbr(const std::string &name) {
    size_t at = 0;
    return read_gbr(slurp(dir.file(name)), at);
  }
  nlohmann::json manifest(const std::string &folder) {
    std::ifstream f(dir.file(folder + "/image.json"));
    return nlohmann::json::parse(f);
  }
  std::set<std::string> files(const std::string &folder) {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.file(folder))) names.insert(e.path().filename());
    return names;
  }
};

TEST_F(ByPresetCli, EachPresetIsABrushDrawnAsItPaints) {
  Outcome o = run({"export", "--by-preset", "--computed", "--patterns", "--format=gbr", "pack.abr", "gimp"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(files("gimp"),
            (std::set<std::string>{"image.json", "layer-001.gbr", "pattern-000.pat", "pattern-000.png",
                                   "preset-000.gbr", "preset-001.gbr", "preset-002.gbr", "preset-003.gbr",
                                   "preset-004.vbr", "preset-005.vbr", "preset-006.gbr"}));
  // The tip that paints as stored is the default export's brush, byte for byte.
  ASSERT_EQ(run({"export", "--format=gbr", "pack.abr", "plain"}).status, 0);
  EXPECT_EQ(slurp(dir.file("gimp/preset-000.gbr")), slurp(dir.file("plain/layer-000.gbr")));
  const GimpBrush tip = gbr("plain/layer-000.gbr");
  ASSERT_EQ(tip.width, 20u);
  auto at = [](const GimpBrush &g, uint32_t x, uint32_t y) { return int(g.pixels[y * g.width + x]); };
  // A quarter turn counter-clockwise: the tip's right column is the top row.
  const GimpBrush turned = gbr("gimp/preset-001.gbr");
  ASSERT_EQ(turned.width, 10u);
  ASSERT_EQ(turned.height, 20u);
  const GimpBrush mirrored = gbr("gimp/preset-002.gbr");
  ASSERT_EQ(mirrored.width, 20u);
  ASSERT_EQ(mirrored.height, 10u);
  for (uint32_t y = 0; y < 10; y++)
    for (uint32_t x = 0; x < 20; x++) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_NEAR(at(turned, y, 19 - x), at(tip, x, y), 1);
      EXPECT_NEAR(at(mirrored, 19 - x, y), at(tip, x, y), 1);
    }
  // Twice the size, squashed to half its height, turned a quarter clockwise.
  const GimpBrush big = gbr("gimp/preset-003.gbr");
  EXPECT_EQ(big.width, 10u);
  EXPECT_EQ(big.height, 40u);
  // The names, told apart in file order, patterns after the brushes.
  EXPECT_EQ(gbr("gimp/preset-000.gbr").name, "Same");
  EXPECT_EQ(gbr("gimp/preset-000.gbr").spacing, 30u);
  EXPECT_EQ(turned.name, "Turned");
  EXPECT_EQ(big.name, "Turned #2");
  EXPECT_EQ(gbr("gimp/layer-001.gbr").name, "pack 001");
  const Bytes pat = slurp(dir.file("gimp/pattern-000.pat"));
  EXPECT_EQ(std::string(pat.begin() + 24, pat.begin() + 31), std::string("Same #2", 7));
  const Bytes vbr4 = slurp(dir.file("gimp/preset-004.vbr")), vbr5 = slurp(dir.file("gimp/preset-005.vbr"));
  EXPECT_EQ(std::string(vbr4.begin(), vbr4.end()), "GIMP-VBR\n1.0\nRound\n10\n22.5\n0.5\n2\n146\n");
  EXPECT_EQ(std::string(vbr5.begin(), vbr5.end()), "GIMP-VBR\n1.0\nRound #2\n150\n10\n1\n20\n0\n");
  // A bristle tip is drawn from its settings, as without --by-preset.
  EXPECT_EQ(gbr("gimp/preset-006.gbr").width, 12u);
}

// --preset chooses presets by the indices presets prints, with pack's rules
// and messages: the brushes of those presets only (a layer no preset uses is
// none of them), and in image.json's "presets" those only; a file without
// presets has one of each sampled brush; an index past the last fails the
// file and writes nothing; without --by-preset it is a usage mistake.
TEST_F(ByPresetCli, PresetChoosesPresetsByTheirIndices) {
  write_file(dir.file("two.abr"), v12_file(2, 3,
                                           {v12_sampled(2, brush(2, 2, pattern(4)), u"First"), v12_computed(),
                                            v12_sampled(2, brush(3, 3, pattern(9)), u"Third")}));
  const struct {
    std::vector<std::string> args;  // before the file and folder
    std::string file;
    int status;
    std::set<std::string> files;  // in the folder; none when it fails
    std::string said = "";        // on standard error
  } cases[] = {
      {{"--preset=1,3"}, "pack.abr", 0, {"image.json", "preset-001.gbr", "preset-003.gbr"}},
      {{"--preset=0-1", "--computed"}, "pack.abr", 0, {"image.json", "preset-000.gbr", "preset-001.gbr"}},
      {{"--preset=5", "--computed"}, "pack.abr", 0, {"image.json", "preset-005.vbr"}},
      // The third record is the second sampled brush, preset 1: the second
      // layer.
      {{"--preset=1"}, "two.abr", 0, {"image.json", "layer-001.gbr"}},
      {{"--preset=0,1"}, "two.abr", 0, {"image.json", "layer-000.gbr", "layer-001.gbr"}},
      {{"--preset=7"},
       "pack.abr",
       1,
       {},
       "abrlayers: cannot export 'pack.abr': --preset names presets up to #7, but it holds 7 (#0 to #6)\n"},
      {{"--preset=2"},
       "two.abr",
       1,
       {},
       "abrlayers: cannot export 'two.abr': --preset names presets up to #2, but it holds 2 (#0 to #1)\n"},
      // A computed preset gives a brush only with --computed.
      {{"--preset=4"},
       "pack.abr",
       1,
       {},
       "abrlayers: --preset selects only presets of 'pack.abr' that gave no brush\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"export", "--by-preset", "--format=gbr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(c.file);
    args.push_back("out");
    SCOPED_TRACE(testing::PrintToString(args));
    std::filesystem::remove_all(dir.file("out"));
    Outcome o = run(args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
    if (c.files.empty()) {
      EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
      continue;
    }
    EXPECT_EQ(files("out"), c.files);
    if (c.file != "pack.abr") continue;
    std::set<std::string> listed;
    const nlohmann::json m = manifest("out");
    for (const nlohmann::json &p : m["presets"]) listed.insert(p["file"].get<std::string>());
    std::set<std::string> brushes = c.files;
    brushes.erase("image.json");
    EXPECT_EQ(listed, brushes);
  }
  // The brush of preset 1 of two.abr is the one pack --preset=1 keeps.
  ASSERT_EQ(run({"export", "--by-preset", "--format=gbr", "--preset=1", "two.abr", "one"}).status, 0);
  EXPECT_EQ(gbr("one/layer-001.gbr").name, "Third");
  ASSERT_EQ(run({"pack", "--preset=1", "two.abr", "one.abr"}).status, 0);
  EXPECT_NE(run({"presets", "one.abr"}).out.find(" Third\n"), std::string::npos);

  Outcome usage = run({"export", "--preset=1", "pack.abr", "out"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err.rfind("abrlayers: --preset chooses presets of --by-preset; --brush selects layers\n", 0), 0u);
}

// --force replaces an export by preset as any other: its preset-NNN files
// go, .vbr included.
TEST_F(ByPresetCli, ForceReplacesAnExportByPreset) {
  ASSERT_EQ(run({"export", "--by-preset", "--computed", "--format=gbr", "pack.abr", "gimp"}).status, 0);
  Outcome o = run({"export", "--force", "--format=gbr", "pack.abr", "gimp"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(files("gimp"), (std::set<std::string>{"image.json", "layer-000.gbr", "layer-001.gbr"}));
}

TEST_F(ByPresetCli, ManifestSaysWhatEachBrushCarries) {
  ASSERT_EQ(run({"export", "--by-preset", "--computed", "--format=gbr", "pack.abr", "gimp"}).status, 0);
  nlohmann::json j = manifest("gimp");
  ASSERT_EQ(j["presets"].size(), 7u);
  EXPECT_FALSE(j.contains("computed_presets"));
  const nlohmann::json &same = j["presets"][0], &turned = j["presets"][1], &again = j["presets"][3];
  EXPECT_EQ(same["file"], "preset-000.gbr");
  EXPECT_EQ(same["unchanged"], true);
  EXPECT_EQ(turned["width"], 10);
  EXPECT_EQ(turned["height"], 20);
  EXPECT_EQ(turned["carried"], nlohmann::json({"diameter", "angle", "roundness", "spacing"}));
  EXPECT_EQ(turned["not_carried"], nlohmann::json({"dynamics", "dual brush"}));
  EXPECT_EQ(j["presets"][2]["carried"], nlohmann::json({"diameter", "angle", "roundness", "flips", "spacing"}));
  // The stored name stays; the brush's own is beside it.
  EXPECT_EQ(again["name"], "Turned");
  EXPECT_EQ(again["brush_name"], "Turned #2");
  EXPECT_EQ(j["presets"][4]["file"], "preset-004.vbr");
  EXPECT_EQ(j["presets"][4]["generated"], true);
  EXPECT_EQ(j["presets"][4]["carried"], nlohmann::json({"diameter", "angle", "roundness", "spacing", "hardness"}));
  EXPECT_EQ(j["presets"][6]["drawn_from_settings"], true);
  // The layer of sample "a" went into its presets' brushes; "b" has its own.
  EXPECT_FALSE(j["layers"][0].contains("file"));
  EXPECT_EQ(j["layers"][0]["presets"], nlohmann::json({0, 1, 2, 3}));
  EXPECT_FALSE(j["layers"][0].contains("other_presets"));
  EXPECT_EQ(j["layers"][1]["file"], "layer-001.gbr");
  // Without --computed the computed presets give no brush, and say why.
  ASSERT_EQ(run({"export", "--by-preset", "pack.abr", "png"}).status, 0);
  nlohmann::json p = manifest("png");
  EXPECT_EQ(p["presets"][4]["reason"], "computed: --computed draws it");
  EXPECT_EQ(p["presets"][1]["file"], "preset-001.png");
}

TEST_F(ByPresetCli, APipeHasACellPerPreset) {
  ASSERT_EQ(run({"export", "--by-preset", "--computed", "--format=gih", "pack.abr", "pipe"}).status, 0);
  const Bytes gih = slurp(dir.file("pipe/image.gih"));
  const std::string text(gih.begin(), gih.end());
  // Four sampled presets, three computed ones drawn, the layer of "b".
  EXPECT_NE(text.find("\n8 ncells:8 cellwidth:40 cellheight:40 "), std::string::npos) << text.substr(0, 120);
  nlohmann::json j = manifest("pipe");
  std::set<int> cells;
  for (const nlohmann::json &p : j["presets"]) {
    EXPECT_EQ(p["file"], "image.gih");
    cells.insert(p["cell"].get<int>());
  }
  cells.insert(j["layers"][1]["cell"].get<int>());
  EXPECT_EQ(cells.size(), 8u);
}

// Generated brushes under a locale whose decimal separator is a comma
// (made here with localedef: the machine need have none installed).
TEST_F(ByPresetCli, GeneratedBrushesKeepTheirDotUnderAnyLocale) {
  const std::string made = dir.file("locales/de_DE.UTF-8");
  std::filesystem::create_directories(dir.file("locales"));
  if (std::system(("localedef -i de_DE -f UTF-8 '" + made + "' >/dev/null 2>&1").c_str()) != 0 &&
      !std::filesystem::exists(made + "/LC_NUMERIC"))
    GTEST_SKIP() << "localedef cannot make de_DE.UTF-8 (scripts/setup installs locales)";
  setenv("LOCPATH", dir.file("locales").c_str(), 1);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  Outcome o = run({"export", "--by-preset", "--computed", "--format=gbr", "pack.abr", "gimp"});
  unsetenv("LC_ALL");
  unsetenv("LOCPATH");
  ASSERT_EQ(o.status, 0) << o.err;
  const Bytes vbr = slurp(dir.file("gimp/preset-004.vbr"));
  EXPECT_EQ(std::string(vbr.begin(), vbr.end()), "GIMP-VBR\n1.0\nRound\n10\n22.5\n0.5\n2\n146\n");
}

// Drawn presets take from the file's budget as computed tips do: of three
// presets asking for 25 million pixels each from a 100 x 100 sample, the
// third is left undrawn, and said so.
TEST_F(ByPresetCli, PresetsPastTheFilesBudgetAreLeftUndrawn) {
  Bytes desc = d::presets_section({
      d::preset(u"Huge 1", "sampledBrush", d::tip(5000, 25, 0, 100, "s")),
      d::preset(u"Huge 2", "sampledBrush", d::tip(5000, 25, 0, 100, "s")),
      d::preset(u"Huge 3", "sampledBrush", d::tip(5000, 25, 0, 100, "s")),
      d::preset(u"Small", "sampledBrush", d::tip(50, 25, 0, 100, "s")),
  });
  Bytes samp = v6_sample(v6_sample_body_with_id(2, brush(100, 100, Bytes(10000, 200)), "s"));
  write_file(dir.file("big.abr"), v6_file(2, {section("samp", samp), section("desc", desc)}));
  Outcome o = run({"export", "--by-preset", "--format=gbr", "big.abr", "out"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err.rfind("abrlayers: 1 of the 4 presets of 'big.abr' left undrawn: their tips would pass the ", 0), 0u)
      << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  nlohmann::json j = manifest("out");
  EXPECT_EQ(j["presets"][0]["width"], 5000);
  EXPECT_EQ(j["presets"][2]["reason"], "over the file's budget");
  EXPECT_FALSE(j["presets"][2].contains("file"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/preset-002.gbr")));
  EXPECT_EQ(gbr("out/preset-003.gbr").width, 50u);
}

// A steep squash turned (700 px at roundness 1, 45 degrees), whose turn
// alone leaves pixman's fixed-point range, is drawn as the others are: it
// failed the whole file ("cannot draw preset 0").
TEST_F(ByPresetCli, ASteepPresetIsDrawnBesideTheOthers) {
  Bytes desc = d::presets_section({
      d::preset(u"Steep", "sampledBrush", d::tip(700, 25, 45, 1, "s")),
      d::preset(u"Small", "sampledBrush", d::tip(70, 25, 0, 100, "s")),
  });
  Bytes samp = v6_sample(v6_sample_body_with_id(2, brush(700, 700, Bytes(700 * 700, 255), 8, true), "s"));
  write_file(dir.file("steep.abr"), v6_file(2, {section("samp", samp), section("desc", desc)}));
  Outcome o = run({"export", "--by-preset", "--format=gbr", "steep.abr", "out"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  nlohmann::json j = manifest("out");
  EXPECT_EQ(j["presets"][0]["file"], "preset-000.gbr");
  EXPECT_FALSE(j["presets"][0].contains("reason"));
  const GimpBrush steep = gbr("out/preset-000.gbr");
  EXPECT_EQ(steep.width, 500u);
  EXPECT_EQ(steep.height, 500u);
  // Full paint along the diagonal, none in the corners.
  EXPECT_EQ(steep.pixels[250 * 500 + 250], 255);
  EXPECT_EQ(steep.pixels[0], 0);
  EXPECT_EQ(gbr("out/preset-001.gbr").width, 70u);
}

// Every name made from the file's name follows the loader's rule: ".abr"
// is cut as written, so an unnamed preset's brush in LEAVES.ABR is named
// as the loader names the layer of its sample, "LEAVES.ABR 000", and so
// are the pipe and the folder of the file among several.
TEST_F(ByPresetCli, NamesMadeFromTheFileNameAreTheLoaders) {
  Bytes desc = d::presets_section({d::preset(u"", "sampledBrush", d::tip(20, 25, 0, 100, "a"))});
  Bytes samp = v6_sample(v6_sample_body_with_id(2, brush(20, 10, ramp()), "a"));
  write_file(dir.file("LEAVES.ABR"), v6_file(2, {section("samp", samp), section("desc", desc)}));
  Outcome list = run({"list", "LEAVES.ABR"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "canvas 20 10\n0 20 10 LEAVES.ABR 000\n");
  ASSERT_EQ(run({"export", "--by-preset", "--format=gbr", "LEAVES.ABR", "gimp"}).status, 0);
  EXPECT_EQ(gbr("gimp/preset-000.gbr").name, "LEAVES.ABR 000");
  EXPECT_EQ(manifest("gimp")["presets"][0]["brush_name"], "LEAVES.ABR 000");
  ASSERT_EQ(run({"export", "--format=gbr", "LEAVES.ABR", "plain"}).status, 0);
  EXPECT_EQ(gbr("plain/layer-000.gbr").name, "LEAVES.ABR 000");
  Outcome o = run({"export", "--format=gih", "LEAVES.ABR", "pack.abr", "pipes"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(files("pipes"), (std::set<std::string>{"LEAVES.ABR", "pack"}));
  const Bytes gih = slurp(dir.file("pipes/LEAVES.ABR/image.gih"));
  EXPECT_EQ(std::string(gih.begin(), std::find(gih.begin(), gih.end(), '\n')), "LEAVES.ABR");
}

}  // namespace
