// abrlayers pack with inputs that are not brush files, run as its own
// process: every kind of folder export writes packs back into its presets,
// GIMP generated brushes (.vbr) become computed presets, and hostile tip
// files and export folders are refused or read in proportion (bad
// image.json values, FIFOs and links, pipe cells of no length, a tip file
// named many times, 16-bit PNG samples, an interrupt inside one input).
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "abr-builder.h"
#include "load-helpers.h"
#include "run-tool.h"

namespace {

using namespace abr_builder;
namespace d = abr_builder::desc;
namespace patt = abr_builder::patt;
using load_helpers::TempDir;
using namespace run_tool_support;
using nlohmann::json;

// Sampled presets (two on one sample, a 16-bit sample, one textured) and
// computed ones of every setting, and the pattern of the texture.
Bytes presets_file() {
  const Bytes desc = d::presets_section({
      d::preset(u"cloud", "sampledBrush", d::tip(10, 5, 0, 100, "id-a"), {texture(u"Grain", "id-grain")}),
      d::preset(u"Hard \u2605", "computedBrush", d::tip(19, 50, -30, 40, "", 75)),
      d::preset(u"cloud big", "sampledBrush", d::tip(40, 10, 0, 100, "id-a")),
      d::preset(u"wide", "sampledBrush", d::tip(12, 30, 0, 100, "id-b")),
      d::preset(u"Soft", "computedBrush", d::tip(300, 10, 45, 100, "", 0)),
  });
  Writer samp;
  samp.raw(v6_sample(v6_sample_body_with_id(2, brush(3, 2, pattern(6, 1)), "id-a")));
  samp.raw(v6_sample(v6_sample_body_with_id(2, brush(4, 3, pattern(24, 2), 16, true), "id-b")));
  const Bytes patterns = patt::section_data(
      {patt::pattern(1, 3, 2, {patt::plane(3, 2, {0, 50, 100, 150, 200, 250})}, u"Grain", "id-grain")});
  return v6_file(2, {section("desc", desc), section("samp", samp.bytes), section("patt", patterns)});
}

// Computed presets alone.
Bytes computed_file() {
  return v6_file(2, {section("desc", d::presets_section({
                                         d::preset(u"Hard", "computedBrush", d::tip(19, 50, -30, 40, "", 75)),
                                         d::preset(u"Soft", "computedBrush", d::tip(300, 10, 45, 100, "", 0)),
                                     })),
                     section("samp", {})});
}

// A PNG of `format` (PNG_FORMAT_GRAY, _LINEAR_Y, ...) with these samples
// (16-bit ones in the machine's order).
void write_png(const std::string &path, uint32_t width, uint32_t height, uint32_t format, const void *samples) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  if (!png_image_write_to_file(&image, path.c_str(), 0, samples, 0, nullptr))
    throw std::runtime_error("cannot write " + path);
}

// A version 2 .gbr of 1 byte a pixel, its header length as given.
Bytes gbr(const std::string &name, uint32_t w, uint32_t h, const Bytes &pixels, std::optional<uint32_t> header = {}) {
  Writer o;
  o.be32(header.value_or(28 + uint32_t(name.size()) + 1)).be32(2).be32(w).be32(h).be32(1);
  o.text("GIMP").be32(25).text(name).u8(0).raw(pixels);
  return o.bytes;
}

// An image.json of these layer entries.
std::string one_layer(const std::string &layer) { return R"({"file": "x.abr", "layers": [)" + layer + "]}"; }

class PackInputs : public ::testing::Test {
 protected:
  TempDir dir;
  std::string write(const std::string &name, const Bytes &bytes) {
    std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
    write_file(dir.file(name), bytes);
    return name;
  }
  std::string write_text(const std::string &name, const std::string &text) {
    return write(name, Bytes(text.begin(), text.end()));
  }
  Outcome run(const std::vector<std::string> &args) { return run_tool(args, dir.path()); }
  // The presets of a file as presets --json gives them, what ties them to
  // a file's samples aside.
  json presets(const std::string &file) {
    Outcome o = run({"presets", "--json", "--newer", file});
    json all = json::parse(o.out)["presets"];
    for (json &p : all)
      for (const char *k : {"index", "sample", "layer"}) p.erase(k);
    return all;
  }
  // Packs `inputs` into a new out.abr; its presets.
  json pack(const std::vector<std::string> &inputs) {
    std::filesystem::remove(dir.file("out.abr"));
    std::vector<std::string> args = {"pack"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.push_back("out.abr");
    Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    json back = presets("out.abr");
    // What holds samples reads back as a brush file.
    if (std::any_of(back.begin(), back.end(), [](const json &p) { return p["kind"] == "sampled"; })) {
      EXPECT_EQ(run({"list", "out.abr"}).status, 0);
    }
    return back;
  }
};

// The stored names of these presets, in order.
std::vector<std::string> names_of(const json &presets) {
  std::vector<std::string> out;
  for (const json &p : presets) out.push_back(p["stored_name"]);
  return out;
}

// The computed ones, whole.
json computed_of(const json &presets) {
  json out = json::array();
  for (const json &p : presets)
    if (p["kind"] == "computed") out.push_back(p);
  return out;
}

TEST_F(PackInputs, EveryExportFolderPacksBackIntoItsPresets) {
  write("Tips.abr", presets_file());
  write("Computed.abr", computed_file());
  const json original = presets("Tips.abr"), computed_only = presets("Computed.abr");
  struct Case {
    std::vector<std::string> options;
    std::string file;
    bool by_preset;
  };
  std::vector<Case> cases;
  for (const char *format : {"png", "alpha", "gbr", "gih"}) {
    const std::string f = std::string("--format=") + format;
    for (const std::vector<std::string> &more : std::vector<std::vector<std::string>>{
             {}, {"--computed"}, {"--patterns"}, {"--by-preset"}, {"--by-preset", "--computed", "--patterns"}}) {
      std::vector<std::string> options = {f};
      options.insert(options.end(), more.begin(), more.end());
      const bool by_preset = std::find(more.begin(), more.end(), "--by-preset") != more.end();
      cases.push_back({options, "Tips.abr", by_preset});
      if (std::find(more.begin(), more.end(), "--computed") != more.end())
        cases.push_back({options, "Computed.abr", by_preset});
    }
  }
  for (const Case &c : cases) {
    std::string trace = c.file;
    for (const std::string &o : c.options) trace += " " + o;
    SCOPED_TRACE(trace);
    std::filesystem::remove_all(dir.file("ex"));
    std::vector<std::string> args = {"export"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {c.file, "ex"});
    ASSERT_EQ(run(args).status, 0);
    const json back = pack({"ex"});
    const json &from = c.file == "Tips.abr" ? original : computed_only;
    // Every computed preset comes back with its settings as stored.
    EXPECT_EQ(computed_of(back), computed_of(from));
    // By preset: every preset, in order, under its stored name; else a
    // preset for each layer (its sample's first preset), then the
    // computed ones.
    std::vector<std::string> names = names_of(from);
    if (!c.by_preset && c.file == "Tips.abr") names = {"cloud", "wide", "Hard \u2605", "Soft"};
    EXPECT_EQ(names_of(back), names);
    // The layers' tips keep the spacing of their presets.
    for (const json &p : back)
      if (p["stored_name"] == "wide") {
        EXPECT_EQ(p["settings"]["spacing"]["value"], 30.0);
      }
  }
}

TEST_F(PackInputs, GeneratedBrushesBecomeComputedPresets) {
  // As export writes them...
  write("Computed.abr", computed_file());
  ASSERT_EQ(run({"export", "--by-preset", "--computed", "--format=gbr", "Computed.abr", "ex"}).status, 0);
  const json back = pack({"ex/preset-000.vbr", "ex/preset-001.vbr"});
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0]["stored_name"], "Hard");
  EXPECT_EQ(back[0]["kind"], "computed");
  // Angles are brought into [0, 180) by the .vbr.
  EXPECT_EQ(back[0]["settings"]["angle"]["value"], 150.0);
  EXPECT_EQ(back[1]["settings"], presets("Computed.abr")[1]["settings"]);
  // ...and as GIMP ships them: version 1.0 and 1.5, numbers written "%f".
  struct Case {
    std::string text;
    std::string name;
    double diameter, spacing, angle, roundness, hardness;
  } cases[] = {
      {"GIMP-VBR\n1.0\nHardness 075\n10.000000\n25.000000\n0.750000\n1.000000\n0.000000\n", "Hardness 075", 50, 10, 0,
       100, 75},
      {"GIMP-VBR\n1.0\nBlock 03\n10.000000\n25.000000\n0.950000\n20.000000\n0.000000\n", "Block 03", 50, 10, 0, 5, 95},
      {"GIMP-VBR\n1.5\nRound\ncircle\n20.000000\n7.500000\n2\n0.500000\n2.000000\n30.000000\n", "Round", 15, 20, 30, 50,
       50},
      {"GIMP-VBR\r\n1.0\r\n\r\n5\r\n1.5\r\n1\r\n4\r\n90\r\n", "crlf", 3, 5, 90, 25, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const json p = pack({write_text(c.name == "crlf" ? "crlf.vbr" : "g.VBR", c.text)});
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0]["kind"], "computed");
    EXPECT_EQ(p[0]["stored_name"], c.name);
    const json &s = p[0]["settings"];
    EXPECT_EQ(s["diameter"], (json{{"value", c.diameter}, {"unit", "px"}}));
    EXPECT_EQ(s["spacing"], (json{{"value", c.spacing}, {"unit", "%"}}));
    EXPECT_EQ(s["angle"], (json{{"value", c.angle}, {"unit", "deg"}}));
    EXPECT_EQ(s["roundness"], (json{{"value", c.roundness}, {"unit", "%"}}));
    EXPECT_EQ(s["hardness"], (json{{"value", c.hardness}, {"unit", "%"}}));
  }
  // Version 2 stores no computed presets: said, and nothing to pack.
  Outcome o = run({"pack", "--version=2", "ex/preset-000.vbr", "v2.abr"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("left out 1 computed preset ('Hard')"), std::string::npos) << o.err;
}

TEST_F(PackInputs, NamesEndAtTheirFirstNul) {
  // As a brush file's texts do: the name read back is the name written.
  write_text("nul.vbr", std::string("GIMP-VBR\n1.0\nHa\0rd\n25\n9.5\n0.75\n2.5\n150\n", 39));
  write_text("f/image.json",
             one_layer(R"({"file": "t.gbr", "preset": {"stored_name": "Le\u0000af"}})") + std::string(1, '\n'));
  // A .gbr whose header holds no name at all: the file's base name.
  Writer nameless;
  nameless.be32(28).be32(2).be32(1).be32(1).be32(1).text("GIMP").be32(25).u8(9);
  write("f/t.gbr", nameless.bytes);
  write("nameless.gbr", nameless.bytes);
  EXPECT_EQ(names_of(pack({"nul.vbr", "f", "nameless.gbr"})), (std::vector<std::string>{"Ha", "Le", "nameless"}));
}

TEST_F(PackInputs, GeneratedBrushesThatAreNotRoundAreRefused) {
  struct Case {
    std::string text, said;
  } cases[] = {
      {"GIMP-VBR\n1.5\nBlock\nsquare\n10.000000\n25.000000\n2\n0.950000\n4.000000\n0.000000\n",
       "it is a generated brush of shape 'square' with 2 spikes; the computed tips of a brush file are round"},
      {"GIMP-VBR\n1.5\nStar\ndiamond\n50.000000\n25.000000\n5\n1.000000\n2.500000\n17.500000\n",
       "of shape 'diamond' with 5 spikes"},
      {"GIMP-VBR\n1.5\nStar\ncircle\n10.000000\n14.000000\n4\n1.000000\n20.000000\n45.000000\n",
       "of shape 'circle' with 4 spikes"},
      {"GIMP-VBR\n2.0\nx\n", "it is not a GIMP generated brush (GIMP-VBR 1.0 or 1.5)"},
      {"GIMP-VBR\n1.0\nx\n10\n25\n", "a GIMP generated brush cut short"},
      {"GIMP-VBR\n1.0\nx\n10,5\n25\n1\n1\n0\n", "its spacing is no number: '10,5'"},
      {"GIMP-VBR\n1.0\nx\n10\nnan\n1\n1\n0\n", "its radius is no number"},
      {"GIMP-VBR\n1.0\nx\n10\n2501\n1\n1\n0\n", "its radius of 2501 is out of a brush file's range"},
      {"GIMP-VBR\n1.0\nx\n10\n5\n1.5\n1\n0\n", "its hardness is out of 0 to 1"},
      {"GIMP-VBR\n1.0\nx\n10\n5\n1\n0.5\n0\n", "its aspect ratio is below 1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    write_text("bad.vbr", c.text);
    Outcome o = run({"pack", "bad.vbr", "out.abr"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("abrlayers: cannot pack 'bad.vbr': "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.abr")));
  }
}

TEST_F(PackInputs, BadManifestValuesRefuseTheFolderNamingTheKey) {
  const Bytes px = {0, 255};
  struct Case {
    std::string manifest, said;
  } cases[] = {
      {one_layer(R"({"file": 3})"), "its image.json gives layer 0 a \"file\" that is not a text"},
      {one_layer(R"({"file": "t.png", "name": ["a"]})"), "gives layer 0 a \"name\" that is not a text"},
      {one_layer(R"({"file": "t.png", "cell": "0"})"), "gives layer 0 a \"cell\" that is not a cell number"},
      {one_layer(R"({"file": "t.png", "cell": -1})"), "gives layer 0 a \"cell\" that is not a cell number"},
      {one_layer(R"({"file": "t.png", "preset": []})"), "gives layer 0 a \"preset\" that is not an object"},
      {one_layer(R"({"file": "t.png", "preset": {"stored_name": 7}})"),
       "gives layer 0's \"preset\" a \"stored_name\" that is not a text"},
      {one_layer(R"({"file": "t.png", "preset": {"settings": {"spacing": {"value": 9, "unit": 1}}}})"),
       "gives layer 0's \"preset\"'s \"spacing\" a \"unit\" that is not a text"},
      {one_layer(R"({"file": "t.png", "preset": {"settings": {"spacing": {"unit": "%"}}}})"),
       "gives layer 0's \"preset\" a \"spacing\" without \"value\""},
      {one_layer(R"({"file": "t.png", "preset": {"settings": {"spacing": {"value": "9"}}}})"),
       "a \"spacing\" \"value\" that is not a number"},
      {one_layer(R"({"file": "t.png", "preset": {"settings": {"spacing": 25}}})"),
       "a \"spacing\" that is not an object"},
      {one_layer("7"), "its image.json gives layer 0 as no object"},
      {R"({"presets": [{"kind": 1}]})", "gives preset 0 a \"kind\" that is not a text"},
      {R"({"presets": [{"kind": "other"}]})", "gives preset 0 a \"kind\" that is not \"sampled\" or \"computed\""},
      {R"({"presets": [{"kind": "computed", "stored_name": "c"}]})", "gives preset 0 no \"diameter\" in pixels"},
      {R"({"presets": [{"kind": "computed", "settings": {}}]})", "gives preset 0 no \"stored_name\""},
      {R"({"computed_presets": [{"stored_name": "c", "settings": {"diameter": {"value": true}}}]})",
       "gives computed preset 0 no \"diameter\" in pixels"},
      {R"({"computed_presets": [{"stored_name": ["c"]}]})",
       "gives computed preset 0 a \"stored_name\" that is not a text"},
      {R"({"patterns": [{"file": "t.png", "channels": 1, "id": 5}]})", "gives pattern 0 a \"id\" that is not a text"},
      {R"({"patterns": [{"file": "t.png", "channels": 1, "name": ["n"]}]})",
       "gives pattern 0 a \"name\" that is not a text"},
      {R"({"patterns": [{"file": "t.png", "channels": 1, "stored_name": 2}]})",
       "gives pattern 0 a \"stored_name\" that is not a text"},
      {R"({"patterns": [{"file": "t.png"}]})", "gives pattern 0 no \"channels\""},
      {R"({"patterns": [{"file": "t.png", "channels": 5}]})", "gives pattern 0 a \"channels\" that is not 1 to 4"},
      // A gray PNG is no RGBA pattern: it is not made four times its size.
      {R"({"patterns": [{"file": "t.png", "channels": 4}]})",
       "'f/t.png': it has 1 channel, not the 4 its image.json gives"},
      {R"([{"layers": []}])", "its image.json is no export's"},
      {R"({"file": "x.abr"})", "its image.json is no export's"},
      {R"({"layers": [{"file": "t.png", "preset": {"settings": )" + std::string(40, '[') + "]}}]}",
       "its image.json holds an entry larger than an export writes (in \"layers\")"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.manifest);
    std::filesystem::remove_all(dir.file("f"));
    write_text("f/image.json", c.manifest);
    write_png(dir.file("f/t.png"), 2, 1, PNG_FORMAT_GRAY, px.data());
    Outcome o = run({"pack", "f", "out.abr"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("abrlayers: cannot pack 'f': "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.abr")));
  }
  // What export leaves out is passed over: other members, entries without
  // a file (by-preset layers, presets and patterns the export wrote no file
  // for).
  write_text("f/image.json", R"({"file": "x.abr", "canvas": {"width": [1, {"a": null}]}, "skipped": [1, 2],
      "layers": [{"brush": 0, "presets": [0, 1]}, {}, {"file": "t.png", "other_presets": [{"x": [[[]]]}]}],
      "presets": [{"kind": "sampled", "stored_name": "gone", "reason": "too large"}],
      "patterns": [{"index": 0, "channels": 1, "error": "cannot be read"}]})");
  EXPECT_EQ(names_of(pack({"f"})), (std::vector<std::string>{"t"}));
}

TEST_F(PackInputs, FilesThatAreNoRegularFilesOrAreLinksAreRefused) {
  const Bytes px = {0, 255};
  write_png(dir.file("outside.png"), 2, 1, PNG_FORMAT_GRAY, px.data());
  write_text("outside.json", one_layer(R"({"file": "outside.png"})"));
  struct Case {
    std::string name;  // of the file in the folder
    std::string kind;  // fifo, link
    std::string said;
  } cases[] = {
      {"t.png", "fifo", "cannot pack 'f': 'f/t.png': it is not a regular file"},
      {"image.json", "fifo",
       "cannot pack 'f': it is a folder without an export's image.json (it is not a regular file)"},
      {"t.png", "link", "cannot pack 'f': 'f/t.png': it is a symbolic link"},
      {"image.json", "link", "it is a folder without an export's image.json (it is a symbolic link)"},
      {"t.png", "folder", "cannot pack 'f': 'f/t.png': it is a folder"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind + " " + c.name);
    std::filesystem::remove_all(dir.file("f"));
    std::filesystem::create_directories(dir.file("f"));
    if (c.name != "image.json") write_text("f/image.json", one_layer(R"({"file": "t.png"})"));
    const std::string path = dir.file("f/" + c.name);
    if (c.kind == "fifo") {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    if (c.kind == "link")
      std::filesystem::create_symlink(c.name == "image.json" ? "../outside.json" : "../outside.png", path);
    if (c.kind == "folder") std::filesystem::create_directory(path);
    const auto start = std::chrono::steady_clock::now();
    Outcome o = run({"pack", "f", "out.abr"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.abr")));
  }
  // A FIFO named as a tip file of its own does not block either.
  ASSERT_EQ(mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
  Outcome o = run({"pack", "pipe.png", "out.abr"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("cannot pack 'pipe.png': it is not a regular file"), std::string::npos) << o.err;
}

TEST_F(PackInputs, PipeCellsMustMovePastTheirStart) {
  // A cell whose header length is 0, or shorter than a header, and a cell
  // count far above the cells: refused, whatever the count says.
  auto pipe_of = [](const std::string &count, const Bytes &cell) {
    return Writer().text("P\n" + count + "\n").raw(cell).bytes;
  };
  const Bytes empty_cell = Writer().be32(0).be32(2).be32(0).be32(0).be32(1).text("GIMP").be32(25).bytes;
  struct Case {
    Bytes pipe;
    std::string said;
  } cases[] = {
      {pipe_of("1000000000", empty_cell), "it is not a GIMP brush (version 1 or 2)"},
      {pipe_of("3", gbr("c", 1, 1, {1}, 0)), "it is not a GIMP brush (version 1 or 2)"},
      {pipe_of("3", gbr("c", 1, 1, {1}, 27)), "it is not a GIMP brush (version 1 or 2)"},
      {pipe_of("9999999999", gbr("c", 1, 1, {1})), "a GIMP brush header is cut short"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.said);
    write("p.gih", c.pipe);
    Outcome o = run({"pack", "p.gih", "out.abr"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("cannot pack 'p.gih': " + c.said), std::string::npos) << o.err;
    // The same as a cell of an export folder.
    write("f/image.gih", c.pipe);
    write_text("f/image.json", one_layer(R"({"file": "image.gih", "cell": 2})"));
    o = run({"pack", "f", "out.abr"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("cannot pack 'f': 'f/image.gih': " + c.said), std::string::npos) << o.err;
  }
}

TEST_F(PackInputs, ATipFileNamedManyTimesIsReadAndStoredOnce) {
  const Bytes px(64 * 64, 7);
  std::filesystem::create_directories(dir.file("f"));
  write_png(dir.file("f/t.png"), 64, 64, PNG_FORMAT_GRAY, px.data());
  std::string layers;
  const int kLayers = 2000;
  for (int i = 0; i < kLayers; i++)
    layers +=
        std::string(i ? "," : "") + R"({"file": "t.png", "preset": {"stored_name": "n)" + std::to_string(i) + R"("}})";
  write_text("f/image.json", one_layer(layers));
  const json back = pack({"f"});
  ASSERT_EQ(back.size(), size_t(kLayers));
  EXPECT_EQ(back[kLayers - 1]["stored_name"], "n" + std::to_string(kLayers - 1));
  // One sample, used by every preset.
  const json listed = json::parse(run({"list", "--json", "out.abr"}).out);
  EXPECT_EQ(listed["layers"].size(), 1u);
  // A picture's pixels count against what the folder's bytes allow: three
  // 5000 x 5000 PNGs (a few KiB each) are more than a brush file of their
  // size may give.
  std::filesystem::remove_all(dir.file("f"));
  std::filesystem::create_directories(dir.file("f"));
  const Bytes big(size_t(5000) * 5000, 255);
  for (const char *name : {"a.png", "b.png", "c.png"})
    write_png(dir.file(std::string("f/") + name), 5000, 5000, PNG_FORMAT_GRAY, big.data());
  write_text("f/image.json", one_layer(R"({"file": "a.png"}, {"file": "b.png"}, {"file": "c.png"})"));
  Outcome o = run({"pack", "f", "big.abr"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("cannot pack 'f': 'f/c.png': its pictures hold more pixels than"), std::string::npos) << o.err;
}

// A PNG as libpng's own writer lays it out: colour type, bit depth,
// interlacing, a palette and a tRNS chunk as given, and the rows packed as
// the file holds them (16-bit samples big-endian).
struct RawPng {
  uint32_t width, height;
  int type, depth;
  bool interlaced = false;
  std::vector<png_color> palette = {};
  Bytes trns = {};                         // palette alphas
  std::optional<uint16_t> trns_gray = {};  // the transparent gray
  Bytes rows = {};
};

void write_raw_png(const std::string &path, const RawPng &p) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, p.width, p.height, p.depth, p.type, p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!p.palette.empty()) png_set_PLTE(png, info, p.palette.data(), int(p.palette.size()));
  if (!p.trns.empty()) png_set_tRNS(png, info, p.trns.data(), int(p.trns.size()), nullptr);
  png_color_16 gray{};
  if (p.trns_gray) {
    gray.gray = *p.trns_gray;
    png_set_tRNS(png, info, nullptr, 0, &gray);
  }
  png_write_info(png, info);
  const size_t stride = p.rows.size() / p.height;
  std::vector<png_bytep> rows;
  for (uint32_t y = 0; y < p.height; y++) rows.push_back(const_cast<png_bytep>(p.rows.data() + y * stride));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(f);
}

TEST_F(PackInputs, EveryKindOfPngGivesItsPaint) {
  // Gray is 255 - paint, alpha (of its own, or of tRNS) the paint; 16-bit
  // samples give their high byte, with no gamma applied on the way to 8
  // bits (0x8080 is 0x80, not 186).
  struct Case {
    std::string what;
    RawPng png;
    Bytes paint;
  } cases[] = {
      {"gray 16",
       {4, 1, PNG_COLOR_TYPE_GRAY, 16, false, {}, {}, {}, {0x80, 0x80, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF}},
       {0x7F, 0x00, 0xFF, 0x00}},
      {"gray and alpha 16",
       {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, {}, {}, {}, {0, 0, 0x12, 0x34, 0, 0, 0xAB, 0xCD}},
       {0x12, 0xAB}},
      {"gray and alpha 8", {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {}, {}, {}, {10, 0x80, 20, 0xFF}}, {0x80, 0xFF}},
      {"gray 8 interlaced",
       {3, 3, PNG_COLOR_TYPE_GRAY, 8, true, {}, {}, {}, {0, 1, 2, 3, 4, 5, 6, 7, 255}},
       {255, 254, 253, 252, 251, 250, 249, 248, 0}},
      {"gray 1", {8, 1, PNG_COLOR_TYPE_GRAY, 1, false, {}, {}, {}, {0xB0}}, {0, 255, 0, 0, 255, 255, 255, 255}},
      {"gray 8 with a transparent gray", {2, 1, PNG_COLOR_TYPE_GRAY, 8, false, {}, {}, 7, {7, 9}}, {0, 255}},
      {"palette with alphas",
       {2, 2, PNG_COLOR_TYPE_PALETTE, 8, false, {{1, 2, 3}, {4, 5, 6}}, {0, 200}, {}, {0, 1, 1, 0}},
       {0, 200, 200, 0}},
      {"RGB", {2, 1, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}, {255, 255, 255, 0, 0, 0}}, {0, 255}},
      {"RGBA interlaced", {2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, {}, {}, {}, {1, 2, 3, 250, 4, 5, 6, 0}}, {250, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write_raw_png(dir.file("t.png"), c.png);
    std::filesystem::remove(dir.file("out.abr"));
    std::filesystem::remove_all(dir.file("ex"));
    Outcome o = run({"pack", "t.png", "out.abr"});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(run({"export", "out.abr", "ex"}).status, 0);
    // export writes the layer inverted, as the plug-in shows it.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, dir.file("ex/layer-000.png").c_str()));
    image.format = PNG_FORMAT_GRAY;
    Bytes got(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, got.data(), 0, nullptr));
    for (uint8_t &v : got) v = uint8_t(255 - v);
    EXPECT_EQ(got, c.paint);
  }
  // Linear 16-bit gray as libpng's simplified writer stores it.
  const uint16_t gray[] = {0x8080, 0xFF00, 0x00FF, 0xFFFF};
  write_png(dir.file("deep.png"), 4, 1, PNG_FORMAT_LINEAR_Y, gray);
  EXPECT_EQ(run({"pack", "deep.png", "deep.abr"}).status, 0);
  ASSERT_EQ(run({"export", "deep.abr", "deep"}).status, 0);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, dir.file("deep/layer-000.png").c_str()));
  image.format = PNG_FORMAT_GRAY;
  Bytes got(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, got.data(), 0, nullptr));
  EXPECT_EQ(got, (Bytes{0x80, 0xFF, 0x00, 0xFF}));
}

TEST_F(PackInputs, AnInterruptIsNoticedInsideOneInput) {
  // One folder of many tips: a signal at a safe point inside its reading
  // ends the run there, and nothing is written.
  std::string layers;
  std::filesystem::create_directories(dir.file("f"));
  for (int i = 0; i < 200; i++) {
    const Bytes px(16, uint8_t(i));
    write_png(dir.file("f/t" + std::to_string(i) + ".png"), 4, 4, PNG_FORMAT_GRAY, px.data());
    layers += std::string(i ? "," : "") + R"({"file": "t)" + std::to_string(i) + R"(.png"})";
  }
  write_text("f/image.json", one_layer(layers));
  for (int at : {3, 50, 150}) {
    SCOPED_TRACE(at);
    setenv("ABRLAYERS_TEST_SIGNAL", ("15@" + std::to_string(at)).c_str(), 1);
    Outcome o = run({"pack", "f", "out.abr"});
    unsetenv("ABRLAYERS_TEST_SIGNAL");
    EXPECT_EQ(o.status, -1) << o.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.abr")));
  }
}

}  // namespace
