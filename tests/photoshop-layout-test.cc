// The tests' reader of Photoshop's layout on small hand-made files: what it
// takes, each way of leaving the layout that it catches, and its two rules
// on a file's presets (the header's version, the identifiers named and
// held). The writer's own files are held to it too.
#include "photoshop-layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "abr-builder.h"
#include "pack/abr-writer.h"

namespace {

using namespace abr_builder;
namespace d = abr_builder::desc;
namespace patt = abr_builder::patt;
namespace pl = photoshop_layout;
namespace w = abrlayers::abr_writer;

// Both are 36 lower-case characters with dashes, the only form of identifier the layout check
// accepts for a sample. The tests below shorten one or put it in upper case to be refused.
const std::string kId = "0b8f6e9c-2d41-4a7e-9c3b-5f1e2a6d7c80", kOther = "5c2e9a11-7b3f-4e0d-8a6c-1d9f4b2e3a57";

// Reads a big-endian word. Each byte is widened before its shift, as a plain uint8_t would become
// an int, and 0x80 or more shifted by 24 would reach its sign bit. The caller must see that four
// bytes lie at `at`.
uint32_t be32_at(const Bytes &b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
// Overwrites four bytes in place, high byte first, so 21 is stored as 0, 0, 0, 21. It never
// lengthens `b`, so the word must already be there.
void put32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// A gray pattern, and a gray one with its alpha in the last mask slot.
patt::Pattern gray_pattern(const std::string &id, bool alpha = false) {
  // Mode 1 is gray, with a single plane of 3 x 2 = 6 values.
  patt::Pattern p = patt::pattern(1, 3, 2, {patt::plane(3, 2, {0, 50, 100, 150, 200, 250})}, u"Grain", id);
  if (alpha) p.sheet_mask = patt::plane(3, 2, {255, 255, 0, 0, 9, 9});
  return p;
}

// A file of Photoshop's layout: a raw and a PackBits sample, a pattern and
// the presets that name them.
struct Parts {
  // Only the low byte of this reaches the file, in file().
  int16_t version = 6;
  // The first sample is raw and the second PackBits, each the shorter coding for its pixels: 3 x 2
  // takes 6 bytes raw, while a row of 200 equal bytes packs into two runs, of 128 and 72, in 4
  // bytes.
  std::vector<Bytes> bodies = {photoshop_sample_body(brush(3, 2, pattern(6)), kId),
                               photoshop_sample_body(brush(200, 2, Bytes(400, 0x40), 8, true), kOther)};
  std::vector<patt::Pattern> patterns = {gray_pattern("pat-1", true)};
  // The tips name the two samples by the identifiers in `bodies`, and the texture names the
  // pattern "pat-1".
  std::vector<Bytes> presets = {
      d::preset(u"one", "sampledBrush", d::tip(3, 25, 0, 100, kId), {texture(u"Grain", "pat-1")}),
      d::preset(u"two", "sampledBrush", d::tip(200, 25, 0, 100, kOther)),
  };
  // The sections are written in this order, and a key left out leaves its section out.
  std::vector<std::string> order = {"samp", "patt", "desc"};
  Bytes desc_tail;  // after the presets' descriptor

  // Takes the descriptor by value and adds the tail to that copy. This happens before section()
  // wraps the data, so the extra bytes lie inside the section and not after it.
  Bytes with_tail(Bytes desc) const {
    desc.insert(desc.end(), desc_tail.begin(), desc_tail.end());
    return desc;
  }
  // Builds the file anew from the members as they stand, so a test changes a member first and the
  // sample and section framing is then made around the change. A sample body's own length words
  // are not recomputed here; a test that resizes a body must set them itself.
  Bytes file() const {
    Writer samp;
    for (const Bytes &b : bodies) samp.raw(v6_sample(b));
    std::vector<Bytes> sections;
    for (const std::string &key : order)
      sections.push_back(section(key, key == "samp"   ? samp.bytes
                                      : key == "patt" ? patt::section_data(patterns)
                                                      : with_tail(d::presets_section(presets))));
    Bytes f = v6_file(2, sections);
    // The header's version is the big-endian number in bytes 0 and 1, so byte 1 is its low half.
    // The subversion follows in bytes 2 and 3.
    f[1] = uint8_t(version);
    return f;
  }
};

TEST(PhotoshopLayout, TakesTheLayoutAndTheWritersFiles) {
  EXPECT_TRUE(pl::check_layout(Parts().file()).ok()) << pl::check_layout(Parts().file()).message();
  // A 16-bit sample kept at its depth (the writer's 6.1 conversions).
  Parts sixteen;
  // At 16 bits a pixel takes two bytes, hence 8 bytes for 2 x 2.
  sixteen.bodies[0] = photoshop_sample_body(brush(2, 2, pattern(8), 16), kId);
  EXPECT_TRUE(pl::check_layout(sixteen.file()).ok()) << pl::check_layout(sixteen.file()).message();

  // The writer lays a sample out as the builder does Photoshop's.
  for (const Brush &b : {brush(3, 2, pattern(6)), brush(200, 2, Bytes(400, 0x40), 8, true)}) {
    // The casts are needed because braces refuse to narrow an int to uint32_t. The tip carries no
    // word on its coding, so the writer has to choose between raw and PackBits itself.
    const w::Tip t{
        .top = 0, .left = 0, .width = uint32_t(b.width()), .height = uint32_t(b.height()), .pixels = b.pixels};
    // Equality byte for byte also checks that choice: raw for the small brush, PackBits for the
    // 200 pixel rows.
    EXPECT_EQ(w::v6_sample_body(kId, t).value(), photoshop_sample_body(b, kId));
  }
  // And its patterns of each kind, its presets and its file.
  w::V6File f;
  for (int channels = 1; channels <= 4; channels++) {
    Bytes pixels = pattern(140 * 3 * size_t(channels), uint32_t(channels));
    // The channels are interleaved, so stepping by `channels` sets the first channel of every
    // pixel. That plane becomes rows of 140 equal bytes, far shorter in PackBits than raw.
    for (size_t i = 0; i < pixels.size(); i += size_t(channels)) pixels[i] = 7;  // a plane PackBits-coded
    f.patterns.push_back(w::pattern_entry({.name = u"P",
                                           .identifier = "p" + std::to_string(channels),
                                           .width = 140,
                                           .height = 3,
                                           .channels = channels,
                                           .pixels = pixels})
                             .value());
  }
  // The rectangle starts at 4, 5, so the check has to accept a sample that does not begin at the
  // origin.
  f.samples.push_back(
      w::sample_entry(w::v6_sample_body(kId, {.top = 4, .left = 5, .width = 1, .height = 1, .pixels = {9}}).value()));
  f.presets.push_back(w::sampled_preset({.name = u"n", .diameter = 1, .spacing = 25, .sample_id = kId}));
  Bytes written = w::v6_file(f).value();
  // No preset names the patterns p1 to p4, and the file still passes: the layout check leaves that
  // to the reference rule.
  EXPECT_TRUE(pl::check_layout(written).ok()) << pl::check_layout(written).message();
}

// Each way out of the layout, from the good file, and what is said.
TEST(PhotoshopLayout, CatchesEachWayOutOfTheLayout) {
  // Holds only while "samp" is the first section, so a patch that uses it must keep the default
  // order.
  const size_t first_body = 4 + 12 + 4;  // after the header, the section header and the sample's length
  struct Case {
    const char *what;
    // Runs on the parts before the file is written, so the framing around them fits the change. An
    // empty function means no change.
    std::function<void(Parts &)> change;
    // Runs on the finished bytes, for a value to be altered with nothing else adjusted to it.
    std::function<void(Bytes &)> patch;  // of the written file
    // The start of the expected message; the rest is not compared, so a text may stop before a
    // number that does not matter.
    std::string said;
  } cases[] = {
      {"a sample without its two mask slots",
       [](Parts &p) {
         Bytes &b = p.bodies[0];
         // Each empty mask slot is a single zero word, so the two take the last 8 bytes.
         b.erase(b.end() - 8, b.end());
         // As the writer wrote samples before: L and the words without them.
         put32(b, 37 + 8, uint32_t(b.size() - 49));
         // Word 64 after the 37 bytes of identifier is slot 55's length, at 293. The body is now
         // 326 bytes: 326 - 305 = 21 is stored, while 326 - 297 = 29 bytes follow the field.
         put32(b, 37 + 64 * 4, uint32_t(b.size() - 305));
       },
       {},
       "sample 0: slot 55's length 21 where 29 bytes are left"},
      {"word 2 off",
       [](Parts &p) { put32(p.bodies[1], 37 + 8, be32_at(p.bodies[1], 37 + 8) + 1); },
       {},
       "sample 1: word 2 is"},
      {"the mask slots not empty",
       [](Parts &p) { p.bodies[0].back() = 1; },
       {},
       "sample 0: slot 57 is written, where Photoshop writes none"},
      {"an upper-case identifier",
       [](Parts &p) { p.bodies[0] = photoshop_sample_body(brush(1, 1, {1}), "0B8F6E9C-2D41-4A7E-9C3B-5F1E2A6D7C80"); },
       {},
       "sample 0: an identifier that is no lower-case UUID"},
      {"a short identifier",
       [](Parts &p) { p.bodies[0] = v6_sample_body_with_id(2, brush(1, 1, {1}), "id-a"); },
       {},
       "sample 0: an identifier of 4 characters, not 36"},
      {"the builder's zeros for the words",
       [](Parts &p) {
         // This body comes without a valid identifier. The next line lays the first 37 bytes of a
         // good body over it, so the check gets past the identifier and stops at the words.
         p.bodies[0] = v6_sample_body(2, brush(1, 1, {1}));
         std::copy_n(photoshop_sample_body(brush(1, 1, {1}), kId).begin(), 37, p.bodies[0].begin());
       },
       {},
       "sample 0: its first word is 0x00000000, not 0x00010000"},
      {"PackBits where raw is shorter",
       [](Parts &p) { p.bodies[0] = photoshop_sample_body(brush(3, 2, pattern(6), 8, true), kId); },
       {},
       "sample 0: slot 55: PackBits of 12 bytes, no shorter than raw (6)"},
      {"a row that decodes short",
       [](Parts &p) {
         // The row's coded length is 2, then 0x81 repeats the next byte 257 - 129 = 128 times,
         // which leaves the row of 200 short.
         p.bodies[1] = photoshop_sample_body(coded_brush(200, 1, {0, 2, 0x81, 0x40}), kOther);
       },
       {},
       "sample 1: slot 55: row 0 decodes to 128 bytes, not 200"},
      {"padding counted in the length",
       [](Parts &p) {
         // The added zero and both lengths grow together: slot 55's becomes 335 - 305 = 30, of
         // which 23 are its depth, rectangle, second depth and coding, leaving 7 for the pixels.
         // The 8 zero bytes after them still read as two empty mask slots.
         p.bodies[0].push_back(0);
         put32(p.bodies[0], 37 + 8, uint32_t(p.bodies[0].size() - 49));
         put32(p.bodies[0], 37 + 64 * 4, uint32_t(p.bodies[0].size() - 305));
       },
       {},
       "sample 0: slot 55: raw pixels of 7 bytes for 6"},
      {"a sample at 16 bits in its slot only",
       {},
       [&](Bytes &f) { f[first_body + 37 + 64 * 4 + 4 + 3] = 16; },
       "sample 0: slot 55's two depths disagree"},
      {"alpha in slot 24",
       [](Parts &p) {
         // The copy must come before the next line clears its source. `user_mask` is written as
         // slot 24.
         p.patterns[0].user_mask = p.patterns[0].sheet_mask;
         p.patterns[0].sheet_mask = patt::unwritten();
       },
       {},
       "pattern 0: slot 24 is written, where Photoshop writes none"},
      {"a pattern of indexed colour",
       [](Parts &p) {
         p.patterns[0].mode = 2;
         // 256 colours of three bytes each.
         p.patterns[0].colour_table = Bytes(768);
       },
       {},
       "pattern 0: mode 2, not gray or RGB"},
      {"a pattern's plane at 16 bits",
       [](Parts &p) { p.patterns[0].channels[0] = patt::plane(3, 2, pattern(12), 16); },
       {},
       "pattern 0: slot 0 of depth 16, not 8"},
      {"a pattern's second channel written",
       [](Parts &p) { p.patterns[0].channels.push_back(patt::plane(3, 2, pattern(6))); },
       {},
       "pattern 0: slot 1 is written, where Photoshop writes none"},
      {"the presets first",
       [](Parts &p) {
         p.order = {"desc", "samp", "patt"};
       },
       {},
       "sections desc samp patt, not samp patt desc"},
      {"no patterns section",
       [](Parts &p) {
         p.order = {"samp", "desc"};
       },
       {},
       "sections samp desc, not samp patt desc"},
      {"subversion 1", {}, [](Bytes &f) { f[3] = 1; }, "subversion 1, not 2"},
      {"bytes after the presets",
       [](Parts &p) {
         p.desc_tail = {0, 0};
       },
       {},
       "2 bytes after the presets' descriptor"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh set of parts for each case, so that no change carries over to the next.
    Parts p;
    // Calling an empty std::function throws, hence the test here and before the patch.
    if (c.change) c.change(p);
    Bytes f = p.file();
    if (c.patch) c.patch(f);
    pl::Status s = pl::check_layout(f);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.message().substr(0, c.said.size()), c.said);
  }
  // What a pack copies as its input stored it is only framed: the
  // builder's samples and a pattern with its alpha in slot 24.
  Parts stored;
  // Preset "one" still names the identifier this replaces, which the layout check does not mind.
  stored.bodies[0] = v6_sample_body_with_id(2, brush(3, 2, pattern(6)), "id-a");
  stored.patterns[0].user_mask = stored.patterns[0].sheet_mask;
  stored.patterns[0].sheet_mask = patt::unwritten();
  const Bytes f = stored.file();
  pl::AsStored as_stored;
  // Everything in the file is noted as stored, from the same bytes that are checked next.
  as_stored.add_file(f);
  // The same file fails without the note, which shows that the note alone lets it through.
  EXPECT_FALSE(pl::check_layout(f).ok());
  EXPECT_TRUE(pl::check_layout(f, as_stored).ok()) << pl::check_layout(f, as_stored).message();
}

// The header's version: 10 exactly when a preset's tip has class dTips,
// else 9 exactly when one has class dBrush, else 6.
TEST(PhotoshopLayout, TheVersionRule) {
  // A header that is too low is answered with the preset whose tip needs more; one that is too
  // high has no such preset to name, so its text ends at the number.
  struct Case {
    std::vector<const char *> tips;
    int16_t header;
    std::string said;  // empty: kept
  } cases[] = {
      {{"sampledBrush", "computedBrush"}, 6, ""},
      {{"sampledBrush"}, 9, "the header says version 9, where the lowest that holds the tips is 6"},
      {{"sampledBrush"}, 10, "the header says version 10, where the lowest that holds the tips is 6"},
      {{"computedBrush", "dBrush"}, 9, ""},
      {{"dBrush"},
       6,
       "the header says version 6, where the lowest that holds the tips is 9: preset 0 ('p0') has a tip of class "
       "dBrush"},
      {{"dBrush"}, 10, "the header says version 10, where the lowest that holds the tips is 9"},
      {{"dBrush", "dTips", "sampledBrush"}, 10, ""},
      {{"dTips", "dBrush"},
       9,
       "the header says version 9, where the lowest that holds the tips is 10: preset 0 ('p0') has a tip of class "
       "dTips"},
      {{}, 6, ""},
  };
  for (const Case &c : cases) {
    std::vector<Bytes> presets;
    // Names the presets p0, p1 and so on, by the count before each is added. One digit is enough
    // for up to ten presets.
    for (const char *tip : c.tips)
      presets.push_back(
          d::preset(u"p" + std::u16string(1, char16_t('0' + presets.size())), tip, d::tip(5, 25, 0, 100)));
    // The sections for samples and patterns are empty, as this rule looks at the header and the
    // tips' classes.
    Bytes f = v6_file(2, {section("samp", {}), section("patt", {}), section("desc", d::presets_section(presets))});
    f[1] = uint8_t(c.header);
    SCOPED_TRACE(std::to_string(c.header) + " over " + std::to_string(c.tips.size()) + " presets");
    pl::Status s = pl::check_version_rule(f);
    EXPECT_EQ(s.ok(), c.said.empty()) << s.message();
    EXPECT_EQ(s.message().substr(0, c.said.size()), c.said);
  }
  EXPECT_FALSE(pl::check_version_rule(v6_file(2, {section("samp", {})})).ok());  // no presets to say
}

// Every identifier named is held, every one held is named.
TEST(PhotoshopLayout, TheReferenceRule) {
  // The second sample's identifier sits in a tip nested inside the dual brush's object, a level
  // below the preset's own tip, so the rule has to look there too.
  auto dual = [](const std::string &id) {
    return d::Item{"dualBrush", d::object(u"", "dualBrush",
                                          {{"useDualBrush", d::boolean(true)},
                                           {"Brsh", d::object(u"", "sampledBrush", d::tip(5, 25, 0, 100, id))}})};
  };
  struct Case {
    const char *what;
    std::vector<Bytes> presets;
    // The identifiers the file holds, kept as two kinds: the case with "t1" as a tip's sample
    // shows that a pattern of that name does not answer for a sample.
    std::vector<std::string> samples, patterns;
    std::string said;  // empty: kept
  } cases[] = {
      {"a tip, a dual brush and a texture, each held",
       {d::preset(u"a", "sampledBrush", d::tip(5, 25, 0, 100, "s1"), {dual("s2"), texture(u"T", "t1")}),
        d::preset(u"b", "computedBrush", d::tip(5, 25, 0, 100), {dual("s2")})},
       {"s1", "s2"},
       {"t1"},
       ""},
      {"a tip's sample missing",
       {d::preset(u"a", "sampledBrush", d::tip(5, 25, 0, 100, "s9"))},
       {"s1"},
       {},
       "preset 0 ('a') names its tip's sample 's9', which the file does not hold"},
      {"a dual brush's sample missing",
       {d::preset(u"a", "sampledBrush", d::tip(5, 25, 0, 100, "s1"), {dual("s2")})},
       {"s1"},
       {},
       "preset 0 ('a') names its dual brush's sample 's2', which the file does not hold"},
      {"a texture's pattern missing",
       {d::preset(u"a", "sampledBrush", d::tip(5, 25, 0, 100, "s1"), {texture(u"T", "t2")})},
       {"s1"},
       {"t1"},
       "preset 0 ('a') names its texture's pattern 't2', which the file does not hold"},
      {"a sample no preset names",
       {d::preset(u"a", "sampledBrush", d::tip(5, 25, 0, 100, "s1"))},
       {"s1", "s2"},
       {},
       "the sample 's2' is named by no preset"},
      {"a pattern no preset names",
       {d::preset(u"a", "sampledBrush", d::tip(5, 25, 0, 100, "s1"))},
       {"s1"},
       {"t1"},
       "the pattern 't1' is named by no preset"},
      {"a texture's pattern named as a sample",
       {d::preset(u"a", "sampledBrush", d::tip(5, 25, 0, 100, "t1"))},
       {},
       {"t1"},
       "preset 0 ('a') names its tip's sample 't1', which the file does not hold"},
      {"computed presets alone", {d::preset(u"c", "computedBrush", d::tip(5, 25, 0, 100))}, {}, {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Writer samp;
    // Short identifiers such as "s1" would fail the layout check, but this rule only matches
    // names, so a 1 x 1 sample with any identifier will do.
    for (const std::string &id : c.samples) samp.raw(v6_sample(v6_sample_body_with_id(2, brush(1, 1, {1}), id)));
    std::vector<patt::Pattern> patterns;
    for (const std::string &id : c.patterns) patterns.push_back(gray_pattern(id));
    // All three sections are written even when there is no sample or pattern to hold.
    const Bytes f = v6_file(2, {section("samp", samp.bytes), section("patt", patt::section_data(patterns)),
                                section("desc", d::presets_section(c.presets))});
    pl::Status s = pl::check_reference_rule(f);
    EXPECT_EQ(s.ok(), c.said.empty()) << s.message();
    // The whole message is compared here, so a kept rule must give an empty one. Where a file
    // breaks the rule both ways, as with "s9" named and "s1" unused, the missing identifier is the
    // one reported.
    EXPECT_EQ(s.message(), c.said);
  }
}

}  // namespace
