// Hostile inputs the fuzzers and the resource checks found, each rebuilt as a
// small fixture next to the fault it showed. Files kept byte for byte in
// tests/regressions are replayed by scripts/ci-fuzz.
#include <climits>

#include "load-helpers.h"

namespace {

using abr_builder::brush;
using abr_builder::Brush;
using abr_builder::Bytes;
using abr_builder::pattern;
using abr_builder::section;
using abr_builder::v6_file;
using abr_builder::v6_sample;
using abr_builder::v6_sample_body;
using abr_builder::Writer;
using load_helpers::HostTest;
using load_helpers::inverted;
using load_helpers::message;
using load_helpers::Report;

class RegressionTest : public HostTest {};

// Geometry far beyond any raster: width * (depth >> 3) * height must be
// refused without overflowing on the way (a 31-bit width and height with
// 4095 bytes a pixel need 74 bits). Each such sample fails with the loader's
// warning and the sample after it still loads.
TEST_F(RegressionTest, HugeSampleGeometryFailsAndTheNextSampleLoads) {
  struct Case {
    gint32 top, left, bottom, right;
    gint16 depth;
  };
  const Case cases[] = {
      {0, 0, INT_MAX, INT_MAX, 0x7FF8},         // 2^31 x 4095 x 2^31
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 8},  // extents of 2^32 - 1
      {0, 0, INT_MAX, 1, 0x7FFF},
      {0, 0, 1 << 16, 1 << 16, 8},  // fits 32 bits, not the raster bound
      {0, 0, 46341, 46341, 8},      // just over 2^31 bytes
      {0, 0, 10000, 10000, 8},      // 100 MB from a file of a few bytes
      {0, 0, 3, 3, -8},             // negative depth
  };
  const Brush good = brush(3, 2, pattern(6));
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.top << " " << c.left << " " << c.bottom << " " << c.right << " " << c.depth);
    start_over();
    Brush huge = abr_builder::box(c.top, c.left, c.bottom, c.right, c.depth);
    Writer samp;
    samp.raw(v6_sample(v6_sample_body(2, huge))).raw(v6_sample(v6_sample_body(2, good)));
    gint32 image = load(v6_file(2, {section("samp", samp.bytes)}));

    ASSERT_NE(image, -1);
    EXPECT_EQ(layer_names(image), std::vector<std::string>{"Leaves 001"});
    EXPECT_EQ(layers(image)[0]->pixels, inverted(good.pixels));
    EXPECT_EQ(reports, std::vector<Report>{message(warning(0))});
  }
}

// The file-wide bound grows with the file (64 times its size), but one brush
// never gets more than 64 MiB: a 1.2 MB file cannot make a 4097 x 16384 brush
// (64 MiB and 16 rows of 4097 bytes), which would otherwise read the whole
// rest of the file as its pixels.
TEST_F(RegressionTest, OneBrushNeverTakesMoreThan64MiBWhateverTheFileSize) {
  Brush big = brush(4097, 16384, pattern(1200 * 1000, 3));
  Brush small = brush(2, 2, {1, 2, 3, 4});
  gint32 image =
      load(abr_builder::v12_file(1, 2, {abr_builder::v12_sampled(1, big), abr_builder::v12_sampled(1, small)}));

  ASSERT_NE(image, -1);
  EXPECT_EQ(layer_names(image), std::vector<std::string>{"Leaves 001"});
  EXPECT_EQ(layers(image)[0]->pixels, inverted(small.pixels));
  EXPECT_EQ(reports, std::vector<Report>{message(warning(0))});
}

// One raster serves every brush of a file. A small brush after a large one
// must not leave the large one's bytes for a third, larger again, whose data
// ends early: the third shows zeros past its data (255 once inverted).
TEST_F(RegressionTest, ShortDataAfterASmallBrushShowsNoEarlierPixels) {
  Brush large = brush(16, 4, pattern(64, 5));
  Brush small = brush(2, 2, {1, 2, 3, 4});
  Brush cut =
      abr_builder::coded_brush(16, 4, {0, 2, 0, 0, 0, 0, 0, 0, 0xFF, 0x09});  // row 0: 0x09 0x09; rows 1-3: nothing
  gint32 image = load(abr_builder::v12_file(
      1, 3,
      {abr_builder::v12_sampled(1, large), abr_builder::v12_sampled(1, small), abr_builder::v12_sampled(1, cut)}));

  ASSERT_NE(image, -1);
  ASSERT_EQ(layers(image).size(), 3u);
  Bytes expected(64, 0);
  expected[0] = expected[1] = 0x09;
  EXPECT_EQ(layers(image)[2]->pixels, inverted(expected));
}

// An empty raster (no buffer at all) still has its coded bytes consumed,
// and nothing is written.
TEST_F(RegressionTest, PackBitsIntoAnEmptyRasterConsumesTheCodedBytes) {
  Bytes coded = {0, 2, 0, 3, 0xFE, 0x41, 0x01, 0x42, 0x43, 0x99};
  AbrStreamPtr abr = abr_stream_open(write(coded).c_str());
  ASSERT_TRUE(abr);
  EXPECT_EQ(rle_decode(abr.get(), nullptr, 0, 2), 0);
  EXPECT_EQ(abr_stream_tell(abr.get()), 9);
  EXPECT_FALSE(abr_stream_eof(abr.get()));
}

}  // namespace
