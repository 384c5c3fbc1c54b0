// The PackBits scanline decoder, called on a stream over a file of coded
// bytes.
#include <random>

#include "load-helpers.h"
#include "plain-packbits.h"

namespace {

using abr_builder::Bytes;
using abr_builder::pattern;
using abr_builder::Writer;
using load_helpers::HostTest;

// Both the decoder under test and the plain one report in this form, so tests can compare them
// field by field.
struct Decoded {
  // 0 after a decode, -1 when the height is negative.
  gint32 result;
  // Always as long as the size asked for; bytes the decoder did not reach keep the zero they were
  // filled with.
  Bytes raster;
  gint64 position;  // where the stream stands afterwards
  bool eof;
};

// Each call of decode() writes the file and opens a new stream on it, so no position or
// end-of-file state carries over between cases.
class RleTest : public HostTest {
 protected:
  // Decodes `height` scanlines of `file` (read from its start) into a raster
  // of exactly `size` bytes, so that any write past it is caught.
  // With `start`, the stream first buffers the file's beginning and then
  // seeks there, so that the coded data may straddle the buffer's end.
  Decoded decode(const Bytes &file, gsize size, gint32 height, gint64 start = 0) {
    AbrStreamPtr abr = abr_stream_open(write(file, "coded.bin").c_str());
    // A non-fatal check, because the fatal ASSERT macros need a function that returns void and
    // this one returns a Decoded.
    EXPECT_TRUE(abr);
    if (start > 0) {
      abr_read_char(abr.get());
      abr_stream_seek(abr.get(), start, SEEK_SET);
    }
    // An empty raster still gets one byte, so the decoder is handed a real pointer together with a
    // size of 0.
    auto raster = std::make_unique<guint8[]>(size ? size : 1);
    std::fill_n(raster.get(), size, 0);
    gint32 result = rle_decode(abr.get(), raster.get(), size, height);
    return {result, Bytes(raster.get(), raster.get() + size), abr_stream_tell(abr.get()), abr_stream_eof(abr.get())};
  }
};

// The coded form is a table of `height` big-endian signed 16-bit lengths, then the scanlines'
// runs. A control byte n from 0 to 127 copies the next n + 1 bytes, -1 to -127 repeats the next
// byte 1 - n times, and -128 yields nothing. So 0xFE, which is -2, turns 0x41 into three bytes.
TEST_F(RleTest, DecodesScanlines) {
  struct Case {
    const char *what;
    gint32 height;
    Bytes coded;
    // Its length is also the raster size passed to the decoder, so trailing zeros check that
    // nothing more was written and a short list checks that excess output is dropped.
    Bytes expected;   // the whole raster
    gint64 consumed;  // coded bytes taken, the table included
  };
  // In "run past the stored length" the first scanline claims 2 bytes, but its control byte 0x05
  // takes six more. The run is finished, so the second scanline starts after it: 4 table bytes + 7
  // + 2 = 13 consumed. Where output is dropped its coded bytes are still consumed, which is why
  // "excess repeat dropped" ends at 10 with a full raster after 4 bytes.
  const Case cases[] = {
      {"literal run", 1, {0, 4, 0x02, 0x41, 0x42, 0x43}, {0x41, 0x42, 0x43}, 6},
      {"repeat run", 1, {0, 2, 0xFE, 0x41}, {0x41, 0x41, 0x41}, 4},
      {"longest runs", 1, {}, {}, 0},  // filled in below
      {"no-op run", 2, {0, 1, 0, 2, 0x80, 0x00, 0x41}, {0x41, 0}, 7},
      {"zero and negative lengths", 3, {0, 0, 0xFF, 0xFB, 0, 2, 0xFF, 0x42}, {0x42, 0x42}, 8},
      {"most negative length", 1, {0x80, 0x00, 0x02, 0x41}, {0}, 2},
      {"run past the stored length", 2, {0, 2, 0, 2, 0x05, 1, 2, 3, 4, 5, 6, 0xFF, 0x07}, {1, 2, 3, 4, 5, 6, 7, 7}, 13},
      {"scanlines packed regardless of width",
       2,
       {0, 4, 0, 6, 0x02, 0x41, 0x42, 0x43, 0x04, 0x51, 0x52, 0x53, 0x54, 0x55},
       {0x41, 0x42, 0x43, 0x51, 0x52, 0x53, 0x54, 0x55, 0, 0},
       14},
      {"height 0", 0, {0, 5, 0x04, 1, 2, 3, 4, 5}, {0, 0}, 0},
      {"excess repeat dropped", 2, {0, 2, 0, 4, 0xFD, 0x41, 0x02, 0x42, 0x43, 0x44}, {0x41, 0x41, 0x41, 0x41}, 10},
      {"excess literal dropped", 1, {0, 4, 0x02, 0x41, 0x42, 0x43, 0x99}, {0x41, 0x42}, 6},
      {"empty raster", 1, {0, 2, 0xFE, 0x41}, {}, 4},
      {"short runs with more of the file after them",
       2,
       {0,    2,    0,    2,    0x00, 0x41, 0xFF, 0x42, 0x99, 0x99, 0x99, 0x99, 0x99,
        0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
        0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99},
       {0x41, 0x42, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       8},
  };
  // Taken by value because the table is const and the "longest runs" entry is completed inside the
  // loop.
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "longest runs") {
      Bytes lit = pattern(128, 9);
      // The length 131 is 1 + 128 for the literal and 2 for the repeat; 0x7F copies 128 bytes and
      // 0x81, or -127, repeats 128 times. With the 2 table bytes that makes 133 consumed.
      c.coded = {0, 131, 0x7F};
      c.coded.insert(c.coded.end(), lit.begin(), lit.end());
      c.coded.insert(c.coded.end(), {0x81, 0x09});
      c.expected = lit;
      c.expected.insert(c.expected.end(), 128, 0x09);
      c.consumed = 133;
    }
    Bytes file = c.coded;
    // With bytes left over, a decoder that reads too far shows up in the position, and end of file
    // must stay unset.
    file.insert(file.end(), {0xEE, 0xEE});  // what follows the coded data
    Decoded d = decode(file, c.expected.size(), c.height);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.raster, c.expected);
    EXPECT_EQ(d.position, c.consumed);
    EXPECT_FALSE(d.eof);
  }
}

TEST_F(RleTest, PastTheEndOfFileEveryByteIsFF) {
  struct Case {
    const char *what;
    gint32 height;
    Bytes file;
    Bytes expected;
  };
  // A missing control byte reads as -1, a repeat of two, and its missing value as 0xFF, so each
  // such run counts two coded bytes and yields two. With length 5 and two real bytes, 3 remain:
  // one run leaves 1, which still starts another, giving four 0xFF, the same as for length 6.
  const Case cases[] = {
      {"truncated scanline, even rest", 1, {0, 6, 0x00, 0x41}, {0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}},
      {"truncated scanline, odd rest", 1, {0, 5, 0x00, 0x41}, {0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}},
      {"literal cut short", 1, {0, 3, 0x03, 0x41, 0x42}, {0x41, 0x42, 0xFF, 0xFF, 0, 0}},
      {"repeat without its byte", 1, {0, 2, 0xFC}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
      {"no coded bytes at all", 2, {0, 1, 0, 3}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
      {"lengths past the end read as 0", 3, {0, 2}, {0xFF, 0xFF, 0, 0}},
      {"half a length keeps its high byte", 2, {0, 1, 0x01}, {}},  // 2 + 256 bytes, below
      {"tail longer than the raster", 1, {0x7F, 0xFF}, Bytes(10, 0xFF)},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    // An empty list marks the half-length case. Its second length is 0x01 followed by a missing
    // low byte, taken as 256. Length 1 yields 2 bytes and 256 yields 256, so 258 bytes of 0xFF are
    // followed by untouched zeros up to 300.
    if (c.expected.empty()) {
      c.expected = Bytes(258, 0xFF);
      c.expected.resize(300, 0);
    }
    Decoded d = decode(c.file, c.expected.size(), c.height);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.raster, c.expected);
    EXPECT_EQ(d.position, static_cast<gint64>(c.file.size()));
    EXPECT_TRUE(d.eof);
  }
}

TEST_F(RleTest, HugeHeightAtEndOfFileDecodesNothing) {
  // The file holds two zero lengths; the rest of the table lies past its end and counts as zero,
  // so the raster stays clear and the stream stops at 4.
  Decoded d = decode({0, 0, 0, 0}, 4, G_MAXINT32);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.raster, Bytes(4, 0));
  EXPECT_EQ(d.position, 4);
  EXPECT_TRUE(d.eof);
}

TEST_F(RleTest, NegativeHeightIsRefused) {
  for (gint32 height : {-1, G_MININT32}) {
    Decoded d = decode({0, 2, 0xFE, 0x41}, 3, height);
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.raster, Bytes(3, 0));
    // The refusal comes before any read, so the stream has not moved and the raster is untouched.
    EXPECT_EQ(d.position, 0);
  }
}

TEST_F(RleTest, RoundTripsLargeImagesAcrossTheStreamBuffer) {
  // Rows of noise, flat runs and mixtures, coded by the builder; together far
  // longer than the stream's buffer.
  const size_t width = 700, height = 2400;
  Bytes pixels = pattern(width * height, 11);
  // Rows cycle through three kinds: noise as generated, one flat value, and noise broken by
  // 37-byte stretches of 0x80.
  for (size_t r = 0; r < height; r++) {
    uint8_t *row = pixels.data() + r * width;
    if (r % 3 == 1) std::fill(row, row + width, static_cast<uint8_t>(r));
    if (r % 3 == 2)
      for (size_t x = 0; x < width; x++)
        if ((x / 37) % 2) row[x] = 0x80;
  }
  Bytes coded = abr_builder::packbits_data(pixels, width, height);
  // Guards the test's purpose: if the coded data were shorter, decoding might not cross several
  // buffer refills.
  ASSERT_GT(coded.size(), 2 * kAbrWindowSize);
  coded.push_back(0xEE);
  Decoded d = decode(coded, pixels.size(), static_cast<gint32>(height));
  EXPECT_EQ(d.result, 0);
  // Compared as a bool so that a failure does not print over a million bytes.
  EXPECT_TRUE(d.raster == pixels);
  EXPECT_EQ(d.position, static_cast<gint64>(coded.size() - 1));
  EXPECT_FALSE(d.eof);
}

// The plain decoder, over the file from `start` on.
Decoded reference_decode(const Bytes &file, size_t size, gint32 height, size_t start = 0) {
  plain_packbits::Input in{file.data(), file.size(), start};
  Bytes raster(size, 0);
  plain_packbits::decode(in, raster, height);
  // The plain decoder has no status to pass on, so 0 is filled in; callers must keep the height
  // non-negative, where the real decoder also returns 0.
  return {0, raster, static_cast<gint64>(in.pos), in.eof};
}

TEST_F(RleTest, AgreesWithAByteByByteDecoderOnArbitraryData) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; round++) {
    SCOPED_TRACE(round);
    gint32 height = static_cast<gint32>(rng() % 40);
    Writer table;
    // Lengths run from -20 to 299, so some scanlines are empty through a zero or negative length.
    for (gint32 i = 0; i < height; i++) table.be16(static_cast<int>(rng() % 320) - 20);
    Bytes file = table.bytes;
    // Cut the file anywhere, in the table as well as in the data.
    size_t data = rng() % 4000;
    Bytes noise = pattern(data, static_cast<uint32_t>(round) + 100);
    file.insert(file.end(), noise.begin(), noise.end());
    // The modulus includes the full size, so the result ranges from an empty file to an uncut one.
    file.resize(rng() % (file.size() + 1));
    size_t size = rng() % 5000;

    Decoded expected = reference_decode(file, size, height);
    Decoded got = decode(file, size, height);
    ASSERT_EQ(got.result, 0);
    ASSERT_TRUE(got.raster == expected.raster);
    ASSERT_EQ(got.position, expected.position);
    ASSERT_EQ(got.eof, expected.eof);
  }
}

TEST_F(RleTest, AgreesWithAByteByByteDecoderAcrossTheStreamBuffer) {
  std::mt19937 rng(11);
  for (int round = 0; round < 12; round++) {
    SCOPED_TRACE(round);
    // Long scanlines of arbitrary runs, starting just before the end of the
    // stream's buffer.
    const gint64 start = static_cast<gint64>(kAbrWindowSize) - static_cast<gint64>(rng() % 300);
    gint32 height = static_cast<gint32>(1 + rng() % 30);
    Writer table;
    // Any length from 0 to 32767, the largest a signed 16-bit entry holds; together they often ask
    // for more than the noise supplies, so end of file is reached too.
    for (gint32 i = 0; i < height; i++) table.be16(static_cast<int>(rng() % 32768));
    // Filler up to `start`; both decoders begin after it, so 0x5A from here is never decoded.
    Bytes file(static_cast<size_t>(start), 0x5A);
    file.insert(file.end(), table.bytes.begin(), table.bytes.end());
    Bytes noise = pattern(rng() % (3 * kAbrWindowSize), static_cast<uint32_t>(round) + 500);
    file.insert(file.end(), noise.begin(), noise.end());
    size_t size = rng() % (2 * kAbrWindowSize);

    Decoded expected = reference_decode(file, size, height, static_cast<size_t>(start));
    Decoded got = decode(file, size, height, start);
    ASSERT_EQ(got.result, 0);
    ASSERT_TRUE(got.raster == expected.raster);
    ASSERT_EQ(got.position, expected.position);
    ASSERT_EQ(got.eof, expected.eof);
  }
}

}  // namespace
