// abrlayers and brush presets, run as its own process: the presets command
// (lines and JSON), files of computed brushes only, damaged and hostile
// descriptors, files of newer versions with and without --newer, and the
// hints the tool adds to the loader's messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "abr-builder.h"
#include "load-helpers.h"
#include "run-tool.h"

namespace {

using namespace abr_builder;
namespace d = abr_builder::desc;
using load_helpers::TempDir;
using namespace run_tool_support;

// Three samples (the second fails: no pixels), presets in another order:
// one sharing a sample, one computed.
Bytes mixed_file(int16_t version = 6) {
  // Presets are stored in the order id-c, computed, id-a, id-a against samples id-a, id-b, id-c,
  // so preset, sample and layer numbers differ. Preset 0 points at sample 2, which becomes layer 1
  // because sample 1 has no pixels and yields no layer.
  Bytes desc = d::presets_section({
      d::preset(u"$$$/Presets/Brushes/Set_abr/Round=Round \u00e9", "sampledBrush", d::tip(30, 25, 15, 90, "id-c")),
      d::preset(u"Hard \u2605", "computedBrush", d::tip(19, 50, -30, 40, "", 75)),
      d::preset(u"cloud_1", "sampledBrush", d::tip(10.5, 5, 0, 100, "id-a")),
      d::preset(u"cloud_1 big", "sampledBrush", d::tip(40, 10, 0, 100, "id-a")),
  });
  Bytes f = v6_preset_file(2, desc, {brush(2, 2, pattern(4)), box(0, 0, 0, 0, 8), brush(1, 4, pattern(4, 2))},
                           {"id-a", "id-b", "id-c"});
  // The header is two big-endian 16-bit fields, version then subversion, so byte 1 is the low half
  // of the version. With 10 the file starts 0, 10, 0, 2 while everything after stays laid out as
  // version 6. The high byte stays 0, so the argument must fit in one byte.
  f[1] = static_cast<uint8_t>(version);
  return f;
}

// With no "samp" section the loader has nothing to load, and a command must work from the
// descriptor alone. The hardness values 0 and 100 sit at both ends of the range: 0 has to show as
// "0%", not as the "-" of a tip that stores none.
Bytes computed_only() {
  Bytes desc = d::presets_section({d::preset(u"Soft 30", "computedBrush", d::tip(30, 25, 0, 100, "", 0)),
                                   d::preset(u"Hard oval", "computedBrush", d::tip(21, 40, 45, 50, "", 100))});
  return v6_file(2, {section("desc", desc)});
}

// A missing or malformed file makes parse throw, which Google Test reports as a failure of the
// running test, so callers need no check of their own.
nlohmann::json read_json(const std::string &path) {
  std::ifstream f(path);
  return nlohmann::json::parse(f);
}

// F_OK asks for existence alone, so this is true for folders as well as files; the export tests
// use it on both.
bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Google Test builds a new fixture for each test, so files written by one test are not shared with
// another through dir. The tool is handed bare names along with dir.path(), which keeps its
// messages free of the temporary path and lets tests compare them whole. Checks made in the test
// process itself need dir.file() instead.
class PresetsCli : public ::testing::Test {
 protected:
  TempDir dir;
  std::string write(const std::string &name, const Bytes &bytes) {
    write_file(dir.file(name), bytes);
    return name;
  }
  Outcome run(const std::vector<std::string> &args) { return run_tool(args, dir.path()); }
};

TEST_F(PresetsCli, OneLinePerPresetWithLayerSettingsAndShownName) {
  write("mixed.abr", mixed_file());
  Outcome o = run({"presets", "mixed.abr"});
  EXPECT_EQ(o.status, 0) << o.err;
  // The third column is the layer, not the sample: the first preset uses sample 2 but prints 1. It
  // is "-" for a computed brush, and the column before the name is "-" when no hardness is stored.
  // A stored name of the "$$$/path=text" form shows just the text after the equals sign.
  EXPECT_EQ(o.out,
            "0 sampled 1 30px 25% 15deg 90% - Round \xc3\xa9\n"
            "1 computed - 19px 50% -30deg 40% 75% Hard \xe2\x98\x85\n"
            "2 sampled 0 10.5px 5% 0deg 100% - cloud_1\n"
            "3 sampled 0 40px 10% 0deg 100% - cloud_1 big\n");
  // The loader's own warning for the sample without pixels.
  EXPECT_EQ(o.err, "Warning: problem loading brush #1 in mixed.abr\n");
}

TEST_F(PresetsCli, JsonHasStoredNamesSamplesAndSamplesWithoutPreset) {
  write("mixed.abr", mixed_file());
  Outcome o = run({"presets", "--json", "mixed.abr"});
  ASSERT_EQ(o.status, 0) << o.err;
  nlohmann::json j = nlohmann::json::parse(o.out);
  EXPECT_EQ(j["file"], "mixed.abr");
  EXPECT_EQ(j["version"], 6);
  EXPECT_EQ(j["subversion"], 2);
  ASSERT_EQ(j["presets"].size(), 4u);
  const nlohmann::json &p0 = j["presets"][0];
  EXPECT_EQ(p0["index"], 0);
  EXPECT_EQ(p0["kind"], "sampled");
  EXPECT_EQ(p0["name"], "Round \xc3\xa9");
  // The name key holds the display form, and this one keeps the full stored string, so a reader of
  // the JSON can still tell apart presets whose shown names agree.
  EXPECT_EQ(p0["stored_name"], "$$$/Presets/Brushes/Set_abr/Round=Round \xc3\xa9");
  // Both numbers are given because they part as soon as a sample fails: sample 2 is the third in
  // the file but the second to load, hence layer 1.
  EXPECT_EQ(p0["sample"], 2);
  EXPECT_EQ(p0["layer"], 1);
  // Comparing the whole object also pins its set of keys; an extra key beside value and unit would
  // fail here.
  EXPECT_EQ(p0["settings"]["diameter"], (nlohmann::json{{"value", 30.0}, {"unit", "px"}}));
  EXPECT_EQ(p0["settings"]["spacing"], (nlohmann::json{{"value", 25.0}, {"unit", "%"}}));
  EXPECT_EQ(p0["settings"]["angle"]["unit"], "deg");
  // A setting the tip does not store is left out, whereas sample and layer of a computed preset,
  // checked below, are present with the value null.
  EXPECT_FALSE(p0["settings"].contains("hardness"));
  const nlohmann::json &p1 = j["presets"][1];
  EXPECT_EQ(p1["kind"], "computed");
  EXPECT_TRUE(p1["sample"].is_null());
  EXPECT_TRUE(p1["layer"].is_null());
  EXPECT_EQ(p1["settings"]["hardness"]["value"], 75.0);
  // No preset refers to id-b, so its sample is listed here. Its layer is null because it also
  // failed to load; its ID still comes through.
  EXPECT_EQ(j["samples_without_preset"],
            (nlohmann::json::array({{{"sample", 1}, {"layer", nullptr}, {"id", "id-b"}}})));
}

// The loader reports an error for such a file, yet the command exits with 0: presets depends on
// the descriptor being readable, not on any layer having loaded.
TEST_F(PresetsCli, ComputedBrushesOnlyStillListTheirPresets) {
  write("computed.abr", computed_only());
  Outcome o = run({"presets", "computed.abr"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "0 computed - 30px 25% 0deg 100% 0% Soft 30\n"
            "1 computed - 21px 40% 45deg 50% 100% Hard oval\n");
  // The scanner's line (with whatever error text errno held), then the
  // loader's message: nothing of the tool's own.
  EXPECT_EQ(o.err.rfind("Error: Cannot read 8BIM tag ", 0), 0u) << o.err;
  // Skipping to just past the first newline drops the part that varies with errno. The rest is
  // compared whole, so one more line from the tool would fail the test.
  EXPECT_EQ(o.err.substr(o.err.find('\n') + 1), "ERROR: no sample brush fond in computed.abr\n");
}

TEST_F(PresetsCli, FilesWithoutPresetsAndSeveralFiles) {
  write("v2.abr", v12_file(2, 1, {v12_sampled(2, brush(2, 2, pattern(4)), u"Named")}));
  write("mixed.abr", mixed_file());
  write("text.abr", Bytes{'h', 'e', 'l', 'l', 'o'});
  // A version 2 file's presets are those pack makes of its brushes.
  Outcome one = run({"presets", "v2.abr"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out, "0 sampled 0 2px 25% - - - Named\n");
  Outcome o = run({"presets", "v2.abr", "text.abr", "mixed.abr"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out.substr(0, o.out.find("0 sampled", o.out.find("mixed"))),
            "file v2.abr\n0 sampled 0 2px 25% - - - Named\nfile text.abr\nfile mixed.abr\n");
  EXPECT_NE(o.err.find("ERROR: unable to decode abr format version 26725 (subver 0)\n"
                       "abrlayers: 'text.abr' is not a brush file\n"
                       "abrlayers: could not load 'text.abr'\n"),
            std::string::npos)
      << o.err;
  Outcome j = run({"presets", "--json", "v2.abr", "mixed.abr"});
  EXPECT_EQ(j.status, 0);
  nlohmann::json all = nlohmann::json::parse(j.out);
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["presets"].size(), 1u);
  EXPECT_EQ(all[1]["presets"].size(), 4u);
  // The array is written as its files are read: one that fails, first or
  // between, leaves it whole, each element the file's own document.
  // A file that fails has the document list --json gives it.
  Outcome failed = run({"presets", "--json", "text.abr", "mixed.abr", "text.abr", "v2.abr"});
  EXPECT_EQ(failed.status, 1);
  nlohmann::json some = nlohmann::json::parse(failed.out);
  ASSERT_EQ(some.size(), 4u);
  const nlohmann::json text = nlohmann::json::parse(run({"list", "--json", "text.abr"}).out);
  EXPECT_EQ(text["error"], "ERROR: unable to decode abr format version 26725 (subver 0)");
  EXPECT_EQ(some[0], text);
  EXPECT_EQ(some[1], nlohmann::json::parse(run({"presets", "--json", "mixed.abr"}).out));
  EXPECT_EQ(some[2], text);
  EXPECT_EQ(some[3], all[0]);
  EXPECT_EQ(nlohmann::json::parse(run({"presets", "--json", "text.abr"}).out), text);
}

// A "samp" section's data: the samples, without identifiers.
Bytes v6_samp(const std::vector<Brush> &brushes) {
  Bytes out;
  for (const Brush &b : brushes) {
    const Bytes sample = v6_sample(v6_sample_body(2, b));
    out.insert(out.end(), sample.begin(), sample.end());
  }
  return out;
}

// A sampled record of a version 1 or 2 file storing `spacing`.
Bytes spaced(int version, const Brush &b, uint16_t spacing, const std::u16string &name = u"") {
  Bytes body = v12_sampled_body(version, b, version == 2 ? v2_name(name) : Bytes{});
  body[4] = uint8_t(spacing >> 8);
  body[5] = uint8_t(spacing);
  return v12_record(2, body);
}

// A file without presets (versions 1 and 2, or 6 without "desc") lists the
// presets pack makes of its sampled brushes, by the indices pack --preset
// takes: preset K of the list is the one preset of pack --preset=K, with
// its name and spacing.
TEST_F(PresetsCli, FilesWithoutPresetsListThoseOfTheirBrushes) {
  const struct {
    std::string file;
    Bytes bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"one.abr",
       v12_file(1, 3, {spaced(1, brush(3, 2, pattern(6)), 0), v12_computed(), spaced(1, brush(5, 7, pattern(35)), 40)}),
       {"0 sampled 0 3px 25% - - - one 000", "1 sampled 1 7px 40% - - - one 002"}},
      {"two.abr",
       v12_file(2, 3,
                {v12_computed(), spaced(2, brush(4, 4, pattern(16)), 10, u"Leaf"),
                 spaced(2, brush(2, 6, pattern(12)), 120, u"★ Star")}),
       {"0 sampled 0 4px 10% - - - Leaf", "1 sampled 1 6px 120% - - - ★ Star"}},
      {"six.abr",
       v6_file(2, {section("samp", v6_samp({brush(4, 4, pattern(16)), brush(2, 6, pattern(12))}))}),
       {"0 sampled 0 4px 25% - - - six 000", "1 sampled 1 6px 25% - - - six 001"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    write(c.file, c.bytes);
    Outcome o = run({"presets", c.file});
    EXPECT_EQ(o.status, 0) << o.err;
    std::string want;
    for (const std::string &l : c.lines) want += l + "\n";
    EXPECT_EQ(o.out, want);
    const nlohmann::json j = nlohmann::json::parse(run({"presets", "--json", c.file}).out);
    ASSERT_EQ(j["presets"].size(), c.lines.size());
    EXPECT_EQ(j["presets"][1]["layer"], 1);
    EXPECT_EQ(j["presets"][1]["implied"], true);
    EXPECT_EQ(j["samples_without_preset"], nlohmann::json::array());
    for (size_t k = 0; k < c.lines.size(); k++) {
      SCOPED_TRACE(k);
      ASSERT_EQ(run({"pack", "--force", "--preset=" + std::to_string(k), c.file, "packed.abr"}).status, 0);
      const nlohmann::json packed = nlohmann::json::parse(run({"presets", "--json", "packed.abr"}).out);
      ASSERT_EQ(packed["presets"].size(), 1u);
      EXPECT_EQ(packed["presets"][0]["name"], j["presets"][k]["name"]);
      EXPECT_EQ(packed["presets"][0]["settings"]["spacing"], j["presets"][k]["settings"]["spacing"]);
      EXPECT_EQ(packed["presets"][0]["settings"]["diameter"], j["presets"][k]["settings"]["diameter"]);
    }
  }
}

// The JSON's version and subversion are the header's first two fields as
// stored, whatever the loader makes of them; a file too short to hold both
// is no brush file.
TEST_F(PresetsCli, JsonGivesTheHeaderAsStored) {
  struct Case {
    const char *what;
    Bytes file;
    int status;
    int version, subversion;
  } cases[] = {
      {"negative version 2 count", v12_file(2, int16_t(0xA810), {}), 0, 2, -22512},
      {"version 1 count -1", v12_file(1, -1, {}), 0, 1, -1},
      {"three bytes", Bytes{0, 1, 0}, 1, 0, 0},
      {"computed brushes only", computed_only(), 0, 6, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write("f.abr", c.file);
    Outcome o = run({"presets", "--json", "f.abr"});
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.status != 0) {
      EXPECT_TRUE(nlohmann::json::parse(o.out).contains("error")) << o.out;
      continue;
    }
    nlohmann::json j = nlohmann::json::parse(o.out);
    EXPECT_EQ(j["version"], c.version);
    EXPECT_EQ(j["subversion"], c.subversion);
  }
}

// Damaged or hostile "desc" sections: exit 0 or 1, never a crash or hang,
// and the layers themselves load as ever.
TEST_F(PresetsCli, HostileDescriptorsNeverCrash) {
  // Each pass wraps the value in one more list, so a reader that recurses per level meets 200
  // levels around a single boolean.
  Bytes deep = d::boolean(true);
  for (int i = 0; i < 200; i++) deep = d::list({deep});
  // The list claims 0x7FFFFFFF items and the data ends right there, so neither memory nor loop
  // length may be taken from the stored count.
  Writer past;
  past.be32(16).raw(d::unicode(u"")).raw(d::id("null")).be32(1).raw(d::id("Brsh")).text("VlLs").be32(0x7FFFFFFF);
  // Name characters take two bytes each, and 0x80000000 times 2 is 2^32, which is 0 in 32-bit
  // arithmetic. A bounds check done on the wrapped product would let the length through.
  Writer wrap;
  wrap.be32(16).be32(0x80000000);
  // This length lies four below 2^32, so adding as little as 4 to it in 32 bits comes to 0 and
  // would make an offset look as if it were still inside the data.
  Writer huge_id;
  huge_id.be32(16).raw(d::unicode(u"")).be32(0xFFFFFFFC);
  Bytes whole = d::presets_section({d::preset(u"p", "sampledBrush", d::tip(5, 25, 0, 100, "id-a"))});
  struct Case {
    const char *what;
    Bytes desc;
    int32_t size;  // the section's stored size
  } cases[] = {
      {"nested 200 deep", d::section_data(d::descriptor(u"", "null", {{"Brsh", deep}})), 0},
      {"count past the end", past.bytes, 0},
      {"name length that wraps", wrap.bytes, 0},
      {"class ID length near 2^32", huge_id.bytes, 0},
      {"cut short", Bytes(whole.begin(), whole.end() - 5), 0},
      {"section size past the end", whole, 0x7FFFFFF0},
      {"random bytes", pattern(300, 7), 0},
  };
  // Every damaged descriptor travels with the same good 2 by 2 sample, so the expected layer
  // listing is one fixed text whatever the damage.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes samp = v6_sample(v6_sample_body_with_id(2, brush(2, 2, pattern(4)), "id-a"));
    std::optional<int32_t> size;
    if (c.size) size = c.size;
    // Section order matters. A wrong stored size hides whatever follows it, so that "desc" comes
    // last and the sample is reached first. In the other cases "desc" comes first, and the loader
    // has to get past the damaged content to find the sample.
    Bytes file = c.size ? v6_file(2, {section("samp", samp), section("desc", c.desc, size)})
                        : v6_file(2, {section("desc", c.desc), section("samp", samp)});
    write("hostile.abr", file);
    for (const char *command : {"presets", "list"}) {
      Outcome o = run({command, "hostile.abr"});
      EXPECT_TRUE(o.status == 0 || o.status == 1) << command << " " << o.status;
      // Either exit status is accepted, but the layer listing must match exactly: damage in the
      // presets may not change which layers load.
      if (std::string(command) == "list") {
        EXPECT_EQ(o.out, "canvas 2 2\n0 2 2 hostile 000\n");
      }
    }
  }
  // Here the "samp" section is empty too, so there is neither a layer nor a readable preset, and
  // the command must fail with its own line giving the cause.
  write("cut.abr", v6_file(2, {section("desc", Bytes(whole.begin(), whole.end() - 5)), section("samp", {})}));
  Outcome o = run({"presets", "cut.abr"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("abrlayers: cannot read the brush presets of 'cut.abr': "), std::string::npos) << o.err;
}

TEST_F(PresetsCli, DamagedDescShowsThePresetsBeforeTheDamageAndFails) {
  Bytes good = d::preset(u"Kept", "sampledBrush", d::tip(5, 25, 0, 100, "s0"));
  // The four bytes 'Zz#!' stand where a value's type code belongs. An unknown type has no known
  // length, so the reader cannot skip it and has to stop; the preset already read before it is
  // kept.
  Bytes bad = d::preset(u"Cut", "computedBrush", {{"Zzzz", Bytes{'Z', 'z', '#', '!'}}});
  write("damaged.abr", v6_file(2, {section("desc", d::presets_section({good, bad})),
                                   section("samp", v6_sample(v6_sample_body_with_id(2, brush(1, 1, {1}), "s0")))}));
  Outcome o = run({"presets", "damaged.abr"});
  EXPECT_EQ(o.status, 1);
  // Rows read before the damage are printed even though the exit status is 1, so a script must
  // look at the status to know that the list is incomplete.
  EXPECT_EQ(o.out, "0 sampled 0 5px 25% 0deg 100% - Kept\n");
  EXPECT_NE(o.err.find("abrlayers: cannot read the brush presets of 'damaged.abr': unknown value type 'Zz#!'"),
            std::string::npos)
      << o.err;
  Outcome j = run({"presets", "--json", "damaged.abr"});
  EXPECT_EQ(j.status, 1);
  // The failing run still prints a complete document, with the cause under presets_error beside
  // the presets that were read.
  nlohmann::json doc = nlohmann::json::parse(j.out);
  EXPECT_EQ(doc["presets"].size(), 1u);
  EXPECT_TRUE(doc.contains("presets_error"));
  // export keeps its exit status and messages, and still names the layer.
  Outcome e = run({"export", "damaged.abr", "out"});
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.err, "");
  nlohmann::json m = read_json(dir.file("out/image.json"));
  // The good preset is matched to its layer through the ID "s0" although the descriptor as a whole
  // could not be read.
  EXPECT_EQ(m["layers"][0]["preset"]["name"], "Kept");
  EXPECT_TRUE(m.contains("presets_error"));
}

TEST_F(PresetsCli, NewerVersionsOnlyWithNewerAndAHintWithout) {
  write("v10.abr", mixed_file(10));
  // The hint says 10.2 where the loader's line says "subver 0": the hint carries the 2 that the
  // header stores.
  const std::string hint =
      "abrlayers: 'v10.abr' is a brush file of version 10.2, newer than the plug-in reads; --newer reads it as "
      "version 6\n";
  for (const char *command : {"list", "presets"}) {
    SCOPED_TRACE(command);
    Outcome without = run({command, "v10.abr"});
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(without.out, "");
    EXPECT_EQ(without.err, "ERROR: unable to decode abr format version 10 (subver 0)\n" + hint);
  }
  Outcome list = run({"list", "--newer", "v10.abr"});
  EXPECT_EQ(list.status, 0) << list.err;
  // The canvas takes the largest width and height, 2 from the first layer and 4 from the second.
  // The second line shows layer number 1 but the name "v10 002", since names follow the sample's
  // place in the file and sample 1 failed.
  EXPECT_EQ(list.out, "canvas 2 4\n0 2 2 v10 000\n1 1 4 v10 002\n");
  EXPECT_EQ(list.err, "Warning: problem loading brush #1 in v10.abr\n");
  Outcome presets = run({"presets", "--newer", "v10.abr"});
  EXPECT_EQ(presets.status, 0);
  EXPECT_EQ(presets.out.substr(0, presets.out.find('\n')), "0 sampled 1 30px 25% 15deg 90% - Round \xc3\xa9");

  // With several files the hint comes before the line naming the file.
  write("v6.abr", mixed_file(6));
  // The failure of the first file does not end the run. The text is cut at "Warning" because that
  // is where the loader's line about v6.abr begins, which shows the second file was still loaded.
  Outcome several = run({"list", "v10.abr", "v6.abr"});
  EXPECT_EQ(several.status, 1);
  EXPECT_EQ(
      several.err.substr(0, several.err.find("Warning")),
      "ERROR: unable to decode abr format version 10 (subver 0)\n" + hint + "abrlayers: could not load 'v10.abr'\n");

  // Versions --newer does not read get no hint, with it or without.
  Bytes v9_3 = mixed_file(9);
  // Byte 3 is the low half of the subversion, so the header now reads 9.3 in place of 9.2.
  v9_3[3] = 3;
  write("v9.3.abr", v9_3);
  Outcome other = run({"list", "v9.3.abr"});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "ERROR: unable to decode abr format version 9 (subver 0)\n");
  Outcome other_newer = run({"list", "--newer", "v9.3.abr"});
  EXPECT_EQ(other_newer.status, 1);
  // With the option the loader's line reports the stored subversion 3, without it 0; the two texts
  // differ in that number alone.
  EXPECT_EQ(other_newer.err, "ERROR: unable to decode abr format version 9 (subver 3)\n");
}

TEST_F(PresetsCli, ExportGivesEachLayerItsPresetAndListsComputedOnesApart) {
  write("mixed.abr", mixed_file());
  Outcome o = run({"export", "mixed.abr", "out"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "Warning: problem loading brush #1 in mixed.abr\n");
  nlohmann::json j = read_json(dir.file("out/image.json"));
  // Three samples give two layers, the one without pixels being left out. Files are numbered by
  // layer while names keep the sample number, so layer 1 is called "mixed 002".
  ASSERT_EQ(j["layers"].size(), 2u);
  const nlohmann::json &l0 = j["layers"][0], &l1 = j["layers"][1];
  // Layer names and files stay the loader's.
  EXPECT_EQ(l0["name"], "mixed 000");
  EXPECT_EQ(l0["file"], "layer-000.png");
  EXPECT_EQ(l1["name"], "mixed 002");
  EXPECT_EQ(l0["preset"]["name"], "cloud_1");
  // Presets 2 and 3 share this sample. The first in file order becomes the layer's preset and the
  // rest go under other_presets, a key left out when there are none, as for the second layer.
  EXPECT_EQ(l0["preset"]["index"], 2);
  EXPECT_EQ(l0["preset"]["settings"]["diameter"]["value"], 10.5);
  ASSERT_EQ(l0["other_presets"].size(), 1u);
  EXPECT_EQ(l0["other_presets"][0]["name"], "cloud_1 big");
  EXPECT_EQ(l1["preset"]["name"], "Round \xc3\xa9");
  EXPECT_EQ(l1["preset"]["stored_name"], "$$$/Presets/Brushes/Set_abr/Round=Round \xc3\xa9");
  EXPECT_FALSE(l1.contains("other_presets"));
  ASSERT_EQ(j["computed_presets"].size(), 1u);
  EXPECT_EQ(j["computed_presets"][0]["name"], "Hard \xe2\x98\x85");
  EXPECT_FALSE(j["computed_presets"][0].contains("file"));
  // The number in a drawn tip's file name is the preset's index, 1 here, not its position among
  // the computed ones, which is 0. Without --computed nothing is drawn.
  EXPECT_FALSE(exists(dir.file("out/computed-001.png")));

  Outcome c = run({"export", "--computed", "mixed.abr", "drawn"});
  ASSERT_EQ(c.status, 0) << c.err;
  nlohmann::json k = read_json(dir.file("drawn/image.json"));
  const nlohmann::json &tip = k["computed_presets"][0];
  EXPECT_EQ(tip["file"], "computed-001.png");
  EXPECT_EQ(tip["drawn_from_settings"], true);
  EXPECT_EQ(tip["width"].get<int>() > 0 && tip["height"].get<int>() > 0, true);
  EXPECT_TRUE(exists(dir.file("drawn/computed-001.png")));
  // Drawing computed tips must add to the export and leave the layers' entries exactly as they
  // were.
  EXPECT_EQ(k["layers"], j["layers"]);

  // A damaged "desc" leaves export's messages alone; image.json says why.
  write("cut.abr", v6_file(2, {section("desc", Bytes(10, 1)),
                               section("samp", v6_sample(v6_sample_body_with_id(2, brush(1, 1, {3}), "x")))}));
  Outcome d = run({"export", "cut.abr", "cut"});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.err, "");
  nlohmann::json m = read_json(dir.file("cut/image.json"));
  EXPECT_NE(m["presets_error"].get<std::string>().find("cannot read the brush presets of 'cut.abr'"),
            std::string::npos);
  // With no preset read, the layer is exported all the same and merely lacks the key.
  EXPECT_FALSE(m["layers"][0].contains("preset"));
}

TEST_F(PresetsCli, GimpBrushesTakeTheirPresetsSpacing) {
  write("mixed.abr", mixed_file());
  Outcome o = run({"export", "--format=gbr", "mixed.abr", "gbr"});
  ASSERT_EQ(o.status, 0) << o.err;
  // A GIMP brush header keeps its spacing as a big-endian 32-bit number at byte 24, hence the 28
  // bytes read. The buffer starts zeroed, so a file that cannot be opened gives 0, which matches
  // none of the expected values.
  auto spacing = [&](const std::string &name) {
    std::ifstream f(dir.file(name), std::ios::binary);
    unsigned char h[28] = {};
    f.read(reinterpret_cast<char *>(h), 28);
    return (h[24] << 24) | (h[25] << 16) | (h[26] << 8) | h[27];
  };
  // Layer 0 has two presets, with 5% and 10%, and takes the first one's. The value 5 also sets it
  // apart from the default of 25.
  EXPECT_EQ(spacing("gbr/layer-000.gbr"), 5);   // cloud_1: 5%
  EXPECT_EQ(spacing("gbr/layer-001.gbr"), 25);  // Round: 25%
  write("v6.abr", v6_samples_file(2, {brush(2, 2, pattern(4))}));
  ASSERT_EQ(run({"export", "--format=gbr", "v6.abr", "plain"}).status, 0);
  EXPECT_EQ(spacing("plain/layer-000.gbr"), 25);  // no preset: the default
}

// A tip drawn from a computed preset's settings is labelled by the
// preset's index with --label=index or both, as a sampled brush by its
// own: the sheet of "Hard 9" by index is the sheet of a preset named "#0"
// by name.
TEST_F(PresetsCli, SheetLabelsADrawnTipByItsPresetsIndex) {
  auto computed = [&](const std::u16string &first, const std::u16string &name) {
    write("c.abr",
          v6_file(2, {section("desc", d::presets_section(
                                          {d::preset(first, "computedBrush", d::tip(9, 25, 0, 100, "", 0)),
                                           d::preset(name, "computedBrush", d::tip(9, 25, 0, 100, "", 100))}))}));
  };
  auto sheet = [&](const std::string &label) {
    Outcome o = run({"sheet", "--computed", "--label=" + label, "c.abr", "-"});
    EXPECT_EQ(o.status, 0) << o.err;
    return o.out;
  };
  // (Pictures compared as bytes, never printed.)
  computed(u"Soft", u"Hard 9");
  const std::string by_index = sheet("index"), both = sheet("both"), by_name = sheet("name");
  EXPECT_FALSE(by_index == by_name);
  computed(u"#0", u"#1");
  EXPECT_TRUE(by_index == sheet("name"));
  computed(u"#0 Soft", u"#1 Hard 9");
  EXPECT_TRUE(both == sheet("name"));
}

TEST_F(PresetsCli, ComputedBrushesOnlyGiveASheetAndAnExportWithComputed) {
  write("computed.abr", computed_only());
  // The loader's message, then the tool's line on what the file gave.
  const std::string loader_said =
      "ERROR: no sample brush fond in computed.abr\nabrlayers: 'computed.abr': drew 2 computed brushes\n";
  for (const char *command : {"export", "sheet"}) {
    SCOPED_TRACE(command);
    std::string target = std::string(command) == "export" ? "out" : "out.png";
    Outcome without = run({command, "computed.abr", target});
    EXPECT_EQ(without.status, 1);
    Outcome with = run({command, "--computed", "computed.abr", target});
    EXPECT_EQ(with.status, 0) << with.err;
    ASSERT_GE(with.err.size(), loader_said.size());
    EXPECT_EQ(with.err.substr(with.err.size() - loader_said.size()), loader_said);
    EXPECT_TRUE(exists(dir.file(target)));
  }
  nlohmann::json j = read_json(dir.file("out/image.json"));
  EXPECT_EQ(j["error"], "ERROR: no sample brush fond in computed.abr");
  ASSERT_EQ(j["computed_presets"].size(), 2u);
  EXPECT_EQ(j["computed_presets"][0]["file"], "computed-000.png");
  EXPECT_EQ(j["computed_presets"][0]["width"], 30);
  EXPECT_EQ(j["computed_presets"][1]["file"], "computed-001.png");
  EXPECT_TRUE(exists(dir.file("out/computed-001.png")));
  // An export again with --force replaces the drawn tips too.
  Outcome again = run({"export", "--force", "--computed", "computed.abr", "out"});
  EXPECT_EQ(again.status, 0) << again.err;
  // A file that is not a brush file gives no sheet, with --computed or not.
  write("text.abr", Bytes{'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(run({"sheet", "--computed", "text.abr", "t.png"}).status, 1);
  EXPECT_FALSE(exists(dir.file("t.png")));
}

// The tips drawn from one file's settings stay within what the loader may
// make of the file (64 MiB for a small one): past it a tip is left
// undrawn, one line says how many were, and image.json says why; a
// smaller tip after them is still drawn.
TEST_F(PresetsCli, DrawnTipsStayWithinTheFilesBudget) {
  std::vector<Bytes> presets;
  for (int i = 0; i < 4; i++)  // 25 million pixels each
    presets.push_back(
        d::preset(u"Big " + std::u16string(1, char16_t(u'0' + i)), "computedBrush", d::tip(5000, 25, 0, 100, "", 100)));
  presets.push_back(d::preset(u"Small", "computedBrush", d::tip(10, 25, 0, 100, "", 100)));
  write("big.abr", v6_file(2, {section("desc", d::presets_section(presets))}));
  const std::string said = "abrlayers: 2 of the 5 computed presets of 'big.abr' left undrawn: their tips would pass";
  for (const char *command : {"export", "sheet"}) {
    SCOPED_TRACE(command);
    Outcome o = run({command, "--computed", "big.abr", std::string(command) == "export" ? "out" : "out.png"});
    EXPECT_EQ(o.status, 0) << o.err;
    // After the loader's messages, one line, then what the file gave.
    EXPECT_NE(o.err.find("ERROR: no sample brush fond in big.abr\n" + said), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("\nabrlayers: 'big.abr': drew 3 computed brushes\n"), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 4) << o.err;
  }
  nlohmann::json j = read_json(dir.file("out/image.json"));
  ASSERT_EQ(j["computed_presets"].size(), 5u);
  for (size_t i : {0, 1, 4}) {
    SCOPED_TRACE(i);
    const nlohmann::json &tip = j["computed_presets"][i];
    EXPECT_EQ(tip["drawn_from_settings"], true);
    EXPECT_TRUE(exists(dir.file("out/" + tip["file"].get<std::string>())));
  }
  for (size_t i : {2, 3}) {
    SCOPED_TRACE(i);
    const nlohmann::json &tip = j["computed_presets"][i];
    EXPECT_EQ(tip["drawn_from_settings"], false);
    EXPECT_EQ(tip["reason"], "over the file's budget");
    EXPECT_FALSE(tip.contains("file"));
    EXPECT_FALSE(exists(dir.file("out/computed-00" + std::to_string(i) + ".png")));
  }
}

}  // namespace

namespace {

// The tool's own hints, each one line after the loader's messages, which
// stay as they are, as does the exit status; decided from what the file
// holds, never from the message texts.
TEST_F(PresetsCli, HintsSayWhatTheFileIsOrWhatReadsIt) {
  write("computed.abr", computed_only());
  write("one computed.abr",
        v6_file(2, {section("desc", d::presets_section(
                                        {d::preset(u"Soft 30", "computedBrush", d::tip(30, 25, 0, 100, "", 0))}))}));
  // A sampled preset whose sample is missing: not a file of computed
  // brushes only.
  write("no sample.abr",
        v6_file(2, {section("desc",
                            d::presets_section({d::preset(u"Soft 30", "computedBrush", d::tip(30, 25, 0, 100, "", 0)),
                                                d::preset(u"Lost", "sampledBrush", d::tip(5, 25, 0, 100, "gone"))}))}));
  write("text.abr", Bytes{'h', 'e', 'l', 'l', 'o'});
  write("picture.abr", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  write("empty.abr", Bytes{});
  write("byte.abr", Bytes{6});
  write("v7.abr", v12_file(7, 1, {}));
  write("v2.abr", v12_file(2, 1, {v12_sampled(2, brush(2, 2, pattern(4)), u"Named")}));
  Bytes v6_3 = v6_samples_file(2, {brush(2, 2, pattern(4))});
  v6_3[3] = 3;
  write("v6.3.abr", v6_3);
  ASSERT_EQ(mkdir(dir.file("brushes").c_str(), 0700), 0);

  const std::string no_sample = "ERROR: no sample brush fond in ";
  // The hint names what the command accepts, or the command that does.
  const std::string only = "' holds only computed brushes (2 presets); --computed draws them\n";
  const std::string only_list = "' holds only computed brushes (2 presets); abrlayers export --computed draws them\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_end;  // how standard error ends
    std::string hint;     // "" for none: standard error ends with the loader's message
  } cases[] = {
      {{"list", "computed.abr"}, 1, no_sample + "computed.abr\n", "abrlayers: 'computed.abr" + only_list},
      {{"patterns", "computed.abr"}, 0, no_sample + "computed.abr\n", "abrlayers: 'computed.abr" + only_list},
      {{"export", "computed.abr", "out"}, 1, no_sample + "computed.abr\n", "abrlayers: 'computed.abr" + only},
      {{"sheet", "computed.abr", "out.png"}, 1, no_sample + "computed.abr\n", "abrlayers: 'computed.abr" + only},
      {{"list", "one computed.abr"},
       1,
       no_sample + "one computed.abr\n",
       "abrlayers: 'one computed.abr' holds only computed brushes (1 preset); abrlayers export --computed draws "
       "them\n"},
      // Drawn, or listed: nothing to add.
      {{"export", "--computed", "computed.abr", "drawn"},
       0,
       no_sample + "computed.abr\n",
       "abrlayers: 'computed.abr': drew 2 computed brushes\n"},
      {{"sheet", "--computed", "computed.abr", "drawn.png"},
       0,
       no_sample + "computed.abr\n",
       "abrlayers: 'computed.abr': drew 2 computed brushes\n"},
      {{"presets", "computed.abr"}, 0, no_sample + "computed.abr\n", ""},
      {{"list", "no sample.abr"}, 1, no_sample + "no sample.abr\n", ""},
      {{"list", "brushes"},
       1,
       "ERROR: unable to decode abr format version 0 (subver 0)\n",
       "abrlayers: 'brushes' is a folder\n"},
      {{"presets", "brushes/"},
       1,
       "ERROR: unable to decode abr format version 0 (subver 0)\n",
       "abrlayers: 'brushes/' is a folder\n"},
      {{"list", "text.abr"},
       1,
       "ERROR: unable to decode abr format version 26725 (subver 0)\n",
       "abrlayers: 'text.abr' is not a brush file\n"},
      {{"sheet", "picture.abr", "p.png"},
       1,
       "ERROR: unable to decode abr format version -30384 (subver 0)\n",
       "abrlayers: 'picture.abr' is not a brush file\n"},
      {{"export", "empty.abr", "e"},
       1,
       "ERROR: unable to decode abr format version 0 (subver 0)\n",
       "abrlayers: 'empty.abr' is not a brush file\n"},
      {{"list", "byte.abr"},
       1,
       "ERROR: unable to decode abr format version 1536 (subver 0)\n",
       "abrlayers: 'byte.abr' is not a brush file\n"},
      {{"list", "v7.abr"},
       1,
       "ERROR: unable to decode abr format version 7 (subver 0)\n",
       "abrlayers: 'v7.abr' is not a brush file\n"},
      // A brush file of a version or subversion that is not read, or none
      // to open: the loader's message says it all.
      {{"list", "v6.3.abr"}, 1, "ERROR: unable to decode abr format version 6 (subver 3)\n", ""},
      {{"list", "missing.abr"}, 1, "Could not open 'missing.abr' for reading: No such file or directory\n", ""},
      // With several files: the hint, then the line naming the failed file.
      {{"list", "text.abr", "v2.abr"},
       1,
       "ERROR: unable to decode abr format version 26725 (subver 0)\n",
       "abrlayers: 'text.abr' is not a brush file\nabrlayers: could not load 'text.abr'\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status);
    const std::string end = c.err_end + c.hint;
    ASSERT_GE(o.err.size(), end.size()) << o.err;
    if (c.args.size() == 3 && c.args[1] == "text.abr")
      EXPECT_EQ(o.err.substr(0, end.size()), end);  // the other file's lines follow
    else
      EXPECT_EQ(o.err.substr(o.err.size() - end.size()), end);
    // No line of the tool's own but those.
    size_t own = 0;
    for (size_t at = 0; (at = o.err.find("abrlayers: ", at)) != std::string::npos; at++) own++;
    EXPECT_EQ(own, size_t(std::count(c.hint.begin(), c.hint.end(), '\n'))) << o.err;
  }
}

}  // namespace
