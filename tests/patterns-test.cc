// The patterns of a "patt" section: every mode, depth and compression that
// is read, masks, the slots that hold the colour planes, what is listed but
// not read, the pixel caps, and records that break the layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "abr-builder.h"
#include "abr-patterns.h"

namespace {

using namespace abr_builder;
using abr_patterns::Patterns;

// Stands in as the file's size in tests that are not about it. The pixel budget grows with the
// file size and a section larger than its file is refused, so a small default would let those two
// limits disturb unrelated tests.
constexpr uint64_t kLargeFile = uint64_t(1) << 30;

// The defaults keep a call down to the section's bytes. Tests of the pixel caps pass their own
// settings, and tests of limits tied to the file pass its size.
Patterns read_section(const Bytes &data, const AbrLoadSettings &settings = {}, uint64_t file_size = kLargeFile) {
  return abr_patterns::read(data, settings, file_size);
}

// Samples of one plane: w x h values at `depth` bits (16-bit ones with a
// low byte that differs from the high byte).
Bytes samples(int32_t w, int32_t h, int32_t depth, uint32_t seed) {
  // Unqualified, `pattern` is the builder's maker of test bytes; `patt::pattern` makes a pattern
  // for a section. Both are used throughout, so the qualifier matters.
  Bytes v = pattern(size_t(w) * size_t(h), seed);
  // Samples 5 to 9, 15 to 19 and so on become one repeated value and the rest stay as generated,
  // so PackBits meets both repeats and literals. At a width of 13 the run from 25 to 29 also
  // crosses a row's end, where coding by rows has to break it.
  for (size_t i = 0; i < v.size(); i++)
    if ((i / 5) % 2) v[i] = uint8_t(0x30 + seed);  // runs, for PackBits' repeats
  if (depth == 8) return v;
  Bytes wide;
  for (uint8_t b : v) {
    wide.push_back(b);
    // XOR with a nonzero constant makes the low byte differ from the high one, so a reader that
    // kept the wrong half of a sample would fail the comparison.
    wide.push_back(uint8_t(b ^ 0x5A));
  }
  return wide;
}

// What a plane of those samples reads as: the high byte of each sample.
Bytes gray_of(const Bytes &s, int32_t depth) {
  if (depth == 8) return s;
  Bytes out;
  // Samples are big-endian, so the high byte is the first of each pair and a step of two picks it:
  // 12 48 34 6E gives 12 34.
  for (size_t i = 0; i < s.size(); i += 2) out.push_back(s[i]);
  return out;
}

struct Coding {
  int32_t mode;
  int32_t depth;
  uint8_t compression;
};

// Each combination of mode, depth and compression is a test case of its own, so a failure names
// the coding that broke.
class EveryCoding : public testing::TestWithParam<Coding> {};

TEST_P(EveryCoding, PixelsAsStored) {
  const Coding c = GetParam();
  const int32_t w = 13, h = 6;
  // Mode 3 has three colour planes; modes 1 and 8, the others that codings() lists, have one.
  const int planes = c.mode == 3 ? 3 : 1;
  std::vector<Bytes> stored;
  std::vector<patt::Slot> slots;
  for (int i = 0; i < planes; i++) {
    // The seed differs for each plane, so planes read in the wrong order do not compare equal.
    stored.push_back(samples(w, h, c.depth, uint32_t(i + 1)));
    slots.push_back(patt::plane(w, h, stored.back(), c.depth, c.compression));
  }
  Patterns r = read_section(patt::section_data({patt::pattern(c.mode, w, h, slots, u"P", "id")}));
  // The checks before the pixel loop are ASSERTs because what follows indexes into the results;
  // with EXPECT a failed read would go on to access elements that are not there.
  ASSERT_EQ(r.damage.message(), "");
  ASSERT_EQ(r.patterns.size(), 1u);
  const abr_patterns::Pattern &p = r.patterns[0];
  EXPECT_EQ(p.not_read, "");
  ASSERT_EQ(p.channels, planes);
  ASSERT_EQ(p.planes.size(), size_t(planes));
  for (const abr_patterns::Plane &pl : p.planes) {
    EXPECT_EQ(pl.depth, c.depth);
    EXPECT_EQ(pl.compression, c.compression);
  }
  ASSERT_EQ(p.pixels.size(), size_t(w * h * planes));
  // Stored planes are separate but the pixels come out interleaved: sample k of plane i is at k *
  // planes + i. With three planes, sample 4 of plane 2 is at 4 * 3 + 2 = 14.
  for (int i = 0; i < planes; i++) {
    Bytes want = gray_of(stored[size_t(i)], c.depth);
    for (size_t k = 0; k < want.size(); k++)
      ASSERT_EQ(p.pixels[k * size_t(planes) + size_t(i)], want[k]) << "plane " << i << " sample " << k;
  }
}

// Three modes, two depths and four compressions give 24 cases.
std::vector<Coding> codings() {
  std::vector<Coding> out;
  for (int32_t mode : {1, 3, 8})
    for (int32_t depth : {8, 16})
      for (uint8_t compression : {0, 1, 2, 3}) out.push_back({mode, depth, compression});
  return out;
}

// The suffix must be unique for each case and made of characters GoogleTest accepts in a test
// name, so mode_name() must return no spaces or punctuation for the modes in codings().
INSTANTIATE_TEST_SUITE_P(Patterns, EveryCoding, testing::ValuesIn(codings()), [](const auto &info) {
  return abr_patterns::mode_name(info.param.mode) + "_" + std::to_string(info.param.depth) + "bit_compression" +
         std::to_string(info.param.compression);
});

TEST(Patterns, PredictionCarriesIntoTheHighByte) {
  // 16-bit samples 0x00FF then 0x0101: the second is stored as +0x0002,
  // whose high byte is 0; undone byte by byte it would stay 0x00.
  Bytes stored = {0x00, 0xFF, 0x01, 0x01, 0xFF, 0xFF, 0x00, 0x00};
  Patterns r = read_section(patt::section_data({patt::pattern(1, 4, 1, {patt::plane(4, 1, stored, 16, 3)})}));
  ASSERT_EQ(r.patterns.size(), 1u);
  // The high bytes of 0x00FF, 0x0101, 0xFFFF and 0x0000. The last step also tests wrapping: its
  // difference is 0x0001, and 0xFFFF + 0x0001 must come back to 0x0000.
  EXPECT_EQ(r.patterns[0].pixels, (Bytes{0x00, 0x01, 0xFF, 0x00}));
}

TEST(Patterns, BitmapIsOneBitBlackOnWhite) {
  // 10 x 2: rows of two bytes, the last 6 bits of each unused.
  Bytes bits = {0b10100000, 0b01111111, 0b00000000, 0b11000000};
  // Compression 3 is absent because one-bit samples with prediction are listed without being read;
  // ListedButNotReadAndTheNextStillRead covers that case.
  for (uint8_t compression : {0, 1, 2}) {
    Patterns r =
        read_section(patt::section_data({patt::pattern(0, 10, 2, {patt::plane(10, 2, bits, 1, compression)})}));
    ASSERT_EQ(r.patterns.size(), 1u) << r.damage.message();
    EXPECT_EQ(r.patterns[0].channels, 1);
    // A set bit gives 0 and a clear bit 255, highest bit first. Row 0 starts 1010 0000, so 0, 255,
    // 0 and then five times 255; its last two pixels come from the leading 01 of the second byte.
    // The six unused bits there are ones, and would show as extra black pixels if they were not
    // skipped.
    EXPECT_EQ(r.patterns[0].pixels,
              (Bytes{0, 255, 0, 255, 255, 255, 255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0}))
        << int(compression);
  }
}

TEST(Patterns, IndexedThroughItsColourTable) {
  patt::Pattern p = patt::pattern(2, 3, 1, {patt::plane(3, 1, {0, 2, 255})});
  // The table is 256 entries of three bytes, each entry's red, green and blue together. Entry i is
  // (i, i / 2, 7), so index 255 must give 255, 127, 7, and a table read as three separate planes
  // would give other colours.
  for (int i = 0; i < 256; i++) p.colour_table.insert(p.colour_table.end(), {uint8_t(i), uint8_t(i / 2), 7});
  Patterns r = read_section(patt::section_data({p}));
  ASSERT_EQ(r.patterns.size(), 1u) << r.damage.message();
  EXPECT_EQ(r.patterns[0].channels, 3);
  EXPECT_EQ(r.patterns[0].pixels, (Bytes{0, 0, 7, 2, 1, 7, 255, 127, 7}));
}

TEST(Patterns, MasksGiveTransparency) {
  const Bytes gray = {10, 20, 30, 40}, a = {255, 0, 128, 200}, b = {255, 255, 128, 0};
  struct Case {
    bool user, sheet;
    Bytes alpha;
  };
  // With both masks the alpha is their product over 255: 128 * 128 / 255 = 64.25 gives 64, and 200
  // * 0 gives 0. With one mask its values pass through unchanged.
  for (const Case &c : {Case{true, false, a}, Case{false, true, b}, Case{true, true, {255, 0, 64, 0}}}) {
    patt::Pattern p = patt::pattern(1, 2, 2, {patt::plane(2, 2, gray)});
    // The two masks are coded with different compressions, neither of them that of the gray
    // plane's raw default, so each slot has to be decoded by its own compression byte.
    if (c.user) p.user_mask = patt::plane(2, 2, a, 8, 1);
    if (c.sheet) p.sheet_mask = patt::plane(2, 2, b, 8, 2);
    Patterns r = read_section(patt::section_data({p}));
    ASSERT_EQ(r.patterns.size(), 1u) << r.damage.message();
    const abr_patterns::Pattern &got = r.patterns[0];
    ASSERT_EQ(got.channels, 2);
    Bytes alpha;
    // Gray with a mask has two channels to a pixel: gray at 2 * i and alpha at 2 * i + 1.
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(got.pixels[size_t(2 * i)], gray[size_t(i)]);
      alpha.push_back(got.pixels[size_t(2 * i + 1)]);
    }
    EXPECT_EQ(alpha, c.alpha);
    EXPECT_TRUE(got.planes.back().mask);
    // The masks sit in slots 24 and 25, after the channel slots. The planes are listed in slot
    // order, so the last one is the sheet mask if there is one, otherwise the user mask.
    EXPECT_EQ(got.planes.back().slot, c.sheet ? 25u : 24u);
  }
  // RGB with a mask is RGBA.
  patt::Pattern p = patt::pattern(3, 1, 1, {patt::plane(1, 1, {1}), patt::plane(1, 1, {2}), patt::plane(1, 1, {3})});
  p.sheet_mask = patt::plane(1, 1, {9});
  Patterns r = read_section(patt::section_data({p}));
  ASSERT_EQ(r.patterns.size(), 1u) << r.damage.message();
  EXPECT_EQ(r.patterns[0].pixels, (Bytes{1, 2, 3, 9}));
}

TEST(Patterns, ColourPlanesAreTheFirstWrittenChannelSlots) {
  // Unwritten, R, G (PackBits), B, then a fourth written channel passed over
  // (its data need not even be pixels).
  patt::Slot extra = patt::plane(2, 1, {}, 8, 0);
  // One byte is too short for a raw 2 x 1 plane. If this slot were decoded the record would count
  // as damaged, so the empty damage message below shows that it was passed over.
  extra.data = Bytes{1};
  patt::Pattern p = patt::pattern(3, 2, 1,
                                  {patt::unwritten(), patt::plane(2, 1, {1, 2}), patt::plane(2, 1, {3, 4}, 8, 1),
                                   patt::plane(2, 1, {5, 6}), extra});
  Patterns r = read_section(patt::section_data({p}));
  ASSERT_EQ(r.damage.message(), "");
  ASSERT_EQ(r.patterns.size(), 1u);
  const abr_patterns::Pattern &got = r.patterns[0];
  // R is {1, 2}, G is {3, 4} and B is {5, 6}, so the two pixels are 1, 3, 5 and 2, 4, 6.
  EXPECT_EQ(got.pixels, (Bytes{1, 3, 5, 2, 4, 6}));
  ASSERT_EQ(got.planes.size(), 3u);
  // Slot numbers count the unwritten slots too: red is the first written plane but lies in slot 1.
  EXPECT_EQ(got.planes[0].slot, 1u);
  EXPECT_EQ(got.planes[1].compression, 1);
  EXPECT_EQ(got.planes[2].slot, 3u);
}

TEST(Patterns, NamesIdentifiersAndPlaceInTheSection) {
  const std::string id36 = "0c1f6b3e-2d4a-11d9-9669-0800200c9a66";
  Bytes data =
      patt::section_data({patt::pattern(1, 3, 1, {patt::plane(3, 1, {1, 2, 3})}, u"Clouds \u00e9\u2605", id36)});
  // The last record's pad may be missing.
  Bytes last = patt::record(patt::pattern(1, 1, 2, {patt::plane(1, 2, {4, 5})}, u"", "x"));
  // Guards the test itself: a record whose length is a multiple of 4 needs no pad, and then
  // nothing would be missing.
  ASSERT_NE(last.size() % 4, 0u);
  Writer w;
  // Writes the length and the record by hand, with no pad bytes after them, so that the section
  // ends right at the record's last byte.
  w.be32(int64_t(last.size())).raw(last);
  data.insert(data.end(), w.bytes.begin(), w.bytes.end());
  Patterns r = read_section(data);
  ASSERT_EQ(r.damage.message(), "");
  ASSERT_EQ(r.patterns.size(), 2u);
  EXPECT_EQ(r.patterns[0].name, "Clouds \u00e9\u2605");
  EXPECT_EQ(r.patterns[0].identifier, id36);
  EXPECT_EQ(r.patterns[0].width, 3u);
  EXPECT_EQ(r.patterns[0].height, 1u);
  // Offsets count from the start of the section, so the first record is at 0. The 36-character
  // identifier and the name make that record long enough to show that the second one is found
  // after its padding.
  EXPECT_EQ(r.patterns[0].offset, 0u);
  EXPECT_EQ(r.patterns[1].index, 1u);
  EXPECT_EQ(r.patterns[1].offset % 4, 0u);
  EXPECT_EQ(r.patterns[1].name, "");
  EXPECT_EQ(r.patterns[1].identifier, "x");
  EXPECT_EQ(r.patterns[1].pixels, (Bytes{4, 5}));
}

// A pattern keeps its name as stored and shows it as preset names show:
// a localisation key by its text after the first '=', whether its pixels
// are read or not.
TEST(Patterns, StoredAndShownNames) {
  struct Case {
    std::u16string stored;
    std::string stored_utf8, shown;
    int mode;  // 1 gray (read), 4 CMYK (listed only)
  } cases[] = {
      {u"$$$/Patterns/Defaults/GrayGranite=Gray Granite", "$$$/Patterns/Defaults/GrayGranite=Gray Granite",
       "Gray Granite", 1},
      {u"$$$/Patterns/Ink=Ink \u2605", "$$$/Patterns/Ink=Ink \u2605", "Ink \u2605", 4},
      {u"$$$/Key=a=b", "$$$/Key=a=b", "a=b", 1},  // after the first '='
      {u"$$$/Key/Without/Default", "$$$/Key/Without/Default", "$$$/Key/Without/Default", 1},
      {u"Chalk=Dust", "Chalk=Dust", "Chalk=Dust", 1},  // not a key
      {u"$$/Key=x", "$$/Key=x", "$$/Key=x", 1},
      {u"", "", "", 1},
  };
  std::vector<patt::Pattern> stored;
  for (const Case &c : cases) {
    std::vector<patt::Slot> planes;
    // The CMYK case gets no planes, since its pixels are not read; the name must be there all the
    // same.
    if (c.mode == 1) planes.push_back(patt::plane(1, 1, {7}));
    stored.push_back(patt::pattern(c.mode, 1, 1, planes, c.stored, "id"));
  }
  Patterns r = read_section(patt::section_data(stored));
  ASSERT_EQ(r.damage.message(), "");
  // The loop below pairs patterns with cases by index, so the counts have to agree first.
  ASSERT_EQ(r.patterns.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) {
    const abr_patterns::Pattern &p = r.patterns[i];
    SCOPED_TRACE(cases[i].stored_utf8);
    EXPECT_EQ(p.stored_name, cases[i].stored_utf8);
    EXPECT_EQ(p.name, cases[i].shown);
    EXPECT_EQ(p.read(), cases[i].mode == 1);
  }
}

TEST(Patterns, ZerosAfterTheLastRecordArePadding) {
  Bytes data = patt::section_data({patt::pattern(1, 1, 1, {patt::plane(1, 1, {7})})});
  // The first four tails are zeros throughout and count as padding, even when they are not whole
  // lengths of 4 bytes. The last two hold a nonzero byte, which makes the zeros before it a record
  // of no bytes.
  for (const Bytes &tail : {Bytes{0}, Bytes{0, 0, 0}, Bytes(4, 0), Bytes(9, 0), Bytes{0, 0, 1}, Bytes{0, 0, 0, 0, 5}}) {
    Bytes padded = data;
    padded.insert(padded.end(), tail.begin(), tail.end());
    Patterns r = read_section(padded);
    EXPECT_EQ(r.damage.message(),
              std::count(tail.begin(), tail.end(), 0) == ptrdiff_t(tail.size()) ? "" : "a record of no bytes")
        << tail.size();
    // Damage is placed at the start of the tail, not at the nonzero byte in it; without damage the
    // offset is 0.
    EXPECT_EQ(r.damage_offset, r.damage.ok() ? 0 : data.size());
    EXPECT_EQ(r.patterns.size(), 1u);
  }
}

TEST(Patterns, ListedButNotReadAndTheNextStillRead) {
  const Bytes px = {1, 2, 3, 4};
  // 2 x 2 samples of 4 bytes take 16 bytes, so the data is complete and the depth is the one
  // reason not to read it.
  patt::Slot deep = patt::plane(2, 2, Bytes(16, 0), 32);
  patt::Slot odd = patt::plane(2, 2, px, 8, 0);
  // Set after the slot is built, so the data is coded as raw and just the compression byte is
  // unknown.
  odd.compression = 9;
  patt::Pattern big = patt::pattern(1, 300, 300, {patt::plane(300, 300, {}, 8, 0)}, u"Big", "b");
  // The slot has no pixel data at all. The size cap must therefore be checked before decoding, or
  // this pattern would end the reading as damage instead of being listed.
  big.channels[0].data = Bytes{};
  struct Case {
    patt::Pattern pattern;
    std::string reason;
  };
  patt::Pattern deep_index = patt::pattern(2, 2, 2, {patt::plane(2, 2, Bytes(8, 0), 16)}, u"Deep index", "i");
  // The full 768-byte table has to be there: an indexed record without one is damaged, and the
  // reading would end before it reached the slot's depth.
  deep_index.colour_table = Bytes(768, 0);
  const std::vector<Case> cases = {
      {patt::pattern(4, 2, 2, {patt::plane(2, 2, px)}, u"Ink", "c"), "CMYK patterns are not read"},
      {patt::pattern(9, 2, 2, {}, u"Lab", "l"), "Lab patterns are not read"},
      {patt::pattern(7, 2, 2, {}, u"Multi", "m"), "multichannel patterns are not read"},
      {patt::pattern(5, 2, 2, {}, u"Five", "5"), "mode 5 patterns are not read"},
      {patt::pattern(1, 2, 2, {deep}, u"Deep", "d"), "slot 0 holds 32-bit samples"},
      {patt::pattern(0, 2, 2, {patt::plane(2, 2, px)}, u"Bitmap of bytes", "b"), "slot 0 holds 8-bit samples"},
      {deep_index, "slot 0 holds 16-bit samples"},
      {patt::pattern(1, 2, 2, {odd}, u"Odd", "o"), "slot 0 has compression 9"},
      {patt::pattern(0, 8, 1, {patt::plane(8, 1, {0x55}, 1, 3)}, u"Predicted bits", "p"), "with prediction"},
      {big, "more pixels than one pattern may have"},
  };
  for (const Case &c : cases) {
    AbrLoadSettings settings;
    // The cap is 65,536 pixels: 300 x 300 = 90,000 is over it, while the 2 x 2 pattern that
    // follows stays well under.
    settings.max_pattern_pixels = 256 * 256;
    Patterns r =
        read_section(patt::section_data({c.pattern, patt::pattern(1, 2, 2, {patt::plane(2, 2, px)})}), settings);
    // A kind of pattern that is not read is not damage. It stays in the list with its reason, its
    // size and its identifier, and the reading goes on with the next record.
    EXPECT_EQ(r.damage.message(), "") << c.reason;
    ASSERT_EQ(r.patterns.size(), 2u) << c.reason;
    const abr_patterns::Pattern &p = r.patterns[0];
    // Compares by substring, as some of the expected reasons, such as "with prediction", are just
    // part of the message.
    EXPECT_NE(p.not_read.find(c.reason), std::string::npos) << p.not_read;
    EXPECT_FALSE(p.read());
    EXPECT_TRUE(p.pixels.empty());
    EXPECT_EQ(p.width, uint32_t(c.pattern.width));
    EXPECT_EQ(p.identifier, c.pattern.identifier);
    EXPECT_EQ(r.patterns[1].pixels, px);
  }
}

TEST(Patterns, FilePixelBudget) {
  // A small file gets the minimum budget, a larger one gets its size times the pixels per byte,
  // and a product too large for the type stops at INT64_MAX instead of wrapping.
  EXPECT_EQ(abr_patterns::pixel_budget({}, 100), kAbrMinPatternBudget);
  EXPECT_EQ(abr_patterns::pixel_budget({}, 2 * kAbrMinPatternBudget),
            2 * kAbrPatternPixelsPerByte * kAbrMinPatternBudget);
  EXPECT_EQ(abr_patterns::pixel_budget({}, UINT64_MAX), INT64_MAX);

  // Flat 120 x 120 planes take 4 coded bytes a row, so a file of 20,000
  // bytes holds them well within its size; its pixels a byte hold the first
  // of them, not the second, and then a small one.
  AbrLoadSettings settings;
  // Without a minimum, the budget follows from the file size alone.
  settings.min_pattern_budget = 0;
  // Each row is one repeat of 120 equal bytes: two bytes of coded length and a two-byte packet.
  // The 14,400 pixels take about 480 bytes, so the size of the data does not limit them.
  patt::Slot flat = patt::plane(120, 120, Bytes(120 * 120, 1), 8, 1);
  Bytes data = patt::section_data({patt::pattern(1, 120, 120, {flat}), patt::pattern(1, 120, 120, {flat}),
                                   patt::pattern(1, 10, 10, {patt::plane(10, 10, Bytes(100, 2))})});
  const uint64_t file_size = 20000;
  ASSERT_LE(data.size(), file_size);
  // These two checks keep the test tied to the constant: the budget must hold the first and third
  // patterns, 14,500 pixels, but not the first two, 28,800. If the constant changes beyond that,
  // the test fails here and needs a new file size.
  ASSERT_GT(kAbrPatternPixelsPerByte * file_size, 14400u + 100u);
  ASSERT_LT(kAbrPatternPixelsPerByte * file_size, 2 * 14400u);
  Patterns r = read_section(data, settings, file_size);
  ASSERT_EQ(r.patterns.size(), 3u) << r.damage.message();
  EXPECT_TRUE(r.patterns[0].read());
  EXPECT_EQ(r.patterns[1].not_read, "more pixels than the file's patterns may have");
  // A pattern that is refused uses up none of the budget, so a small one after it can still be
  // read.
  EXPECT_TRUE(r.patterns[2].read());
}

TEST(Patterns, CountCap) {
  // Listed but not read, each a few bytes: the cap, not the pixels, bounds
  // them. One past the cap ends the reading at that record; zeros after the
  // last one allowed are padding as ever.
  const Bytes unread = patt::entry(patt::record(patt::pattern(4, 1, 1, {})));
  struct Case {
    size_t records;
    Bytes tail;
    size_t listed;
    bool damaged;
  };
  const size_t cap = abr_patterns::kMaxPatterns;
  // One record below the cap, exactly at it, at it with zero padding, and one and three records
  // past it. The padded case shows that zeros after the last allowed record are not taken for one
  // more.
  for (const Case &c : std::vector<Case>{{cap - 1, {}, cap - 1, false},
                                         {cap, {}, cap, false},
                                         {cap, Bytes(8, 0), cap, false},
                                         {cap + 1, {}, cap, true},
                                         {cap + 3, {}, cap, true}}) {
    Bytes data;
    for (size_t i = 0; i < c.records; i++) data.insert(data.end(), unread.begin(), unread.end());
    data.insert(data.end(), c.tail.begin(), c.tail.end());
    Patterns r = read_section(data);
    EXPECT_EQ(r.patterns.size(), c.listed) << c.records;
    EXPECT_EQ(r.damage.message(), c.damaged ? "more patterns than a section may hold (32768)" : "") << c.records;
    // The records are all the same size, so the first one past the cap starts at cap *
    // unread.size(), however many follow it.
    EXPECT_EQ(r.damage_offset, c.damaged ? cap * unread.size() : 0) << c.records;
  }
}

// A record that breaks the layout: the reading ends there, with the
// patterns before it.
struct Hostile {
  const char *what;
  std::function<Bytes()> record;  // the section's bytes after one good record
  const char *error;
};

// The starting point for most broken records. Its name counts 5 units, four letters and a
// terminating zero, and cases that patch bytes at fixed offsets depend on that; a new name would
// move them.
patt::Pattern good(int32_t w = 2, int32_t h = 2) {
  return patt::pattern(1, w, h, {patt::plane(w, h, pattern(size_t(w * h)))}, u"Good", "g");
}

Bytes with_record(patt::Pattern p) { return patt::entry(patt::record(p)); }

// A 2 x 2 gray pattern whose one plane's slot is `s`.
Bytes with_slot(patt::Slot s) {
  // Everything around the slot stays well-formed, so an error can come from the slot alone.
  patt::Pattern p = good();
  p.channels = {s};
  return with_record(p);
}

patt::Slot gray_slot(uint8_t compression = 0) { return patt::plane(2, 2, {1, 2, 3, 4}, 8, compression); }

const std::vector<Hostile> &hostile() {
  static const std::vector<Hostile> cases = {
      {"record length past the section", [] { return patt::entry(patt::record(good()), 0x7FFFFFF0); },
       "a record's length runs past the end of the section"},
      {"record length wraps", [] { return patt::entry(patt::record(good()), 0xFFFFFFFF); },
       "a record's length runs past the end of the section"},
      {"a record of no bytes", [] { return Bytes(4, 0); }, "a record of no bytes"},
      {"record cut short",
       [] {
         Bytes r = patt::record(good());
         // The name's units start at byte 16 and end at 26, so 20 bytes cut the record inside the
         // name. The entry's length is made from the shortened record and agrees with it.
         r.resize(20);
         return patt::entry(r);
       },
       "runs past the end of its record"},
      {"pattern version",
       [] {
         patt::Pattern p = good();
         p.version = 2;
         return with_record(p);
       },
       "pattern version 2, not 1"},
      {"name count past the record",
       [] {
         Bytes r = patt::record(good());
         // Sets the top byte of the big-endian count, turning 5 into 0x40000005. At two bytes a
         // unit that is 0x8000000A bytes, which is negative as a signed 32-bit number.
         r[12] = 0x40;  // the name's count: 0x40000005 units
         return patt::entry(r);
       },
       "the name runs past the end of its record"},
      {"identifier past the record",
       [] {
         patt::Pattern p = good();
         p.identifier = "g";
         Bytes r = patt::record(p);
         // The name starts at byte 16 and takes 5 units of two bytes, so the identifier's length
         // byte is at 26. It now claims 255 bytes in a record that has far fewer left.
         r[16 + 2 * 5] = 0xFF;  // the identifier's length
         return patt::entry(r);
       },
       "the identifier runs past the end of its record"},
      {"empty pattern", [] { return with_record(patt::pattern(1, 0, 3, {})); }, "an empty pattern (0 x 3)"},
      {"colour table past the record", [] { return with_record(patt::pattern(2, 1, 1, {})); },
       "the colour table runs past the end of its record"},
      {"image list version",
       [] {
         patt::Pattern p = good();
         p.list_version = 2;
         return with_record(p);
       },
       "image list version 2, not 3"},
      {"image list length past the record",
       [] {
         patt::Pattern p = good();
         // Close enough to the 32-bit limit that adding it to a position in 32 bits could wrap to
         // a small value and pass the check.
         p.list_length = 0xFFFFFFF0;
         return with_record(p);
       },
       "the image list's length runs past the end of its record"},
      {"rectangle disagrees with the header",
       [] {
         patt::Pattern p = good();
         // The order is top, left, bottom, right, so this is 3 wide and 2 high, as the message
         // says.
         p.rectangle = std::array<int32_t, 4>{0, 0, 2, 3};
         return with_record(p);
       },
       "the image's rectangle (3 x 2) disagrees with the pattern's 2 x 2"},
      {"rectangle that overflows",
       [] {
         patt::Pattern p = good();
         // The height, INT32_MAX - INT32_MIN, is 4,294,967,295 and does not fit in 32 signed bits;
         // the subtraction has to be done in a wider type. The width of 2 is right, so the height
         // alone disagrees.
         p.rectangle = std::array<int32_t, 4>{INT32_MIN, 0, INT32_MAX, 2};
         return with_record(p);
       },
       "disagrees with the pattern's 2 x 2"},
      {"slot count past the image list",
       [] {
         patt::Pattern p = good();
         p.stored_slot_count = 0x7FFFFFFF;
         return with_record(p);
       },
       "the slot count runs past the end of the image list"},
      {"slot count that wraps with the masks",
       [] {
         patt::Pattern p = good();
         // Adding the two mask slots to this count in 32 bits would give 1, a number of slots that
         // looks harmless.
         p.stored_slot_count = 0xFFFFFFFF;
         return with_record(p);
       },
       "the slot count runs past the end of the image list"},
      {"slot length shorter than its header",
       [] {
         patt::Slot s = gray_slot();
         s.length = 22;
         return with_slot(s);
       },
       "a slot's length is shorter than its header"},
      {"slot length past the image list",
       [] {
         patt::Slot s = gray_slot();
         s.length = 1000;
         return with_slot(s);
       },
       "a slot's length runs past the end of the image list"},
      {"slot length that wraps",
       [] {
         patt::Slot s = gray_slot();
         s.length = 0xFFFFFFFF;
         return with_slot(s);
       },
       "a slot's length runs past the end of the image list"},
      {"slot depths disagree",
       [] {
         patt::Slot s = gray_slot();
         s.depth16 = 16;
         return with_slot(s);
       },
       "a slot's two depths (8, 16) disagree"},
      {"slot rectangle disagrees",
       [] {
         patt::Slot s = gray_slot();
         s.right = 1;
         // The data is cut to the two bytes of a 1 x 2 plane, so that the slot is consistent in
         // itself and its rectangle is the one thing wrong.
         s.data = Bytes{1, 2};
         return with_slot(s);
       },
       "slot 0's rectangle (1 x 2) disagrees with the pattern's 2 x 2"},
      {"raw data short",
       [] {
         patt::Slot s = gray_slot();
         s.data = Bytes{1, 2, 3};
         return with_slot(s);
       },
       "raw data shorter than its rectangle"},
      {"row table overruns its slot",
       [] {
         patt::Slot s = gray_slot(1);
         // Two rows need a table of two 2-byte lengths; one byte does not hold even the first.
         s.data = Bytes{0};
         return with_slot(s);
       },
       "the table of coded row lengths runs past its slot"},
      {"coded rows overrun their slot",
       [] {
         patt::Slot s = gray_slot(1);
         // The first row is good: its 3 bytes are a literal packet that gives 1, 2. They use up
         // the data, so the second row's 65,520 bytes have nothing to come from.
         s.data = Bytes{0, 3, 0xFF, 0xF0, 1, 1, 2};  // row lengths 3 and 65520
         return with_slot(s);
       },
       "the coded rows run past their slot"},
      {"zip data damaged",
       [] {
         patt::Slot s = gray_slot(2);
         // The first two bytes are a valid zlib header; the 0xFF after them asks for a reserved
         // block type, so inflating fails at the first block.
         s.data = Bytes{0x78, 0x9C, 0xFF, 0xFF, 0xFF};
         return with_slot(s);
       },
       "zip data damaged or shorter than its rectangle"},
      {"zip data short",
       [] {
         patt::Slot s = gray_slot(3);
         // The stream itself is whole but gives 3 bytes where the 2 x 2 plane needs 4, so a
         // decoder has to check the amount it got, not just that inflating succeeded.
         s.data = patt::coded({1, 2, 3}, 3, 1, 8, 2);
         return with_slot(s);
       },
       "zip data damaged or shorter than its rectangle"},
      {"missing colour planes",
       [] {
         // The unwritten slot does not count as a plane, which leaves two written ones for a mode
         // that needs three.
         return with_record(patt::pattern(
             3, 2, 2, {patt::plane(2, 2, Bytes(4, 1)), patt::unwritten(), patt::plane(2, 2, Bytes(4, 2))}));
       },
       "the image holds 2 of the 3 colour planes of a RGB pattern"},
  };
  return cases;
}

TEST(Patterns, HostileRecordsEndTheReadingAndKeepWhatCameBefore) {
  for (const Hostile &h : hostile()) {
    Bytes data = with_record(good());
    size_t second = data.size();
    Bytes bad = h.record();
    data.insert(data.end(), bad.begin(), bad.end());
    // These bytes also matter to the case of a record of no bytes: its four zeros at the very end
    // of the section would be taken for padding, not damage.
    data.insert(data.end(), 8, 0x11);  // never reached
    Patterns r = read_section(data);
    ASSERT_EQ(r.patterns.size(), 1u) << h.what;
    // good() fills its 2 x 2 plane from pattern(4), so the same call gives the pixels to expect.
    EXPECT_EQ(r.patterns[0].pixels, pattern(4)) << h.what;
    EXPECT_NE(r.damage.message().find(h.error), std::string::npos) << h.what << ": " << r.damage.message();
    // The damage must be placed in the broken record or after its start, and inside the section,
    // not in the good record before it.
    EXPECT_GE(r.damage_offset, second) << h.what;
    EXPECT_LT(r.damage_offset, data.size()) << h.what;
  }
}

TEST(Patterns, SectionLargerThanItsFile) {
  Bytes data = with_record(good());
  // One byte less than the section is enough. The check comes before any record is read, so even
  // the well-formed pattern is not listed.
  Patterns r = read_section(data, {}, data.size() - 1);
  EXPECT_TRUE(r.patterns.empty());
  EXPECT_EQ(r.damage.message(), "the section is larger than its file");
}

TEST(Patterns, EmptySection) {
  // No bytes at all is a valid section with no patterns, not a record cut short.
  Patterns r = read_section({});
  EXPECT_TRUE(r.patterns.empty());
  EXPECT_EQ(r.damage.message(), "");
}

}  // namespace
