// abrlayers and the patterns of brush files, run as its own process: the
// patterns command (lines and JSON, standard input, damaged sections,
// newer versions, files without samples), export --patterns (PNGs and GIMP
// patterns read back independently, image.json, --force), presets showing
// their textures, and sheet --patterns.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "abr-builder.h"
#include "load-helpers.h"
#include "output/sheet-layout.h"
#include "run-tool.h"

namespace {

using namespace abr_builder;
namespace d = abr_builder::desc;
using load_helpers::TempDir;
using namespace run_tool_support;

// The patterns of the test file, with what each must become.
struct Expected {
  // Samples per pixel in the exported PNG: 1 gray, 2 gray and alpha, 3 RGB, 4 RGBA. A GIMP pattern
  // must give the same number as its bytes per pixel.
  int channels;  // 0: not read
  Bytes pixels;  // interleaved, as exported
};

// Joins the parts in order with nothing between them, so a damaged record can be put straight
// after a good one.
Bytes concat(const std::vector<Bytes> &parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 16-bit samples from their high bytes (the low ones vary).
Bytes wide(const Bytes &high) {
  // The high byte goes first and the low byte wraps modulo 256: 30 becomes 30, 211 and 40 becomes
  // 40, 25. The export must keep the high byte alone. Scaling 30, 211 to 8 bits with rounding
  // would give 31, not the 30 that the fixture expects.
  Bytes out;
  for (uint8_t b : high) out.insert(out.end(), {b, uint8_t(b * 7 + 1)});
  return out;
}

// The two lists run in parallel: expected[i] is what patterns[i] must become, so a pattern added
// to one needs its entry in the other at the same index.
struct Fixture {
  std::vector<patt::Pattern> patterns;
  std::vector<Expected> expected;
};

// 0: gray, raw; 1: RGB of 16 bits, PackBits, with a user mask (raw): RGBA;
// 2: CMYK (not read); 3: indexed, zip: RGB; 4: gray, zip with prediction,
// with a sheet mask: gray and alpha.
Fixture fixture() {
  Fixture f;
  f.patterns.push_back(patt::pattern(1, 3, 2, {patt::plane(3, 2, {0, 50, 100, 150, 200, 250})}, u"Grain", "id-grain"));
  f.expected.push_back({1, {0, 50, 100, 150, 200, 250}});

  const Bytes r = {10, 20, 30, 40}, g = {11, 21, 31, 41}, b = {12, 22, 32, 42}, mask = {255, 128, 0, 7};
  patt::Pattern rgb = patt::pattern(
      3, 2, 2,
      {patt::plane(2, 2, wide(r), 16, 1), patt::plane(2, 2, wide(g), 16, 1), patt::plane(2, 2, wide(b), 16, 1)},
      u"Clouds \u2605", "id-clouds");
  // The mask has 8 bits and is raw while the colour planes have 16 bits and are packed, which is
  // why the listing shows "16,8" and "packbits,raw" for this pattern.
  rgb.user_mask = patt::plane(2, 2, mask);
  f.patterns.push_back(rgb);
  Bytes rgba;
  // Planes are stored one after another but exported pixel by pixel, with the mask as alpha: pixel
  // 0 is 10, 11, 12, 255.
  for (size_t i = 0; i < 4; i++) rgba.insert(rgba.end(), {r[i], g[i], b[i], mask[i]});
  f.expected.push_back({4, rgba});

  // It has no planes, yet its mode, size, name and id must still be listed. The 0 channels
  // expected of it send the export test down the branch where no file may exist.
  f.patterns.push_back(patt::pattern(4, 2, 2, {}, u"Ink", "id-ink"));
  f.expected.push_back({0, {}});

  // The samples are indices into the colour table. Entry i is (i, 0, 255 - i), so sample 1 becomes
  // 1, 0, 254 and sample 254 becomes 254, 0, 1.
  patt::Pattern indexed = patt::pattern(2, 2, 1, {patt::plane(2, 1, {1, 254}, 8, 2)}, u"Index", "id-index");
  for (int i = 0; i < 256; i++)
    indexed.colour_table.insert(indexed.colour_table.end(), {uint8_t(i), 0, uint8_t(255 - i)});
  f.patterns.push_back(indexed);
  f.expected.push_back({3, {1, 0, 254, 254, 0, 1}});

  patt::Pattern soft = patt::pattern(1, 2, 2, {patt::plane(2, 2, {5, 250, 6, 7}, 8, 3)}, u"Soft", "id-soft");
  // A sheet mask must end up as alpha just as a user mask does, here after each gray sample: 5, 0,
  // then 250, 255.
  soft.sheet_mask = patt::plane(2, 2, {0, 255, 100, 200});
  f.patterns.push_back(soft);
  f.expected.push_back({2, {5, 0, 250, 255, 6, 100, 7, 200}});
  return f;
}

// Presets: 0 and 4 use pattern 1, 2 (computed) pattern 0, 3 a pattern the
// file does not hold, 1 none.
Bytes presets() {
  // A preset's index is its place in this list, and the listing's "2" and "0,4" follow from it, so
  // reordering breaks the expected texts. Only Chalk stores useTexture, so only its texture has
  // "enabled" in the JSON. The sampled tips name "s-a", the id of the sample in textured_file.
  return d::presets_section({
      d::preset(u"Chalk", "sampledBrush", d::tip(20, 25, 0, 100, "s-a"),
                {{"useTexture", d::boolean(true)}, texture(u"Clouds \u2605", "id-clouds")}),
      d::preset(u"Plain", "sampledBrush", d::tip(20, 25, 0, 100, "s-a")),
      d::preset(u"Grainy", "computedBrush", d::tip(19, 50, 0, 100, "", 75), {texture(u"Grain", "id-grain")}),
      d::preset(u"Lost", "sampledBrush", d::tip(20, 25, 0, 100, "s-a"), {texture(u"Elsewhere", "id-missing")}),
      d::preset(u"Chalk 2", "sampledBrush", d::tip(20, 25, 0, 100, "s-a"), {texture(u"Clouds \u2605", "id-clouds")}),
  });
}

// A version 6 file: one sample, the patterns, the presets.
Bytes textured_file(const Bytes &patt_data, bool samples = true, int16_t version = 6) {
  std::vector<Bytes> sections;
  // Without the samples the presets stay as they are and still name "s-a", so the file differs in
  // the one section only.
  if (samples)
    sections.push_back(section("samp", v6_sample(v6_sample_body_with_id(2, brush(2, 2, pattern(4)), "s-a"))));
  sections.push_back(section("patt", patt_data));
  sections.push_back(section("desc", presets()));
  Bytes f = v6_file(2, sections);
  // The file starts with its version as a big-endian 16-bit number, so this sets the low byte.
  // Versions up to 255 can be given this way, and everything after the number keeps the version 6
  // layout.
  f[1] = uint8_t(version);
  return f;
}

// The usual test file, with all five patterns. The call without arguments is not ambiguous,
// because the other overload has no default for its first parameter.
Bytes textured_file() { return textured_file(patt::section_data(fixture().patterns)); }

// The fields are index, mode, width, height, channels, depth, compression, id, using presets and
// name. The name comes last because it may hold spaces. Differing values among the planes are
// joined by commas, and "-" stands where a pattern was not read or no preset uses it. The escaped
// bytes are U+2605 in UTF-8.
const char kLines[] =
    "0 gray 3 2 1 8 raw id-grain 2 Grain\n"
    "1 RGB 2 2 4 16,8 packbits,raw id-clouds 0,4 Clouds \xe2\x98\x85\n"
    "2 CMYK 2 2 - - - id-ink - Ink\n"
    "3 indexed 2 1 3 8 zip id-index - Index\n"
    "4 gray 2 2 2 8 zip-predicted,raw id-soft - Soft\n";
// The message names the file, so it fits only runs on a file written as tex.abr.
const char kNotRead[] = "abrlayers: pattern 2 of 'tex.abr' is not read: CMYK patterns are not read\n";

// A file of patterns named as Photoshop names some: 0 by a localisation key,
// 1 plainly (an '=' but no key), 2 by a key too but not read (CMYK); preset
// 0 uses pattern 0 and preset 1 pattern 1, each texture named as its
// pattern. `names` replaces the patterns' stored names.
const char16_t kGraniteKey[] = u"$$$/Patterns/Defaults/GrayGranite=Gray Granite";
// The same text as kGraniteKey, as JSON gives it back in stored_name. The two must be changed
// together.
const char kGraniteKeyUtf8[] = "$$$/Patterns/Defaults/GrayGranite=Gray Granite";

// Needs at least three names, one for each pattern. The textures of the presets keep their own
// names whatever is passed, since a texture is tied to its pattern by id.
Bytes names_file(const std::vector<std::u16string> &names = {kGraniteKey, u"Chalk=Dust",
                                                             u"$$$/Patterns/Defaults/Ink=Ink"}) {
  const std::vector<patt::Pattern> patterns = {
      patt::pattern(1, 2, 1, {patt::plane(2, 1, {0, 200})}, names[0], "id-granite"),
      patt::pattern(1, 1, 2, {patt::plane(1, 2, {90, 30})}, names[1], "id-dust"),
      patt::pattern(4, 2, 2, {}, names[2], "id-ink"),
  };
  const Bytes desc = d::presets_section({
      d::preset(u"Granite", "sampledBrush", d::tip(20, 25, 0, 100, "s-a"), {texture(kGraniteKey, "id-granite")}),
      d::preset(u"Dust", "sampledBrush", d::tip(20, 25, 0, 100, "s-a"), {texture(u"Chalk=Dust", "id-dust")}),
  });
  return v6_file(2, {section("samp", v6_sample(v6_sample_body_with_id(2, brush(2, 2, pattern(4)), "s-a"))),
                     section("patt", patt::section_data(patterns)), section("desc", desc)});
}

// A PNG's pixels as it stores them, and how many channels that is.
Bytes read_png(const std::string &path, int *channels, int *width, int *height) {
  // libpng's simplified interface wants the structure zeroed and its version set before the first
  // call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error("cannot read " + path);
  *channels = int(PNG_IMAGE_SAMPLE_CHANNELS(image.format));
  // The format is left as libpng found it, so nothing is converted on reading. Palette and 16-bit
  // images carry other flags and are refused here, which makes each sample one byte, interleaved
  // by pixel, in the buffer below.
  if (image.format & ~(PNG_FORMAT_FLAG_COLOR | PNG_FORMAT_FLAG_ALPHA)) throw std::runtime_error("odd format");
  Bytes buf(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without padding, so the buffer can be compared directly
  // with the expected pixels.
  if (!png_image_finish_read(&image, nullptr, buf.data(), 0, nullptr)) throw std::runtime_error("cannot decode");
  *width = int(image.width);
  *height = int(image.height);
  return buf;
}

// A file that cannot be opened gives an empty result, not an error; read_pat then throws "short
// header" on it.
Bytes read_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A GIMP pattern read back from its bytes, independently of the tool's
// writer: header size, version, width, height, bytes per pixel, "GPAT",
// all big-endian; the NUL-terminated name; the pixels, and nothing after.
struct GimpPattern {
  uint32_t version = 0, width = 0, height = 0, bytes = 0;
  std::string name;
  Bytes pixels;
};

// Throws on the first thing out of place, which fails the running test, so a result that is
// returned has a consistent header, name and pixel count.
GimpPattern read_pat(const Bytes &b) {
  auto be32 = [&](size_t p) {
    if (p + 4 > b.size()) throw std::runtime_error("short header");
    return uint32_t(b[p]) << 24 | uint32_t(b[p + 1]) << 16 | uint32_t(b[p + 2]) << 8 | uint32_t(b[p + 3]);
  };
  GimpPattern g;
  // The header size counts the 24 fixed bytes, the name and its NUL. For "Grain" that is 24 + 5 +
  // 1 = 30: the name is in bytes 24 to 28, the NUL at 29, and the 3 x 2 gray pixels fill 30 to 35.
  uint32_t header = be32(0);
  g.version = be32(4);
  g.width = be32(8);
  g.height = be32(12);
  g.bytes = be32(16);
  if (b.size() < 24 || std::string(b.begin() + 20, b.begin() + 24) != "GPAT") throw std::runtime_error("no magic");
  // An empty name still has its NUL, hence the minimum of 25. The size is compared with the buffer
  // before b[header - 1] is read, and the order of the tests matters for that.
  if (header < 25 || header > b.size() || b[header - 1] != 0) throw std::runtime_error("bad name");
  g.name.assign(b.begin() + 24, b.begin() + header - 1);
  // The header is known to fit by now, so the subtraction cannot wrap. Asking for equality also
  // catches bytes left over after the pixels.
  if (b.size() - header != size_t(g.width) * g.height * g.bytes) throw std::runtime_error("pixels of the wrong size");
  g.pixels.assign(b.begin() + header, b.end());
  return g;
}

nlohmann::json read_json(const std::string &path) {
  std::ifstream f(path);
  return nlohmann::json::parse(f);
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

using Names = std::vector<std::string>;

// The keys of a JSON object up to "id", then its "name" and "stored_name".
Names json_names(const nlohmann::ordered_json &o) {
  // Needs ordered_json, since plain nlohmann::json sorts its keys and would hide their order. A
  // pattern gives "index,name,stored_name,id". Without an "id" all the keys are listed, and a
  // missing name shows as "?", so either case fails the comparison.
  std::string keys;
  for (auto it = o.begin(); it != o.end() && keys.find(",id") == std::string::npos; ++it)
    keys += (keys.empty() ? "" : ",") + it.key();
  return Names{keys, o.value("name", "?"), o.value("stored_name", "?")};
}

// Puts the names of object 0 and object 1 into one list, so a single comparison covers both.
Names both(const Names &a, const Names &b) {
  Names out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Counts only lines ended by a newline: "a\nb\n" gives a and b, while text after the last newline
// is dropped and empty text gives no lines.
Names lines(const std::string &text) {
  Names out;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    out.push_back(text.substr(at, end - at));
  return out;
}

// gtest builds a new object for each test, and with it a new TempDir, so every test has to write
// the files it uses.
class PatternsCli : public ::testing::Test {
 protected:
  TempDir dir;
  // Returns the bare name, as it would be given to the tool, while the file itself goes into the
  // test's directory.
  std::string write(const std::string &name, const Bytes &bytes) {
    write_file(dir.file(name), bytes);
    return name;
  }
  Outcome run(const std::vector<std::string> &args, const Streams &streams = {}) {
    return run_tool(args, dir.path(), streams);
  }
};

// A pattern that cannot be read is a note on standard error and not a failure: the status stays 0
// and the pattern keeps its line and its index.
TEST_F(PatternsCli, OneLinePerPatternWithThePresetsThatUseIt) {
  write("tex.abr", textured_file());
  Outcome o = run({"patterns", "tex.abr"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, kLines);
  EXPECT_EQ(o.err, kNotRead);
}

// None of the files named here exist, so status 2 has to come from the arguments alone; trouble
// with a file gives 1 in the other tests.
TEST_F(PatternsCli, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  for (const Case &c :
       std::vector<Case>{{{"patterns"}, "patterns needs at least one brush file"},
                         {{"patterns", "--format=gbr", "a.abr"}, "--format is not an option of patterns"},
                         {{"patterns", "-", "-"}, "standard input ('-') can be read only once"},
                         {{"list", "--patterns", "a.abr"}, "--patterns is not an option of list"}}) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.said;
    EXPECT_NE(o.err.find("abrlayers: " + c.said), std::string::npos) << o.err;
  }
}

// The lines do not name the file, so they must equal those of a named file. Standard error is not
// compared, because kNotRead speaks of 'tex.abr'.
TEST_F(PatternsCli, StandardInputAsAFile) {
  Streams s;
  s.stdin_ = textured_file();
  Outcome o = run({"patterns", "-"}, s);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, kLines);
}

TEST_F(PatternsCli, JsonHasPlanesAndPresets) {
  write("tex.abr", textured_file());
  Outcome o = run({"patterns", "--json", "tex.abr"});
  ASSERT_EQ(o.status, 0) << o.err;
  nlohmann::json j = nlohmann::json::parse(o.out);
  EXPECT_EQ(j["file"], "tex.abr");
  EXPECT_EQ(j["version"], 6);
  ASSERT_EQ(j["patterns"].size(), 5u);
  const nlohmann::json &clouds = j["patterns"][1];
  EXPECT_EQ(clouds["name"], "Clouds \u2605");
  EXPECT_EQ(clouds["id"], "id-clouds");
  EXPECT_EQ(clouds["mode"], "RGB");
  EXPECT_EQ(clouds["width"], 2);
  EXPECT_EQ(clouds["channels"], 4);
  EXPECT_EQ(clouds["depth"], 16);
  EXPECT_EQ(clouds["compression"], "packbits,raw");
  ASSERT_EQ(clouds["planes"].size(), 4u);
  // The mask follows the three colour planes, so it is the fourth in the list, and it keeps its
  // own depth and compression.
  EXPECT_EQ(clouds["planes"][3], nlohmann::json({{"slot", 24}, {"depth", 8}, {"compression", "raw"}, {"mask", true}}));
  EXPECT_EQ(clouds["presets"], nlohmann::json::parse(R"([{"index":0,"name":"Chalk"},{"index":4,"name":"Chalk 2"}])"));
  const nlohmann::json &ink = j["patterns"][2];
  EXPECT_EQ(ink["not_read"], "CMYK patterns are not read");
  EXPECT_FALSE(ink.contains("channels"));
  EXPECT_TRUE(ink["presets"].empty());
  // One unread pattern is told by its own "not_read"; "patterns_error" is for damage that stops
  // the reading of the section.
  EXPECT_FALSE(j.contains("patterns_error"));
}

TEST_F(PatternsCli, DamagedSectionShowsWhatCameBeforeAndFails) {
  // The second record is sound in itself, but its entry claims 9999 bytes, far more than follow.
  // Only the length can stop the reader, and the pattern before it must survive.
  Bytes data =
      concat({patt::section_data({fixture().patterns[0]}), patt::entry(patt::record(fixture().patterns[3]), 9999)});
  write("bad.abr", textured_file(data));
  Outcome o = run({"patterns", "bad.abr"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "0 gray 3 2 1 8 raw id-grain 2 Grain\n");
  EXPECT_NE(o.err.find("abrlayers: cannot read the patterns of 'bad.abr': a record's length runs past the end of "
                       "the section (at byte "),
            std::string::npos)
      << o.err;

  // Even on failure the output must be a complete JSON document, holding the pattern read so far
  // along with the error.
  o = run({"patterns", "--json", "bad.abr"});
  EXPECT_EQ(o.status, 1);
  nlohmann::json j = nlohmann::json::parse(o.out);
  EXPECT_EQ(j["patterns"].size(), 1u);
  EXPECT_NE(j["patterns_error"].get<std::string>().find("runs past the end of the section"), std::string::npos);
}

// Only the version number differs from the usual file, so once --newer allows it the listing must
// be the same to the byte.
TEST_F(PatternsCli, NewerVersionsWithNewerOnly) {
  write("v10.abr", textured_file(patt::section_data(fixture().patterns), true, 10));
  Outcome o = run({"patterns", "v10.abr"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("--newer reads it"), std::string::npos) << o.err;
  o = run({"patterns", "--newer", "v10.abr"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, kLines);
}

// The missing samples are reported on standard error but do not fail this command. The message is
// searched for, not compared whole, because the note on the CMYK pattern can stand beside it.
TEST_F(PatternsCli, FileWithoutSamplesStillListsItsPatterns) {
  write("tex.abr", textured_file(patt::section_data(fixture().patterns), false));
  Outcome o = run({"patterns", "tex.abr"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, kLines);
  EXPECT_NE(o.err.find("ERROR: no sample brush fond in tex.abr"), std::string::npos) << o.err;
}

// With several files each gets a "file" line, even one without patterns, and the JSON becomes an
// array; a single file has no such line and gives one object.
TEST_F(PatternsCli, FilesWithoutPatternsAndSeveralFiles) {
  write("tex.abr", textured_file());
  write("plain.abr", v6_samples_file(2, {brush(1, 1, {9})}));
  write("v2.abr", v12_file(2, 1, {v12_sampled(2, brush(1, 1, {9}))}));
  Outcome o = run({"patterns", "plain.abr", "tex.abr", "v2.abr"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, std::string("file plain.abr\nfile tex.abr\n") + kLines + "file v2.abr\n");
  o = run({"patterns", "--json", "plain.abr", "tex.abr"});
  nlohmann::json j = nlohmann::json::parse(o.out);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_TRUE(j[0]["patterns"].empty());
  EXPECT_EQ(j[1]["patterns"].size(), 5u);
}

// The texture's name comes from the preset itself, so "Elsewhere" is shown although the file holds
// no such pattern.
TEST_F(PatternsCli, PresetsShowTheirTextures) {
  write("tex.abr", textured_file());
  Outcome o = run({"presets", "tex.abr"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "0 sampled 0 20px 25% 0deg 100% - Chalk (texture: Clouds \xe2\x98\x85)\n"
            "1 sampled 0 20px 25% 0deg 100% - Plain\n"
            "2 computed - 19px 50% 0deg 100% 75% Grainy (texture: Grain)\n"
            "3 sampled 0 20px 25% 0deg 100% - Lost (texture: Elsewhere)\n"
            "4 sampled 0 20px 25% 0deg 100% - Chalk 2 (texture: Clouds \xe2\x98\x85)\n");
  o = run({"presets", "--json", "tex.abr"});
  nlohmann::json j = nlohmann::json::parse(o.out);
  EXPECT_EQ(j["presets"][0]["texture"],
            nlohmann::json(
                {{"name", "Clouds \u2605"}, {"stored_name", "Clouds \u2605"}, {"id", "id-clouds"}, {"enabled", true}}));
  EXPECT_FALSE(j["presets"][1].contains("texture"));
  // This preset does not store useTexture, so there is no "enabled" here; a default must not be
  // made up for it.
  EXPECT_EQ(j["presets"][2]["texture"],
            nlohmann::json({{"name", "Grain"}, {"stored_name", "Grain"}, {"id", "id-grain"}}));
}

// Every output that shows or writes a pattern's or a texture's name gives
// a localisation key as its text after the first '=' and a plain name as
// stored; JSON gives the stored name too, right after the shown one.
TEST_F(PatternsCli, NamesShownAsPresetNamesAreEverywhere) {
  write("names.abr", names_file());
  struct Case {
    const char *what;
    std::vector<std::string> args;
    // Gets the command's standard output. The export cases ignore it and read the files they have
    // just written.
    std::function<Names(const std::string &out)> names;  // of pattern or texture 0, then 1
    Names want;
  };
  const std::string key = kGraniteKeyUtf8;
  const Names pattern_json = {"index,name,stored_name,id", "Gray Granite", key,
                              "index,name,stored_name,id", "Chalk=Dust",   "Chalk=Dust"};
  const Names texture_json = {"name,stored_name,id", "Gray Granite", key,
                              "name,stored_name,id", "Chalk=Dust",   "Chalk=Dust"};
  const std::vector<Case> cases = {
      {"patterns lines",
       {"patterns", "names.abr"},
       [&](const std::string &out) {
         Names names;
         for (const std::string &l : lines(out)) {
           size_t at = 0;
           // Steps over the nine fields before the name: in "0 gray 2 1 1 8 raw id-granite 0 Gray
           // Granite" it stops at "Gray". Taking the rest of the line keeps the space within the
           // name. If a space is missing, npos + 1 is 0, still a valid offset, so the comparison
           // fails and nothing throws.
           for (int field = 0; field < 9; field++) at = l.find(' ', at) + 1;
           names.push_back(l.substr(at));
         }
         return names;
       },
       {"Gray Granite", "Chalk=Dust", "Ink"}},
      {"patterns --json",
       {"patterns", "--json", "names.abr"},
       [&](const std::string &out) {
         auto j = nlohmann::ordered_json::parse(out);
         return both(json_names(j["patterns"][0]), json_names(j["patterns"][1]));
       },
       pattern_json},
      {"presets lines",
       {"presets", "names.abr"},
       [&](const std::string &out) {
         Names names;
         // Every preset in names_file has a texture. On a line without one, find would give npos
         // and substr would throw.
         for (const std::string &l : lines(out)) names.push_back(l.substr(l.find(" (texture: ")));
         return names;
       },
       {" (texture: Gray Granite)", " (texture: Chalk=Dust)"}},
      {"presets --json",
       {"presets", "--json", "names.abr"},
       [&](const std::string &out) {
         auto j = nlohmann::ordered_json::parse(out);
         return both(json_names(j["presets"][0]["texture"]), json_names(j["presets"][1]["texture"]));
       },
       texture_json},
      {".pat files",
       {"export", "--patterns", "--format=gbr", "names.abr", "pat"},
       [&](const std::string &) {
         return Names{read_pat(read_bytes(dir.file("pat/pattern-000.pat"))).name,
                      read_pat(read_bytes(dir.file("pat/pattern-001.pat"))).name};
       },
       {"Gray Granite", "Chalk=Dust"}},
      {"image.json patterns",
       {"export", "--patterns", "names.abr", "patterns"},
       [&](const std::string &) {
         auto j = nlohmann::ordered_json::parse(std::ifstream(dir.file("patterns/image.json")));
         return both(json_names(j["patterns"][0]), json_names(j["patterns"][1]));
       },
       pattern_json},
      {"image.json textures",
       {"export", "names.abr", "textures"},
       [&](const std::string &) {
         auto j = nlohmann::ordered_json::parse(std::ifstream(dir.file("textures/image.json")));
         // Both presets use the one sample, so they share layer 0: the first is its "preset" and
         // the second goes to "other_presets". Names are given here without --patterns.
         const auto &layer = j["layers"][0];
         return both(json_names(layer["preset"]["texture"]), json_names(layer["other_presets"][0]["texture"]));
       },
       texture_json},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = run(c.args);
    // Stops the whole test, since the next step may read files that a failed export did not write.
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(c.names(o.out), c.want);
  }
}

// The sheet's pattern captions and its note of a pattern not read show the
// names as the other outputs do: the sheet of names stored as keys is the
// sheet of the same names stored as shown, and another name makes another
// sheet.
TEST_F(PatternsCli, SheetCaptionsShowNamesAsPresetNamesAre) {
  // Every call uses the same file names, so only the stored names differ between the sheets, and
  // --force is needed to write over the last s.png. The check is an EXPECT because ASSERT cannot
  // be used in a function that returns a value.
  auto sheet = [&](const std::vector<std::u16string> &names) {
    write("names.abr", names_file(names));
    Outcome o = run({"sheet", "--force", "--patterns", "names.abr", "s.png"});
    EXPECT_EQ(o.status, 0) << o.err;
    return read_bytes(dir.file("s.png"));
  };
  const Bytes keys = sheet({kGraniteKey, u"Chalk=Dust", u"$$$/Patterns/Defaults/Ink=Ink"});
  EXPECT_EQ(keys, sheet({u"Gray Granite", u"Chalk=Dust", u"Ink"}));
  // The equality above would also hold if the names were not drawn at all. These two show that a
  // changed name changes the picture, first in a caption and then in the note of the unread
  // pattern.
  EXPECT_NE(keys, sheet({u"Gray Marble", u"Chalk=Dust", u"Ink"}));
  EXPECT_NE(keys, sheet({u"Gray Granite", u"Chalk=Dust", u"Inks"}));
}

TEST_F(PatternsCli, ExportWritesPngsAndGimpPatternsAsStored) {
  write("tex.abr", textured_file());
  const Fixture f = fixture();
  // The PNG and its JSON entry are wanted for all three formats; both gbr and gih add a .pat
  // beside it.
  for (const char *format : {"png", "gbr", "gih"}) {
    std::string out = std::string("out-") + format;
    Outcome o = run({"export", "--patterns", std::string("--format=") + format, "tex.abr", out});
    ASSERT_EQ(o.status, 0) << o.err;
    bool gimp = std::string(format) != "png";
    nlohmann::json doc = read_json(dir.file(out + "/image.json"));
    ASSERT_EQ(doc["patterns"].size(), 5u) << format;
    for (size_t i = 0; i < f.expected.size(); i++) {
      char name[32];
      snprintf(name, sizeof name, "pattern-%03zu", i);
      const Expected &e = f.expected[i];
      const nlohmann::json &entry = doc["patterns"][i];
      EXPECT_EQ(entry["index"], i);
      // The unread pattern keeps its entry and its number but gets no file, so the files after it
      // are not renumbered: pattern-003 follows pattern-001.
      if (e.channels == 0) {
        EXPECT_FALSE(exists(dir.file(out + "/" + name + ".png")));
        EXPECT_FALSE(entry.contains("file"));
        continue;
      }
      EXPECT_EQ(entry["file"], std::string(name) + ".png");
      int channels = 0, w = 0, h = 0;
      EXPECT_EQ(read_png(dir.file(out + "/" + name + ".png"), &channels, &w, &h), e.pixels) << name;
      EXPECT_EQ(channels, e.channels) << name;
      EXPECT_EQ(w, f.patterns[i].width);
      EXPECT_EQ(h, f.patterns[i].height);
      std::string pat = dir.file(out + "/" + name + ".pat");
      EXPECT_EQ(exists(pat), gimp) << name;
      EXPECT_EQ(entry.contains("pat"), gimp);
      if (!gimp) continue;
      GimpPattern g = read_pat(read_bytes(pat));
      EXPECT_EQ(g.version, 1u);
      EXPECT_EQ(g.width, uint32_t(f.patterns[i].width));
      EXPECT_EQ(g.height, uint32_t(f.patterns[i].height));
      // Alpha is kept in the GIMP pattern too: the RGB pattern with a mask has 4 bytes per pixel
      // and the gray one with a mask has 2.
      EXPECT_EQ(g.bytes, uint32_t(e.channels));
      EXPECT_EQ(g.name, entry["name"].get<std::string>());
      EXPECT_EQ(g.pixels, e.pixels) << name;
    }
  }
}

TEST_F(PatternsCli, ImageJsonGivesEachTexturedPresetItsPattern) {
  write("tex.abr", textured_file());
  ASSERT_EQ(run({"export", "--patterns", "tex.abr", "out"}).status, 0);
  nlohmann::json doc = read_json(dir.file("out/image.json"));
  EXPECT_EQ(doc["patterns"][1]["name"], "Clouds \u2605");
  EXPECT_EQ(doc["patterns"][1]["id"], "id-clouds");
  EXPECT_EQ(doc["patterns"][1]["mode"], "RGB");
  EXPECT_EQ(doc["patterns"][1]["height"], 2);
  EXPECT_EQ(doc["patterns"][2]["not_read"], "CMYK patterns are not read");
  // All four sampled presets use the single sample, so they meet in layer 0: Chalk comes first,
  // then Plain, Lost and Chalk 2 as other_presets 0 to 2. Grainy has no sample and is under
  // computed_presets.
  const nlohmann::json &layer = doc["layers"][0];
  EXPECT_EQ(layer["preset"]["name"], "Chalk");
  EXPECT_EQ(layer["preset"]["texture"]["pattern"], 1);
  ASSERT_EQ(layer["other_presets"].size(), 3u);
  EXPECT_FALSE(layer["other_presets"][0].contains("texture"));
  // Null tells a texture whose pattern is absent from a preset with no texture, which lacks the
  // key altogether.
  EXPECT_TRUE(layer["other_presets"][1]["texture"]["pattern"].is_null());  // not in the file
  EXPECT_EQ(layer["other_presets"][2]["texture"]["pattern"], 1);
  EXPECT_EQ(doc["computed_presets"][0]["texture"]["pattern"], 0);

  // Without --patterns: no pattern files, no list, no indices.
  ASSERT_EQ(run({"export", "tex.abr", "plain"}).status, 0);
  doc = read_json(dir.file("plain/image.json"));
  EXPECT_FALSE(doc.contains("patterns"));
  EXPECT_FALSE(doc["layers"][0]["preset"]["texture"].contains("pattern"));
  EXPECT_FALSE(exists(dir.file("plain/pattern-000.png")));
}

TEST_F(PatternsCli, ForceRemovesAnEarlierExportsPatterns) {
  write("tex.abr", textured_file());
  ASSERT_EQ(run({"export", "--patterns", "--format=gbr", "tex.abr", "out"}).status, 0);
  // Starts like a pattern file but is not one that an export writes, so --force must leave it
  // alone.
  write("out/pattern-notes.txt", {1});
  // This run writes no patterns, yet the old ones have to go, or the directory would hold files
  // that its new image.json does not list.
  Outcome o = run({"export", "--force", "tex.abr", "out"});
  ASSERT_EQ(o.status, 0) << o.err;
  for (const char *gone : {"out/pattern-000.png", "out/pattern-000.pat", "out/pattern-004.png"})
    EXPECT_FALSE(exists(dir.file(gone))) << gone;
  EXPECT_TRUE(exists(dir.file("out/pattern-notes.txt")));
  EXPECT_TRUE(exists(dir.file("out/layer-000.png")));
}

TEST_F(PatternsCli, ExportOfAFileWithPatternsButNoSamples) {
  write("tex.abr", textured_file(patt::section_data(fixture().patterns), false));
  // With neither samples nor --patterns there is nothing to export, so the command fails;
  // --patterns alone makes the same file exportable.
  EXPECT_EQ(run({"export", "tex.abr", "plain"}).status, 1);
  Outcome o = run({"export", "--patterns", "tex.abr", "out"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(exists(dir.file("out/pattern-000.png")));
  EXPECT_EQ(read_json(dir.file("out/image.json"))["patterns"].size(), 5u);
}

// The expected heights come from the tool's own layout function, so this checks how many items and
// notes each section has, not their sizes in pixels.
TEST_F(PatternsCli, SheetDrawsASectionOfPatterns) {
  write("tex.abr", textured_file());
  Outcome o = run({"sheet", "--patterns", "tex.abr", "s.png"});
  ASSERT_EQ(o.status, 0) << o.err;
  int channels = 0, w = 0, h = 0;
  read_png(dir.file("s.png"), &channels, &w, &h);
  // The sheet stays gray even though two of the patterns drawn on it have colours.
  EXPECT_EQ(channels, 1);
  // The brushes' section, then the patterns': four drawn, one noted.
  EXPECT_EQ(h, abrlayers::sheet_layout::make({1, 4}, 0, 0, {0, 1}).height);
  ASSERT_EQ(run({"sheet", "tex.abr", "plain.png"}).status, 0);
  read_png(dir.file("plain.png"), &channels, &w, &h);
  EXPECT_EQ(h, abrlayers::sheet_layout::make({1}, 0, 0).height);

  // A file of patterns only gives its sections too.
  write("only.abr", textured_file(patt::section_data(fixture().patterns), false));
  EXPECT_EQ(run({"sheet", "only.abr", "none.png"}).status, 1);
  o = run({"sheet", "--patterns", "only.abr", "only.png"});
  ASSERT_EQ(o.status, 0) << o.err;
  read_png(dir.file("only.png"), &channels, &w, &h);
  // The section of brushes remains with nothing drawn and one note, and the patterns' section is
  // as before: four drawn, one noted.
  EXPECT_EQ(h, abrlayers::sheet_layout::make({0, 4}, 0, 0, {1, 1}).height);
}

}  // namespace
