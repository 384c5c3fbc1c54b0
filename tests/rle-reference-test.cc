// The PackBits decoder against the plain one, which takes one coded byte at
// a time, on coded data made mostly of short runs (the
// decoder's word-store path) mixed with long runs and -128, cut short
// anywhere and decoded into rasters that end anywhere near the output's end.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "abr-builder.h"
#include "abr.h"
#include "load-helpers.h"
#include "plain-packbits.h"

namespace {

using abr_builder::Bytes;
using abr_builder::Writer;

// One coded scanline of `runs` runs, mostly short ones of either kind.
Bytes coded_runs(std::mt19937 &rng, int runs) {
  Writer w;
  for (int i = 0; i < runs; i++) {
    unsigned kind = rng() % 20;
    int n;
    if (kind < 8)
      n = static_cast<int>(rng() % 16);  // literal of 1..16 bytes
    else if (kind < 16)
      n = -1 - static_cast<int>(rng() % 15);  // repeat of 2..16 bytes
    else if (kind < 18)
      n = 16 + static_cast<int>(rng() % 112);  // literal of 17..128 bytes
    else if (kind < 19)
      n = -16 - static_cast<int>(rng() % 112);  // repeat of 17..128 bytes
    else
      n = -128;
    w.u8(n);
    int body = n >= 0 ? n + 1 : (n == -128 ? 0 : 1);
    for (int k = 0; k < body; k++) w.u8(static_cast<int>(rng() % 256));
  }
  return w.bytes;
}

struct Case {
  Bytes file;
  gint64 start;  // where the coded data begins (the stream is put there)
  gint32 height;
  size_t size;
};

struct Result {
  Bytes raster;
  size_t produced = 0;  // decoded bytes, those past the raster included
  gint64 position = 0;
  bool eof = false;
};

// The plain decoder's result for a raster of `size` bytes.
Result reference(const Case &c, size_t size) {
  plain_packbits::Input in{c.file.data(), c.file.size(), static_cast<size_t>(c.start)};
  Result r;
  r.raster.assign(size, 0);
  r.produced = plain_packbits::decode(in, r.raster, c.height);
  r.position = static_cast<gint64>(in.pos);
  r.eof = in.eof;
  return r;
}

Case random_case(std::mt19937 &rng) {
  Case c;
  c.height = static_cast<gint32>(rng() % 24);
  std::vector<Bytes> rows;
  Writer table;
  for (gint32 i = 0; i < c.height; i++) {
    rows.push_back(coded_runs(rng, static_cast<int>(rng() % 60)));
    int len = static_cast<int>(rows.back().size());
    switch (rng() % 6) {
      case 0:  // shorter than the row: the run reaching past it ends the scanline
        len = len / 2;
        break;
      case 1:  // longer: the next row's runs are read as this one's
        len += static_cast<int>(rng() % 40);
        break;
      case 2:  // nothing to decode
        len = -static_cast<int>(rng() % 3);
        break;
      default:
        break;
    }
    table.be16(len);
  }
  // Either at the start of the file, or just before the end of the stream's
  // buffer, so that scanlines straddle its refills.
  c.start = rng() % 3 == 0 ? static_cast<gint64>(kAbrWindowSize) - static_cast<gint64>(rng() % 200) : 0;
  c.file.assign(static_cast<size_t>(c.start), 0x5A);
  c.file.insert(c.file.end(), table.bytes.begin(), table.bytes.end());
  for (const Bytes &row : rows) c.file.insert(c.file.end(), row.begin(), row.end());
  if (rng() % 2) {  // cut anywhere after the start: in the table, a run, a row
    size_t coded = c.file.size() - static_cast<size_t>(c.start);
    c.file.resize(static_cast<size_t>(c.start) + rng() % (coded + 1));
  }
  return c;
}

class RleReferenceTest : public testing::Test {
 protected:
  load_helpers::TempDir dir;

  // Writes the case's file, to be opened any number of times.
  void write(const Case &c) { abr_builder::write_file(dir.file("coded.bin"), c.file); }

  AbrStreamPtr open(const Case &c) {
    AbrStreamPtr abr = abr_stream_open(dir.file("coded.bin").c_str());
    if (abr && c.start) {
      abr_read_char(abr.get());  // the buffer now starts at 0
      abr_stream_seek(abr.get(), c.start, SEEK_SET);
    }
    return abr;
  }
};

TEST_F(RleReferenceTest, AgreesOnShortRunsTruncationsAndRasterEnds) {
  std::mt19937 rng(2024);
  constexpr size_t kGuard = 32;
  for (int round = 0; round < 700; round++) {
    SCOPED_TRACE(round);
    Case c = random_case(rng);
    write(c);

    Result all = reference(c, 0);  // the output's length
    // A raster that ends anywhere near the output's end (the word stores'
    // margin), or well before or after it.
    size_t produced = all.produced;
    switch (rng() % 4) {
      case 0:
        c.size = produced + rng() % 40;
        break;
      case 1:
        c.size = produced - std::min(produced, static_cast<size_t>(rng() % 40));
        break;
      case 2:
        c.size = rng() % (2 * produced + 1);
        break;
      default:
        c.size = produced;
        break;
    }

    Result expected = reference(c, c.size);

    // rle_decode: the raster as the plain decoder leaves it, nothing written
    // past its end, the stream where single-byte reads leave it.
    AbrStreamPtr abr = open(c);
    Bytes raster(c.size + kGuard, 0);
    std::fill(raster.begin() + static_cast<std::ptrdiff_t>(c.size), raster.end(), 0xA5);
    ASSERT_EQ(rle_decode(abr.get(), raster.data(), c.size, c.height), 0);
    ASSERT_TRUE(Bytes(raster.begin(), raster.begin() + static_cast<std::ptrdiff_t>(c.size)) == expected.raster);
    ASSERT_EQ(Bytes(raster.begin() + static_cast<std::ptrdiff_t>(c.size), raster.end()), Bytes(kGuard, 0xA5));
    ASSERT_EQ(abr_stream_tell(abr.get()), expected.position);
    ASSERT_EQ(abr_stream_eof(abr.get()), expected.eof);

    // The span form, as the loader uses it: the decoded bytes' count, and
    // those bytes.
    abr = open(c);
    Bytes span(c.size + kGuard, 0xC3);
    gssize written = abr_rle_decode_span(abr.get(), span.data(), c.size, c.height);
    ASSERT_EQ(written, static_cast<gssize>(std::min(expected.produced, c.size)));
    ASSERT_TRUE(std::equal(span.begin(), span.begin() + written, expected.raster.begin()));
    ASSERT_EQ(Bytes(span.begin() + static_cast<std::ptrdiff_t>(c.size), span.end()), Bytes(kGuard, 0xC3));
    ASSERT_EQ(abr_stream_tell(abr.get()), expected.position);
    ASSERT_EQ(abr_stream_eof(abr.get()), expected.eof);
  }
}

TEST_F(RleReferenceTest, AgreesWhenScanlinesClaimFarMoreThanTheFileHolds) {
  // Past the end of the file every coded byte reads as -1: the rest of each
  // scanline is 0xFF repeat runs, two bytes out for two counted.
  std::mt19937 rng(99);
  for (int round = 0; round < 40; round++) {
    SCOPED_TRACE(round);
    Case c;
    c.start = 0;
    c.height = static_cast<gint32>(1 + rng() % 6);
    Writer table;
    for (gint32 i = 0; i < c.height; i++) table.be16(static_cast<int>(rng() % 32768));
    c.file = table.bytes;
    Bytes runs = coded_runs(rng, static_cast<int>(rng() % 80));
    c.file.insert(c.file.end(), runs.begin(), runs.end());
    c.size = rng() % 2 ? rng() % 300 : 70000 + rng() % 70000;
    write(c);

    Result expected = reference(c, c.size);

    AbrStreamPtr abr = open(c);
    Bytes raster(c.size, 0);
    ASSERT_EQ(rle_decode(abr.get(), raster.data(), c.size, c.height), 0);
    ASSERT_TRUE(raster == expected.raster);
    ASSERT_EQ(abr_stream_tell(abr.get()), expected.position);
    ASSERT_EQ(abr_stream_eof(abr.get()), expected.eof);
  }
}

}  // namespace
