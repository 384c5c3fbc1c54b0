// Writes the fuzz seed corpora with the fixture builder:
//   abr_fuzz_seeds DIR
// fills DIR/load_image (whole brush files: every version and subversion, raw
// and PackBits data, stored names, several sections, 16-bit samples, odd
// records, and truncations of them), DIR/rle_decode (inputs of the
// rle_decode target: height, raster size, placement, coded stream) and
// DIR/presets (files with "desc" sections, and section data on its own) and
// DIR/patterns ("patt" section data: every mode, depth and compression,
// masks, records listed but not read, hostile records) and DIR/tool (whole
// files for the tool's code: presets matched to samples, computed presets,
// long names, the amplification benchmark's hostile files made small),
// DIR/pack (brush files and tip recipes for the pack's writer) and
// DIR/pack_inputs (PNG, .gbr, .gih and .vbr files and export folders, as
// fuzz_pack_inputs takes them).
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "abr-builder.h"
#include "hostile-files.h"

namespace fs = std::filesystem;
using namespace abr_builder;

namespace {

// One output directory and its running number. main creates the directories first, then each seed
// function fills one Corpus.
struct Corpus {
  fs::path dir;
  // Doubles as the next file's number and, at the end, as the count main prints, so the cut files
  // are counted too.
  int n = 0;

  // The number in front keeps two seeds with the same `what` apart and lists the files in the
  // order they were made: the first load_image seed is 000-v1-raw-two.abr.
  void add(const std::string &what, const Bytes &bytes) {
    // Only the number goes through this buffer; `what` is joined on as a string, so a long one is
    // not cut.
    char name[64];
    snprintf(name, sizeof name, "%03d-", n++);
    write_file((dir / (name + what)).string(), bytes);
  }
  // The file itself and some of its prefixes.
  void add_with_cuts(const std::string &what, const Bytes &bytes) {
    add(what, bytes);
    // On empty input `bytes.size() - 1` wraps to the largest size_t, and the `cut < bytes.size()`
    // test drops it with the others. Cuts may coincide on short input: 10 bytes give 3, 9, 3, 5
    // and 9, so two prefixes are written twice under different numbers.
    for (size_t cut : {size_t(3), size_t(9), bytes.size() / 3, bytes.size() / 2, bytes.size() - 1})
      if (cut > 0 && cut < bytes.size())
        add(what + "-cut" + std::to_string(cut), Bytes(bytes.begin(), bytes.begin() + cut));
  }
};

// Builds a w by h brush of 8 or 16 bits a sample; `depth / 8` is the bytes per sample, so 4 by 3
// at 16 bits takes 24 bytes. Other seeds give other pixels to brushes in the same file.
Brush gray(int32_t w, int32_t h, bool packbits, int16_t depth = 8, uint32_t seed = 1) {
  size_t n = size_t(w) * size_t(h) * size_t(depth / 8);
  // Bytes 0 to 6 keep the pattern, 7 to 13 become 0x40, 14 to 20 keep it, and so on. The blocks
  // are counted over the whole raster, not by row: at width 5 the first run covers the last three
  // bytes of the second row and the first four of the third. At 16 bits a run starts in the middle
  // of a sample.
  Bytes px = pattern(n, seed);
  // Runs of equal bytes, so that PackBits makes repeat runs as well.
  for (size_t i = 0; i < n; i++)
    if ((i / 7) % 2) px[i] = 0x40;
  return brush(w, h, px, depth, packbits);
}

void load_image_seeds(Corpus &c) {
  for (int version : {1, 2})
    for (bool rle : {false, true}) {
      std::string v = "v" + std::to_string(version) + (rle ? "-rle" : "-raw");
      // The two brushes differ in size, seed and name, so a reader that mixes up the records gives
      // a visibly different result.
      c.add_with_cuts(v + "-two.abr", v12_file(version, 2,
                                               {v12_sampled(version, gray(5, 4, rle), u"Leaf"),
                                                v12_sampled(version, gray(3, 6, rle, 8, 2), u"Grass\0")}));
      c.add_with_cuts(v + "-16bit.abr", v12_file(version, 1, {v12_sampled(version, gray(4, 3, rle, 16), u"Deep")}));
      // The computed record sits in the middle, so the third brush is reached only by a reader
      // that steps over the second record correctly.
      c.add(v + "-computed-between.abr",
            v12_file(version, 3,
                     {v12_sampled(version, gray(2, 2, rle)), v12_computed(), v12_sampled(version, gray(3, 3, rle))}));
    }
  c.add("v2-names.abr", v12_file(2, 4,
                                 {v12_record(2, v12_sampled_body(2, gray(2, 2, false), v2_name(u""))),
                                  v12_sampled(2, gray(2, 2, false), std::u16string(1, u'\0')),
                                  v12_sampled(2, gray(2, 2, false), std::u16string(1, char16_t(0xD800))),
                                  v12_sampled(2, gray(2, 2, false), u"\u00e9t\u00e9 \u65e5")}));
  // A good record follows the odd one here and in the two size seeds below, which shows whether
  // reading goes on after it or stops.
  c.add("v1-unknown-type.abr", v12_file(1, 2, {v12_record(7, Bytes(10, 0x22)), v12_sampled(1, gray(2, 3, false))}));
  c.add(
      "v1-size-larger.abr",
      v12_file(1, 2, {v12_record(2, v12_sampled_body(1, gray(2, 2, false)), 200), v12_sampled(1, gray(2, 2, false))}));
  c.add("v1-size-negative.abr", v12_file(1, 2, {v12_record(1, Bytes(4, 0), -6), v12_sampled(1, gray(2, 2, false))}));
  // The count is -1 although one complete record is present.
  c.add("v2-count-negative.abr", v12_file(2, -1, {v12_sampled(2, gray(2, 2, false))}));
  {
    // At one pixel wide, a height of 16385 costs only 16385 bytes of pixels, so the height is
    // extreme while the file stays small.
    Brush tall = gray(1, 16385, false);
    c.add("v1-tall.abr", v12_file(1, 2, {v12_sampled(1, tall), v12_sampled(1, gray(2, 2, false))}));
  }
  // Within the fuzz target's brush limit (64 KiB), and past it by geometry
  // alone (the file stays small, so that the inputs made from it do).
  c.add("v2-big.abr", v12_file(2, 1, {v12_sampled(2, gray(250, 250, false), u"Big")}));
  // 300 x 300 is 90000 pixels, past the 65536 of the limit, while the 250 x 250 brush above is
  // 62500 and stays under it. box is given only a rectangle and a depth, no pixels.
  c.add("v1-over-limit.abr",
        v12_file(1, 2, {v12_sampled(1, box(0, 0, 300, 300, 8)), v12_sampled(1, gray(2, 2, false))}));

  for (int sub : {1, 2})
    for (bool rle : {false, true}) {
      std::string v = "v6." + std::to_string(sub) + (rle ? "-rle" : "-raw");
      c.add_with_cuts(v + ".abr", v6_samples_file(sub, {gray(4, 4, rle), gray(7, 3, rle, 8, 3)}));
      c.add(v + "-16bit.abr", v6_samples_file(sub, {gray(3, 2, rle, 16)}));
    }
  {
    // The samples are joined by hand so that other sections can stand around "samp": two before
    // it, one of them with an odd length of 5, and one after it. The "desc" and "patt" bytes are
    // filler, so a reader must step over them by their lengths.
    Bytes samp;
    for (const Bytes &s :
         {v6_sample(v6_sample_body(1, gray(2, 2, false), 3)), v6_sample(v6_sample_body(1, gray(3, 1, true)))})
      samp.insert(samp.end(), s.begin(), s.end());
    c.add_with_cuts("v6-three-sections.abr",
                    v6_file(1, {section("desc", Bytes(12, 0x33)), section("patt", Bytes(5, 0x44)),
                                section("samp", samp), section("phry", Bytes(8, 0))}));
  }
  c.add("v6-samp-empty.abr", v6_file(2, {section("samp", {})}));
  c.add("v6-not-8bim.abr", v6_file(1, {Bytes{'X', 'Y', 'Z', 'W', 0, 0, 0, 0}}));
  c.add("v6-section-negative.abr", v6_file(1, {section("desc", Bytes(4, 0), -12)}));
  c.add("v6-sample-negative.abr", v6_file(1, {section("samp", v6_sample(Bytes(8, 0), -4))}));
  // The loop above covers subversions 1 and 2; this is the same kind of file with a number outside
  // that pair.
  c.add("v6-subversion-3.abr", v6_samples_file(3, {gray(2, 2, false)}));
  c.add("v3.abr", v12_file(3, 1, {v12_sampled(1, gray(2, 2, false))}));
  // Versions 9 and 10, laid out as 6 (read with newer_versions: odd sizes).
  for (int version : {9, 10})
    for (int sub : {1, 2}) {
      Bytes f = v6_samples_file(sub, {gray(3, 3, sub == 2), gray(2, 5, false, 8, 4)});
      // The file opens with a big-endian 16-bit version, so changing its low byte turns 6 into 9
      // or 10 and leaves the layout as it was.
      f[1] = uint8_t(version);
      std::string name = "v" + std::to_string(version) + "." + std::to_string(sub);
      Bytes padded = f;
      padded.push_back(0);  // one of the two has an odd size
      c.add(name + ".abr", f);
      c.add(name + "-padded.abr", padded);
    }
}

// One input of the rle_decode target.
Bytes rle_input(int16_t height, uint32_t raster, uint8_t placement, const Bytes &stream) {
  Writer w;
  // The header is six bytes: height in two, raster size in three (big-endian), placement in one. A
  // raster of 4096 is written as 00 10 00; sizes must stay below 2^24 to fit.
  w.be16(height).u8(int(raster >> 16)).u8(int(raster >> 8)).u8(int(raster)).u8(placement).raw(stream);
  return w.bytes;
}

void rle_decode_seeds(Corpus &c) {
  // 9 x 5 is 45 bytes, which is why the inputs below that reuse this stream say height 5, and
  // raster 45 where the sizes are meant to agree.
  Brush b = gray(9, 5, true);
  Bytes coded = pixel_data(b);
  for (uint8_t placement : {0, 1, 40})
    c.add("pattern-p" + std::to_string(placement), rle_input(5, 45, placement, coded));
  // Half of the stream is gone while the header still promises five rows and 45 bytes.
  c.add("pattern-cut", rle_input(5, 45, 0, Bytes(coded.begin(), coded.begin() + coded.size() / 2)));
  // The stream is whole and decodes to 45 bytes, but the raster holds 10.
  c.add("pattern-small-raster", rle_input(5, 10, 0, coded));
  // A stream starts with a two-byte length for each row, here 2 and 2. The code 0x05 then
  // announces six literal bytes, far more than the row's 2, and 0xFE 7 is a repeat of three.
  c.add("literal-overshoot", rle_input(2, 16, 0, {0, 2, 0, 2, 0x05, 1, 2, 3, 4, 5, 6, 0xFE, 7}));
  // One row of three coded bytes: 0xFE 0x41 repeats 0x41 three times (257 - 254), and 0x80 is the
  // PackBits code that does nothing. That fills 3 of the 8 raster bytes.
  c.add("repeat-and-noop", rle_input(1, 8, 0, {0, 3, 0xFE, 0x41, 0x80}));
  // The three row lengths are 32767, 16384 and 1, and they use up all six bytes, so no coded data
  // follows.
  c.add("length-past-eof", rle_input(3, 4096, 0, {0x7F, 0xFF, 0x40, 0x00, 0x01, 0x00}));
  // Read as signed 16-bit numbers, the lengths are -1 and -32768.
  c.add("negative-lengths", rle_input(2, 8, 0, {0xFF, 0xFF, 0x80, 0x00, 0x00}));
  c.add("negative-height", rle_input(-1, 8, 0, {0, 2, 0xFE, 0x41}));
  c.add("zero-height", rle_input(0, 8, 0, {0, 2, 0xFE, 0x41}));
}

namespace d = abr_builder::desc;

// Whole files with presets, and "desc" section data on its own.
void presets_seeds(Corpus &c) {
  // One section serves the whole files and the bare-section seeds below. Its sampled presets name
  // id-b before id-a, the reverse of the sample order in v6-presets.abr, so matching by position
  // instead of by id gives the wrong brush.
  Bytes presets = d::presets_section({
      d::preset(u"$$$/Presets/Brushes/Set_abr/Round=Round \u00e9", "sampledBrush", d::tip(30, 25, 15, 90, "id-b")),
      d::preset(u"Hard", "computedBrush", d::tip(19, 50, -30, 40, "", 75), {{"useTipDynamics", d::boolean(true)}}),
      d::preset(u"\u2605", "sampledBrush", d::tip(10, 5, 0, 100, "id-a")),
  });
  c.add_with_cuts("v6-presets.abr",
                  v6_preset_file(2, presets, {gray(3, 2, false), gray(2, 4, true)}, {"id-a", "id-b"}));
  // Only id-b has a sample here, so the preset that names id-a finds none; the version 10 file
  // below is the opposite case.
  c.add("v6.1-presets.abr", v6_preset_file(1, presets, {gray(2, 2, false)}, {"id-b"}));
  Bytes v10 = v6_preset_file(2, presets, {gray(2, 2, false)}, {"id-a"});
  v10[1] = 10;
  c.add("v10-presets.abr", v10);
  c.add_with_cuts("desc-presets", presets);
  // Covers nesting (a list in an object, an empty list in that list), an object without items,
  // class names of four and of more characters, raw data of 3, 2 and 1 bytes, and seven forms of
  // reference under "obj ".
  c.add("desc-every-type",
        d::section_data(d::descriptor(
            u"Top", "null",
            {{"Objc", d::object(u"in", "c", {{"Lst ", d::list({d::integer(1), d::text(u"t"), d::list({})})}})},
             {"GlbO", d::global_object(u"", "g", {})},
             {"doub", d::real(1.5)},
             {"UntF", d::unit_float("#Pxl", 4)},
             {"UnFl", d::unit_floats("#Ang", {1, 2})},
             {"enum", d::enumerated("BlnM", "Nrml")},
             {"comp", d::large_integer(1)},
             {"type", d::class_value("type", u"", "Clss")},
             {"GlbC", d::class_value("GlbC", u"", "longerClass")},
             {"alis", d::data("alis", Bytes(3, 1))},
             {"tdta", d::data("tdta", Bytes(2, 2))},
             {"Pth ", d::data("Pth ", Bytes(1, 3))},
             {"obj ", d::reference({d::ref_property(u"", "Lyr ", "Nm  "), d::ref_class(u"", "Chnl"),
                                    d::ref_enum(u"", "Lyr ", "Ordn", "Trgt"), d::ref_offset(u"", "Lyr ", 1),
                                    d::ref_identifier(2), d::ref_index(3), d::ref_name(u"n")})},
             {"ObAr", d::object_array(1, u"", "Pnt ", {{"Hrzn", d::unit_floats("#Pxl", {1})}})}})));
  Bytes deep = d::boolean(true);
  // Each pass wraps the value in one more list, so the boolean ends up 40 lists deep and a
  // recursive reader goes down that far.
  for (int i = 0; i < 40; i++) deep = d::list({deep});
  c.add("desc-deep", d::section_data(d::descriptor(u"", "null", {{"Brsh", deep}})));
  Writer past;
  // Written by hand because the list helper takes real elements. The list claims 0x7FFFFFFF
  // elements and the data ends right after that count.
  past.be32(16).raw(d::unicode(u"")).raw(d::id("null")).be32(1).raw(d::id("Brsh")).text("VlLs").be32(0x7FFFFFFF);
  c.add("desc-count-past-end", past.bytes);
  Writer wrap;
  // The name's length counts 16-bit units. Doubled to bytes in 32 bits, 0x80000000 becomes 0, so a
  // bounds check made after the multiplication would pass.
  wrap.be32(16).be32(0x80000000);
  c.add("desc-length-wraps", wrap.bytes);
}

// "patt" section data.
void patterns_seeds(Corpus &c) {
  // Makes n planes of one size, each from its own seed, so that swapped channels can be told
  // apart. Only depth 16 gets two bytes a pixel; other depths start from one byte a pixel.
  auto planes = [](int n, int32_t w, int32_t h, int32_t depth, uint8_t compression) {
    std::vector<patt::Slot> out;
    for (int i = 0; i < n; i++) {
      Bytes px = gray(w, h, false, depth == 16 ? 16 : 8, uint32_t(i + 1)).pixels;
      // At 1 bit, rows are padded to whole bytes: width 11 needs 2 bytes, so 3 rows keep 6 of the
      // 33 bytes made.
      if (depth == 1) px.resize(size_t((w + 7) / 8) * size_t(h));
      out.push_back(patt::plane(w, h, px, depth, compression));
    }
    return out;
  };
  // Collects one pattern for each compression and depth. The order matters further down: all[0]
  // and all[1] are the uncompressed 7 x 5 gray patterns at 8 and 16 bits, and the hostile records
  // are built from those two.
  std::vector<patt::Pattern> all;
  for (uint8_t compression : {0, 1, 2, 3})
    for (int32_t depth : {8, 16}) {
      std::string what = "-" + std::to_string(depth) + "bit-c" + std::to_string(compression);
      patt::Pattern g = patt::pattern(1, 7, 5, planes(1, 7, 5, depth, compression), u"Gray", "gray-id");
      patt::Pattern rgb = patt::pattern(3, 6, 4, planes(3, 6, 4, depth, compression), u"Colour \u00e9", "rgb-id");
      c.add_with_cuts("gray" + what, patt::section_data({g}));
      c.add("rgb" + what, patt::section_data({rgb}));
      all.push_back(compression == 1 ? rgb : g);
    }
  for (uint8_t compression : {0, 1, 2})
    c.add("bitmap-c" + std::to_string(compression),
          patt::section_data({patt::pattern(0, 11, 3, planes(1, 11, 3, 1, compression), u"Bits", "b")}));
  patt::Pattern indexed = patt::pattern(2, 4, 4, planes(1, 4, 4, 8, 1), u"Indexed", "i");
  // 768 bytes are 256 colours of three bytes each.
  indexed.colour_table = pattern(768, 9);
  c.add("indexed", patt::section_data({indexed}));
  patt::Pattern masked = patt::pattern(3, 5, 5, planes(3, 5, 5, 8, 1), u"Masked", "m");
  // The masks differ from the 8-bit, compression 1 channels on purpose: one is uncompressed, the
  // other has 16 bits and compression 2, so each plane must be read by its own header.
  masked.user_mask = planes(1, 5, 5, 8, 0)[0];
  masked.sheet_mask = planes(1, 5, 5, 16, 2)[0];
  c.add_with_cuts("masks", patt::section_data({masked}));
  patt::Pattern sparse = patt::pattern(1, 3, 3, planes(1, 3, 3, 8, 0), u"Sparse", "s");
  // The slots become unwritten, raw, then the same pixels with compression 1, so the first channel
  // with data is not in the first slot. The slot count is set to 4, one more than the slots given.
  sparse.channels.insert(sparse.channels.begin(), patt::unwritten());
  sparse.channels.push_back(planes(1, 3, 3, 8, 1)[0]);
  sparse.slot_count = 4;
  c.add("sparse-slots", patt::section_data({sparse}));
  // The readable all[0] comes last, so it is found only if the three records before it are stepped
  // over by their lengths.
  c.add("not-read", patt::section_data({patt::pattern(4, 2, 2, planes(4, 2, 2, 8, 0), u"Ink", "k"),
                                        patt::pattern(1, 2, 2, planes(1, 2, 2, 32, 0), u"Deep", "d"),
                                        patt::pattern(1, 200, 200, {}, u"Big", "b"), all[0]}));
  c.add_with_cuts("several", patt::section_data(all));

  // Hostile: a rectangle that disagrees with the header, slot counts and
  // lengths past the end or wrapping, row tables that overrun.
  patt::Pattern p = all[0];
  // The header says 7 wide and 5 high; this rectangle ends at 5 and 8, one column too wide. An
  // intact pattern comes first.
  p.rectangle = std::array<int32_t, 4>{0, 0, 5, 8};
  c.add("rectangle-disagrees", patt::section_data({all[1], p}));
  // Each hostile case starts from a fresh copy, so the damage of the one before does not carry
  // over.
  p = all[0];
  // Adding 1 to this count in 32 bits gives 0.
  p.stored_slot_count = 0xFFFFFFFF;
  c.add("slot-count-wraps", patt::section_data({p}));
  p = all[0];
  // Adding 16 or more to this length wraps in 32 bits, which can make the end of the slot seem to
  // lie before its start.
  p.channels[0].length = 0xFFFFFFF0;
  c.add("slot-length-wraps", patt::section_data({p}));
  p = all[1];
  // The plane was raw; marked as compression 1, its data is read as a row table. Five rows need 10
  // bytes of lengths, but only 4 are there, and the first length, 200, points past the end.
  p.channels[0].compression = 1;
  p.channels[0].data = Bytes{0, 200, 0, 1};
  c.add("row-table-overruns", patt::section_data({p}));
  c.add("record-length-past-end", patt::entry(patt::record(all[0]), 0x7FFFFFFF));
}

// Whole files for the tool's own code: presets matched to samples (several
// naming one, none naming some), computed presets to draw, long names to
// fit, and the hostile shapes of the amplification benchmark, made small.
void tool_seeds(Corpus &c) {
  // Two presets share id-b, and id-c belongs to no sample. The 304-character name differs from a
  // plain run of W only at its tail, which is lost if the name is shortened from the end.
  Bytes presets = d::presets_section({
      d::preset(u"Round \u00e9", "sampledBrush", d::tip(30, 25, 15, 90, "id-b")),
      d::preset(u"Hard", "computedBrush", d::tip(19, 50, -30, 40, "", 75)),
      d::preset(u"\u2605 star", "sampledBrush", d::tip(10, 5, 0, 100, "id-a")),
      d::preset(u"Round big", "sampledBrush", d::tip(40, 10, 0, 100, "id-b")),
      d::preset(u"Soft oval", "computedBrush", d::tip(33, 25, 45, 30, "", 0)),
      d::preset(std::u16string(300, u'W') + u" end", "sampledBrush", d::tip(8, 25, 0, 100, "id-c")),
  });
  // The samples carry id-a twice, so a lookup by id has two candidates.
  c.add_with_cuts("v6-matched.abr", v6_preset_file(2, presets, {gray(3, 2, false), gray(2, 4, true), gray(4, 4, false)},
                                                   {"id-a", "id-b", "id-a"}));
  // Without a "samp" section even the sampled presets have no sample to match; the computed ones
  // can still be drawn.
  c.add("v6.1-computed-only.abr", v6_file(1, {section("desc", presets)}));
  // Presets with dynamics: each switch, control and jitter GIMP's dynamics
  // and tool presets take, and some they do not.
  auto brvr = [](const std::string &key, int control, double jitter, double minimum = 0) {
    // Makes one named "brVr" item from a control number, a jitter and a minimum, both in percent;
    // "fStp" is fixed at 25.
    return d::Item{key, d::object(u"", "brVr",
                                  {{"bVTy", d::integer(control)},
                                   {"fStp", d::integer(25)},
                                   {"jitter", d::unit_float("#Prc", jitter)},
                                   {"Mnm ", d::unit_float("#Prc", minimum)}})};
  };
  // The first preset varies size, angle and roundness of a sampled tip, with its minimums for
  // diameter and roundness as items beside the "brVr" objects. The second sets scatter, count and
  // paint items on a computed tip, including a jitter of 368, well above 100 percent, and the one
  // nonzero "Mnm " (20).
  Bytes dynamics = d::presets_section({
      d::preset(u"Pressure size", "sampledBrush", d::tip(30, 25, 0, 100, "id-a"),
                {{"useTipDynamics", d::boolean(true)},
                 brvr("szVr", 2, 20),
                 {"minimumDiameter", d::unit_float("#Prc", 25)},
                 brvr("angleDynamics", 6, 30),
                 brvr("roundnessDynamics", 0, 50),
                 {"minimumRoundness", d::unit_float("#Prc", 25)}}),
      d::preset(u"Scatter \"airbrush\"", "computedBrush", d::tip(19, 50, -30, 40, "", 75),
                {{"useScatter", d::boolean(true)},
                 {"bothAxes", d::boolean(false)},
                 brvr("scatterDynamics", 2, 368),
                 {"Cnt ", d::real(3)},
                 brvr("countDynamics", 1, 10),
                 {"usePaintDynamics", d::boolean(true)},
                 brvr("prVr", 2, 0, 20),
                 brvr("opVr", 3, 30),
                 {"Rpt ", d::boolean(true)},
                 {"Wtdg", d::boolean(true)},
                 {"Nose", d::boolean(true)},
                 {"useColorDynamics", d::boolean(true)}}),
  });
  c.add_with_cuts("v6-dynamics.abr", v6_preset_file(2, dynamics, {gray(3, 2, false)}, {"id-a"}));
  c.add("unmatched.abr", hostile::unmatched_presets(64, 512));
  c.add("computed.abr", hostile::computed_presets(16, 300));
  c.add("computed-huge.abr", hostile::computed_presets(4, 5000));
  c.add("long-name.abr", hostile::long_preset_name(3000));
  c.add("zero-length-samples.abr", hostile::zero_length_samples(2000));
  c.add("booleans.abr", hostile::boolean_list(2000));
  c.add("expanders.abr", hostile::packbits_expanders(2, 128));
  c.add("v2-named.abr", v12_file(2, 2,
                                 {v12_sampled(2, gray(5, 4, false), u"Leaf \u2605"),
                                  v12_sampled(2, gray(3, 6, true), std::u16string(400, u'n'))}));
}

// fuzz_pack: a first byte that is odd, then a brush file for the pack's
// reader; even, then a recipe of tips.
void pack_seeds(Corpus &c) {
  // The selector byte goes in before the cuts are made, so every prefix still chooses the brush
  // reader: the 3-byte cut is the selector and two bytes of the file.
  auto file = [&](const std::string &what, const Bytes &bytes) {
    Bytes b = {1};
    b.insert(b.end(), bytes.begin(), bytes.end());
    c.add_with_cuts(what, b);
  };
  // The variable has the same name as the namespace. This compiles because a name before `::` is
  // looked up among namespaces and types only, so `desc::` still means the namespace.
  Bytes desc = desc::presets_section({desc::preset(u"Leaf", "sampledBrush", desc::tip(9, 25, 0, 100, "id-a")),
                                      desc::preset(u"Round", "computedBrush", desc::tip(5, 25, 0, 100, "", 50))});
  file("v6.2-presets.abr",
       v6_preset_file(2, desc, {brush(3, 2, pattern(6)), brush(8, 8, Bytes(64, 7), 8, true)}, {"id-a", "id-b"}));
  // 2 x 4 samples of two bytes each need the 16 bytes of pattern.
  file("v6.1-presets.abr", v6_preset_file(1, desc, {brush(2, 4, pattern(16, 2), 16, true)}, {"id-a"}));
  file(
      "v6-patterns.abr",
      v6_file(2, {section("samp", v6_sample(v6_sample_body_with_id(2, brush(2, 2, pattern(4)), "id-a"))),
                  section("patt", patt::section_data({patt::pattern(1, 2, 1, {patt::plane(2, 1, {9, 8})}, u"P", "p")})),
                  section("desc", desc)}));
  file("v2.abr", v12_file(2, 2, {v12_sampled(2, brush(4, 2, pattern(8)), u"Leaf"), v12_computed()}));
  file("v1.abr", v12_file(1, 1, {v12_sampled(1, brush(3, 3, Bytes(9, 200), 8, true))}));
  // Added directly and not through `file`, whose leading 1 would turn the recipe into a brush
  // file. The leading 0 is even, and the rest is the recipe.
  c.add("tips", Bytes{0, 3, 5, 4, 'L', 'e', 'a', 'f', 25, 0, 9, 40, 1, 2, 'N', 'o', 60, 1, 128, 7, 7, 0, 50, 2, 3});
  // 0xc3 0xa9 is one character in UTF-8, so this name has two characters in three bytes, matching
  // the 3 in front of it.
  c.add("tips-utf8", Bytes{0, 2, 2, 3, 0xc3, 0xa9, 'x', 25, 0, 1, 2, 3, 4, 5, 6});
}

// A PNG of `format` (PNG_FORMAT_GRAY, ...) with these samples.
Bytes png(uint32_t w, uint32_t h, uint32_t format, const void *samples) {
  // libpng's simplified API needs the struct zeroed and its version set before any call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = format;
  png_alloc_size_t size = 0;
  // With no buffer given, this call only works out the size; the second one writes the file. Row
  // stride 0 means rows without gaps, and the 0 before `samples` keeps 16-bit input at 16 bits. On
  // failure the result is empty, so the seed would hold little more than its header bytes.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, samples, 0, nullptr)) return {};
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, samples, 0, nullptr)) return {};
  // The second call sets `size` to the bytes it wrote.
  out.resize(size);
  return out;
}

// A version 2 .gbr of 1 or 4 bytes a pixel.
Bytes gbr(const std::string &name, uint32_t w, uint32_t h, uint32_t depth, const Bytes &pixels) {
  Writer o;
  // The first field is the header's own size: seven 32-bit fields make 28 bytes, then the name and
  // its NUL. "Leaf" gives 33. A wrong value would shift where the pixels start.
  o.be32(28 + int64_t(name.size()) + 1).be32(2).be32(w).be32(h).be32(depth).text("GIMP").be32(40);
  return o.text(name).u8(0).raw(pixels).bytes;
}

// fuzz_pack_inputs: a byte choosing the input, then its bytes (see
// fuzz-pack-inputs.cc).
void pack_inputs_seeds(Corpus &c) {
  // The kind is 0 for PNG, 1 for .gbr, 2 for .gih and 3 for .vbr; the folders below write 4
  // themselves.
  auto file = [&](int kind, const std::string &what, const Bytes &bytes) {
    c.add(what, Writer().u8(kind).raw(bytes).bytes);
  };
  const Bytes gray = {0, 64, 255, 128, 1, 254};
  // These eight bytes serve twice: as four gray and alpha pairs for the 2 x 2 image, and as two
  // RGBA pixels for the 2 x 1 one.
  const uint8_t ga[] = {10, 200, 20, 0, 30, 128, 40, 255};
  const uint16_t deep[] = {0x8080, 0xFF00, 0x00FF, 0x1234};
  const Bytes gray_png = png(3, 2, PNG_FORMAT_GRAY, gray.data()), ga_png = png(2, 2, PNG_FORMAT_GA, ga);
  file(0, "gray.png", gray_png);
  file(0, "ga.png", ga_png);
  file(0, "rgba.png", png(2, 1, PNG_FORMAT_RGBA, ga));
  file(0, "deep.png", png(2, 2, PNG_FORMAT_LINEAR_Y, deep));
  const Bytes leaf = gbr("Leaf", 2, 2, 1, {10, 20, 30, 40});
  file(1, "leaf.gbr", leaf);
  file(1, "colour.gbr", gbr("Colour", 2, 1, 4, {1, 1, 1, 17, 2, 2, 2, 34}));
  // A pipe is a name line, a line with the cell count, then whole .gbr files one after another.
  // The count must equal the brushes that follow, here a 2 x 2 and a 1 x 1, so the cells differ in
  // size.
  Bytes pipe = Writer().text("Pipe\n2 ncells:2\n").raw(leaf).raw(gbr("b", 1, 1, 1, {5})).bytes;
  file(2, "pipe.gih", pipe);
  file(3, "v10.vbr", Writer().text("GIMP-VBR\n1.0\nHard\n25\n9.5\n0.75\n2.5\n150\n").bytes);
  // Version 1.5 adds a shape line after the name and a spike count after the radius, so the two
  // versions need different line positions for the same values.
  file(3, "v15.vbr", Writer().text("GIMP-VBR\n1.5\nRound\ncircle\n20.000000\n7.500000\n2\n0.5\n1\n0\n").bytes);
  // Export folders: image.json, NUL, then files (a.png, b.gbr, c.gih, d.png).
  auto folder = [&](const std::string &what, const std::string &json, const std::vector<std::pair<int, Bytes>> &files) {
    Writer o;
    // The NUL marks the end of the JSON, so the text itself must not contain one.
    o.u8(4).text(json).u8(0);
    // Each file is its place in the list above (0 for a.png), a 16-bit size and its bytes, so a
    // file must stay below 64 KiB.
    for (const auto &[index, b] : files) o.u8(index).be16(int(b.size())).raw(b);
    c.add(what, o.bytes);
  };
  // A bare "settings" member, without a comma or outer braces, so both folders can paste it into a
  // computed preset.
  const std::string settings =
      R"("settings": {"diameter": {"value": 19.0, "unit": "px"}, "spacing": {"value": 50.0, "unit": "%"},)"
      R"( "angle": {"value": -30.0, "unit": "deg"}, "roundness": {"value": 40.0, "unit": "%"},)"
      R"( "hardness": {"value": 75.0, "unit": "%"}})";
  // Layers 0 and 2 share a.png, and layer 1 has neither name nor preset, which exercises missing
  // fields. The pattern's d.png is the gray and alpha image, in line with its 2 channels.
  folder("plain",
         R"({"file": "x.abr", "layers": [{"brush": 0, "name": "x 000", "file": "a.png", "preset": {"stored_name": "A",)"
         R"( "settings": {"spacing": {"value": 30.0, "unit": "%"}}}}, {"brush": 1, "file": "b.gbr"},)"
         R"( {"brush": 2, "file": "a.png"}], "computed_presets": [{"index": 3, "kind": "computed",)"
         R"( "stored_name": "C", )" +
             settings +
             R"(}], "patterns": [{"index": 0, "file": "d.png", "channels": 2, "id": "p-1",)"
             R"( "stored_name": "Grain"}]})",
         {{0, gray_png}, {1, leaf}, {3, ga_png}});
  // The layer names presets instead of a file, and the presets lead to cells 0 and 1 of one pipe,
  // which has exactly two. The computed preset also carries a file and a cell.
  folder("by-preset-pipe",
         R"({"layers": [{"brush": 0, "presets": [0, 1]}], "presets": [{"index": 0, "kind": "sampled",)"
         R"( "stored_name": "cell a", "file": "c.gih", "cell": 0}, {"index": 1, "kind": "sampled",)"
         R"( "stored_name": "cell b", "file": "c.gih", "cell": 1}, {"index": 2, "kind": "computed",)"
         R"( "stored_name": "Hard", )" +
             settings + R"(, "file": "c.gih", "cell": 1}]})",
         {{2, pipe}});
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  // Each Corpus takes only its directory, so its numbering starts at 0.
  Corpus load{fs::path(argv[1]) / "load_image"}, rle{fs::path(argv[1]) / "rle_decode"},
      presets{fs::path(argv[1]) / "presets"}, patterns{fs::path(argv[1]) / "patterns"},
      tool{fs::path(argv[1]) / "tool"}, pack{fs::path(argv[1]) / "pack"},
      pack_inputs{fs::path(argv[1]) / "pack_inputs"};
  // An existing directory is no error, but nothing is deleted either: after a rename or
  // renumbering, seeds from an earlier run stay beside the new ones. A directory that cannot be
  // made throws and ends the program before any seed is written.
  fs::create_directories(load.dir);
  fs::create_directories(rle.dir);
  fs::create_directories(presets.dir);
  fs::create_directories(patterns.dir);
  fs::create_directories(tool.dir);
  fs::create_directories(pack.dir);
  fs::create_directories(pack_inputs.dir);
  load_image_seeds(load);
  rle_decode_seeds(rle);
  presets_seeds(presets);
  patterns_seeds(patterns);
  tool_seeds(tool);
  pack_seeds(pack);
  pack_inputs_seeds(pack_inputs);
  printf(
      "%d load_image seeds, %d rle_decode seeds, %d presets seeds, %d patterns seeds, %d tool seeds, %d pack "
      "seeds, %d pack_inputs seeds in %s\n",
      load.n, rle.n, presets.n, patterns.n, tool.n, pack.n, pack_inputs.n, argv[1]);
  return 0;
}
