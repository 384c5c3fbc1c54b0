// Version 6 files: the "8BIM" section walk, the sample count and the
// samples themselves.
#include <cstdio>

#include "load-helpers.h"

namespace {

using abr_builder::brush;
using abr_builder::Brush;
using abr_builder::Bytes;
using abr_builder::coded_brush;
using abr_builder::pattern;
using abr_builder::section;
using abr_builder::v6_file;
using abr_builder::v6_sample;
using abr_builder::v6_sample_body;
using abr_builder::v6_samples_file;
using abr_builder::Writer;
using load_helpers::high_bytes;
using load_helpers::HostTest;
using load_helpers::inverted;
using load_helpers::message;
using load_helpers::printed;
using load_helpers::Report;
using memory_host::host;

// Joins the parts in order with nothing between them, so a test can put malformed bytes exactly
// between two valid pieces.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class SamplesV6Test : public HostTest {
 protected:
  // The "samp" section data for these brushes.
  static Bytes samples(int subversion, const std::vector<Brush> &brushes) {
    // Each brush becomes a body laid out for the subversion, wrapped as one sample; the samples
    // follow one another without a section header, which section() adds.
    Writer w;
    for (const Brush &b : brushes) w.raw(v6_sample(v6_sample_body(subversion, b)));
    return w.bytes;
  }

  // Expects one layer per brush, named from the file, with its pixels.
  void expect_layers(gint32 image, const std::vector<Brush> &brushes) {
    // An ASSERT here leaves this helper and not the calling test, whose later expectations still
    // run.
    ASSERT_NE(image, -1);
    auto ls = layers(image);
    // Has to hold before the loop, which indexes `brushes` by layer position.
    ASSERT_EQ(ls.size(), brushes.size());
    for (size_t i = 0; i < ls.size(); i++) {
      SCOPED_TRACE(i);
      char name[32];
      // The index is padded to three digits, so the first layer is "Leaves 000".
      snprintf(name, sizeof name, "Leaves %03zu", i);
      EXPECT_EQ(ls[i]->name, name);
      EXPECT_EQ(ls[i]->width, brushes[i].width());
      EXPECT_EQ(ls[i]->height, brushes[i].height());
      // The file stores the inverse of what a layer holds, so expected pixels go through
      // inverted(). EXPECT_TRUE on the comparison reports a mismatch without listing the bytes.
      EXPECT_TRUE(ls[i]->pixels == inverted(brushes[i].pixels));
    }
  }
};

TEST_F(SamplesV6Test, BothSubversionsLoadRawAndPackBitsSamples) {
  // The arguments are width, height, pixels and, where given, the bit depth and whether the pixels
  // are PackBits coded. Both encodings stand side by side in one file, so a wrong length for
  // either would also spoil the samples after it.
  std::vector<Brush> brushes = {brush(4, 3, pattern(12, 1)), brush(5, 2, pattern(10, 2), 8, true), brush(1, 1, {0x42}),
                                brush(30, 4, Bytes(120, 0x10), 8, true)};
  for (int16_t subversion : {1, 2}) {
    SCOPED_TRACE(subversion);
    start_over();
    expect_layers(load(v6_samples_file(subversion, brushes)), brushes);
    EXPECT_TRUE(reports.empty());
  }
}

TEST_F(SamplesV6Test, SampAsTheThirdSection) {
  // The section walk has to pass "desc" and "sams" by their sizes, 17 and 40 bytes, to reach these
  // samples.
  std::vector<Brush> brushes = {brush(2, 2, {1, 2, 3, 4}), brush(3, 1, {5, 6, 7})};
  // Keys that differ from "samp" only in their last letter are passed too.
  Bytes file = v6_file(2, {section("desc", pattern(17, 3)), section("sams", pattern(40, 4)),
                           section("samp", samples(2, brushes)), section("phry", pattern(9, 5))});
  expect_layers(load(file), brushes);
  EXPECT_TRUE(reports.empty());
}

TEST_F(SamplesV6Test, WalkFailuresGiveNoImage) {
  // Compared as a prefix, because the rest of the printed line is not fixed here.
  const std::string cannot_tag = "Error: Cannot read 8BIM tag ";
  Bytes good = samples(1, {brush(1, 1, {0})});
  Writer cut_key;
  // The tag is whole, but two of the key's four letters are missing.
  cut_key.text("8BIMsa");
  Writer wrong_tag;
  // Only the tag's last letter is wrong; the key, size and samples are good, so the tag check
  // alone must stop the load.
  wrong_tag.text("8BIXsamp").be32(good.size()).raw(good);
  struct Case {
    const char *what;
    // Everything that follows the version and subversion.
    Bytes after_header;
    std::string printed_prefix;  // empty: nothing printed
  };
  // A section header takes 12 bytes, so a size of -12, if obeyed, would lead back to the section's
  // own tag and the walk would never end. A good "samp" section follows the negative sizes to show
  // that the walk gives up there instead of going on.
  const Case cases[] = {
      {"empty samp", section("samp", {}), ""},
      {"negative samp size", section("samp", good, -8), ""},
      {"wrong tag", wrong_tag.bytes, "Error: Start tag not 8BIM\n"},
      {"bytes that are no section", {0, 0, 0, 0, 0, 0, 0, 0}, "Error: Start tag not 8BIM\n"},
      {"no samp section", section("desc", pattern(10, 1)), cannot_tag},
      {"no sections at all", {}, cannot_tag},
      {"key cut short", cut_key.bytes, "Error: Cannot read 8BIM tag name "},
      {"section size past the end", section("desc", pattern(10, 1), 1000000), cannot_tag},
      {"largest section size", section("desc", pattern(10, 1), G_MAXINT32), cannot_tag},
      {"negative section size", cat({section("desc", {}, -12), section("samp", good)}), ""},
      {"most negative section size", cat({section("desc", {}, G_MININT32), section("samp", good)}), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    Bytes file = v6_file(1, {c.after_header});
    EXPECT_EQ(load(file), -1);
    EXPECT_TRUE(memory_host::host().images.empty());
    if (c.printed_prefix.empty()) {
      // Even when the walk prints nothing, the user gets the message that the file has no brushes.
      EXPECT_EQ(reports, (std::vector<Report>{message(no_brush())}));
    } else {
      // Asserted before the reports are indexed: first the walk's printed line, then the same
      // final message as in the silent cases.
      ASSERT_EQ(reports.size(), 2u);
      EXPECT_TRUE(reports[0].printed);
      EXPECT_EQ(reports[0].text.substr(0, c.printed_prefix.size()), c.printed_prefix);
      EXPECT_EQ(reports[0].text.back(), '\n');
      EXPECT_EQ(reports[1], message(no_brush()));
    }
  }
}

TEST_F(SamplesV6Test, CountRoundsLengthsToFourAndLeavesTheStreamAtTheFirstSample) {
  Writer samp;
  // Two samples with stated lengths 13 and 16, each followed by 16 bytes. 13 rounds up to 16;
  // taken as it stands, it would put the next length three bytes too early, inside the padding.
  samp.be32(13).zeros(16).be32(16).zeros(16);
  Bytes file = v6_file(1, {section("desc", pattern(6, 1)), section("samp", samp.bytes)});
  AbrStreamPtr abr = abr_stream_open(write(file).c_str());
  ASSERT_TRUE(abr);
  AbrInfo hdr;
  abr_read_header(abr.get(), &hdr);
  EXPECT_EQ(hdr.version, 6);
  EXPECT_EQ(hdr.subversion, 1);
  EXPECT_EQ(hdr.count, 2);
  // 4 bytes of version and subversion, 12 + 6 for the "desc" section and 12 for the header of
  // "samp" make 34. Counting reads through the samples, so the stream has to be moved back here
  // for the loads.
  const gint64 data_start = 4 + (12 + 6) + 12;
  EXPECT_EQ(abr_stream_tell(abr.get()), data_start);

  // Each sample takes 4 + 16 bytes, whatever its fields.
  gint32 image = gimp_image_new(100, 100, GIMP_GRAY);
  // Sample 0 ends at 34 + 20 = 54 and sample 1 at 74. The loader leaves the stream at the next
  // sample even though these bodies are all zeros.
  abr_brush_load_v6(abr.get(), &hdr, path.c_str(), image, 0);
  EXPECT_EQ(abr_stream_tell(abr.get()), data_start + 20);
  abr_brush_load_v6(abr.get(), &hdr, path.c_str(), image, 1);
  EXPECT_EQ(abr_stream_tell(abr.get()), data_start + 40);
}

TEST_F(SamplesV6Test, CountOfUnsupportedSubversionReadsNothing) {
  AbrStreamPtr abr = abr_stream_open(write(v6_samples_file(1, {brush(1, 1, {0})})).c_str());
  ASSERT_TRUE(abr);
  abr_stream_seek(abr.get(), 4, SEEK_SET);
  // Version 6 with subversion 3, which the counter does not support. It has to return before it
  // reads, so the stream stays at 4, just after the header, and nothing is reported.
  AbrInfo hdr{6, 3, 0};
  EXPECT_EQ(abr_count_samples_v6(abr.get(), &hdr), 0);
  EXPECT_EQ(abr_stream_tell(abr.get()), 4);
  EXPECT_TRUE(reports.empty());
}

TEST_F(SamplesV6Test, OddLengthsAndLongBodiesKeepTheSamplesApart) {
  // Bodies of every length modulo 4, some with bytes after the pixels.
  std::vector<Brush> brushes = {brush(1, 2, {1, 2}), brush(1, 3, {3, 4, 5}), brush(2, 2, {6, 7, 8, 9}),
                                brush(1, 5, {10, 11, 12, 13, 14}), brush(2, 1, {15, 16})};
  const size_t extra[] = {0, 0, 0, 0, 29};
  for (int16_t subversion : {1, 2}) {
    SCOPED_TRACE(subversion);
    start_over();
    Writer samp;
    for (size_t i = 0; i < brushes.size(); i++) samp.raw(v6_sample(v6_sample_body(subversion, brushes[i], extra[i])));
    expect_layers(load(v6_file(subversion, {section("samp", samp.bytes)})), brushes);
    EXPECT_TRUE(reports.empty());
  }
}

TEST_F(SamplesV6Test, SubversionDecidesTheBytesSkipped) {
  // Subversion 2 bodies in a subversion 1 file: the geometry is read from
  // the zeros of the longer skip, so every sample fails.
  Bytes file = v6_file(1, {section("samp", samples(2, {brush(2, 2, {1, 2, 3, 4}), brush(1, 1, {5})}))});
  gint32 image = load(file);
  // Two samples were counted, so there is an image although neither loads. A count of zero, by
  // contrast, gives -1.
  ASSERT_NE(image, -1);
  EXPECT_TRUE(layers(image).empty());
  EXPECT_EQ(reports, (std::vector<Report>{message(warning(0)), message(warning(1))}));
}

TEST_F(SamplesV6Test, TallSamplesHaveNoHeightLimit) {
  // The raw sample has 2 x 20000 = 40000 bytes of pixels. The coded one starts with a 16-bit
  // length for each row, which makes a table of 40000 bytes before the first packed row.
  std::vector<Brush> brushes = {brush(2, 20000, pattern(40000, 6)), brush(3, 20000, pattern(60000, 7), 8, true)};
  expect_layers(load(v6_samples_file(2, brushes)), brushes);
  EXPECT_TRUE(reports.empty());
}

TEST_F(SamplesV6Test, NamesComeFromTheFile) {
  // Twelve brushes, so that the index reaches two digits: the last name ends in 011. The space in
  // the file name is kept and the extension is dropped.
  std::vector<Brush> brushes(12, brush(1, 1, {0}));
  gint32 image = load(v6_samples_file(1, brushes), "My Leaves.abr");
  ASSERT_NE(image, -1);
  auto names = layer_names(image);
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names[0], "My Leaves 000");
  EXPECT_EQ(names[1], "My Leaves 001");
  EXPECT_EQ(names[11], "My Leaves 011");
}

TEST_F(SamplesV6Test, CountEnds) {
  Bytes one = v6_sample(v6_sample_body(1, brush(2, 1, {1, 2})));
  Bytes two = v6_sample(v6_sample_body(1, brush(1, 2, {3, 4})));
  struct Case {
    const char *what;
    Bytes samp;                   // the section's data
    std::optional<int32_t> size;  // the section's stated size
    size_t loaded;                // how many of one, two load
  };
  Writer minus1, minus4, most_negative, half_length;
  minus1.be32(-1);
  minus4.be32(-4);
  most_negative.be32(G_MININT32);
  // Two bytes where a four-byte length belongs.
  half_length.be16(0);
  // A negative length ends the count, so `two` behind it is not reached. With G_MAXINT32 the
  // section's data starts at 16, and 16 + 2147483647 no longer fits in 32 bits, yet both samples
  // must load. Where the stated size is 100000, the end of the file stops the count, and half a
  // length adds no sample.
  const Case cases[] = {
      {"length -1", cat({one, minus1.bytes, two}), {}, 1},
      {"length -4", cat({one, minus4.bytes, two}), {}, 1},
      {"most negative length", cat({one, most_negative.bytes, two}), {}, 1},
      {"section runs past the end", one, 100000, 1},
      {"largest section size", cat({one, two}), G_MAXINT32, 2},
      {"short length read at the end", cat({one, half_length.bytes}), 100000, 1},
      {"section ends before a sample that follows", cat({one, two}), static_cast<int32_t>(one.size()), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    gint32 image = load(v6_file(1, {section("samp", c.samp, c.size)}));
    std::vector<Brush> expected = {brush(2, 1, {1, 2}), brush(1, 2, {3, 4})};
    // Starts from both brushes and cuts the list to the number that the case should load.
    expected.resize(c.loaded);
    expect_layers(image, expected);
    EXPECT_TRUE(reports.empty());
  }
}

TEST_F(SamplesV6Test, SampleLengthPastTheEndStillLoads) {
  Bytes body = v6_sample_body(1, brush(2, 2, {1, 2, 3, 4}));
  // The stated length of 1000000 reaches far past the file, but the geometry and pixels are all
  // there, so the sample is counted and read.
  gint32 image = load(v6_file(1, {section("samp", v6_sample(body, 1000000))}));
  expect_layers(image, {brush(2, 2, {1, 2, 3, 4})});
}

TEST_F(SamplesV6Test, CountThatWrapsIn16BitsIsNoBrushFile) {
  // The count is stored in 16 bits: 32768 and 65535 samples wrap to a
  // negative count, 65536 to 0, and each is a file without brushes.
  for (int samples : {32768, 65535, 65536}) {
    // As a signed 16-bit number, 32768 becomes -32768 and 65535 becomes -1.
    SCOPED_TRACE(samples);
    start_over();
    Writer samp;
    for (int i = 0; i < samples; i++) samp.be32(0);  // empty samples
    EXPECT_EQ(load(v6_file(1, {section("samp", samp.bytes)})), -1);
    EXPECT_EQ(reports, (std::vector<Report>{message(no_brush())}));
    EXPECT_TRUE(host().images.empty());
  }
}

TEST_F(SamplesV6Test, FailedSamplesLeaveTheNextOneInPlace) {
  // Four bits per sample, a depth the loader turns down.
  Brush shallow = brush(2, 2, {1, 2, 3, 4}, 4);
  Brush empty = brush(0, 3, {});
  // One pixel past the widest image allowed, with all its pixel bytes present, so the width alone
  // is the reason for refusal.
  const gint32 too_wide = GIMP_MAX_IMAGE_SIZE + 1;
  Brush refused = brush(too_wide, 1, Bytes(too_wide, 1));
  // 65536 x 65536 is 2^32, which is 0 in 32 bits. A size worked out in that width would look
  // harmless, though just four pixel bytes follow.
  Brush huge = brush(65536, 65536, {9, 9, 9, 9});
  Brush good = brush(2, 1, {7, 8});
  Bytes file = v6_samples_file(2, {shallow, good, empty, refused, huge, good});
  gint32 image = load(file);
  ASSERT_NE(image, -1);
  // Layers are numbered by their place in the file, so failed samples leave gaps: the two good
  // brushes stand at 1 and 5.
  EXPECT_EQ(layer_names(image), (std::vector<std::string>{"Leaves 001", "Leaves 005"}));
  for (const auto *l : layers(image)) EXPECT_EQ(l->pixels, inverted({7, 8}));
  EXPECT_EQ(reports,
            (std::vector<Report>{message(warning(0)), message(warning(2)), message(warning(3)), message(warning(4))}));
}

TEST_F(SamplesV6Test, NextSampleStartsWhereTheLengthSaysWhateverThePixelsTook) {
  // The row lengths are 2 and 4. 0xFD repeats 0x41 four times, which fills the whole 2 x 2 raster,
  // so the literal run of 0x42, 0x43 and 0x44 finds no room and must be dropped.
  Brush over = coded_brush(2, 2, {0, 2, 0, 4, 0xFD, 0x41, 0x02, 0x42, 0x43, 0x44});  // more than its raster
  // The one row has 2 coded bytes: 0xFF repeats 0x22 twice. The third pixel keeps its initial 0,
  // and the 0x99 bytes must not turn up as pixels.
  Brush under = coded_brush(3, 1, {0, 2, 0xFF, 0x22, 0x99, 0x99, 0x99});  // stops early, trailing bytes unread
  Brush good = brush(1, 2, {5, 6});
  gint32 image = load(v6_samples_file(1, {over, under, good}));
  ASSERT_NE(image, -1);
  auto ls = layers(image);
  ASSERT_EQ(ls.size(), 3u);
  EXPECT_EQ(ls[0]->pixels, inverted({0x41, 0x41, 0x41, 0x41}));
  EXPECT_EQ(ls[1]->pixels, inverted({0x22, 0x22, 0}));
  EXPECT_EQ(ls[2]->pixels, inverted({5, 6}));
  EXPECT_TRUE(reports.empty());
}

TEST_F(SamplesV6Test, SixteenBitSamplesShowTheirHighByte) {
  // Big-endian pairs: 0x1234 gives 0x12 and 0x00FF gives 0x00. The last two pairs, 0x00FF and
  // 0xFF00, would swap their results if the low byte were taken.
  Bytes raw = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF, 0xFF, 0x00};
  // 6 x 5 pixels of 2 bytes each, 60 bytes. These are the plain samples, which brush() is asked to
  // pack, so the expected layer comes straight from them.
  Bytes coded = pattern(2 * 6 * 5, 8);
  for (int16_t subversion : {1, 2}) {
    SCOPED_TRACE(subversion);
    start_over();
    gint32 image = load(v6_samples_file(subversion, {brush(2, 2, raw, 16), brush(6, 5, coded, 16, true)}));
    ASSERT_NE(image, -1);
    auto ls = layers(image);
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_EQ(ls[0]->pixels, inverted({0x12, 0xAB, 0x00, 0xFF}));
    EXPECT_EQ(ls[1]->width, 6);
    EXPECT_EQ(ls[1]->height, 5);
    EXPECT_EQ(ls[1]->pixels, inverted(high_bytes(coded)));
    EXPECT_TRUE(reports.empty());
  }
}

}  // namespace
