// abrlayers pack, run as its own process: brush files packed whole read
// back as they were (samples, preset descriptors, patterns, and every
// command's answer), --preset subsets, merges of files that share samples
// or identifiers, version 2 output, and the inputs that write nothing.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "abr-builder.h"
#include "abr-patterns.h"
#include "abr-settings.h"
#include "load-helpers.h"
#include "load/session.h"
#include "pack/pack-input.h"
#include "photoshop-layout.h"
#include "run-tool.h"

namespace {

using namespace abr_builder;
namespace d = abr_builder::desc;
namespace patt = abr_builder::patt;
using load_helpers::TempDir;
using namespace run_tool_support;
using abrlayers::Result;

const char kRoundKey[] = "$$$/Presets/Brushes/Set_abr/Round=Round";

// Sampled presets (a localisation key, two on one sample, one textured), a
// computed one; raw, PackBits and 16-bit samples; a pattern used by a
// texture and one used by none.
Bytes desc_of(const std::string &first_id = "id-a", const std::string &round_class = "sampledBrush") {
  return d::presets_section({
      d::preset(u"$$$/Presets/Brushes/Set_abr/Round=Round", round_class, d::tip(30, 25, 15, 90, "id-c")),
      d::preset(u"Hard \u2605", "computedBrush", d::tip(19, 50, -30, 40, "", 75)),
      d::preset(u"cloud", "sampledBrush", d::tip(10, 5, 0, 100, first_id), {texture(u"Grain", "id-grain")}),
      d::preset(u"cloud big", "sampledBrush", d::tip(40, 10, 0, 100, first_id)),
      d::preset(u"wide", "sampledBrush", d::tip(12, 25, 0, 100, "id-b")),
  });
}

std::vector<Brush> brushes(uint32_t seed = 1) {
  return {brush(3, 2, pattern(6, seed)), brush(4, 3, pattern(24, seed + 1), 16, true),
          brush(20, 4, Bytes(80, 0x33), 8, true)};
}

Bytes patterns_data() {
  return patt::section_data(
      {patt::pattern(1, 3, 2, {patt::plane(3, 2, {0, 50, 100, 150, 200, 250})}, u"Grain", "id-grain"),
       patt::pattern(1, 2, 1, {patt::plane(2, 1, {9, 8}, 8, 1)}, u"Unused", "id-unused")});
}

Bytes tips_file(int16_t version = 6, int16_t subversion = 2, const std::string &first_id = "id-a", uint32_t seed = 1,
                const std::string &round_class = "sampledBrush") {
  Writer samp;
  const std::vector<Brush> b = brushes(seed);
  const std::vector<std::string> ids = {first_id, "id-b", "id-c"};
  for (size_t i = 0; i < b.size(); i++) samp.raw(v6_sample(v6_sample_body_with_id(subversion, b[i], ids[i])));
  Bytes f = v6_file(subversion, {section("desc", desc_of(first_id, round_class)), section("samp", samp.bytes),
                                 section("patt", patterns_data())});
  f[1] = uint8_t(version);
  return f;
}

// A brush file taken apart as pack reads it: its samples' bodies (each
// carrying the identifier it goes by), its presets' bytes and its
// patterns' entries.
struct Parts {
  int16_t version = 0;
  struct Sample {
    std::string id;
    Bytes body;
  };
  struct Preset {
    Bytes bytes;
    std::string stored_name, sample_id, dual_id, texture_id, brush_class;
  };
  struct Pattern {
    Bytes entry;
    std::string identifier;
  };
  std::vector<Sample> samples;
  std::vector<Preset> presets;
  std::vector<Pattern> patterns;
};

Parts taken_apart(const std::string &path) {
  abrlayers::Session session(false);
  session.settings.newer_versions = TRUE;
  Result<abrlayers::pack_input::Input> in = abrlayers::pack_input::read_abr(session, path);
  if (!in.ok()) throw std::runtime_error(path + ": " + in.message());
  Parts out;
  out.version = in->version;
  for (const abrlayers::pack_input::Sample &s : in->samples)
    out.samples.push_back({s.id, abrlayers::pack_input::sample_body(*in, s).value()});
  for (const abrlayers::pack_input::Preset &p : in->presets) {
    abrlayers::pack_input::PresetInfo i = abrlayers::pack_input::info(*in, p);
    out.presets.push_back({abrlayers::pack_input::preset_bytes(*in, p, {}, {}).value(), i.stored_name, i.sample_id,
                           i.dual_id, i.texture_id, i.brush_class});
  }
  for (const abrlayers::pack_input::Pattern &p : in->patterns)
    out.patterns.push_back({abrlayers::pack_input::pattern_entry(*in, p).value(), p.identifier});
  return out;
}

uint16_t be16_at(const Bytes &b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

// A PNG of `format` (PNG_FORMAT_GRAY, _GA, _RGBA) with these samples.
void write_png(const std::string &path, uint32_t width, uint32_t height, uint32_t format, const Bytes &samples) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  if (!png_image_write_to_file(&image, path.c_str(), 0, samples.data(), 0, nullptr))
    throw std::runtime_error("cannot write " + path);
}

// A .gbr: version 2 (name, spacing) or 1, of 1 or 4 bytes a pixel.
Bytes gbr(uint32_t version, const std::string &name, uint32_t w, uint32_t h, uint32_t bytes, const Bytes &pixels,
          uint32_t spacing = 40) {
  Writer o;
  const uint32_t header = (version == 1 ? 20 : 28) + uint32_t(name.size()) + 1;
  o.be32(header).be32(version).be32(w).be32(h).be32(bytes);
  if (version == 2) o.text("GIMP").be32(spacing);
  o.text(name).u8(0).raw(pixels);
  return o.bytes;
}

// The tips of a pack, decoded, and its presets' stored names.
struct Tips {
  std::vector<Bytes> pixels;
  std::vector<std::string> names;
};
Tips tips_of(const Parts &in) {
  Tips t;
  for (const auto &s : in.samples) t.pixels.push_back(abrlayers::pack_input::decode_sample(s.body)->pixels);
  for (const auto &p : in.presets) t.names.push_back(p.stored_name);
  return t;
}

class PackCli : public ::testing::Test {
 protected:
  TempDir dir;
  std::string write(const std::string &name, const Bytes &bytes) {
    std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
    write_file(dir.file(name), bytes);
    return name;
  }
  // A pack that writes is held to Photoshop's layout.
  Outcome run(const std::vector<std::string> &args) {
    Outcome o = run_tool(args, dir.path());
    if (!args.empty() && args[0] == "pack" && o.status == 0) expect_photoshop_layout(args);
    return o;
  }
  // A pack's output (its last operand) as Photoshop lays its files out,
  // but for what it copied as its brush-file inputs stored it. Version 2
  // has no such layout.
  void expect_photoshop_layout(const std::vector<std::string> &args) {
    Result<Bytes> out = abrlayers::pack_input::read_whole(dir.file(args.back()));
    ASSERT_TRUE(out.ok()) << args.back();
    if (out->size() >= 2 && be16_at(*out, 0) == 2) return;
    photoshop_layout::AsStored as_stored;
    // The references are whole when the inputs' are: brush files that
    // name all they hold and hold all they name (a pattern no preset
    // names, as an export's, is kept).
    bool inputs_whole = true;
    for (size_t i = 1; i + 1 < args.size(); i++) {
      if (args[i].starts_with("-")) continue;
      Result<Bytes> in = abrlayers::pack_input::read_whole(dir.file(args[i]));
      if (in.ok()) as_stored.add_file(*in);
      inputs_whole = inputs_whole && in.ok() && in->size() >= 2 && be16_at(*in, 0) >= 6 &&
                     photoshop_layout::check_reference_rule(*in).ok();
    }
    abrlayers::Status s = photoshop_layout::check_layout(*out, as_stored);
    EXPECT_TRUE(s.ok()) << args.back() << ": " << s.message();
    s = photoshop_layout::check_version_rule(*out);
    EXPECT_TRUE(s.ok()) << args.back() << ": " << s.message();
    if (inputs_whole) {
      s = photoshop_layout::check_reference_rule(*out);
      EXPECT_TRUE(s.ok()) << args.back() << ": " << s.message();
    }
  }
  // What a command says of a file, its "file" fields aside.
  nlohmann::json answer(const std::string &command, const std::string &file) {
    Outcome o = run({command, "--json", "--newer", file});
    nlohmann::json j = nlohmann::json::parse(o.out);
    // Packs are written as subversion 2.
    j.erase("file");
    j.erase("subversion");
    return {{"status", o.status}, {"json", j}};
  }
  // The names in the test's folder.
  std::set<std::string> names() {
    std::set<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) out.insert(e.path().filename().string());
    return out;
  }
};

// What no input could mend is a mistake of the command line: exit status 2
// and pack's usage, before any input is read.
TEST_F(PackCli, UsageMistakes) {
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"-"}, "abrlayers: pack reads no standard input ('-'); give the file by name\n"},
      {{"Tips.abr", "-"}, "abrlayers: pack reads no standard input ('-'); give the file by name\n"},
      {{"--preset=0", "Tips.abr", "Tips.abr"}, "abrlayers: --preset picks presets of one brush file, not of 2\n"},
      {{"--preset=0", "tip.png"}, "abrlayers: --preset picks presets of one brush file, not of 0\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"pack"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("out.abr");
    SCOPED_TRACE(testing::PrintToString(args));
    Outcome o = run(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.rfind(c.said + "Usage: abrlayers pack ", 0), 0u) << o.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.abr")));
  }
}

TEST_F(PackCli, AFilePackedWholeIsReadAsItWas) {
  struct Case {
    const char *what;
    int16_t version, subversion;
    const char *round_class;  // of the first preset's tip: the version holds it
  } cases[] = {{"6.2", 6, 2, "sampledBrush"}, {"6.1", 6, 1, "sampledBrush"}, {"10.2", 10, 2, "dTips"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.file("in"));
    std::filesystem::remove_all(dir.file("out"));
    write("in/Tips.abr", tips_file(c.version, c.subversion, "id-a", 1, c.round_class));
    Outcome o = run({"pack", "in/Tips.abr", "out/Tips.abr"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    for (const char *command : {"list", "presets", "patterns"})
      EXPECT_EQ(answer(command, "out/Tips.abr"), answer(command, "in/Tips.abr")) << command;
    Parts before = taken_apart(dir.file("in/Tips.abr")), after = taken_apart(dir.file("out/Tips.abr"));
    EXPECT_EQ(after.version, c.version);
    ASSERT_EQ(after.samples.size(), before.samples.size());
    for (size_t i = 0; i < before.samples.size(); i++) {
      EXPECT_EQ(after.samples[i].id, before.samples[i].id);
      EXPECT_EQ(after.samples[i].body, before.samples[i].body);
    }
    ASSERT_EQ(after.presets.size(), before.presets.size());
    for (size_t i = 0; i < before.presets.size(); i++) EXPECT_EQ(after.presets[i].bytes, before.presets[i].bytes);
    ASSERT_EQ(after.patterns.size(), 2u);
    for (size_t i = 0; i < 2; i++) EXPECT_EQ(after.patterns[i].entry, before.patterns[i].entry);
  }
}

TEST_F(PackCli, ASampleKeepsTheBytesAfterItsIdentifier) {
  // Bytes after the identifier's text in its 37 are kept as stored when
  // the identifier stays; a sample given a new one (of 36 characters) has
  // it alone there.
  Bytes body = v6_sample_body_with_id(2, brush(2, 1, {1, 2}), "id-x");
  body[30] = 0x7F;
  Writer samp;
  samp.raw(v6_sample(body));
  const Bytes desc = d::presets_section({d::preset(u"x", "sampledBrush", d::tip(2, 25, 0, 100, "id-x"))});
  write("Kept.abr", v6_file(2, {section("samp", samp.bytes), section("patt", {}), section("desc", desc)}));
  ASSERT_EQ(run({"pack", "Kept.abr", "out.abr"}).status, 0);
  EXPECT_EQ(taken_apart(dir.file("out.abr")).samples.at(0).body, body);
  write("Other.abr", v6_preset_file(2, desc, {brush(2, 1, {3, 4})}, {"id-x"}));
  ASSERT_EQ(run({"pack", "Other.abr", "Kept.abr", "both.abr"}).status, 0);
  const Parts both = taken_apart(dir.file("both.abr"));
  ASSERT_EQ(both.samples.size(), 2u);
  EXPECT_NE(both.samples[1].id, "id-x");
  EXPECT_EQ(both.samples[1].body[0], 36);
  EXPECT_EQ(Bytes(both.samples[1].body.begin() + 37, both.samples[1].body.end()), Bytes(body.begin() + 37, body.end()));
}

TEST_F(PackCli, RepackedFilesAreAtMostTwoPerCentLarger) {
  // Photoshop's layout: samples with their words, "patt" present, "desc"
  // last; the same file packed again is as large as the first pack.
  write("Tips.abr", tips_file());
  ASSERT_EQ(run({"pack", "Tips.abr", "once.abr"}).status, 0);
  ASSERT_EQ(run({"pack", "once.abr", "twice.abr"}).status, 0);
  const double original = double(std::filesystem::file_size(dir.file("Tips.abr")));
  EXPECT_LE(double(std::filesystem::file_size(dir.file("once.abr"))), original * 1.02);
  EXPECT_EQ(std::filesystem::file_size(dir.file("twice.abr")), std::filesystem::file_size(dir.file("once.abr")));
}

TEST_F(PackCli, PresetPicksPresetsWithTheirSamplesAndPatterns) {
  write("Tips.abr", tips_file());
  struct Case {
    const char *list;
    std::vector<std::string> presets, samples, patterns;
  } cases[] = {
      {"2", {"cloud"}, {"id-a"}, {"id-grain"}},
      {"1,4", {"Hard \u2605", "wide"}, {"id-b"}, {}},
      {"0,3-4", {kRoundKey, "cloud big", "wide"}, {"id-a", "id-b", "id-c"}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    std::filesystem::remove(dir.file("some.abr"));
    Outcome o = run({"pack", std::string("--preset=") + c.list, "Tips.abr", "some.abr"});
    ASSERT_EQ(o.status, 0) << o.err;
    Parts in = taken_apart(dir.file("some.abr"));
    std::vector<std::string> presets, samples, patterns;
    for (const auto &p : in.presets) presets.push_back(p.stored_name);
    for (const auto &s : in.samples) samples.push_back(s.id);
    for (const auto &p : in.patterns) patterns.push_back(p.identifier);
    EXPECT_EQ(presets, c.presets);
    EXPECT_EQ(samples, c.samples);
    EXPECT_EQ(patterns, c.patterns);
  }
}

TEST_F(PackCli, MergesStoreASampleOnceAndRenameAnIdentifierOfOtherPixels) {
  write("Tips.abr", tips_file());
  // The same identifier "id-a" for other pixels, and its two presets.
  write("Other.abr", tips_file(6, 2, "id-a", 9));
  ASSERT_EQ(run({"pack", "Tips.abr", "Tips.abr", "Other.abr", "all.abr"}).status, 0);
  Parts in = taken_apart(dir.file("all.abr"));
  // Tips twice: its samples once. Other: "id-a" and "id-b" are other pixels,
  // under new identifiers; "id-c" the same sample, stored once.
  ASSERT_EQ(in.samples.size(), 5u);
  EXPECT_EQ(in.presets.size(), 15u);
  EXPECT_EQ(in.patterns.size(), 2u);
  // Each preset shows the pixels of its own input's sample.
  Outcome o = run({"presets", "--json", "all.abr"}), tips = run({"presets", "--json", "Tips.abr"}),
          other = run({"presets", "--json", "Other.abr"});
  nlohmann::json j = nlohmann::json::parse(o.out), t = nlohmann::json::parse(tips.out),
                 w = nlohmann::json::parse(other.out);
  Outcome all_list = run({"list", "--json", "all.abr"}), tips_list = run({"list", "--json", "Tips.abr"}),
          other_list = run({"list", "--json", "Other.abr"});
  nlohmann::json al = nlohmann::json::parse(all_list.out)["layers"],
                 tl = nlohmann::json::parse(tips_list.out)["layers"],
                 ol = nlohmann::json::parse(other_list.out)["layers"];
  ASSERT_EQ(j["presets"].size(), 15u);
  for (size_t i = 0; i < 15; i++) {
    const nlohmann::json &p = j["presets"][i], &from = (i < 10 ? t : w)["presets"][i % 5];
    EXPECT_EQ(p["stored_name"], from["stored_name"]);
    if (from["layer"].is_null()) {
      EXPECT_TRUE(p["layer"].is_null());
      continue;
    }
    const nlohmann::json &layer = al[p["layer"].get<size_t>()], &was = (i < 10 ? tl : ol)[from["layer"].get<size_t>()];
    EXPECT_EQ(layer["width"], was["width"]) << i;
    EXPECT_EQ(layer["height"], was["height"]) << i;
  }
  // The renamed sample's identifier is new and its presets name it.
  std::set<std::string> ids;
  for (const auto &s : in.samples) ids.insert(s.id);
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(in.presets[10].sample_id, "id-c");
  EXPECT_EQ(in.presets[12].sample_id, in.presets[13].sample_id);
  EXPECT_NE(in.presets[12].sample_id, "id-a");
  EXPECT_NE(in.presets[14].sample_id, "id-b");
  for (size_t i : {12, 14}) EXPECT_TRUE(ids.count(in.presets[i].sample_id)) << i;
}

TEST_F(PackCli, Version2KeepsSampledBrushesWithTheirNames) {
  write("Tips.abr", tips_file());
  Outcome o = run({"pack", "--version=2", "Tips.abr", "v2.abr"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err,
            "abrlayers: version 2 stores no computed presets or patterns: left out 1 computed preset "
            "('Hard \u2605') and 2 patterns\n");
  Outcome l = run({"list", "v2.abr"});
  EXPECT_EQ(l.status, 0) << l.err;
  // Names as presets shows them, without their localisation key.
  EXPECT_EQ(l.out, "canvas 20 4\n0 20 4 Round\n1 3 2 cloud\n2 3 2 cloud big\n3 4 3 wide\n");
  Result<Bytes> bytes = abrlayers::pack_input::read_whole(dir.file("v2.abr"));
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(be16_at(*bytes, 0), 2);
  EXPECT_EQ(be16_at(*bytes, 2), 4);
  // The value written apart is pack's too, not the flag --version.
  ASSERT_EQ(run({"pack", "--force", "--version", "2", "Tips.abr", "v2.abr"}).status, 0);
  EXPECT_EQ(abrlayers::pack_input::read_whole(dir.file("v2.abr")).value(), *bytes);
  EXPECT_EQ(run({"pack", "--version", "3", "Tips.abr", "v3.abr"}).status, 2);
  // Version 1 and 2 files pack into version 6 again, names kept.
  ASSERT_EQ(run({"pack", "v2.abr", "again.abr"}).status, 0);
  Outcome p = run({"presets", "again.abr"});
  EXPECT_EQ(p.out,
            "0 sampled 0 20px 25% 0deg 100% - Round\n1 sampled 1 3px 5% 0deg 100% - cloud\n"
            "2 sampled 2 3px 10% 0deg 100% - cloud big\n3 sampled 3 4px 25% 0deg 100% - wide\n");
}

// A file of presets that name more than their tip: a dual brush's sample,
// a texture's pattern. `seed` changes the pixels of id-tip, id-dual and
// pat-1 (id-other and pat-2 stay), so that two seeds clash on those.
Bytes references_file(uint32_t seed) {
  const Bytes desc = d::presets_section({
      d::preset(u"dual", "sampledBrush", d::tip(10, 25, 0, 100, "id-tip"),
                {d::dual_brush("sampledBrush", d::tip(5, 25, 0, 100, "id-dual"))}),
      d::preset(u"textured", "sampledBrush", d::tip(8, 25, 0, 100, "id-other"), {texture(u"P1", "pat-1")}),
      d::preset(u"computed dual", "computedBrush", d::tip(19, 25, 0, 100, "", 50),
                {d::dual_brush("sampledBrush", d::tip(5, 25, 0, 100, "id-dual")), texture(u"P2", "pat-2")}),
      d::preset(u"plain", "sampledBrush", d::tip(10, 25, 0, 100, "id-tip")),
  });
  Writer samp;
  samp.raw(v6_sample(v6_sample_body_with_id(2, brush(3, 2, pattern(6, seed)), "id-tip")));
  samp.raw(v6_sample(v6_sample_body_with_id(2, brush(2, 2, pattern(4, seed + 1), 8, true), "id-dual")));
  samp.raw(v6_sample(v6_sample_body_with_id(2, brush(4, 1, pattern(4, 100)), "id-other")));
  const Bytes patt =
      patt::section_data({patt::pattern(1, 3, 2, {patt::plane(3, 2, pattern(6, seed + 2))}, u"P1", "pat-1"),
                          patt::pattern(1, 2, 1, {patt::plane(2, 1, {9, 8}, 8, 1)}, u"P2", "pat-2")});
  return v6_file(2, {section("samp", samp.bytes), section("patt", patt), section("desc", desc)});
}

// What a preset paints with, as pack's reader gives the file back: its
// name, the pixels of its tip's sample and of its dual brush's sample, its
// texture's pattern (name and pixels as the patterns reader decodes them).
struct PresetView {
  std::string name;
  std::optional<Bytes> tip, dual;
  std::optional<std::pair<std::string, Bytes>> texture;
  bool operator==(const PresetView &) const = default;
};

std::vector<PresetView> views_of(const Parts &f) {
  std::map<std::string, Bytes> pixels;
  for (const Parts::Sample &s : f.samples)
    pixels.emplace(s.id, abrlayers::pack_input::decode_sample(s.body).value().pixels);
  std::map<std::string, std::pair<std::string, Bytes>> patterns;
  for (const Parts::Pattern &p : f.patterns) {
    abr_patterns::Patterns read = abr_patterns::read(p.entry, AbrLoadSettings(), p.entry.size());
    if (read.patterns.size() == 1)
      patterns.emplace(p.identifier, std::pair(read.patterns[0].stored_name, read.patterns[0].pixels));
  }
  std::vector<PresetView> out;
  for (const Parts::Preset &p : f.presets) {
    PresetView v{p.stored_name, {}, {}, {}};
    if (auto it = pixels.find(p.sample_id); it != pixels.end()) v.tip = it->second;
    if (auto it = pixels.find(p.dual_id); it != pixels.end()) v.dual = it->second;
    if (auto it = patterns.find(p.texture_id); it != patterns.end()) v.texture = it->second;
    out.push_back(std::move(v));
  }
  return out;
}

// Nothing named is missing, nothing held is unnamed: each identifier a
// preset names is held once, and each sample and pattern held is named.
void expect_whole_references(const Parts &f) {
  std::set<std::string> samples, patterns, named_samples, named_patterns;
  for (const Parts::Sample &s : f.samples) EXPECT_TRUE(samples.insert(s.id).second) << "sample " << s.id << " twice";
  for (const Parts::Pattern &p : f.patterns)
    EXPECT_TRUE(patterns.insert(p.identifier).second) << "pattern " << p.identifier << " twice";
  for (const Parts::Preset &p : f.presets) {
    for (const std::string *id : {&p.sample_id, &p.dual_id})
      if (!id->empty()) {
        EXPECT_TRUE(samples.count(*id)) << p.stored_name << " names sample " << *id;
        named_samples.insert(*id);
      }
    if (!p.texture_id.empty()) {
      EXPECT_TRUE(patterns.count(p.texture_id)) << p.stored_name << " names pattern " << p.texture_id;
      named_patterns.insert(p.texture_id);
    }
  }
  EXPECT_EQ(named_samples, samples);
  EXPECT_EQ(named_patterns, patterns);
}

TEST_F(PackCli, SubsetsAndMergesHoldWhatTheirPresetsName) {
  write("Dual.abr", references_file(1));
  write("Clash.abr", references_file(7));  // id-tip, id-dual and pat-1 of other bytes
  const std::map<std::string, std::vector<PresetView>> in = {
      {"Dual.abr", views_of(taken_apart(dir.file("Dual.abr")))},
      {"Clash.abr", views_of(taken_apart(dir.file("Clash.abr")))}};
  ASSERT_NE(in.at("Dual.abr"), in.at("Clash.abr"));
  ASSERT_TRUE(in.at("Dual.abr")[0].dual && in.at("Dual.abr")[1].texture && in.at("Dual.abr")[2].dual);
  struct Case {
    std::vector<std::string> args;
    size_t samples, patterns;  // held by the pack
  };
  std::vector<Case> cases = {
      {{"Dual.abr", "Clash.abr"}, 5, 3},  // id-other and pat-2 the same bytes: stored once
      {{"Clash.abr", "Dual.abr"}, 5, 3},
      {{"Dual.abr", "Dual.abr"}, 3, 2},
  };
  const size_t held[][2] = {{2, 0}, {1, 1}, {1, 1}, {1, 0}};  // by preset: samples, patterns
  for (const char *file : {"Dual.abr", "Clash.abr"})
    for (int i = 0; i < 4; i++) cases.push_back({{"--preset=" + std::to_string(i), file}, held[i][0], held[i][1]});
  for (const Case &c : cases) {
    std::vector<std::string> args = {"pack"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("out.abr");
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::filesystem::remove(dir.file("out.abr"));
    Outcome o = run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const Parts out = taken_apart(dir.file("out.abr"));
    expect_whole_references(out);
    EXPECT_EQ(out.samples.size(), c.samples);
    EXPECT_EQ(out.patterns.size(), c.patterns);
    // Each preset paints with what it painted with in its file.
    std::vector<PresetView> expected;
    for (const std::string &a : c.args)
      if (in.count(a)) expected.insert(expected.end(), in.at(a).begin(), in.at(a).end());
    if (c.args[0].rfind("--preset=", 0) == 0) expected = {in.at(c.args[1])[size_t(std::stoi(c.args[0].substr(9)))]};
    EXPECT_EQ(views_of(out), expected);
    // The tool's readers and the plug-in's loader take it.
    EXPECT_EQ(run({"list", "out.abr"}).status, 0);
    nlohmann::json presets = nlohmann::json::parse(run({"presets", "--json", "out.abr"}).out);
    EXPECT_EQ(presets["presets"].size(), expected.size());
    nlohmann::json patterns = nlohmann::json::parse(run({"patterns", "--json", "out.abr"}).out)["patterns"];
    for (const nlohmann::json &p : patterns) EXPECT_FALSE(p["presets"].empty()) << p["id"];
  }
}

TEST_F(PackCli, PresetsNamingNoSampleNameNoneAfterPack) {
  // A sample of an empty identifier, one of an identifier an earlier sample
  // carries with other bytes, one of the same bytes, and presets naming
  // none, an empty one, and id-a.
  write("Odd.abr",
        v6_preset_file(2,
                       d::presets_section({d::preset(u"none", "sampledBrush", d::tip(9, 25, 0, 100, "")),
                                           d::preset(u"a", "sampledBrush", d::tip(9, 25, 0, 100, "id-a")),
                                           d::preset(u"round", "computedBrush", d::tip(9, 25, 0, 100, "", 50))}),
                       {brush(1, 2, {1, 2}), brush(2, 1, {3, 4}), brush(2, 2, {5, 6, 7, 8}), brush(2, 1, {3, 4})},
                       {"", "id-a", "id-a", "id-a"}));
  ASSERT_EQ(run({"pack", "Odd.abr", "out.abr"}).status, 0);
  const Parts out = taken_apart(dir.file("out.abr"));
  expect_whole_references(out);
  nlohmann::json before = nlohmann::json::parse(run({"presets", "--json", "Odd.abr"}).out)["presets"],
                 after = nlohmann::json::parse(run({"presets", "--json", "out.abr"}).out)["presets"];
  // The three presets as they were (no sample for "none" and "round"), then
  // one for each sample no preset named, named as the loader names its
  // layer; the repeat of id-a's bytes is stored once.
  ASSERT_EQ(after.size(), 5u);
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(after[i]["stored_name"], before[i]["stored_name"]);
    EXPECT_EQ(after[i]["sample"].is_null(), before[i]["sample"].is_null()) << i;
  }
  EXPECT_TRUE(after[0]["sample"].is_null());
  EXPECT_EQ(after[3]["stored_name"], "Odd 000");
  EXPECT_EQ(after[4]["stored_name"], "Odd 002");
  EXPECT_EQ(out.samples.size(), 3u);
  EXPECT_EQ(run({"list", "out.abr"}).out, "canvas 2 2\n0 1 2 out 000\n1 2 1 out 001\n2 2 2 out 002\n");
}

TEST_F(PackCli, TheHeaderIsTheLowestVersionThatHoldsTheTips) {
  // Each case: the presets' tip classes (each on the one sample), the
  // version the input says, what pack writes, and with --version=6.
  struct Case {
    std::vector<std::string> classes;
    int16_t input;
    int16_t written;
  } cases[] = {
      {{"sampledBrush", "computedBrush"}, 10, 6},
      {{"computedBrush", "dBrush"}, 6, 9},
      {{"dBrush", "dTips", "sampledBrush"}, 9, 10},
      {{"dTips"}, 6, 10},
      {{"sampledBrush"}, 9, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.classes));
    std::vector<Bytes> presets;
    for (const std::string &k : c.classes)
      presets.push_back(d::preset(std::u16string(k.begin(), k.end()), k, d::tip(9, 25, 0, 100, "s")));
    Bytes f = v6_preset_file(2, d::presets_section(presets), {brush(2, 2, {1, 2, 3, 4})}, {"s"});
    f[1] = uint8_t(c.input);
    write("in.abr", f);
    std::filesystem::remove(dir.file("out.abr"));
    ASSERT_EQ(run({"pack", "in.abr", "out.abr"}).status, 0);
    Result<Bytes> out = abrlayers::pack_input::read_whole(dir.file("out.abr"));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(be16_at(*out, 0), c.written);
    EXPECT_EQ(be16_at(*out, 2), 2);
    // The plug-in reads a 6.2 pack; list --newer every one.
    EXPECT_EQ(run({"list", "out.abr"}).status, c.written == 6 ? 0 : 1);
    EXPECT_EQ(run({"list", "--newer", "out.abr"}).status, 0);
    // --version=6 writes 6.2 only over tips it holds.
    Outcome six = run({"pack", "--force", "--version=6", "in.abr", "six.abr"});
    EXPECT_EQ(six.status, c.written == 6 ? 0 : 1) << six.err;
    if (c.written != 6) {
      EXPECT_NE(six.err.find("--version=6 writes version 6.2, which cannot hold the tip of '"), std::string::npos)
          << six.err;
    }
    // A preset picked alone needs only its own tip's version.
    std::filesystem::remove(dir.file("one.abr"));
    ASSERT_EQ(run({"pack", "--preset=0", "in.abr", "one.abr"}).status, 0);
    const std::string &first = c.classes[0];
    EXPECT_EQ(be16_at(abrlayers::pack_input::read_whole(dir.file("one.abr")).value(), 0), first == "dTips"    ? 10
                                                                                          : first == "dBrush" ? 9
                                                                                                              : 6);
  }
}

TEST_F(PackCli, NewerIsAcceptedAndVersion2NamesAsPresetsShowThem) {
  write("Tips.abr", tips_file(10, 2));
  ASSERT_EQ(run({"pack", "Tips.abr", "plain.abr"}).status, 0);
  ASSERT_EQ(run({"pack", "--newer", "Tips.abr", "newer.abr"}).status, 0);
  EXPECT_EQ(abrlayers::pack_input::read_whole(dir.file("newer.abr")).value(),
            abrlayers::pack_input::read_whole(dir.file("plain.abr")).value());
  write("Keys.abr",
        v6_preset_file(2,
                       d::presets_section(
                           {d::preset(u"$$$/Set/Soft=Soft", "sampledBrush", d::tip(9, 25, 0, 100, "s")),
                            d::preset(u"$$$/Set/Hard=Hard \u2605", "computedBrush", d::tip(9, 25, 0, 100, "", 50))}),
                       {brush(2, 1, {1, 2})}, {"s"}));
  Outcome o = run({"pack", "--version=2", "Keys.abr", "v2.abr"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err,
            "abrlayers: version 2 stores no computed presets or patterns: left out 1 computed preset ('Hard \u2605') "
            "and 0 patterns\n");
  EXPECT_EQ(run({"list", "v2.abr"}).out, "canvas 2 1\n0 2 1 Soft\n");
}

TEST_F(PackCli, VersionOneAndTwoTipsPackAsTheLoaderReadsThem) {
  // Raw, PackBits and 16-bit tips away from the origin, a computed record
  // between them, names stored and not.
  Brush placed = brush(3, 2, pattern(6, 4));
  placed.top = 5, placed.left = 7, placed.bottom = 7, placed.right = 10;
  const std::vector<Bytes> records = {v12_sampled(2, placed, u"placed"), v12_computed(),
                                      v12_sampled(2, brush(4, 3, pattern(24, 5), 16, true), u""),
                                      v12_sampled(2, brush(20, 4, Bytes(80, 0x33), 8, true), u"flat \u00e9")};
  write("v2.abr", v12_file(2, 4, records));
  write("v1.abr", v12_file(1, 1, {v12_sampled(1, placed)}));
  for (const char *file : {"v1.abr", "v2.abr"}) {
    SCOPED_TRACE(file);
    const std::string name = std::string(file).substr(0, 2);
    Outcome o = run({"pack", file, name + "-pack.abr"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, name == "v2" ? "abrlayers: 'v2.abr': left out 1 brush record of no sampled brush (computed or "
                                    "unknown)\n"
                                  : "");
    ASSERT_EQ(run({"export", file, name + "-in"}).status, 0);
    ASSERT_EQ(run({"export", name + "-pack.abr", name + "-out"}).status, 0);
    std::vector<std::string> pngs;
    for (const auto &e : std::filesystem::directory_iterator(dir.file(name + "-in")))
      if (e.path().extension() == ".png") pngs.push_back(e.path().filename().string());
    EXPECT_EQ(pngs.size(), name == "v2" ? 3u : 1u);
    for (const std::string &png : pngs)
      EXPECT_EQ(abrlayers::pack_input::read_whole(dir.file(name + "-in/" + png)).value(),
                abrlayers::pack_input::read_whole(dir.file(name + "-out/" + png)).value())
          << png;
  }
  // The names: stored, or the loader's for a record without one.
  EXPECT_EQ(run({"presets", "v2-pack.abr"}).out,
            "0 sampled 0 3px 25% 0deg 100% - placed\n1 sampled 1 4px 25% 0deg 100% - v2 002\n"
            "2 sampled 2 20px 25% 0deg 100% - flat \u00e9\n");
}

TEST_F(PackCli, VersionOneAndTwoSpacingIsTheRecordsOr25) {
  // The record's 16-bit spacing field (after its 32-bit misc field): kept
  // when above 0; 0 and a negative field (here -5) store none.
  std::vector<Bytes> records;
  for (uint16_t field : {40, 0, 0xFFFB}) {
    Bytes r = v12_sampled(2, brush(2, 1, Bytes{1, 2}), u"s" + std::u16string(1, char16_t(u'0' + records.size())));
    r[2 + 4 + 4] = uint8_t(field >> 8);
    r[2 + 4 + 5] = uint8_t(field);
    records.push_back(std::move(r));
  }
  write("spaced.abr", v12_file(2, 3, records));
  EXPECT_EQ(run({"presets", "spaced.abr"}).out,
            "0 sampled 0 2px 40% - - - s0\n1 sampled 1 2px 25% - - - s1\n2 sampled 2 2px 25% - - - s2\n");
  Outcome o = run({"pack", "spaced.abr", "spaced-pack.abr"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(run({"presets", "spaced-pack.abr"}).out,
            "0 sampled 0 2px 40% 0deg 100% - s0\n1 sampled 1 2px 25% 0deg 100% - s1\n"
            "2 sampled 2 2px 25% 0deg 100% - s2\n");
}

TEST_F(PackCli, TipFilesGiveBackWhatWentIn) {
  const Bytes gray = {0, 64, 255, 128, 1, 254};  // 0 full paint
  write_png(dir.file("gray.png"), 3, 2, PNG_FORMAT_GRAY, gray);
  write_png(dir.file("alpha.PNG"), 2, 1, PNG_FORMAT_GA, {77, 200, 0, 9});  // the alpha is the paint
  write_png(dir.file("rgba.png"), 1, 2, PNG_FORMAT_RGBA, {1, 2, 3, 250, 4, 5, 6, 0});
  write("leaf.gbr", gbr(2, "Maple \u00e9", 2, 2, 1, {10, 20, 30, 40}, 60));
  write("old.gbr", gbr(1, "", 1, 1, 1, {99}));
  write("colour.gbr", gbr(2, "Colour", 2, 1, 4, {1, 1, 1, 17, 2, 2, 2, 34}));
  Bytes gih = {'P', 'i', 'p', 'e', '\n', '2', ' ', 'n', 'c', 'e', 'l', 'l', 's', ':', '2', '\n'};
  for (const Bytes &cell : {gbr(2, "cell a", 1, 1, 1, {5}), gbr(2, "cell b", 2, 1, 1, {6, 7})})
    gih.insert(gih.end(), cell.begin(), cell.end());
  write("pipe.gih", gih);
  Outcome o =
      run({"pack", "gray.png", "alpha.PNG", "rgba.png", "leaf.gbr", "old.gbr", "colour.gbr", "pipe.gih", "tips.abr"});
  ASSERT_EQ(o.status, 0) << o.err;
  Tips t = tips_of(taken_apart(dir.file("tips.abr")));
  EXPECT_EQ(t.pixels,
            (std::vector<Bytes>{
                {255, 191, 0, 127, 254, 1}, {200, 9}, {250, 0}, {10, 20, 30, 40}, {99}, {17, 34}, {5}, {6, 7}}));
  EXPECT_EQ(t.names,
            (std::vector<std::string>{"gray", "alpha", "rgba", "Maple \u00e9", "old", "Colour", "cell a", "cell b"}));
  EXPECT_EQ(run({"presets", "tips.abr"}).out,
            "0 sampled 0 3px 25% 0deg 100% - gray\n1 sampled 1 2px 25% 0deg 100% - alpha\n"
            "2 sampled 2 2px 25% 0deg 100% - rgba\n3 sampled 3 2px 60% 0deg 100% - Maple \u00e9\n"
            "4 sampled 4 1px 25% 0deg 100% - old\n5 sampled 5 2px 40% 0deg 100% - Colour\n"
            "6 sampled 6 1px 40% 0deg 100% - cell a\n7 sampled 7 2px 40% 0deg 100% - cell b\n");
}

TEST_F(PackCli, ExportsPackBackIntoTheirTipsAndNames) {
  write("Tips.abr", tips_file());
  const Tips original = tips_of(taken_apart(dir.file("Tips.abr")));
  for (const char *format : {"png", "alpha", "gbr", "gih"}) {
    SCOPED_TRACE(format);
    std::filesystem::remove_all(dir.file("ex"));
    std::filesystem::remove(dir.file("back.abr"));
    ASSERT_EQ(run({"export", std::string("--format=") + format, "Tips.abr", "ex"}).status, 0);
    Outcome o = run({"pack", "ex", "back.abr"});
    ASSERT_EQ(o.status, 0) << o.err;
    Tips back = tips_of(taken_apart(dir.file("back.abr")));
    // A tip per layer, named by the preset that uses its sample first; the
    // 16-bit sample as its high bytes; then the computed preset, made anew
    // from its settings.
    EXPECT_EQ(back.pixels, original.pixels);
    EXPECT_EQ(back.names, (std::vector<std::string>{"cloud", "wide", kRoundKey, "Hard \u2605"}));
    // An export of several files: each file's folder, in order.
    std::filesystem::remove_all(dir.file("two"));
    ASSERT_EQ(run({"export", std::string("--format=") + format, "Tips.abr", "Tips.abr", "two"}).status, 0);
    ASSERT_EQ(run({"pack", "--force", "two", "back.abr"}).status, 0);
    Tips twice = tips_of(taken_apart(dir.file("back.abr")));
    EXPECT_EQ(twice.names.size(), 8u);
    EXPECT_EQ(std::vector<Bytes>(twice.pixels.begin() + 3, twice.pixels.end()), original.pixels);
    // The .gbr files of an export give the same.
    if (std::string(format) == "gbr") {
      ASSERT_EQ(run({"pack", "--force", "ex/layer-000.gbr", "ex/layer-001.gbr", "ex/layer-002.gbr", "back.abr"}).status,
                0);
      Tips gbrs = tips_of(taken_apart(dir.file("back.abr")));
      EXPECT_EQ(gbrs.pixels, original.pixels);
      // A .gbr holds the name as shown, without its localisation key.
      EXPECT_EQ(gbrs.names, (std::vector<std::string>{"cloud", "wide", "Round"}));
    }
  }
}

TEST_F(PackCli, AnExportsPatternsComeBack) {
  write("Tips.abr", tips_file());
  ASSERT_EQ(run({"export", "--patterns", "Tips.abr", "ex"}).status, 0);
  Outcome o = run({"pack", "ex", "back.abr"});
  ASSERT_EQ(o.status, 0) << o.err;
  // The same patterns (the presets made anew name no texture)...
  auto listed = [&](const std::string &file) {
    nlohmann::json j = nlohmann::json::parse(run({"patterns", "--json", file}).out)["patterns"];
    for (nlohmann::json &p : j) p.erase("presets");
    return j;
  };
  nlohmann::json back = listed("back.abr");
  EXPECT_EQ(back.size(), 2u);
  for (nlohmann::json &p : back) {
    p["planes"][0]["compression"] = "raw";  // written PackBits where that is shorter
    p["compression"] = "raw";
  }
  nlohmann::json original = listed("Tips.abr");
  for (nlohmann::json &p : original) {
    p["planes"][0]["compression"] = "raw";
    p["compression"] = "raw";
  }
  EXPECT_EQ(back, original);
  // ...with the same pixels.
  ASSERT_EQ(run({"export", "--patterns", "back.abr", "ex2"}).status, 0);
  for (const char *file : {"pattern-000.png", "pattern-001.png"}) {
    Result<Bytes> a = abrlayers::pack_input::read_whole(dir.file(std::string("ex/") + file)),
                  b = abrlayers::pack_input::read_whole(dir.file(std::string("ex2/") + file));
    ASSERT_TRUE(a.ok() && b.ok()) << file;
    EXPECT_EQ(*a, *b) << file;
  }
}

TEST_F(PackCli, BadInputsWriteNothing) {
  write("Tips.abr", tips_file());
  write("text.abr", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  Bytes damaged_desc = tips_file();
  damaged_desc[4 + 12 + 8] = 0x7F;  // the descriptor's name count
  write("damaged-desc.abr", damaged_desc);
  Bytes damaged_patt = patterns_data();
  damaged_patt.insert(damaged_patt.end(), {0, 0, 0x27, 0x0F, 1, 2, 3, 4});  // a length of 9999, 4 bytes left
  write("damaged-patt.abr",
        v6_file(2, {section("desc", desc_of("id-a", "sampledBrush")), section("patt", damaged_patt)}));
  Bytes cut = tips_file();
  cut.resize(cut.size() - 3);
  write("cut.abr", cut);
  write("tall.abr",
        v6_preset_file(2, d::presets_section({d::preset(u"tall", "sampledBrush", d::tip(9, 25, 0, 100, "t"))}),
                       {brush(1, 16385, Bytes(16385, 1))}, {"t"}));
  write(
      "astral.abr",
      v6_preset_file(2, d::presets_section({d::preset(u"leaf \U0001F343", "sampledBrush", d::tip(9, 25, 0, 100, "t"))}),
                     {brush(1, 2, Bytes(2, 1))}, {"t"}));
  write("computed-v1.abr", v12_file(1, 1, {v12_computed()}));
  write("wide-v1.abr", v12_file(1, 1, {v12_sampled(1, brush(40000, 1, Bytes(40000, 1)))}));
  // Two files of 16,385 textured presets, each its own pattern: more
  // patterns together than the patterns reader reads of one section. And
  // 300,000 empty presets, twice more values than the presets reader reads.
  for (const char *name : {"textures-a", "textures-b"}) {
    std::vector<Bytes> presets;
    std::vector<patt::Pattern> patterns;
    for (int i = 0; i < 16385; i++) {
      const std::string id = std::string(name) + "-" + std::to_string(i);
      presets.push_back(d::preset(u"t", "computedBrush", d::tip(5, 25, 0, 100), {texture(u"T", id)}));
      patterns.push_back(patt::pattern(1, 1, 1, {patt::plane(1, 1, {uint8_t(i)})}, u"T", id));
    }
    write(std::string(name) + ".abr", v6_file(2, {section("samp", {}), section("patt", patt::section_data(patterns)),
                                                  section("desc", d::presets_section(presets))}));
  }
  write("empty-presets.abr",
        v6_file(2, {section("samp", {}),
                    section("desc", d::presets_section(std::vector<Bytes>(300000, d::object(u"", "x", {}))))}));
  Bytes bad_sample = v6_preset_file(2, d::presets_section({}), {box(0, 0, 5, 5, 8)}, {"x"});  // no pixels
  write("no-pixels.abr", bad_sample);
  // The loader's refusals: a version 1 tip taller than it reads, a sample
  // over its raster cap (its data could expand to 1 GB), pixels running
  // past their sample's length into the next one.
  write("tall-v1.abr", v12_file(1, 1, {v12_sampled(1, brush(1, 16385, Bytes(16385, 1)))}));
  write("huge.abr", v6_preset_file(2, d::presets_section({}), {box(0, 0, 32768, 32768, 8)}, {"x"}));
  Bytes long_pixels = v6_sample_body_with_id(2, brush(2, 2, {1, 2, 3, 4}), "x");
  Writer samp;
  samp.raw(v6_sample(long_pixels, int32_t(long_pixels.size() - 4)));
  write("long-pixels.abr", v6_file(2, {section("samp", samp.bytes)}));
  mkfifo(dir.file("fifo.abr").c_str(), 0600);
  std::filesystem::create_directory(dir.file("folder"));
  write_png(dir.file("wide.png"), 30001, 1, PNG_FORMAT_GRAY, Bytes(30001, 0));
  write("not.png", Bytes{'G', 'I', 'F', '8'});
  Bytes cut_gbr = gbr(2, "x", 4, 4, 1, Bytes(16, 1));
  cut_gbr.pop_back();
  write("cut.gbr", cut_gbr);
  write("depth.gbr", gbr(2, "x", 1, 1, 2, {0, 0}));
  write("latin1.gbr", gbr(2, "caf\xe9", 1, 1, 1, {0}));
  Bytes many = {'P', '\n', '9', '9', '9', '9', '9', '9', '9', '9', '\n'};
  Bytes cell = gbr(2, "c", 1, 1, 1, {1});
  many.insert(many.end(), cell.begin(), cell.end());
  write("many.gih", many);
  auto manifest = [&](const std::string &folder, const std::string &json) {
    write(folder + "/image.json", Bytes(json.begin(), json.end()));
  };
  manifest("no-cell", R"({"layers":[{"name":"x","file":"p.gih","cell":3}]})");
  write("no-cell/p.gih", many);
  manifest("sub-folder", R"({"layers":[{"name":"x","file":"inner"}]})");
  std::filesystem::create_directories(dir.file("sub-folder/inner"));
  manifest("not-json", "{\"layers\": [");
  const std::string escape = R"({"layers":[{"name":"x","file":"../Tips.abr"}]})";
  write("escape/image.json", Bytes(escape.begin(), escape.end()));
  struct Case {
    std::vector<std::string> args;
    std::string said;  // in the error
  } cases[] = {
      {{"missing.abr"}, "cannot pack 'missing.abr': No such file or directory"},
      {{"folder"}, "cannot pack 'folder': it is a folder without an export's image.json"},
      {{"text.abr"}, "cannot pack 'text.abr': it is not a brush file"},
      {{"damaged-desc.abr"},
       "cannot pack 'damaged-desc.abr': its presets (\"desc\" section) are damaged: an ID's "
       "length runs past the end (at byte 12 of the section)\n"},
      {{"damaged-patt.abr"},
       "cannot pack 'damaged-patt.abr': its patterns (\"patt\" section) are damaged: a "
       "record's length runs past the end of the section (at byte 416 of the section)\n"},
      {{"cut.abr"}, "cannot pack 'cut.abr': a section runs past the end of the file"},
      {{"no-pixels.abr"}, "cannot pack 'no-pixels.abr': a sample's pixels"},
      {{"Tips.abr", "text.abr"}, "cannot pack 'text.abr'"},
      {{"tall-v1.abr"}, "cannot pack 'tall-v1.abr': a brush record cannot be read: too tall (brush 0)"},
      {{"huge.abr"}, "cannot pack 'huge.abr': a sample cannot be read: over the raster cap (sample 0)"},
      {{"long-pixels.abr"}, "cannot pack 'long-pixels.abr': a sample's pixels run past its length (sample 0)"},
      {{"fifo.abr"}, "cannot pack 'fifo.abr': it is not a regular file"},
      {{"--version=2", "tall.abr"}, "'tall.abr': the tip of 'tall' is 1 x 16385, larger than version 2 stores"},
      {{"--version=2", "astral.abr"}, "'astral.abr': the name 'leaf \U0001F343' cannot be stored"},
      {{"computed-v1.abr"}, "nothing to pack"},
      {{"textures-a.abr", "textures-b.abr"},
       "32770 patterns, more than the patterns reader reads of one section (32768)"},
      {{"empty-presets.abr", "empty-presets.abr"},
       "the presets hold more values than the presets reader reads in one file (524288)"},
      {{"wide-v1.abr"},
       "cannot pack 'wide-v1.abr': a tip of 40000 x 1 is larger than Photoshop's largest brush (5000 px a side)"},
      {{"wide.png"},
       "cannot pack 'wide.png': a tip of 30001 x 1 is larger than Photoshop's largest brush (5000 px a side)"},
      {{"not.png"}, "cannot pack 'not.png': it is not a PNG picture"},
      {{"cut.gbr"}, "cannot pack 'cut.gbr': a GIMP brush is cut short"},
      {{"depth.gbr"}, "cannot pack 'depth.gbr': a GIMP brush of 2 bytes a pixel"},
      {{"latin1.gbr"}, "cannot pack 'latin1.gbr': the name 'caf\\xE9' cannot be stored"},
      {{"many.gih"}, "cannot pack 'many.gih': a GIMP brush header is cut short"},
      {{"no-cell"}, "cannot pack 'no-cell': 'no-cell/p.gih': a GIMP brush header is cut short"},
      {{"sub-folder"}, "cannot pack 'sub-folder': its image.json names a layer file that is no PNG or .gbr"},
      {{"not-json"}, "cannot pack 'not-json': its image.json is no export's"},
      {{"escape"}, "cannot pack 'escape': its image.json names a file outside the folder: '../Tips.abr'"},
      {{"--preset=9", "Tips.abr"},
       "cannot pack 'Tips.abr': --preset names presets up to #9, but it holds 5 (#0 to #4)"},
  };
  const std::set<std::string> before = names();
  for (const Case &c : cases) {
    std::vector<std::string> args = {"pack"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("out.abr");
    SCOPED_TRACE(args[1]);
    Outcome o = run(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("abrlayers: " + c.said), std::string::npos) << o.err;
    EXPECT_EQ(names(), before);
  }
  // The first bad input does not hide the next.
  Outcome both = run({"pack", "text.abr", "missing.abr", "out.abr"});
  EXPECT_NE(both.err.find("'text.abr'"), std::string::npos);
  EXPECT_NE(both.err.find("'missing.abr'"), std::string::npos);
}

TEST_F(PackCli, AnInterruptedPackLeavesOutAsItWas) {
  write("Tips.abr", tips_file());
  write("Other.abr", tips_file(6, 2, "id-a", 9));
  ASSERT_EQ(run({"pack", "Tips.abr", "Other.abr", "whole.abr"}).status, 0);
  const std::string whole = run({"presets", "whole.abr"}).out;
  write("out.abr", Bytes{1, 2, 3});
  const std::set<std::string> before = names();
  bool finished = false;
  // SIGTERM at each safe point in turn, until the run gets past them all.
  for (int at = 1; !finished && at < 50; at++) {
    SCOPED_TRACE(at);
    setenv("ABRLAYERS_TEST_SIGNAL", ("15@" + std::to_string(at)).c_str(), 1);
    Outcome o = run({"pack", "--force", "Tips.abr", "Other.abr", "out.abr"});
    unsetenv("ABRLAYERS_TEST_SIGNAL");
    EXPECT_EQ(names(), before);  // nothing temporary left
    finished = o.status == 0;
    if (!finished) {
      EXPECT_EQ(o.status, -1) << o.err;
    }
    // As it was, or complete (a signal after the rename ends the run too).
    if (std::filesystem::file_size(dir.file("out.abr")) != 3u) {
      EXPECT_EQ(run({"presets", "out.abr"}).out, whole);
    }
  }
  EXPECT_TRUE(finished);
}

TEST_F(PackCli, ASignalIsNoticedInsideTheReadingOfOneInput) {
  // The reading of a file of 40 samples, then of one that fails: every
  // safe point up to that failure lies inside the reading of the first.
  std::vector<Brush> tips;
  std::vector<std::string> ids;
  for (int i = 0; i < 40; i++)
    tips.push_back(brush(2, 2, pattern(4, uint32_t(i)))), ids.push_back("s" + std::to_string(i));
  write("Many.abr", v6_preset_file(2, d::presets_section({}), tips, ids));
  int points = 0;
  for (int at = 1; at < 400; at++) {
    setenv("ABRLAYERS_TEST_SIGNAL", ("15@" + std::to_string(at)).c_str(), 1);
    Outcome o = run({"pack", "Many.abr", "missing.abr", "out.abr"});
    unsetenv("ABRLAYERS_TEST_SIGNAL");
    if (o.status == 1) break;
    EXPECT_EQ(o.status, -1) << o.err;
    points++;
  }
  EXPECT_GE(points, 40);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.abr")));
}

TEST_F(PackCli, AnExistingOutNeedsForce) {
  write("Tips.abr", tips_file());
  write("out.abr", Bytes{1, 2, 3});
  Outcome o = run({"pack", "Tips.abr", "out.abr"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "abrlayers: 'out.abr' exists; give --force to replace it\n");
  EXPECT_EQ(std::filesystem::file_size(dir.file("out.abr")), 3u);
  o = run({"pack", "--force", "Tips.abr", "out.abr"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(run({"list", "out.abr"}).status, 0);
  // A pack over its own input reads it whole first.
  EXPECT_EQ(run({"pack", "--force", "out.abr", "out.abr"}).status, 0);
  EXPECT_EQ(run({"presets", "out.abr"}).out, run({"presets", "Tips.abr"}).out);
  const std::set<std::string> left = names();
  EXPECT_EQ(left, (std::set<std::string>{"Tips.abr", "out.abr"}));
  // OUT must end in .abr.
  EXPECT_EQ(run({"pack", "Tips.abr", "out.png"}).status, 2);
}

}  // namespace
