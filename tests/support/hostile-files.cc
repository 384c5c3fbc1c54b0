/*
 * Builds version 6 brush files in memory that are small next to the work of reading and using
 * them, mostly by encoding one sample, preset or pattern and repeating its bytes. Helpers in the
 * unnamed namespaces make the recurring parts: a one-pixel sample, a bare object, a file of "desc"
 * and "samp" sections, and runs of PackBits samples. Each public function fills in such records,
 * wraps them in sections and returns the whole file as bytes. No state is shared, so the functions
 * can be called in any order with the same result.
 */
#include "hostile-files.h"

#include <string>
#include <vector>

namespace abr_builder::hostile {

namespace {

// A one-pixel raw sample of version 6, subversion 1.
Bytes pixel_sample(const std::string &id = "") { return v6_sample(v6_sample_body_with_id(1, brush(1, 1, {0x40}), id)); }

// An object of class "x" with no name, holding `items`: 17 bytes when empty.
Bytes bare_object(const std::vector<desc::Item> &items = {}) { return desc::object(u"", "x", items); }

// The header says subversion 1, so `samples` must hold bodies built for subversion 1, as
// pixel_sample makes them.
Bytes file_of(const Bytes &desc_data, const Bytes &samples) {
  return v6_file(1, {section("desc", desc_data), section("samp", samples)});
}

}  // namespace

Bytes unmatched_presets(size_t samples, size_t presets) {
  Writer samp;
  // The sample is encoded once and then only copied. Its identifier is empty and the presets carry
  // no "sampledData", so nothing links the two.
  const Bytes one = pixel_sample();
  for (size_t i = 0; i < samples; i++) samp.raw(one);
  return file_of(desc::presets_section(std::vector<Bytes>(presets, bare_object())), samp.bytes);
}

Bytes computed_presets(size_t presets, double diameter) {
  // The one item takes the object from 17 to 41 bytes.
  const Bytes preset = bare_object({{"Dmtr", desc::unit_float("#Pxl", diameter)}});
  return file_of(desc::presets_section(std::vector<Bytes>(presets, preset)), pixel_sample());
}

Bytes sampled_presets(size_t presets, double diameter, double angle) {
  // The text "s" must equal the identifier given to pixel_sample below; that match is what makes
  // these presets of the sample.
  const Bytes preset = bare_object({{"Dmtr", desc::unit_float("#Pxl", diameter)},
                                    {"Angl", desc::unit_float("#Ang", angle)},
                                    {"sampledData", desc::text(u"s")}});
  return file_of(desc::presets_section(std::vector<Bytes>(presets, preset)), pixel_sample("s"));
}

Bytes shaped_presets(size_t presets, double diameter, double roundness, double angle, int32_t width, int32_t height,
                     bool packbits) {
  const Bytes preset = bare_object({{"Dmtr", desc::unit_float("#Pxl", diameter)},
                                    {"Rndn", desc::unit_float("#Prc", roundness)},
                                    {"Angl", desc::unit_float("#Ang", angle)},
                                    {"sampledData", desc::text(u"s")}});
  // Each pixel has the same value, so the rows shrink well when `packbits` is set. Both sides are
  // widened before the product, which keeps it out of 32-bit arithmetic.
  const Brush tip = brush(width, height, Bytes(size_t(width) * size_t(height), 0xC0), 8, packbits);
  return file_of(desc::presets_section(std::vector<Bytes>(presets, preset)),
                 v6_sample(v6_sample_body_with_id(1, tip, "s")));
}

Bytes same_named_presets(size_t presets, const std::u16string &name) {
  // Keys fill four characters, hence the two spaces after "Nm".
  const Bytes preset = bare_object({{"Nm  ", desc::text(name)}, {"sampledData", desc::text(u"s")}});
  return file_of(desc::presets_section(std::vector<Bytes>(presets, preset)), pixel_sample("s"));
}

Bytes long_preset_name(size_t characters) {
  std::u16string name(characters, u'a');
  // Odd positions become 'W', so five characters give "aWaWa". For a length of 0 or 1 the loop
  // does not run.
  for (size_t i = 1; i < characters; i += 2) name[i] = u'W';
  Bytes preset = desc::preset(name, "sampledBrush", desc::tip(8, 25, 0, 100, "only"));
  Bytes pixels(64, 0x20);
  return v6_preset_file(1, desc::presets_section({preset}), {brush(8, 8, pixels)}, {"only"});
}

Bytes zero_length_samples(size_t count) {
  Writer samp;
  samp.raw(pixel_sample());
  // A zero length is a complete sample here: it has no body and so needs no padding.
  for (size_t i = 0; i < count; i++) samp.be32(0);
  return v6_file(1, {section("samp", samp.bytes)});
}

Bytes empty_presets(size_t presets) { return unmatched_presets(1, presets); }

Bytes boolean_list(size_t count) {
  const Bytes flag = desc::boolean(true);
  return file_of(desc::presets_section(std::vector<Bytes>(count, flag)), pixel_sample());
}

namespace {

// The "samp" data of packbits_expanders.
Bytes expander_samples(size_t brushes, int32_t width, int32_t height, int16_t depth) {
  // Each row: repeats of 128 copies of one byte, the last one shorter.
  Writer row;
  // A negative PackBits header n stands for 1 - n copies, so a run is written as 1 - run. A width
  // of 300 at 8 bits gives runs of 128, 128 and 44, with headers -127, -127 and -43: six bytes in
  // all. The count is 64 bits wide because 16-bit samples double it.
  for (int64_t left = int64_t(width) * (depth / 8); left > 0; left -= 128) {
    int run = left < 128 ? int(left) : 128;
    if (run == 1)
      row.u8(0).u8(0x80);  // a literal of one byte
    else
      row.u8(1 - run).u8(0x80);
  }
  Writer coded;
  // The table of row lengths comes before all row data, with one 16-bit entry per row. As the rows
  // are identical, one coded row serves for each of them.
  for (int32_t y = 0; y < height; y++) coded.be16(int(row.size()));
  for (int32_t y = 0; y < height; y++) coded.raw(row.bytes);
  Brush b = coded_brush(width, height, coded.bytes);
  // The rows were coded for depth / 8 bytes per pixel, so the brush must declare that same depth.
  b.depth = depth;
  Writer samp;
  // The body is of subversion 2, which the callers must also pass to v6_file.
  const Bytes one = v6_sample(v6_sample_body(2, b));
  for (size_t i = 0; i < brushes; i++) samp.raw(one);
  return samp.bytes;
}

}  // namespace

Bytes packbits_expanders(size_t brushes, int32_t side, int16_t depth) {
  return v6_file(2, {section("samp", expander_samples(brushes, side, side, depth))});
}

Bytes blank_sample(int32_t side) { return v6_samples_file(1, {brush(side, side, Bytes{}, 8, false)}); }

Bytes wide_expanders(size_t brushes, int32_t width, int32_t height) {
  return v6_file(2, {section("samp", expander_samples(brushes, width, height, 8))});
}

Bytes textured_expanders(size_t brushes, int32_t side, int32_t pattern_side) {
  // One encoded plane serves all three colour slots and, below, both masks.
  const patt::Slot flat = patt::plane(pattern_side, pattern_side, Bytes(size_t(pattern_side) * pattern_side, 0), 8, 2);
  patt::Pattern p = patt::pattern(3, pattern_side, pattern_side, {flat, flat, flat});
  p.user_mask = p.sheet_mask = flat;
  return v6_file(2,
                 {section("patt", patt::section_data({p})), section("samp", expander_samples(brushes, side, side, 8))});
}

Bytes unread_patterns(size_t count) {
  Writer record;
  // The record stops at its identifier length, after 17 bytes, with no image list. Framing adds a
  // 4-byte length and 3 bytes of padding, which makes 24.
  record.be32(1).be32(4).be16(1).be16(1).be32(0).u8(0);  // version, CMYK, 1 x 1, no name, no identifier
  const Bytes one = patt::entry(record.bytes);
  Writer data;
  for (size_t i = 0; i < count; i++) data.raw(one);
  return v6_file(1, {section("patt", data.bytes), section("samp", pixel_sample())});
}

Bytes pixel_patterns(size_t count) {
  patt::Pattern p = patt::pattern(1, 1, 1, {patt::plane(1, 1, {0x40})});
  p.slot_count = 1;
  const Bytes one = patt::entry(patt::record(p));
  Writer data;
  for (size_t i = 0; i < count; i++) data.raw(one);
  return v6_file(1, {section("patt", data.bytes), section("samp", pixel_sample())});
}

Bytes computed_and_patterns(size_t presets, double diameter, size_t patterns, int32_t side) {
  const Bytes preset = bare_object({{"Dmtr", desc::unit_float("#Pxl", diameter)}});
  const Bytes zeros(size_t(side) * size_t(side), 0);
  const patt::Slot plane = patt::plane(side, side, zeros, 8, 2);
  patt::Pattern p = patt::pattern(3, side, side, {plane, plane, plane});
  p.user_mask = p.sheet_mask = plane;
  const Bytes one = patt::record(p);
  Writer data;
  // The record is built once; the loop only frames and appends it.
  for (size_t i = 0; i < patterns; i++) data.raw(patt::entry(one));
  return v6_file(1, {section("desc", desc::presets_section(std::vector<Bytes>(presets, preset))),
                     section("patt", data.bytes), section("samp", pixel_sample())});
}

}  // namespace abr_builder::hostile
