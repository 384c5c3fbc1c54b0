// Version 1 and 2 brush records: names, record kinds, geometry and pixels.
#include "load-helpers.h"

namespace {

using abr_builder::brush;
using abr_builder::Brush;
using abr_builder::Bytes;
using abr_builder::coded_brush;
using abr_builder::pattern;
using abr_builder::v12_file;
using abr_builder::v12_record;
using abr_builder::v12_sampled;
using abr_builder::v12_sampled_body;
using abr_builder::v2_name;
using abr_builder::Writer;
using load_helpers::high_bytes;
using load_helpers::HostTest;
using load_helpers::inverted;
using load_helpers::message;
using load_helpers::Report;

class BrushV12Test : public HostTest {
 protected:
  // A version 2 sampled record whose stored name field is `name_field`.
  static Bytes v2_record(const Bytes &name_field, const Brush &b = brush(1, 1, {0})) {
    // The first 2 is the record kind (sampled), the second the version that lays out the body.
    return v12_record(2, v12_sampled_body(2, b, name_field));
  }
};

TEST(BrushName, FromTheFileNameAndIndex) {
  struct Case {
    const char *filename;
    int id;
    const char *expected;
  };
  // The name is cut at the last ".abr", whatever follows it: "a.abr.abr" keeps its first one and
  // "foo.abrx" loses the x too. The match is case-sensitive, and directories do not count. The
  // number is padded to three digits but not cut to them, and an empty stem leaves the space
  // before it.
  const Case cases[] = {
      {"/brushes/Leaves.abr", 7, "Leaves 007"},
      {"/brushes/Leaves.abr", 0, "Leaves 000"},
      {"/brushes/Leaves.abr", 1234, "Leaves 1234"},
      {"/brushes/x.ABR", 0, "x.ABR 000"},
      {"/brushes/a.abr.abr", 0, "a.abr 000"},
      {"/brushes/foo.abrx", 0, "foo 000"},
      {"Leaves.abr", 42, "Leaves 042"},
      {"/brushes/.abr", 3, " 003"},
      {"/brushes/plain", 5, "plain 005"},
      {"/x.abr/brush.abr", 1, "brush 001"},
  };
  for (const Case &c : cases) {
    gchar *name = abr_v1_brush_name(c.filename, c.id);
    EXPECT_STREQ(name, c.expected) << c.filename << " #" << c.id;
    // The returned string belongs to the caller.
    g_free(name);
  }
}

TEST_F(BrushV12Test, Version1IgnoresBytesThatLookLikeAName) {
  Bytes body = v12_sampled_body(1, brush(2, 1, {10, 20}));
  // Read as a version 2 name field, which starts at offset 6, these bytes would be a count of 2
  // and the units "AB". Version 1 has no name there, so the layer must take the file's name and
  // keep its size and pixels.
  const Bytes name_like = {0, 0, 0, 2, 0, 'A', 0, 'B', 0};
  std::copy(name_like.begin(), name_like.end(), body.begin() + 6);
  gint32 image = load(v12_file(1, 1, {v12_record(2, body)}));
  ASSERT_NE(image, -1);
  EXPECT_EQ(layer_names(image), (std::vector<std::string>{"Leaves 000"}));
  EXPECT_EQ(layers(image)[0]->pixels, inverted({10, 20}));
}

TEST_F(BrushV12Test, Version2StoredNames) {
  struct Case {
    const char *what;
    Bytes field;
    std::string expected;
  };
  // A count of 0 and text that cannot be converted fall back to the file name and index, while a
  // count above 0 with a zero first unit gives an empty name. Strings with embedded zeros are
  // built with explicit lengths, since the literal alone would end at the zero. The surrogate's
  // literal is split because B would otherwise be read as a further hex digit.
  const Case cases[] = {
      {"n = 0", v2_name(u""), "Leaves 000"},
      {"five letters and a zero unit", v2_name(std::u16string(u"Round\0", 6)), "Round"},
      {"first unit zero", v2_name(std::u16string(u"\0", 1)), ""},
      {"first unit zero, more after it", v2_name(std::u16string(u"\0Tip", 4)), ""},
      {"no terminator", v2_name(u"Tip"), "Tip"},
      {"beyond ASCII", v2_name(u"Bl\u00e4tter \u6728"), "Bl\xc3\xa4tter \xe6\x9c\xa8"},
      {"lone surrogate",
       v2_name(u"A\xd800"
               u"B"),
       "Leaves 000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Reports of an earlier case would otherwise fail the check that there are none.
    start_over();
    gint32 image = load(v12_file(2, 1, {v2_record(c.field, brush(2, 1, {1, 2}))}));
    ASSERT_NE(image, -1);
    EXPECT_EQ(layer_names(image), (std::vector<std::string>{c.expected}));
    EXPECT_EQ(layers(image)[0]->pixels, inverted({1, 2}));
    EXPECT_TRUE(reports.empty());
  }
}

TEST_F(BrushV12Test, Version2NameLongerThanItsRecordFailsTheBrush) {
  // n = 1000 code units in a record of a few dozen bytes; the next record
  // starts where the first one's size says.
  Writer name;
  name.be32(1000).be16('A').be16('B');
  Bytes first = v2_record(name.bytes, brush(1, 1, {5}));
  gint32 image = load(v12_file(2, 2, {first, v12_sampled(2, brush(1, 1, {7}), u"Next")}));
  ASSERT_NE(image, -1);
  // The failed brush leaves no layer, and the following one is found through the first record's
  // size.
  EXPECT_EQ(layer_names(image), (std::vector<std::string>{"Next"}));
  EXPECT_EQ(reports, (std::vector<Report>{message(warning(0))}));

  // A record that claims the rest of the world: the name must still end
  // within the file.
  start_over();
  Writer huge;
  huge.be32(0xFFFFFFFF);
  // With G_MAXINT32 as its size the record sets no useful bound, and the count, at two bytes a
  // unit, comes to more than 32 bits hold.
  image = load(v12_file(2, 1, {v12_record(2, v12_sampled_body(2, brush(1, 1, {5}), huge.bytes), G_MAXINT32)}));
  ASSERT_NE(image, -1);
  // A file whose only brush fails still gives an image, one without layers.
  EXPECT_TRUE(layers(image).empty());
  EXPECT_EQ(reports, (std::vector<Report>{message(warning(0))}));
}

TEST_F(BrushV12Test, NameEndingExactlyAtTheRecordEndFits) {
  // brush_size covers only the skipped bytes and the name; the fields and
  // pixels after it are still read, and the next record follows the pixels.
  Bytes body = v12_sampled_body(2, brush(2, 1, {3, 4}), v2_name(u"Ok"));
  // 14 bytes: 6 skipped, 4 for the count and 4 for the two units of "Ok". A bound one byte too
  // strict would reject this name.
  Bytes first = v12_record(2, body, 6 + 4 + 4);
  gint32 image = load(v12_file(2, 2, {first, v12_sampled(2, brush(1, 1, {9}), u"Two")}));
  ASSERT_NE(image, -1);
  EXPECT_EQ(layer_names(image), (std::vector<std::string>{"Ok", "Two"}));
  EXPECT_TRUE(reports.empty());
}

TEST_F(BrushV12Test, ComputedAndUnknownRecordsBetweenSampledOnes) {
  // Kind 1 is the computed brush; the others are unknown, among them a negative one and the
  // largest 16 bits hold.
  for (gint16 type : {1, 0, 3, -1, 0x7FFF}) {
    SCOPED_TRACE(type);
    start_over();
    Bytes a = pattern(6, 1), b = pattern(6, 2);
    // The middle body has an odd length and no zero bytes, so a skip that misses its end would
    // spoil the name or pixels of B.
    gint32 image = load(v12_file(2, 3,
                                 {v12_sampled(2, brush(3, 2, a), u"A"), v12_record(type, Bytes(23, 0x02)),
                                  v12_sampled(2, brush(2, 3, b), u"B")}));
    ASSERT_NE(image, -1);
    auto ls = layers(image);
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_EQ(ls[0]->name, "A");
    EXPECT_EQ(ls[0]->pixels, inverted(a));
    EXPECT_EQ(ls[1]->name, "B");
    EXPECT_EQ(ls[1]->pixels, inverted(b));
    std::vector<Report> expected;
    // The unknown kind is reported before the brush's own warning; a computed record brings only
    // the latter.
    if (type != 1) expected.push_back(message("WARNING: unknown brush type, skipping.\n"));
    expected.push_back(message(warning(1)));
    EXPECT_EQ(reports, expected);
  }
}

TEST_F(BrushV12Test, HeightLimit) {
  Brush limit = brush(1, 16384, Bytes(16384, 0x10));
  Brush over = brush(1, 16385, Bytes(16385, 0x20));
  Brush offset_over = over;  // the height is bottom - top
  // 16375 - (-10) is 16385, one row too many although bottom alone is below the limit.
  offset_over.top = -10;
  offset_over.bottom = 16375;
  Brush wraps = brush(1, 1, {0});  // 32 bits would wrap this to -1
  // The true height is 2147483647 + 2147483648 = 4294967295. Wrapped to -1 it would pass as below
  // the limit, and the report expected here would be missing.
  wraps.top = G_MININT32;
  wraps.bottom = G_MAXINT32;
  // Wider than 16384 and still loaded: the limit holds for the height alone.
  Brush wide = brush(20000, 10, pattern(200000, 3));

  gint32 image = load(v12_file(1, 5,
                               {v12_sampled(1, limit), v12_sampled(1, over), v12_sampled(1, offset_over),
                                v12_sampled(1, wraps), v12_sampled(1, wide)}));
  ASSERT_NE(image, -1);
  auto ls = layers(image);
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ(ls[0]->name, "Leaves 000");
  EXPECT_EQ(ls[0]->height, 16384);
  EXPECT_EQ(ls[0]->pixels, inverted(limit.pixels));
  // The number is the brush's position in the file, so the three failed brushes count and the
  // second layer is 004.
  EXPECT_EQ(ls[1]->name, "Leaves 004");
  EXPECT_EQ(ls[1]->width, 20000);
  EXPECT_EQ(ls[1]->height, 10);
  EXPECT_EQ(ls[1]->pixels, inverted(wide.pixels));
  const std::string wide_warning = "WARNING: wide brushes not supported\n";
  EXPECT_EQ(reports, (std::vector<Report>{message(wide_warning), message(warning(1)), message(wide_warning),
                                          message(warning(2)), message(wide_warning), message(warning(3))}));
}

TEST_F(BrushV12Test, NextRecordFollowsThePixelDataNotTheRecordSize) {
  Bytes body = v12_sampled_body(1, brush(2, 2, {1, 2, 3, 4}));
  // The size claims 10 bytes more than the body has. A reader that went by it would start the
  // second record 10 bytes late.
  Bytes first = v12_record(2, body, static_cast<int32_t>(body.size()) + 10);
  gint32 image = load(v12_file(1, 2, {first, v12_sampled(1, brush(1, 2, {5, 6}))}));
  ASSERT_NE(image, -1);
  auto ls = layers(image);
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ(ls[1]->pixels, inverted({5, 6}));
  EXPECT_TRUE(reports.empty());
}

// Added to the position as it is, a size of -6 would lead back to the start of the same record (2
// bytes of kind, 4 of size) and the reader would never get on.
TEST_F(BrushV12Test, NegativeRecordSizeNeverMovesBack) {
  // Each skipped record ends right after its size field.
  gint32 image = load(v12_file(1, 4,
                               {v12_record(1, {}, -6), v12_record(5, {}, -1000), v12_sampled(1, brush(1, 1, {1})),
                                v12_sampled(1, brush(1, 1, {2}))}));
  ASSERT_NE(image, -1);
  auto ls = layers(image);
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ(ls[0]->pixels, inverted({1}));
  EXPECT_EQ(ls[1]->pixels, inverted({2}));
  EXPECT_EQ(reports, (std::vector<Report>{message(warning(0)), message("WARNING: unknown brush type, skipping.\n"),
                                          message(warning(1))}));
}

TEST_F(BrushV12Test, UnusableGeometryFailsTheBrushAndSkipsTheRecord) {
  struct Case {
    const char *what;
    int32_t top, left, bottom, right;
    int16_t depth;
  };
  // The heights stay within 16384, so no height message is expected. Some sizes look harmless once
  // wrapped: G_MININT32 - G_MAXINT32 becomes 1 in 32 bits, and 16384 x 262144 is exactly 2^32,
  // which becomes 0. The last two rows both need 67,117,056 bytes, 8192 more than 8192 x 8192: one
  // by its extra row, the other by its two bytes a sample.
  const Case cases[] = {
      {"depth 0", 0, 0, 4, 4, 0},
      {"depth 1", 0, 0, 4, 4, 1},
      {"depth 7", 0, 0, 4, 4, 7},
      {"negative depth", 0, 0, 4, 4, -8},
      {"zero width", 0, 5, 4, 5, 8},
      {"negative width", 0, 5, 4, 2, 8},
      {"zero height", 3, 0, 3, 4, 8},
      {"negative height", 5, 0, 4, 4, 8},
      {"height wraps in 32 bits", G_MAXINT32, 0, G_MININT32, 4, 8},
      {"width wraps in 32 bits", 0, G_MININT32, 4, G_MAXINT32, 8},
      {"size beyond 32 bits", 0, 0, 16384, 262144, 8},
      {"deep pixels beyond 32 bits", 0, 0, 1000, 1000, 32767},
      {"more than the memory bound", 0, 0, 8193, 8192, 8},
      {"16-bit over the memory bound", 0, 0, 8193, 4096, 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    Brush bad = abr_builder::box(c.top, c.left, c.bottom, c.right, c.depth);
    bad.pixels = Bytes(40, 0x55);  // inside the record, never read
    gint32 image = load(v12_file(1, 2, {v12_sampled(1, bad), v12_sampled(1, brush(2, 1, {8, 9}))}));
    ASSERT_NE(image, -1);
    // The second brush loads as number 001, so the failed record was skipped whole, its 40 unread
    // bytes included.
    EXPECT_EQ(layer_names(image), (std::vector<std::string>{"Leaves 001"}));
    EXPECT_EQ(reports, (std::vector<Report>{message(warning(0))}));
    // A brush that fails must leave no drawable open.
    EXPECT_EQ(memory_host::host().open_drawables, 0);
  }
}

TEST_F(BrushV12Test, PackBitsRecordsDecode) {
  Bytes a = pattern(7 * 5, 4);
  Bytes b(40 * 3, 0x33);  // long repeat runs
  // Row 0 has no two equal neighbours and needs literal runs; rows 1 and 2 are 40 equal bytes
  // each.
  for (size_t i = 0; i < 40; i++) b[i] = static_cast<uint8_t>(i);
  gint32 image = load(v12_file(
      2, 2, {v12_sampled(2, brush(7, 5, a, 8, true), u"Coded"), v12_sampled(2, brush(40, 3, b, 8, true), u"Runs")}));
  ASSERT_NE(image, -1);
  auto ls = layers(image);
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ(ls[0]->pixels, inverted(a));
  EXPECT_EQ(ls[1]->pixels, inverted(b));
  EXPECT_TRUE(reports.empty());
}

TEST_F(BrushV12Test, PackBitsExcessIsDroppedAndTheNextRecordFollowsTheCodedBytes) {
  // The first four bytes are the row lengths, 2 and 4. 0xFD repeats 0x41 four times (257 - 253),
  // which fills the raster; 0x02 announces three literals, which have no room left. Row 0's run
  // may thus spill into row 1.
  Brush over = coded_brush(2, 2, {0, 2, 0, 4, 0xFD, 0x41, 0x02, 0x42, 0x43, 0x44});  // 4 + 3 bytes for a raster of 4
  // Row 0 holds one literal and row 1 nothing, so the five samples left stay 0.
  Brush under = coded_brush(3, 2, {0, 2, 0, 0, 0x00, 0x11});                         // 1 byte for a raster of 6
  gint32 image =
      load(v12_file(1, 3, {v12_sampled(1, over), v12_sampled(1, under), v12_sampled(1, brush(1, 1, {0x77}))}));
  ASSERT_NE(image, -1);
  auto ls = layers(image);
  ASSERT_EQ(ls.size(), 3u);
  EXPECT_EQ(ls[0]->pixels, inverted({0x41, 0x41, 0x41, 0x41}));
  EXPECT_EQ(ls[1]->pixels, inverted({0x11, 0, 0, 0, 0, 0}));
  // Correct only if the reader moved on by the coded lengths (6 and 2 bytes), not by what was
  // decoded or kept.
  EXPECT_EQ(ls[2]->pixels, inverted({0x77}));
  EXPECT_TRUE(reports.empty());
}

TEST_F(BrushV12Test, PackBitsCutByTheEndOfFileShowsFF) {
  // Row 0 claims 4 coded bytes and has 3: a run of two literals. The six samples after them come
  // out as FF, unlike those of complete but too short coded data, which stay 0.
  Brush b = coded_brush(4, 2, {0, 4, 0, 4, 0x01, 0x10, 0x20});  // row 0 loses its last run, row 1 is gone
  gint32 image = load(v12_file(1, 1, {v12_sampled(1, b)}));
  ASSERT_NE(image, -1);
  ASSERT_EQ(layers(image).size(), 1u);
  EXPECT_EQ(layers(image)[0]->pixels, inverted({0x10, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(BrushV12Test, RawDataShortAtEndOfFileKeepsZeros) {
  Brush b = brush(3, 2, {1, 2, 3, 4});  // 6 bytes wanted, 4 stored
  gint32 image = load(v12_file(1, 1, {v12_sampled(1, b)}));
  ASSERT_NE(image, -1);
  ASSERT_EQ(layers(image).size(), 1u);
  // Raw samples that the file does not hold are 0 before inversion, not FF as with PackBits.
  EXPECT_EQ(layers(image)[0]->pixels, inverted({1, 2, 3, 4, 0, 0}));
}

TEST_F(BrushV12Test, SixteenBitSamplesShowTheirHighByte) {
  // Big-endian pairs. 0x00FF must show as 0x00 and 0xFF00 as 0xFF, so taking the low byte or the
  // wrong byte order would fail.
  Bytes samples = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0x01, 0x7F, 0xFE};
  // 9 x 4 samples of two bytes. PackBits codes the bytes, and the high ones are picked after
  // decoding.
  Bytes coded_samples = pattern(2 * 9 * 4, 5);
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    start_over();
    gint32 image = load(v12_file(
        gint16(version), 2,
        {v12_sampled(version, brush(3, 2, samples, 16)), v12_sampled(version, brush(9, 4, coded_samples, 16, true))}));
    ASSERT_NE(image, -1);
    auto ls = layers(image);
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_EQ(ls[0]->width, 3);
    EXPECT_EQ(ls[0]->height, 2);
    EXPECT_EQ(ls[0]->pixels, inverted({0x12, 0xAB, 0x00, 0xFF, 0x80, 0x7F}));
    EXPECT_EQ(ls[1]->pixels, inverted(high_bytes(coded_samples)));
  }
}

TEST_F(BrushV12Test, DeeperPixelsKeepTheFirstBytes) {
  // 24 bits a pixel: the raster holds 3 bytes a pixel, the layer its first
  // width * height bytes; the record ends after all of them.
  Bytes raster = pattern(3 * 2 * 2, 6);
  gint32 image = load(v12_file(1, 2, {v12_sampled(1, brush(2, 2, raster, 24)), v12_sampled(1, brush(1, 1, {1}))}));
  ASSERT_NE(image, -1);
  auto ls = layers(image);
  ASSERT_EQ(ls.size(), 2u);
  // Four of the 12 bytes: the three of the first pixel and the first of the second.
  EXPECT_EQ(ls[0]->pixels, inverted(Bytes(raster.begin(), raster.begin() + 4)));
  // The second brush is found only when all 12 bytes were passed, not just the four shown.
  EXPECT_EQ(ls[1]->pixels, inverted({1}));
}

}  // namespace
