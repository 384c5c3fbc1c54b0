// abrlayers gimp, run as its own process over builder packs: the profile
// chosen (none, 2.10, 2.10 and 3.0, newer numbers, $HOME, --profile);
// every file written read back by libgimpconfig's scanner and held against
// GIMP's shipped files, every brush and dynamics a tool preset names a file
// of the same run (or "Dynamics Off"), a set of dynamics shared; names told
// apart from the profile's own brushes, dynamics and tool presets; --force
// and the user's own files; a pack whose folder is taken beside one that
// goes on; and a run stopped at each of its safe points.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "abr-builder.h"
#include "gimp-brush-read.h"
#include "gimp-config-shape.h"
#include "load-helpers.h"
#include "run-tool.h"

namespace {

namespace fs = std::filesystem;
using namespace abr_builder;
namespace d = abr_builder::desc;
using d::Item;
using load_helpers::TempDir;
using namespace run_tool_support;

Item brvr(const std::string &key, int control, double jitter = 0) {
  return {key, d::object(u"", "brVr",
                         {{"bVTy", d::integer(control)},
                          {"fStp", d::integer(25)},
                          {"jitter", d::unit_float("#Prc", jitter)},
                          {"Mnm ", d::unit_float("#Prc", 0)}})};
}
Item flag(const std::string &key, bool on = true) { return {key, d::boolean(on)}; }
Item pct(const std::string &key, double v) { return {key, d::unit_float("#Prc", v)}; }

// Sample "a" (20 x 10) with presets of each kind: sized by pressure (twice,
// so that they share one set of dynamics), a random angle, an airbrush that
// scatters, nothing carried, a round computed tip (a .vbr); and a pattern.
Bytes pack(const std::u16string &first = u"Soft") {
  const std::vector<Item> pressure = {flag("useTipDynamics"), brvr("szVr", 2), pct("minimumDiameter", 20)};
  Bytes desc = d::presets_section({
      d::preset(first, "sampledBrush", d::tip(20, 25, 0, 100, "a"), pressure),
      d::preset(u"Also soft", "sampledBrush", d::tip(40, 25, 0, 100, "a"), pressure),
      d::preset(u"Turning", "sampledBrush", d::tip(20, 25, 0, 100, "a"),
                {flag("useTipDynamics"), brvr("angleDynamics", 0, 30)}),
      d::preset(u"Spray", "sampledBrush", d::tip(20, 25, 0, 100, "a"),
                {flag("useScatter"), brvr("scatterDynamics", 0, 120), flag("Rpt ")}),
      d::preset(u"Plain", "sampledBrush", d::tip(20, 25, 0, 100, "a")),
      d::preset(u"Round", "computedBrush", d::tip(30, 10, 0, 100, "", 50), {flag("usePaintDynamics"), brvr("prVr", 2)}),
  });
  Bytes a(200);
  for (size_t i = 0; i < a.size(); i++) a[i] = uint8_t(i + 1);
  Bytes samp = v6_sample(v6_sample_body_with_id(2, brush(20, 10, a), "a"));
  std::vector<patt::Pattern> patterns = {patt::pattern(1, 2, 2, {patt::plane(2, 2, {1, 2, 3, 4})}, u"Grain", "p")};
  return v6_file(2, {section("samp", samp), section("patt", patt::section_data(patterns)), section("desc", desc)});
}

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path &p, const std::string &text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Every file and folder under `root` with its bytes ("/" for a folder).
std::map<std::string, std::string> tree(const fs::path &root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto &e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_directory() ? "/" : slurp(e.path());
  return out;
}

// A brush's name as its file holds it: a .gbr's header, a .vbr's third line.
std::string brush_name(const fs::path &p) {
  const std::string text = slurp(p);
  if (p.extension() == ".vbr") {
    size_t a = text.find('\n'), b = text.find('\n', a + 1), c = text.find('\n', b + 1);
    return text.substr(b + 1, c - b - 1);
  }
  size_t at = 0;
  return gimp_brush_read::read_gbr(Bytes(text.begin(), text.end()), at).name;
}

// A .gbr of one pixel named `name`, as GIMP writes one.
std::string gbr_named(const std::string &name) {
  std::string out;
  auto be32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += char(v >> s & 0xFF);
  };
  be32(uint32_t(28 + name.size() + 1));
  be32(2), be32(1), be32(1), be32(1);
  out += "GIMP";
  be32(25);
  out += name + '\0' + '\xFF';
  return out;
}

class GimpCli : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path profile;
  void SetUp() override {
    profile = fs::path(dir.path()) / "profile";
    fs::create_directories(profile);
    write_file(dir.file("pack.abr"), pack());
  }
  Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), {"gimp", "--profile=" + profile.string()});
    return run_tool(args, dir.path());
  }
  nlohmann::json manifest(const std::string &pack = "pack") {
    return nlohmann::json::parse(slurp(profile / "tool-presets" / pack / "gimp.json"));
  }
};

// --- The profile -----------------------------------------------------------------

TEST_F(GimpCli, TheNewestProfileOrTheOneGiven) {
  struct Case {
    const char *what;
    std::vector<std::string> versions;  // under GIMP/
    std::string chosen;                 // "": none, the run fails
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"a folder that is no version", {"backup", "2.10.bak"}, ""},
      {"2.10 alone", {"2.10"}, "2.10"},
      {"3.0 over 2.10", {"2.10", "3.0"}, "3.0"},
      {"numbers, not letters", {"2.10", "3.2", "3.10", "3.0"}, "3.10"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path config = fs::path(dir.path()) / "config";
    fs::remove_all(config);
    fs::create_directories(config);
    for (const std::string &v : c.versions) fs::create_directories(config / "GIMP" / v);
    const auto before = tree(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const Outcome r = run_tool({"gimp", "pack.abr"}, dir.path());
    unsetenv("XDG_CONFIG_HOME");
    if (c.chosen.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("--profile"), std::string::npos) << r.err;
      EXPECT_EQ(tree(config), before);
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string &v : c.versions)
      EXPECT_EQ(fs::exists(config / "GIMP" / v / "tool-presets/pack/gimp.json"), v == c.chosen) << v;
  }
  // Without XDG_CONFIG_HOME, ~/.config/GIMP; --profile over both.
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  fs::create_directories(fs::path(dir.path()) / "home/.config/GIMP/2.10");
  setenv("HOME", (fs::path(dir.path()) / "home").c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(run_tool({"gimp", "pack.abr"}, dir.path()).status, 0);
  EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "home/.config/GIMP/2.10/brushes/pack/image.json"));
  EXPECT_EQ(run({"pack.abr"}).status, 0);
  EXPECT_TRUE(fs::exists(profile / "brushes/pack/image.json"));
  const Outcome missing = run_tool({"gimp", "--profile=nowhere", "pack.abr"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("--profile"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "nowhere"));
  setenv("HOME", home.c_str(), 1);
}

// --- The files -------------------------------------------------------------------

TEST_F(GimpCli, EveryFileIsReadAsGimpsOwnAndNamesWhatTheRunWrote) {
  if (!fs::is_directory(gimp_config_shape::kShipped / "tool-presets"))
    GTEST_SKIP() << "gimp-data is not installed (scripts/setup installs it)";
  const Outcome r = run({"pack.abr"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto dynamics = gimp_config_shape::shipped("dynamics", ".gdyn");
  const auto presets = gimp_config_shape::shipped("tool-presets", ".gtp");
  std::set<std::string> brushes, sets;
  for (const auto &e : fs::directory_iterator(profile / "brushes/pack"))
    if (e.path().extension() == ".gbr" || e.path().extension() == ".vbr") brushes.insert(brush_name(e.path()));
  for (const auto &e : fs::directory_iterator(profile / "dynamics/pack")) {
    const auto shape = gimp_config_shape::shape_of_file(e.path());
    gimp_config_shape::expect_as_shipped(shape, dynamics, e.path().string());
    sets.insert(shape.strings.at("name"));
  }
  // Two presets sized by pressure share one set; the random angle and the
  // computed tip's pressure opacity have their own; the airbrush and the
  // plain one vary nothing.
  EXPECT_EQ(sets, (std::set<std::string>{"pack: Soft", "pack: Turning", "pack: Round"}));
  EXPECT_TRUE(fs::exists(profile / "patterns/pack/pattern-000.pat"));
  std::map<std::string, std::string> dynamics_of;
  for (const auto &e : fs::directory_iterator(profile / "tool-presets/pack")) {
    if (e.path().extension() != ".gtp") continue;
    const auto shape = gimp_config_shape::shape_of_file(e.path());
    gimp_config_shape::expect_as_shipped(shape, presets, e.path().string());
    EXPECT_TRUE(brushes.count(shape.strings.at("tool-options/brush"))) << e.path();
    const std::string &dyn = shape.strings.at("tool-options/dynamics");
    EXPECT_TRUE(dyn == "Dynamics Off" || sets.count(dyn)) << dyn;
    dynamics_of[shape.strings.at("name")] = dyn;
  }
  EXPECT_EQ(dynamics_of, (std::map<std::string, std::string>{{"Soft", "pack: Soft"},
                                                             {"Also soft", "pack: Soft"},
                                                             {"Turning", "pack: Turning"},
                                                             {"Spray", "Dynamics Off"},
                                                             {"Plain", "Dynamics Off"},
                                                             {"Round", "pack: Round"}}));
  const std::string spray = slurp(profile / "tool-presets/pack/preset-003.gtp");
  EXPECT_NE(spray.find("(tool \"gimp-airbrush-tool\")"), std::string::npos) << spray;
  EXPECT_NE(spray.find("(jitter-amount 1.200000)"), std::string::npos) << spray;
  const nlohmann::json m = manifest();
  ASSERT_EQ(m["presets"].size(), 6u);
  EXPECT_EQ(m["presets"][0]["carried"], nlohmann::json({"size: pressure"}));
  EXPECT_EQ(m["presets"][1]["dynamics_file"], "preset-000.gdyn");
  EXPECT_EQ(m["presets"][5]["brush_file"], "preset-005.vbr");
  EXPECT_EQ(m["patterns"], nlohmann::json({"pattern-000.pat"}));
}

// --- Names -----------------------------------------------------------------------

TEST_F(GimpCli, NamesAreToldApartFromTheProfilesOwn) {
  put(profile / "brushes/Theirs/soft.gbr", gbr_named("Soft"));
  put(profile / "brushes/Theirs/deeper/soft.vbr", "GIMP-VBR\n1.0\nAlso soft\n25\n5\n1\n1\n0\n");
  put(profile / "brushes/Theirs/turning.gih", "Turning\n1 ncells:1 cellwidth:1 cellheight:1\n");
  put(profile / "brushes/Theirs/not-a-brush.txt", "Plain\n");
  put(profile / "tool-presets/Theirs/soft.gtp", "# GIMP tool preset file\n\n(name \"Soft\")\n");
  put(profile / "dynamics/Theirs/soft.gdyn", "# GIMP dynamics file\n\n(name \"pack: Soft\")\n");
  for (int pass = 0; pass < 2; pass++) {  // the second replaces the first, whose names do not count
    SCOPED_TRACE(pass);
    const Outcome r = run({"--force", "pack.abr"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json m = manifest();
    EXPECT_EQ(m["presets"][0]["brush_name"], "Soft #2");
    EXPECT_EQ(m["presets"][1]["brush_name"], "Also soft #2");
    EXPECT_EQ(m["presets"][2]["brush_name"], "Turning #2");
    EXPECT_EQ(m["presets"][4]["brush_name"], "Plain");
    EXPECT_EQ(brush_name(profile / "brushes/pack" / m["presets"][0]["brush_file"].get<std::string>()), "Soft #2");
    EXPECT_EQ(m["presets"][0]["tool_preset_name"], "Soft #2");
    EXPECT_EQ(m["presets"][1]["tool_preset_name"], "Also soft");
    EXPECT_EQ(m["presets"][0]["dynamics"], "pack: Soft #2");
    const std::string gtp = slurp(profile / "tool-presets/pack/preset-000.gtp");
    EXPECT_NE(gtp.find("(name \"Soft #2\")"), std::string::npos) << gtp;
    EXPECT_NE(gtp.find("(brush \"Soft #2\")"), std::string::npos) << gtp;
    EXPECT_NE(gtp.find("(dynamics \"pack: Soft #2\")"), std::string::npos) << gtp;
  }
  EXPECT_EQ(slurp(profile / "brushes/Theirs/soft.gbr"), gbr_named("Soft"));
}

// --- --force, the user's files, several packs -------------------------------------

TEST_F(GimpCli, AnEarlierPackNeedsForceAndOnlyItsFilesGo) {
  ASSERT_EQ(run({"pack.abr"}).status, 0);
  put(profile / "tool-presets/pack/mine.gtp", "# mine\n");
  put(profile / "patterns/pack/mine.pat", "mine");
  const auto before = tree(profile);
  // All four are checked before anything is written.
  fs::remove_all(profile / "brushes/pack");
  const auto without_brushes = tree(profile);
  const Outcome refused = run({"pack.abr"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_EQ(tree(profile), without_brushes);
  // With --force the earlier pack goes, the user's files stay; a pack that
  // has no patterns now takes the earlier ones away.
  Bytes plain = v6_file(
      2, {section("samp", v6_sample(v6_sample_body_with_id(2, brush(2, 2, pattern(4)), "a"))),
          section("desc", d::presets_section({d::preset(u"Only", "sampledBrush", d::tip(2, 25, 0, 100, "a"))}))});
  write_file(dir.file("pack.abr"), plain);
  const Outcome forced = run({"--force", "pack.abr"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(slurp(profile / "tool-presets/pack/mine.gtp"), "# mine\n");
  EXPECT_EQ(slurp(profile / "patterns/pack/mine.pat"), "mine");
  EXPECT_FALSE(fs::exists(profile / "patterns/pack/pattern-000.pat"));
  EXPECT_FALSE(fs::exists(profile / "tool-presets/pack/preset-005.gtp"));
  EXPECT_FALSE(fs::exists(profile / "dynamics/pack"));
  EXPECT_EQ(manifest()["presets"].size(), 1u);
  EXPECT_NE(before, tree(profile));
}

TEST_F(GimpCli, APackWhoseFolderIsTakenFailsAndTheOthersGoOn) {
  write_file(dir.file("other.abr"), pack(u"Other"));
  put(profile / "dynamics/other/theirs.gdyn", "(name \"x\")\n");
  const Outcome r = run({"pack.abr", "other.abr"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("dynamics/other"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(profile / "tool-presets/pack/gimp.json"));
  for (const char *kind : {"brushes", "patterns", "tool-presets"}) EXPECT_FALSE(fs::exists(profile / kind / "other"));
  EXPECT_EQ(tree(profile / "dynamics/other").size(), 1u);
}

// --- Interruption ----------------------------------------------------------------

// Stopped at each safe point in turn, over an earlier pack: the profile is
// as it was, or the new pack is there whole; nothing temporary is left.
TEST_F(GimpCli, AStoppedRunLeavesThePackAsItWasOrComplete) {
  ASSERT_EQ(run({"pack.abr"}).status, 0);
  write_file(dir.file("pack.abr"), pack(u"Renamed"));
  const auto before = tree(profile);
  std::optional<std::map<std::string, std::string>> after;
  bool finished = false;
  for (int k = 1; k < 400 && !finished; k++) {
    SCOPED_TRACE(k);
    const std::string signal = "15@" + std::to_string(k);
    setenv("ABRLAYERS_TEST_SIGNAL", signal.c_str(), 1);
    const Outcome r = run({"--force", "pack.abr"});
    unsetenv("ABRLAYERS_TEST_SIGNAL");
    const auto now = tree(profile);
    for (const auto &[path, bytes] : now) EXPECT_EQ(path.find(".abrlayers"), std::string::npos) << path;
    // A signal after the moves finds the new pack whole.
    if (now != before) {
      EXPECT_NE(slurp(profile / "tool-presets/pack/preset-000.gtp").find("(name \"Renamed\")"), std::string::npos);
    }
    if (r.status == 0)
      finished = true;
    else
      EXPECT_EQ(r.status, -1) << r.err;
  }
  EXPECT_TRUE(finished);
}

}  // namespace
