// The brush file writer on its own: new samples, presets and version 2
// files go through the loader and the presets reader and come back as they
// went in; the bytes the loader skips are Photoshop's.
#include "pack/abr-writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abr-builder.h"
#include "abr-descriptor.h"
#include "abr-patterns.h"
#include "abr-presets.h"
#include "load-helpers.h"
#include "pack/pack-input.h"
#include "photoshop-layout.h"

namespace {

using abr_builder::Bytes;
using abrlayers::Result;
using load_helpers::inverted;
namespace w = abrlayers::abr_writer;

// Pixels go in as one byte each, row after row. The size is not checked against width and height
// here, so that the limit tests can build a tip of 2 x 2 with three pixels and see the writer
// refuse it.
w::Tip tip(uint32_t width, uint32_t height, Bytes pixels, int32_t top = 0, int32_t left = 0) {
  return {.top = top, .left = left, .width = width, .height = height, .pixels = std::move(pixels)};
}

// Reads a big-endian 32-bit number. The caller must have four bytes from `at` on, as the indexing
// is unchecked.
uint32_t word(const Bytes &b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Tips that take each path of the coder: long repeats, long literals,
// both in one row, one pixel, rows of one byte.
struct TipCase {
  const char *what;
  w::Tip tip;
  // The value expected in the sample's compression byte: 0 for raw pixels, 1 for coded rows.
  uint8_t compression;  // the shorter one
};

// Each case pins down which coding comes out shorter. The column is flat but stays raw, because
// rows are coded one by one and a row of one byte cannot shrink. The last case alone has a place
// other than 0, 0, so it is the one that shows whether top and left survive.
std::vector<TipCase> tip_cases() {
  Bytes mixed;
  for (int y = 0; y < 3; y++) {
    Bytes row(300, uint8_t(40 * y));
    // Neighbours differ by 7, so these 150 pixels hold no repeat. Each row is then 130 equal
    // bytes, 150 literals and 20 equal bytes: both kinds of run pass 128 in a single row, and the
    // repeats still save enough for the coded form to win.
    for (int x = 130; x < 280; x++) row[size_t(x)] = uint8_t(x * 7 + y);
    mixed.insert(mixed.end(), row.begin(), row.end());
  }
  return {
      {"flat, repeats past 128", tip(200, 4, Bytes(800, 0xFF)), 1},
      {"noise, literals past 128", tip(150, 3, abr_builder::pattern(450, 7)), 0},
      {"repeats and literals in one row", tip(300, 3, mixed), 1},
      {"one pixel", tip(1, 1, {0x80}), 0},
      {"a column", tip(1, 300, Bytes(300, 0x10)), 0},
      {"placed in its document", tip(40, 30, Bytes(1200, 0), 17, 23), 1},
  };
}

// The tests that load a file need the host set up by this fixture. The plain TESTs further down
// call only the writers and the tool's readers.
class AbrWriter : public load_helpers::HostTest {};

TEST_F(AbrWriter, NewSamplesLoadAsTheyWentInInTheShorterCoding) {
  for (const TipCase &c : tip_cases()) {
    SCOPED_TRACE(c.what);
    start_over();
    const Bytes body = w::v6_sample_body(w::new_identifier(), c.tip).value();
    // The compression byte follows the 37 bytes of the identifier, 66 words of four bytes (264),
    // and 18 bytes of geometry and depth.
    EXPECT_EQ(body[37 + 264 + 18], c.compression);
    // The file has no presets: a sample must load without one naming it.
    Result<Bytes> file = w::v6_file({.version = 6, .samples = {w::sample_entry(body)}, .patterns = {}, .presets = {}});
    ASSERT_TRUE(file.ok());
    abrlayers::Status layout = photoshop_layout::check_layout(*file);
    EXPECT_TRUE(layout.ok()) << layout.message();
    const gint32 image = load(*file);
    ASSERT_NE(image, -1);
    auto got = layers(image);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(uint32_t(got[0]->width), c.tip.width);
    EXPECT_EQ(uint32_t(got[0]->height), c.tip.height);
    // A loaded layer is compared with the tip inverted, while decode_sample below must return the
    // pixels as they were stored.
    EXPECT_EQ(got[0]->pixels, inverted(c.tip.pixels));
    // The reader of the tool gives the same tip back, with its place.
    Result<w::Tip> back = abrlayers::pack_input::decode_sample(body);
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(back->pixels, c.tip.pixels);
    EXPECT_EQ(back->top, c.tip.top);
    EXPECT_EQ(back->left, c.tip.left);
  }
}

// Tips of Photoshop's largest side load, in version 6.2 and 2, whole.
TEST_F(AbrWriter, TheLargestTipsLoad) {
  // 25,000,000 pixels, the most a tip within the side limit can have. The two thin tips reach the
  // limit on one side each.
  const w::Tip flat = tip(5000, 5000, Bytes(size_t(5000) * 5000, 0xC0));
  const w::Tip noise = tip(5000, 1, abr_builder::pattern(5000, 3)),
               column = tip(1, 5000, abr_builder::pattern(5000, 4));
  w::V6File f;
  // The order here is the order in which the layers are checked below, and the version 2 file
  // lists its brushes alike, so one set of expectations serves both files.
  for (const w::Tip *t : {&flat, &noise, &column})
    f.samples.push_back(w::sample_entry(w::v6_sample_body(w::new_identifier(), *t).value()));
  Result<Bytes> v6 = w::v6_file(f),
                v2 = w::v2_file({{u"flat", 25, flat}, {u"noise", 25, noise}, {u"column", 25, column}});
  ASSERT_TRUE(v6.ok()) << v6.message();
  ASSERT_TRUE(v2.ok()) << v2.message();
  abrlayers::Status layout = photoshop_layout::check_layout(*v6);
  EXPECT_TRUE(layout.ok()) << layout.message();
  // Pointers keep the list from copying the two files.
  for (const Bytes *file : {&*v6, &*v2}) {
    start_over();
    const gint32 image = load(*file);
    ASSERT_NE(image, -1);
    auto got = layers(image);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]->pixels, inverted(flat.pixels));
    EXPECT_EQ(got[1]->pixels, inverted(noise.pixels));
    EXPECT_EQ(got[2]->pixels, inverted(column.pixels));
    EXPECT_TRUE(reports.empty());
  }
}

// Checks the sample body byte by byte against fixed offsets. With a 5 x 3 tip the body is 343
// bytes: 37 + 264 + 19 + 15 + 8.
TEST_F(AbrWriter, SamplesHavePhotoshopsWordsBeforeTheirGeometry) {
  const std::string id = w::new_identifier();
  const Bytes body = w::v6_sample_body(id, tip(5, 3, abr_builder::pattern(15), 7, 9)).value();
  const uint32_t length = uint32_t(body.size());
  // The length byte of the Pascal string: 36 characters follow it, which fills the 37 bytes a
  // reader takes as the identifier.
  ASSERT_EQ(body[0], 36);
  EXPECT_EQ(std::string(body.begin() + 1, body.begin() + 37), id);
  std::vector<uint32_t> words;
  for (size_t i = 0; i < 66; i++) words.push_back(word(body, 37 + 4 * i));
  // length - 49 counts the bytes after that third word (37 + 3 * 4 = 49), here 294. The next four
  // are top, left, bottom and right: 7, 9, 7 + 3 and 9 + 5.
  std::vector<uint32_t> expected = {0x00010000, 3, length - 49, 7, 9, 10, 14, 56};
  // Zeros fill the words up to index 62, so that the written slot's three words come last and make
  // 66.
  expected.resize(63, 0);
  // length - 305 counts what follows its own word, which ends at byte 297, less the 8 bytes of the
  // mask slots. For 343 bytes that is 38: the last word here, the 19 bytes of geometry, depth and
  // compression, and 15 pixels.
  expected.insert(expected.end(), {1, length - 305, 8});
  EXPECT_EQ(words, expected);
  // The written slot holds the geometry, depth, compression and the 15
  // raw pixels, then come the two empty mask slots.
  EXPECT_EQ(length - 305, 23u + 15u);
  EXPECT_EQ(body[37 + 264 + 18], 0);
  EXPECT_EQ(Bytes(body.end() - 8, body.end()), Bytes(8, 0));
  EXPECT_EQ(body.size(), 37u + 264 + 19 + 15 + 8);
  // The identifier: 8-4-4-4-12 hex digits.
  ASSERT_EQ(id.size(), 36u);
  // The dashes at 8, 13, 18 and 23 part the 36 characters into those five groups.
  for (size_t i = 0; i < id.size(); i++)
    EXPECT_TRUE((i == 8 || i == 13 || i == 18 || i == 23) ? id[i] == '-' : isxdigit(id[i]) != 0) << id;
  // Two samples must not share an identifier: presets are matched by it, and the first sample
  // carrying it takes them all.
  EXPECT_NE(w::new_identifier(), id);
  // Stored padded to a multiple of 4 after its length.
  const Bytes entry = w::sample_entry(body);
  // The stored length leaves the padding out. A body of 343 bytes gets one byte of padding, and
  // its entry is 4 + 343 + 1 = 348 bytes.
  EXPECT_EQ(word(entry, 0), length);
  EXPECT_EQ(entry.size() % 4, 0u);
  // The difference is unsigned, so an entry too short for its body wraps to a huge number and
  // fails here too.
  EXPECT_LT(entry.size() - 4 - body.size(), 4u);
}

TEST_F(AbrWriter, NewPresetsHavePhotoshopsItemsAndReadBack) {
  const Bytes preset =
      w::sampled_preset({.name = u"Feuille \u00e9", .diameter = 40, .spacing = 30, .sample_id = "id-1"});
  // The preset is written twice and the second is read back, so the reader must also have found
  // where the first one ends.
  abr_presets::Presets read = abr_presets::read_desc(w::desc_data({preset, preset}));
  ASSERT_TRUE(read.damage.ok()) << read.damage.message();
  ASSERT_EQ(read.size(), 2u);
  abr_presets::Preset p = read.preset(1);
  EXPECT_EQ(p.name, "Feuille \u00e9");
  EXPECT_EQ(p.brush_class, "sampledBrush");
  EXPECT_EQ(p.sample_id, "id-1");
  EXPECT_EQ(p.diameter.value, 40);
  EXPECT_EQ(p.diameter.unit, "px");
  EXPECT_EQ(p.spacing.value, 30);
  EXPECT_EQ(p.spacing.unit, "%");
  // The descriptor: its items in Photoshop's order.
  abr_descriptor::Result r = abr_descriptor::read_descriptor(std::span(preset).subspan(4));
  ASSERT_TRUE(r.ok()) << r.damage.message();
  // The preset begins with the four bytes of its type, skipped before reading; the descriptor must
  // then end exactly at the last byte, with nothing left over.
  EXPECT_EQ(r.end, preset.size() - 4);
  EXPECT_EQ(r.tree.root().class_id(), "brushPreset");
  std::vector<std::string> keys, tip_keys;
  for (abr_descriptor::Value v : r.tree.root().children()) keys.emplace_back(v.key());
  // Within a preset "Brsh" is the tip object; in the file's root descriptor the same key holds the
  // list of presets.
  for (abr_descriptor::Value v : r.tree.root().find("Brsh").children()) tip_keys.emplace_back(v.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"Nm  ", "Brsh", "useTipDynamics", "useScatter", "dualBrush", "brushGroup",
                                      "useTexture", "usePaintDynamics", "useColorDynamics", "Wtdg", "Nose", "Rpt "}));
  EXPECT_EQ(tip_keys, (std::vector<std::string>{"Dmtr", "Angl", "Rndn", "Nm  ", "Spcn", "Intr", "flipX", "flipY",
                                                "sampledData"}));
}

TEST_F(AbrWriter, ASampleNamedAnewKeepsTheRestOfItsPreset) {
  namespace d = abr_builder::desc;
  // The new identifier has 28 characters against 6, so the preset grows. The texture lies outside
  // the tip, and shows that the rest of the preset came through the change.
  const Bytes stored =
      d::preset(u"Leaf", "sampledBrush", d::tip(30, 25, 15, 90, "old-id"), {abr_builder::texture(u"Burlap", "tex")});
  // The builder writes the preset with its type: a list element.
  Result<Bytes> renamed = abrlayers::pack_input::with_sample_id(stored, "a-much-longer-new-identifier");
  ASSERT_TRUE(renamed.ok()) << renamed.message();
  // The stored preset is read from the test builder's section and the renamed one from the
  // writer's, so the renamed element is also shown to fit the writer's list.
  abr_presets::Presets before = abr_presets::read_desc(d::presets_section({stored}));
  abr_presets::Presets after = abr_presets::read_desc(w::desc_data({*renamed}));
  ASSERT_EQ(after.size(), 1u);
  abr_presets::Preset a = after.preset(0), b = before.preset(0);
  EXPECT_EQ(a.sample_id, "a-much-longer-new-identifier");
  EXPECT_EQ(a.stored_name, b.stored_name);
  EXPECT_EQ(a.diameter.value, b.diameter.value);
  EXPECT_EQ(a.angle.value, b.angle.value);
  EXPECT_EQ(a.texture.identifier, "tex");
}

TEST_F(AbrWriter, Version2FilesLoadWithTheirNames) {
  std::vector<w::V2Brush> brushes = {
      {u"Soft \u00e9", 25, tip(20, 10, abr_builder::pattern(200, 3))},
      {u"Flat", 50, tip(64, 64, Bytes(64 * 64, 0xC0))},
  };
  Result<Bytes> file = w::v2_file(brushes);
  ASSERT_TRUE(file.ok());
  const gint32 image = load(*file);
  ASSERT_NE(image, -1);
  // These names come from the version 2 records themselves, as there is no descriptor, and must
  // reach the layers as UTF-8.
  EXPECT_EQ(layer_names(image), (std::vector<std::string>{"Soft \u00e9", "Flat"}));
  auto got = layers(image);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->pixels, inverted(brushes[0].tip.pixels));
  EXPECT_EQ(got[1]->pixels, inverted(brushes[1].tip.pixels));
  EXPECT_TRUE(reports.empty());
}

TEST(AbrWriterPatterns, EachKindReadsBackWithItsPixels) {
  // One channel is grey, two grey with alpha, three RGB, four RGB with alpha.
  for (int channels = 1; channels <= 4; channels++) {
    SCOPED_TRACE(channels);
    // 140 wide: a flat plane is coded, a noisy one raw.
    w::NewPattern p{.name = u"Grain \u2605",
                    .identifier = "id-" + std::to_string(channels),
                    .width = 140,
                    .height = 3,
                    .channels = channels,
                    .pixels = abr_builder::pattern(140 * 3 * size_t(channels), 5)};
    // The pixels are interleaved, so stepping by the channel count sets the first channel alone.
    // Its plane turns flat and is coded; the others keep their noise and stay raw, as the
    // compression checks below expect.
    for (size_t i = 0; i < p.pixels.size(); i += size_t(channels)) p.pixels[i] = 0x40;
    Result<Bytes> entry = w::pattern_entry(p);
    ASSERT_TRUE(entry.ok()) << entry.message();
    EXPECT_EQ(entry->size() % 4, 0u);
    abr_patterns::Patterns read = abr_patterns::read(*entry, AbrLoadSettings{}, entry->size());
    ASSERT_TRUE(read.damage.ok()) << read.damage.message();
    ASSERT_EQ(read.patterns.size(), 1u);
    const abr_patterns::Pattern &got = read.patterns[0];
    EXPECT_EQ(got.stored_name, "Grain \u2605");
    EXPECT_EQ(got.identifier, p.identifier);
    EXPECT_EQ(got.mode, channels >= 3 ? abr_patterns::kRGB : abr_patterns::kGrayscale);
    EXPECT_EQ(got.channels, channels);
    EXPECT_EQ(got.pixels, p.pixels);
    ASSERT_FALSE(got.planes.empty());
    EXPECT_EQ(got.planes[0].compression, 1);
    if (channels > 1) {
      EXPECT_EQ(got.planes[1].compression, 0);
    }
    // The alpha in the last of the 24 + 2 slots, as Photoshop keeps it.
    if (channels == 2 || channels == 4) {
      EXPECT_TRUE(got.planes.back().mask);
      // Slots are numbered from 0, so 25 is the last of 26.
      EXPECT_EQ(got.planes.back().slot, 25u);
    }
  }
  // Refused for its side: 40,000 pixels are far below the 16,777,216 a pattern may have.
  EXPECT_FALSE(w::pattern_entry(
                   {.name = u"", .identifier = "", .width = 40000, .height = 1, .channels = 1, .pixels = Bytes(40000)})
                   .ok());
}

// What the loader or the tool's readers would refuse is not written: each
// case passes a limit by one, and the file at the limit is written.
TEST(AbrWriterLimits, WhatTheReadersRefuseIsNotWritten) {
  // One pixel is enough, since the cases below turn on counts, and tens of thousands of copies
  // stay small.
  const w::Tip dot = tip(1, 1, {7});
  const Bytes sample = w::sample_entry(w::v6_sample_body("s", dot).value());
  const Bytes preset = w::sampled_preset({.name = u"p", .diameter = 1, .spacing = 25, .sample_id = "s"});
  auto pattern = [](uint32_t width, uint32_t height) {
    return w::pattern_entry({.name = u"",
                             .identifier = "p",
                             .width = width,
                             .height = height,
                             .channels = 1,
                             .pixels = Bytes(size_t(width) * height, 3)});
  };
  const Bytes small_pattern = pattern(2, 2).value();
  // Presets of 34 values each, the list and the root's: at most 524,288.
  abr_descriptor::Result one = abr_descriptor::read_descriptor(std::span(preset).subspan(4));
  ASSERT_TRUE(one.ok());
  // With 34 values a preset, 15,420 presets fit: 524,280 values, and the list and root still stay
  // within 524,288. One preset more passes it.
  const size_t per_preset = one.tree.size(), fitting = (abr_descriptor::kMaxValues - 1) / per_preset;
  // A preset nested as deep as the reader reads on its own, which the
  // file's list takes two levels deeper.
  Bytes deep = abr_builder::desc::boolean(true);
  // Each pass wraps the value in one more object, kMaxDepth - 1 of them around the boolean. That
  // it reads on its own, checked next, shows that the later refusal comes from the levels the file
  // adds.
  for (int i = 0; i < abr_descriptor::kMaxDepth - 1; i++) deep = abr_builder::desc::object(u"", "deep", {{"in", deep}});
  ASSERT_TRUE(abr_descriptor::read_descriptor(std::span(deep).subspan(4)).ok());
  struct Case {
    const char *what;
    w::V6File fits, refused;
    // The start of the expected message; whatever follows it is not compared.
    std::string said;
  } cases[] = {
      {"samples past the loader's 16-bit count",
       {.version = 6, .samples = std::vector<Bytes>(32767, sample), .patterns = {}, .presets = {preset}},
       {.version = 6, .samples = std::vector<Bytes>(32768, sample), .patterns = {}, .presets = {preset}},
       "32768 samples, more than the loader reads of one file (32767)"},
      {"patterns past a section's",
       {.version = 6, .samples = {sample}, .patterns = std::vector<Bytes>(32768, small_pattern), .presets = {preset}},
       {.version = 6, .samples = {sample}, .patterns = std::vector<Bytes>(32769, small_pattern), .presets = {preset}},
       "32769 patterns, more than the patterns reader reads of one section (32768)"},
      {"values past the presets reader's",
       {.version = 6, .samples = {sample}, .patterns = {}, .presets = std::vector<Bytes>(fitting, preset)},
       {.version = 6, .samples = {sample}, .patterns = {}, .presets = std::vector<Bytes>(fitting + 1, preset)},
       "the presets hold more values than the presets reader reads in one file (524288)"},
      {"presets nested past the reader's depth",
       {.version = 6, .samples = {sample}, .patterns = {}, .presets = {preset}},
       {.version = 6, .samples = {sample}, .patterns = {}, .presets = {deep}},
       "the presets would not read back: nested too deeply"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Result<Bytes> fits = w::v6_file(c.fits), refused = w::v6_file(c.refused);
    ASSERT_TRUE(fits.ok()) << fits.message();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message().substr(0, c.said.size()), c.said);
  }
  // A pattern of more pixels than the patterns reader reads in one: 4096 x
  // 4096 is read, 8192 x 8192 is not; nor one of 4097 x 4096 copied in.
  EXPECT_TRUE(pattern(4096, 4096).ok());
  // 8192 x 8192 is 67,108,864 pixels, four times the limit, which 4096 x 4096 meets exactly.
  Result<Bytes> large = pattern(8192, 8192);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.message(),
            "a pattern of 8192 x 8192 has more pixels than the patterns reader reads in one (16777216)");
  Bytes copied = pattern(4096, 4096).value();
  // The record follows the entry's four-byte length, and its width is big-endian: the low bytes
  // 0x10 0x01 turn 4096 into 4097. The pattern then has 4,096 pixels too many, which v6_file must
  // find in the copied bytes, as pattern_entry only saw the old width.
  copied[4 + 10] = 0x10, copied[4 + 11] = 0x01;  // its record's width: 4097
  Result<Bytes> with_copied = w::v6_file({.version = 6, .samples = {sample}, .patterns = {copied}, .presets = {}});
  ASSERT_FALSE(with_copied.ok());
  EXPECT_EQ(with_copied.message(),
            "pattern 0 (4097 x 4096) has more pixels than the patterns reader reads in one (16777216)");
  // Two flat patterns of 2048 x 2048 in a file of a few kilobytes pass the
  // file's pattern budget (4 Mi pixels, or a pixel a byte).
  const Bytes flat = pattern(2048, 2048).value();
  // 2048 x 2048 is 4,194,304 pixels, exactly the budget of 4 Mi; the second copy doubles it.
  EXPECT_TRUE(w::v6_file({.version = 6, .samples = {}, .patterns = {flat}, .presets = {}}).ok());
  Result<Bytes> two = w::v6_file({.version = 6, .samples = {}, .patterns = {flat, flat}, .presets = {}});
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.message().substr(0, 60), "the patterns have more pixels than the patterns reader reads");
}

// Photoshop's largest brush is 5000 px a side: a larger tip is refused by
// every writer of new tips, version 6 and 2 alike.
TEST(AbrWriterLimits, TipsPastPhotoshopsLargestBrushAreRefused) {
  // The other side is 1, so the area stays tiny and the refusals can only come from the limit on
  // each side.
  struct Case {
    uint32_t width, height;
    bool stored;
  } cases[] = {{5000, 1, true}, {1, 5000, true}, {5001, 1, false}, {1, 5001, false}, {40000, 1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const w::Tip t = tip(c.width, c.height, Bytes(size_t(c.width) * c.height, 9));
    Result<Bytes> v6 = w::v6_sample_body("id", t), v2 = w::v2_record({u"n", 25, t});
    EXPECT_EQ(v6.ok(), c.stored);
    EXPECT_EQ(v2.ok(), c.stored);
    if (!c.stored) {
      const std::string said = "a tip of " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                               " is larger than Photoshop's largest brush (5000 px a side)";
      EXPECT_EQ(v6.message(), said);
      EXPECT_EQ(v2.message(), said);
    }
  }
  EXPECT_FALSE(w::v6_sample_body("id", tip(0, 3, {})).ok());
  // Three pixels for a tip that needs four.
  EXPECT_FALSE(w::v6_sample_body("id", tip(2, 2, {1, 2, 3})).ok());
}

TEST(AbrWriterNames, UTF8ToUTF16) {
  struct Case {
    std::string in;
    // When set, characters past U+FFFF are refused, as they would need two UTF-16 units.
    bool bmp_only;
    // No value means the name must be refused, which differs from the empty name: that one
    // converts, to an empty string.
    std::optional<std::u16string> out;
  } cases[] = {
      {"Leaf", false, u"Leaf"},
      {"\u00e9\u2605", true, u"\u00e9\u2605"},
      {"\U0001F343", false, u"\U0001F343"},
      {"\U0001F343", true, std::nullopt},  // version 2 is UCS-2
      {"\xff", false, std::nullopt},
      {"\xc3", false, std::nullopt},          // cut short
      {"\xc0\xaf", false, std::nullopt},      // overlong
      {"\xed\xa0\x80", false, std::nullopt},  // a surrogate
      {"", false, u""},
  };
  // U+1F343 converts to the pair D83C DF43 unless bmp_only is set. Malformed bytes are refused
  // rather than replaced: C0 AF is "/" spelled in two bytes, and ED A0 80 is the lone surrogate
  // U+D800.
  for (const Case &c : cases) {
    Result<std::u16string> got = w::utf16_from_utf8(c.in, c.bmp_only);
    EXPECT_EQ(got.ok(), c.out.has_value()) << c.in;
    if (got.ok() && c.out) {
      EXPECT_TRUE(*got == *c.out) << c.in;
    }
  }
}

}  // namespace
