// The big-endian readers and the buffered stream beneath them.
#include <algorithm>
#include <cstdio>
#include <random>

#include "load-helpers.h"

namespace {

using abr_builder::Bytes;
using load_helpers::HostTest;

// Holds the open stream in a member so that it lives as long as the test. A second open() in one
// test replaces the first stream, so a pointer returned earlier must not be used after it.
class ReaderTest : public HostTest {
 protected:
  // Writes the bytes to a file and returns a borrowed pointer, which the caller must not free. A
  // failed open is recorded with ADD_FAILURE, which does not stop the test, and null is returned.
  AbrStream *open(const Bytes &bytes) {
    stream = abr_stream_open(write(bytes, "data.bin").c_str());
    if (!stream) ADD_FAILURE() << "cannot open the test file";
    return stream.get();
  }
  AbrStreamPtr stream;
};

TEST_F(ReaderTest, ReadsBigEndianSignedValues) {
  // The 19 bytes split into reads of 2, 2, 4, 4, 1, 1, 1 and 4, so the readers are also checked
  // for starting exactly where the one before stopped.
  AbrStream *abr = open({0x12, 0x34, 0xFF, 0xFE, 0x80, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0x7F, 0xFF, 0x00,
                         0x01, 0x02, 0x03});
  EXPECT_EQ(abr_read_short(abr), 0x1234);
  EXPECT_EQ(abr_read_short(abr), -2);
  EXPECT_EQ(abr_read_long(abr), G_MININT32);
  EXPECT_EQ(abr_read_long(abr), G_MAXINT32);
  EXPECT_EQ(abr_read_char(abr), -128);
  EXPECT_EQ(abr_read_char(abr), 127);
  // A stored 0xFF gives the same -1 as the end of the file; abr_stream_eof() is what tells them
  // apart.
  EXPECT_EQ(abr_read_char(abr), -1);
  EXPECT_EQ(abr_read_long(abr), 0x00010203);
  EXPECT_EQ(abr_stream_tell(abr), 19);
  // Reading the very last byte does not raise end of file. That takes a read that asks for more
  // than is left.
  EXPECT_FALSE(abr_stream_eof(abr));
}

TEST_F(ReaderTest, ShortReadsKeepTheBytesThatArrived) {
  struct Case {
    Bytes file;
    int which;  // 2 or 4 byte reader
    gint32 expected;
  };
  // Bytes that arrive keep their high places and the missing low ones count as zero: 0x12 alone is
  // 0x1200 as a short. Three 0xFF bytes give 0xFFFFFF00, which is -256, so the sign still comes
  // from the first byte.
  const Case cases[] = {
      {{}, 2, 0},
      {{0x12}, 2, 0x1200},
      {{}, 4, 0},
      {{0x12}, 4, 0x12000000},
      {{0x12, 0x34, 0x56}, 4, 0x12345600},
      {{0xFF, 0xFF, 0xFF}, 4, static_cast<gint32>(0xFFFFFF00u)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.file) + " via " + std::to_string(c.which));
    AbrStream *abr = open(c.file);
    gint32 got = c.which == 2 ? abr_read_short(abr) : abr_read_long(abr);
    EXPECT_EQ(got, c.expected);
    EXPECT_TRUE(abr_stream_eof(abr));
    // The position moves only over bytes that exist, not by the width of the reader.
    EXPECT_EQ(abr_stream_tell(abr), static_cast<gint64>(c.file.size()));
  }
}

TEST_F(ReaderTest, CharAtEndOfFileIsMinusOne) {
  AbrStream *abr = open({0x41});
  EXPECT_EQ(abr_read_char(abr), 0x41);
  EXPECT_FALSE(abr_stream_eof(abr));
  EXPECT_EQ(abr_read_char(abr), -1);
  EXPECT_TRUE(abr_stream_eof(abr));
  // Asking again at the end gives the same answer and leaves the position at 1.
  EXPECT_EQ(abr_read_char(abr), -1);
  EXPECT_EQ(abr_stream_tell(abr), 1);
}

TEST_F(ReaderTest, MissingStreamFailsThePrecondition) {
  EXPECT_EQ(abr_read_char(nullptr), 0);
  EXPECT_EQ(abr_read_short(nullptr), 0);
  EXPECT_EQ(abr_read_long(nullptr), 0);
  AbrInfo hdr{1, 0, 1};
  EXPECT_EQ(abr_brush_load_v12(nullptr, &hdr, "x.abr", 1, 0), -1);
  // One report for each of the four calls above. ASSERT guards the loop, which would pass without
  // checking anything if no report had come.
  ASSERT_EQ(reports.size(), 4u);
  for (const auto &r : reports) EXPECT_NE(r.text.find("abr != NULL"), std::string::npos) << r.text;
}

TEST_F(ReaderTest, SeekClearsEndOfFileAndMayPassTheEnd) {
  AbrStream *abr = open({1, 2, 3, 4});
  EXPECT_EQ(abr_read_long(abr), 0x01020304);
  EXPECT_EQ(abr_read_char(abr), -1);
  EXPECT_TRUE(abr_stream_eof(abr));

  // From 4, ten bytes on is 14, well past the four-byte file. The seek succeeds and clears end of
  // file; only the next read finds nothing there and raises it again.
  EXPECT_EQ(abr_stream_seek(abr, 10, SEEK_CUR), 0);
  EXPECT_FALSE(abr_stream_eof(abr));
  EXPECT_EQ(abr_stream_tell(abr), 14);
  EXPECT_EQ(abr_read_short(abr), 0);
  EXPECT_TRUE(abr_stream_eof(abr));

  // 14 - 100 is before the start, so the seek is refused and changes nothing: both the position
  // and the end-of-file flag stay as they were.
  EXPECT_EQ(abr_stream_seek(abr, -100, SEEK_CUR), -1);
  EXPECT_EQ(abr_stream_tell(abr), 14);
  EXPECT_TRUE(abr_stream_eof(abr));

  EXPECT_EQ(abr_stream_seek(abr, 1, SEEK_SET), 0);
  EXPECT_EQ(abr_read_char(abr), 2);
}

// A long walk of mixed reads, peeks and seeks across window boundaries,
// checked against the file's bytes.
TEST_F(ReaderTest, MixedOperationsAgreeWithTheFile) {
  // Three whole windows and a partial one, so that refills happen both in mid-file and at a short
  // last window.
  const size_t file_size = 3 * kAbrWindowSize + 1234;
  Bytes bytes = abr_builder::pattern(file_size, 7);
  AbrStream *abr = open(bytes);

  // The fixed seed repeats the same walk on each run, so the step number in a failure message is
  // enough to find it again.
  std::mt19937 rng(42);
  // `pos` and `eof` are the model of the stream. Each case updates them by the rules the stream
  // must follow, and the end of the loop compares the two.
  gint64 pos = 0;
  bool eof = false;
  auto byte_at = [&](gint64 p) { return p < gint64(file_size) ? bytes[size_t(p)] : 0; };
  for (int step = 0; step < 20000; step++) {
    SCOPED_TRACE(step);
    switch (rng() % 6) {
      case 0: {  // single byte
        int c = abr_stream_getc(abr);
        if (pos < gint64(file_size)) {
          ASSERT_EQ(c, bytes[size_t(pos)]);
          pos++;
        } else {
          ASSERT_EQ(c, EOF);
          eof = true;
        }
        break;
      }
      case 1: {  // small or large read
        // About one read in eight may exceed a whole window, by up to nine bytes; the rest stay
        // under 40.
        size_t n = rng() % 8 == 0 ? rng() % (kAbrWindowSize + 10) : rng() % 40;
        // The extra byte keeps its 0xAA unless the read writes past the n bytes it was given.
        std::vector<guint8> got(n + 1, 0xAA);
        size_t done = abr_stream_read(abr, got.data(), n);
        size_t want = pos < gint64(file_size) ? std::min<size_t>(n, file_size - size_t(pos)) : 0;
        ASSERT_EQ(done, want);
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + gint64(done), bytes.begin() + pos));
        ASSERT_EQ(got[n], 0xAA);
        pos += gint64(done);
        // A read of zero bytes is not short, so it leaves the flag alone even at the end of the
        // file.
        if (done < n) eof = true;
        break;
      }
      case 2: {  // peek and consume part of it
        size_t want = rng() % 600;
        size_t avail = 0;
        const guint8 *p = abr_stream_peek(abr, want, &avail);
        gint64 left = pos < gint64(file_size) ? gint64(file_size) - pos : 0;
        // A peek may offer more than was asked, but no less than the file can still give and
        // nothing past its end. It changes neither the position nor the flag, so the model moves
        // only on consume.
        ASSERT_GE(avail, std::min<size_t>(want, size_t(left)));
        ASSERT_LE(gint64(avail), left);
        if (avail) {
          ASSERT_TRUE(std::equal(p, p + avail, bytes.begin() + pos));
        }
        size_t take = avail ? rng() % (avail + 1) : 0;
        abr_stream_consume(abr, take);
        pos += gint64(take);
        break;
      }
      case 3: {  // absolute seek, sometimes past the end
        gint64 to = rng() % (file_size + 100);
        ASSERT_EQ(abr_stream_seek(abr, to, SEEK_SET), 0);
        pos = to;
        eof = false;
        break;
      }
      case 4: {  // relative seek, either way
        gint64 by = gint64(rng() % 2000) - 1000;
        int r = abr_stream_seek(abr, by, SEEK_CUR);
        // A refused seek leaves the model untouched, flag included.
        if (pos + by < 0) {
          ASSERT_EQ(r, -1);
        } else {
          ASSERT_EQ(r, 0);
          pos += by;
          eof = false;
        }
        break;
      }
      default: {  // the typed readers
        // With two bytes AB CD left, the expected value is 0xABCD0000, the position moves by two
        // and end of file is raised.
        gint32 v = abr_read_long(abr);
        guint32 expected = 0;
        int arrived = 0;
        for (int i = 0; i < 4; i++) {
          bool present = pos + i < gint64(file_size);
          arrived += present;
          expected = (expected << 8) | (present ? byte_at(pos + i) : 0);
        }
        ASSERT_EQ(v, static_cast<gint32>(expected));
        pos += arrived;
        if (arrived < 4) eof = true;
        break;
      }
    }
    ASSERT_EQ(abr_stream_tell(abr), pos);
    ASSERT_EQ(abr_stream_eof(abr), eof);
  }
}

}  // namespace
