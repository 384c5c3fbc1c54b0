// The load report: what each brush held and what became of it, the header
// and the "8BIM" sections as the walk saw them, and the sample identifiers.
// Every file here is loaded twice, through the load procedure, without and
// with a report, and the host must see the same calls, messages, printed
// lines, progress, layers and replies both times.
#include <cstring>
#include <tuple>

#include "load-helpers.h"

namespace {

using abr_builder::box;
using abr_builder::brush;
using abr_builder::Brush;
using abr_builder::Bytes;
using abr_builder::pattern;
using abr_builder::section;
using abr_builder::v12_computed;
using abr_builder::v12_file;
using abr_builder::v12_record;
using abr_builder::v12_sampled;
using abr_builder::v12_sampled_body;
using abr_builder::v6_file;
using abr_builder::v6_sample;
using abr_builder::v6_sample_body;
using abr_builder::v6_sample_body_with_id;
using abr_builder::Writer;
using load_helpers::HostTest;
using K = AbrBrushKind;
using O = AbrBrushOutcome;
using E = AbrSectionsEnd;

// Joins the parts in the order given, so a fixture can be written as header, sections and tail,
// and a later part's offset is the sum of the sizes before it.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Takes its argument by value and shortens that copy, so the caller's bytes stay whole. `drop`
// must not exceed the size: the subtraction is unsigned and would wrap to a huge length.
Bytes cut(Bytes b, size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

// The "samp" section data for these brushes (subversion 1).
Bytes samples(const std::vector<Brush> &brushes) {
  // Each brush becomes a body wrapped by v6_sample, one after the other. The result has no section
  // header; the callers pass it to section() for that.
  Writer w;
  for (const Brush &b : brushes) w.raw(v6_sample(v6_sample_body(1, b)));
  return w.bytes;
}

// Everything the host saw of one run of the load procedure.
struct Seen {
  // The members up to `image` are filled by position in run_procedure, so their order matters
  // there. The defaulted comparison covers every member, and progress fractions must match
  // exactly, not nearly.
  std::vector<std::string> calls, messages, printed;
  std::vector<std::tuple<int, double, std::string>> progress;
  std::vector<std::tuple<std::string, int, int, Bytes>> layers;
  int replies = 0;
  int status = -1;
  gint32 image = -1;
  bool operator==(const Seen &) const = default;
};

// What one entry of the report should hold. The extents are 64-bit because right minus left can
// exceed 32 bits: INT32_MAX - INT32_MIN is 4294967295. `short_data` comes last with a default, so
// only the rows with missing pixels have to name it.
struct Expect {
  K kind;
  int depth;
  gint64 width, height;
  O outcome;
  bool short_data = false;
};

// Each test builds a file in memory and gives it to run(), which loads it twice through
// run_procedure() and returns the second load's report; expect_brushes() then compares that report
// with a table. The host still holds the second load's layers at that point, which is what lets
// layer IDs from the report be looked up.
class ReportTest : public HostTest {
 protected:
  // Runs "file_abr_load" on `bytes` without a report and with one (which it
  // returns), expecting the host to see the same both times.
  AbrLoadReport run(const Bytes &bytes, AbrLoadSettings settings = {}) {
    // Kept in the fixture rather than in a local, because run_procedure() passes pointers into
    // this string as the procedure's parameters.
    path = write(bytes);
    Seen without = run_procedure(settings);
    AbrLoadReport report;
    report.brushes.resize(3);  // what an earlier load left: the loader starts afresh
    // `settings` is this function's own copy, so the caller's settings are not left pointing at
    // the local report.
    settings.report = &report;
    // The load with the report has to be the second one: run_procedure() starts the host over, and
    // the layer IDs in the report are looked up later in what this run left there.
    Seen with = run_procedure(settings);
    EXPECT_TRUE(without == with) << "the report changed what the host saw";
    // Every brush the header counts has an entry, including those that were damaged or missing. A
    // negative count is taken as zero, since converting it to size_t would give a huge number.
    EXPECT_EQ(report.brushes.size(), size_t(std::max<gint16>(report.header.count, 0)));
    return report;
  }

  Seen run_procedure(const AbrLoadSettings &settings) {
    // Without this the second run would add its calls, messages and layers to those of the first,
    // and the two records could not be equal.
    start_over();
    GimpParam params[3];
    params[0].type = GIMP_PDB_INT32;
    // The three arguments are the run mode and two strings; both strings are the same path.
    params[0].data.d_int32 = GIMP_RUN_NONINTERACTIVE;
    params[1].type = params[2].type = GIMP_PDB_STRING;
    params[1].data.d_string = params[2].data.d_string = path.data();
    gint nreturn = 0;
    GimpParam *values = nullptr;
    abr_run_with(settings, "file_abr_load", 3, params, &nreturn, &values);

    const memory_host::Host &h = memory_host::host();
    // Copies the host's records, since the next start_over() would change them under a reference.
    // `nreturn` goes into `replies`, and the image stays -1 until a second return value is known
    // to exist.
    Seen s{h.calls, h.messages, h.printed, {}, {}, nreturn, values[0].data.d_status, -1};
    // A failed load may return the status alone, so values[1] is read only when the count says it
    // is there.
    if (nreturn > 1) s.image = values[1].data.d_image;
    for (const auto &e : h.progress) s.progress.emplace_back(int(e.kind), e.fraction, e.text);
    // Layers are compared by name, size and pixels; their ids are not part of the record.
    for (const auto &[id, l] : h.layers) s.layers.emplace_back(l.name, l.width, l.height, l.pixels);
    return s;
  }

  // Returns void because the ASSERT macros need it. A wrong number of brushes ends only this
  // function, before the loop could index past the shorter list; the calling test goes on.
  static void expect_brushes(const AbrLoadReport &r, const std::vector<Expect> &want) {
    ASSERT_EQ(r.brushes.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
      SCOPED_TRACE("brush " + std::to_string(i));
      const AbrBrushReport &b = r.brushes[i];
      EXPECT_EQ(b.kind, want[i].kind);
      EXPECT_EQ(b.depth, want[i].depth);
      EXPECT_EQ(b.width, want[i].width);
      EXPECT_EQ(b.height, want[i].height);
      // Compared by name so that a failure prints a word instead of a number. The std::string on
      // one side makes it a comparison of text rather than of two pointers.
      EXPECT_EQ(abr_brush_outcome_name(b.outcome), std::string(abr_brush_outcome_name(want[i].outcome)));
      EXPECT_EQ(bool(b.short_data), want[i].short_data);
      // A layer ID is given exactly when the outcome is `layer`, and it must then be one the host
      // knows. All other outcomes keep -1.
      if (b.outcome == O::layer)
        EXPECT_NE(memory_host::find_layer(b.layer_ID), nullptr);
      else
        EXPECT_EQ(b.layer_ID, -1);
    }
  }
};

// Covers the outcomes a version 1 or 2 record can end with, one small file to a case. Where a file
// holds several records, it also shows that a refused one does not stop those after it from being
// reported.
TEST_F(ReportTest, EachOutcomeOfVersion1And2Records) {
  AbrLoadSettings small_brushes;
  // The case that uses this has an 11 x 10 brush at 8 bits, which needs 110 bytes and so is just
  // over.
  small_brushes.max_brush_raster = 100;
  AbrLoadSettings small_budget;
  // With no minimum, the file's size alone sets the budget. The 100 x 100 brush needs 10000 bytes,
  // which takes a file of at least 157 bytes (64 x 157 = 10048); the fixture, which carries no
  // pixels, is smaller.
  small_budget.min_raster_limit = 0;  // 64 times the file's size only

  // One row more than the 16384 that a record may have.
  Brush tall = box(0, 0, 16385, 1, 8);
  // Exactly 16384 rows, so the height check lets it through and the width of 2^32 - 1 is what
  // makes the geometry bad.
  Brush wide = box(0, INT32_MIN, 16384, INT32_MAX, 8);
  // Six bytes of misc and spacing, then a name that claims 1000 characters with only 40 bytes
  // behind it.
  Bytes long_name = v12_record(2, cat({Bytes(6, 0), Writer().be32(1000).bytes, Bytes(40, 0)}));
  // The geometry is 19 bytes: four 32-bit bounds, a 16-bit depth and a compression byte. Dropping
  // 11 leaves 8. Width, height and depth are then all expected as 0, not as half-read values.
  Bytes cut_geometry = cut(v12_sampled(1, box(0, 0, 5, 5, 8)), 11);  // top and left only
  // Leaves 5 of the 16 pixel bytes. Missing pixels do not damage a brush: it still becomes a
  // layer, marked with `short_data`.
  Bytes raw_cut = cut(v12_sampled(1, brush(4, 4, pattern(16))), 11);
  Bytes coded_cut = cut(v12_sampled(1, brush(8, 4, pattern(32), 8, true)), 5);

  struct Case {
    const char *what;
    Bytes file;
    AbrLoadSettings settings;
    std::vector<Expect> brushes;
  };
  // The extents are reported as computed even when refused: the box from top 3 to bottom 1 shows a
  // height of -2. In the file that counts three records but holds one and a single stray byte, the
  // second and third are both reported as damaged, of unknown kind.
  const Case cases[] = {
      {"sampled, 8 and 16 bits",
       v12_file(1, 2, {v12_sampled(1, brush(3, 2, pattern(6))), v12_sampled(1, brush(2, 2, pattern(8), 16))}),
       {},
       {{K::sampled, 8, 3, 2, O::layer}, {K::sampled, 16, 2, 2, O::layer}}},
      {"computed and unknown",
       v12_file(2, 2, {v12_computed(), v12_record(7, Bytes(10, 1))}),
       {},
       {{K::computed, 0, 0, 0, O::computed}, {K::unknown, 0, 0, 0, O::unknown_kind}}},
      {"too tall, then one that loads",
       v12_file(1, 2, {v12_sampled(1, tall), v12_sampled(1, brush(1, 1, {9}))}),
       {},
       {{K::sampled, 8, 1, 16385, O::too_tall}, {K::sampled, 8, 1, 1, O::layer}}},
      {"impossible geometry",
       v12_file(1, 4,
                {v12_sampled(1, box(0, 0, 0, 5, 8)), v12_sampled(1, box(0, 0, 2, 2, 4)), v12_sampled(1, wide),
                 v12_sampled(1, box(3, 3, 1, 9, 8))}),
       {},
       {{K::sampled, 8, 5, 0, O::bad_geometry},
        {K::sampled, 4, 2, 2, O::bad_geometry},
        {K::sampled, 8, 4294967295, 16384, O::bad_geometry},
        {K::sampled, 8, 6, -2, O::bad_geometry}}},
      {"over the brush limit",
       v12_file(1, 1, {v12_sampled(1, box(0, 0, 10, 11, 8))}),
       small_brushes,
       {{K::sampled, 8, 11, 10, O::over_brush_limit}}},
      {"over the file's budget",
       v12_file(1, 1, {v12_sampled(1, box(0, 0, 100, 100, 8))}),
       small_budget,
       {{K::sampled, 8, 100, 100, O::over_file_budget}}},
      {"stored name past its record", v12_file(2, 1, {long_name}), {}, {{K::sampled, 0, 0, 0, O::damaged}}},
      {"records missing at the end",
       v12_file(1, 3, {v12_sampled(1, brush(1, 1, {4})), {0x00}}),
       {},
       {{K::sampled, 8, 1, 1, O::layer}, {K::unknown, 0, 0, 0, O::damaged}, {K::unknown, 0, 0, 0, O::damaged}}},
      {"geometry cut short", v12_file(1, 1, {cut_geometry}), {}, {{K::sampled, 0, 0, 0, O::damaged}}},
      {"refused by the host",
       v12_file(1, 1, {v12_sampled(1, brush(600000, 1, Bytes(600000, 7)))}),
       {},
       {{K::sampled, 8, 600000, 1, O::refused}}},
      {"pixels cut short", v12_file(1, 1, {raw_cut}), {}, {{K::sampled, 8, 4, 4, O::layer, true}}},
      {"coded pixels cut short", v12_file(1, 1, {coded_cut}), {}, {{K::sampled, 8, 8, 4, O::layer, true}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AbrLoadReport r = run(c.file, c.settings);
    EXPECT_TRUE(r.opened);
    EXPECT_TRUE(r.supported);
    // Version 1 and 2 files have no "8BIM" sections, so the walk must not have been tried at all;
    // `end_of_file` here would mean that it had.
    EXPECT_TRUE(r.sections.empty());
    EXPECT_EQ(r.sections_end, E::not_walked);
    expect_brushes(r, c.brushes);
  }
}

// The same checks for samples in a "samp" section. Unlike a version 1 or 2 record, a sample has no
// height limit: the one of 20000 rows becomes a layer, with `short_data` because the file holds no
// pixels for it.
TEST_F(ReportTest, EachOutcomeOfVersion6Samples) {
  AbrLoadSettings small_brushes;
  small_brushes.max_brush_raster = 100;
  // A sample whose geometry the file ends inside of.
  Bytes cut_sample = cut(v6_sample(v6_sample_body(1, box(0, 0, 5, 5, 8))), 12);
  // A sample is padded to a multiple of 4, so up to 3 of the 10 dropped bytes may be padding. At
  // least 7 of the 16 pixel bytes are gone either way.
  Bytes raw_cut = cut(v6_sample(v6_sample_body(1, brush(4, 4, pattern(16)))), 10);

  struct Case {
    const char *what;
    Bytes file;
    AbrLoadSettings settings;
    std::vector<Expect> brushes;
  };
  const Case cases[] = {
      {"raw and coded",
       v6_file(1, {section("samp", samples({brush(3, 2, pattern(6)), brush(4, 3, pattern(12), 8, true)}))}),
       {},
       {{K::sampled, 8, 3, 2, O::layer}, {K::sampled, 8, 4, 3, O::layer}}},
      {"no height limit, impossible geometry",
       v6_file(1, {section("samp", samples({box(0, 0, 20000, 1, 8), box(0, 0, 3, 3, 0)}))}),
       {},
       {{K::sampled, 8, 1, 20000, O::layer, true}, {K::sampled, 0, 3, 3, O::bad_geometry}}},
      {"over the brush limit",
       v6_file(1, {section("samp", samples({box(0, 0, 10, 11, 8)}))}),
       small_brushes,
       {{K::sampled, 8, 11, 10, O::over_brush_limit}}},
      {"refused by the host",
       v6_file(1, {section("samp", samples({brush(600000, 1, Bytes(600000, 7))}))}),
       {},
       {{K::sampled, 8, 600000, 1, O::refused}}},
      {"geometry cut short", v6_file(1, {section("samp", cut_sample)}), {}, {{K::sampled, 0, 0, 0, O::damaged}}},
      {"pixels cut short", v6_file(1, {section("samp", raw_cut)}), {}, {{K::sampled, 8, 4, 4, O::layer, true}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AbrLoadReport r = run(c.file, c.settings);
    EXPECT_TRUE(r.supported);
    expect_brushes(r, c.brushes);
    // Holds for the failed samples too: the identifier comes before the geometry, so it is known
    // even when the geometry is cut short or refused.
    for (const AbrBrushReport &b : r.brushes) EXPECT_TRUE(b.has_sample_id);
  }
}

// Tells apart what the file stores and what the loader accepts. For a version 9 file without
// `newer_versions`, the header shows subversion 0 and count 0, while `stored_subversion` still
// gives the 2 in the file and `supported_when_newer` says that the setting would let it load.
TEST_F(ReportTest, HeaderAndWhetherItIsRead) {
  struct Case {
    Bytes file;
    AbrLoadSettings settings;
    AbrInfo header;
    gint16 stored_subversion;
    bool opened, supported, supported_when_newer;
  };
  AbrLoadSettings newer;
  newer.newer_versions = TRUE;
  Bytes v9 = v6_file(2, {section("samp", samples({brush(1, 1, {3})}))});
  // The version is a big-endian 16-bit number, so its second byte turns 6 into 9 and leaves the
  // rest of the file as it was.
  v9[1] = 9;
  // An empty file and one cut inside its subversion still count as opened: `opened` is about the
  // file, `supported` about its header.
  const Case cases[] = {
      {v12_file(2, 1, {v12_computed()}), {}, {2, 0, 1}, 0, true, true, true},
      {v6_file(3, {}), {}, {6, 3, 0}, 3, true, false, false},
      {v9, {}, {9, 0, 0}, 2, true, false, true},
      {v9, newer, {9, 2, 1}, 2, true, true, true},
      {Bytes{0, 9, 0}, {}, {9, 0, 0}, 0, true, false, false},
      {Bytes{0, 7, 0, 1}, {}, {7, 0, 0}, 0, true, false, false},
      {Bytes{}, {}, {0, 0, 0}, 0, true, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.file).substr(0, 40));
    AbrLoadReport r = run(c.file, c.settings);
    EXPECT_EQ(r.opened, c.opened);
    EXPECT_EQ(r.header.version, c.header.version);
    EXPECT_EQ(r.header.subversion, c.header.subversion);
    EXPECT_EQ(r.header.count, c.header.count);
    EXPECT_EQ(r.stored_subversion, c.stored_subversion);
    EXPECT_EQ(bool(r.supported), c.supported);
    EXPECT_EQ(bool(r.supported_when_newer), c.supported_when_newer);
  }

  // Only the path is made, not the file. run() cannot be used for this since it writes the file
  // first.
  path = dir.file("missing.abr");
  AbrLoadReport r;
  // Set beforehand so that the FALSE expected below must come from the load and not from the
  // report's initial state.
  r.opened = TRUE;
  AbrLoadSettings settings;
  settings.report = &r;
  EXPECT_EQ(abr_load_image_with(path.c_str(), settings), -1);
  EXPECT_FALSE(r.opened);
}

// A section as the report lists it.
struct Listed {
  // `offset` is where the section's "8BIM" tag starts, not its data, and `size` is the stored
  // number as it is, negative ones included.
  std::string key;
  gint64 offset;
  gint32 size;
  bool operator==(const Listed &) const = default;
};

// GoogleTest finds this by its name and its argument's namespace, and prints a section as
// desc@4+10 instead of raw bytes.
void PrintTo(const Listed &l, std::ostream *os) { *os << l.key << "@" << l.offset << "+" << l.size; }

std::vector<Listed> listed(const AbrLoadReport &r) {
  std::vector<Listed> out;
  // The key is four characters, so the length is given rather than relying on a terminating zero.
  for (const AbrSection &s : r.sections) out.push_back({std::string(s.key, 4), s.offset, s.size});
  return out;
}

// Puts a bad size, tag or cut before, on and after "samp", and checks the sections listed, why the
// walk ended and whether the brush was made. A fault before "samp" hides the brush, and one after
// it does not. On "samp" itself a size that is too large still loads the brush, a negative one
// does not.
TEST_F(ReportTest, SectionsWithHostileSizes) {
  Bytes desc = section("desc", pattern(10));                     // at 4, 22 bytes
  Bytes samp = section("samp", samples({brush(2, 1, {1, 2})}));  // at 26
  const gint64 samp_at = 4 + gint64(desc.size());
  const gint64 after = samp_at + gint64(samp.size());
  // Without the 12 bytes of tag, key and size that precede the data.
  const gint32 samp_size = gint32(samp.size()) - 12;
  Bytes samp_data(samp.begin() + 12, samp.end());
  const Bytes head = Writer().be16(6).be16(1).bytes;
  // A well-formed section put after a bad one. It must not be listed, which shows that the walk
  // stopped at the bad size and did not carry on from there.
  Bytes tail = Writer().text("8BIMpatt").be32(4).be32(0).bytes;

  struct Case {
    const char *what;
    Bytes file;
    std::vector<Listed> sections;
    E end;
    int layers;
  };
  // The third argument of section() replaces the stored size. With -12 the next section would be
  // sought at 4 + 12 - 12 = 4, the same tag again, without end. With INT32_MAX - 8 the data starts
  // at 16 and would end at 2147483655, which is 8 more than a signed 32-bit offset can hold.
  const Case cases[] = {
      {"a plain chain",
       cat({head, desc, samp, section("patt", pattern(8))}),
       {{"desc", 4, 10}, {"samp", samp_at, samp_size}, {"patt", after, 8}},
       E::end_of_file,
       1},
      {"samp last", cat({head, desc, samp}), {{"desc", 4, 10}, {"samp", samp_at, samp_size}}, E::end_of_file, 1},
      {"before samp, 0x7fffffff",
       cat({head, section("desc", pattern(10), INT32_MAX), samp}),
       {{"desc", 4, INT32_MAX}},
       E::truncated,
       0},
      {"before samp, 0x80000000",
       cat({head, section("desc", pattern(10), INT32_MIN), samp}),
       {{"desc", 4, INT32_MIN}},
       E::negative_size,
       0},
      {"before samp, -1", cat({head, section("desc", pattern(10), -1), samp}), {{"desc", 4, -1}}, E::negative_size, 0},
      {"before samp, back onto its own tag",
       cat({head, section("desc", pattern(10), -12), samp}),
       {{"desc", 4, -12}},
       E::negative_size,
       0},
      {"before samp, past a 32-bit offset",
       cat({head, section("desc", pattern(10), INT32_MAX - 8), samp}),
       {{"desc", 4, INT32_MAX - 8}},
       E::truncated,
       0},
      {"samp 0x7fffffff",
       cat({head, desc, section("samp", samp_data, INT32_MAX)}),
       {{"desc", 4, 10}, {"samp", samp_at, INT32_MAX}},
       E::truncated,
       1},
      {"samp 0x80000000",
       cat({head, desc, section("samp", samp_data, INT32_MIN), tail}),
       {{"desc", 4, 10}, {"samp", samp_at, INT32_MIN}},
       E::negative_size,
       0},
      {"samp -1",
       cat({head, desc, section("samp", samp_data, -1), tail}),
       {{"desc", 4, 10}, {"samp", samp_at, -1}},
       E::negative_size,
       0},
      {"after samp, 0x7fffffff",
       cat({head, desc, samp, section("patt", pattern(8), INT32_MAX)}),
       {{"desc", 4, 10}, {"samp", samp_at, samp_size}, {"patt", after, INT32_MAX}},
       E::truncated,
       1},
      {"after samp, 0x80000000",
       cat({head, desc, samp, section("patt", pattern(8), INT32_MIN), tail}),
       {{"desc", 4, 10}, {"samp", samp_at, samp_size}, {"patt", after, INT32_MIN}},
       E::negative_size,
       1},
      {"after samp, -1",
       cat({head, desc, samp, section("patt", pattern(8), -1)}),
       {{"desc", 4, 10}, {"samp", samp_at, samp_size}, {"patt", after, -1}},
       E::negative_size,
       1},
      {"after samp, past a 32-bit offset",
       cat({head, desc, samp, section("patt", pattern(8), INT32_MAX - 20), tail}),
       {{"desc", 4, 10}, {"samp", samp_at, samp_size}, {"patt", after, INT32_MAX - 20}},
       E::truncated,
       1},
      {"after samp, not 8BIM",
       cat({head, desc, samp, Writer().text("8BIX").zeros(8).bytes}),
       {{"desc", 4, 10}, {"samp", samp_at, samp_size}},
       E::not_8bim,
       1},
      {"after samp, a cut tag",
       cat({head, desc, samp, Writer().text("8BI").bytes}),
       {{"desc", 4, 10}, {"samp", samp_at, samp_size}},
       E::truncated,
       1},
      {"after samp, a cut size",
       cat({head, desc, samp, Writer().text("8BIMpatt").u8(0).bytes}),
       {{"desc", 4, 10}, {"samp", samp_at, samp_size}, {"patt", after, 0}},
       E::truncated,
       1},
      {"after samp, data past the end",
       cat({head, desc, samp, section("patt", pattern(8), 9)}),
       {{"desc", 4, 10}, {"samp", samp_at, samp_size}, {"patt", after, 9}},
       E::truncated,
       1},
      {"samp cut in its size",
       cat({head, desc, Writer().text("8BIMsamp").u8(0).u8(0).bytes}),
       {{"desc", 4, 10}, {"samp", samp_at, 0}},
       E::truncated,
       0},
      {"no samp",
       cat({head, desc, section("patt", pattern(8))}),
       {{"desc", 4, 10}, {"patt", samp_at, 8}},
       E::end_of_file,
       0},
      {"not 8BIM first", cat({head, Writer().text("8BIX").zeros(8).bytes}), {}, E::not_8bim, 0},
      {"no sections", head, {}, E::end_of_file, 0},
      // Cut in its subversion, which then reads as 256: not walked.
      {"header cut short", Writer().be16(6).u8(1).bytes, {}, E::not_walked, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AbrLoadReport r = run(c.file);
    EXPECT_EQ(listed(r), c.sections);
    EXPECT_EQ(r.sections_end, c.end);
    size_t made = 0;
    // Counts layers and not entries, since an entry may also stand for a sample that failed. Each
    // comparison adds 0 or 1.
    for (const AbrBrushReport &b : r.brushes) made += b.outcome == O::layer;
    EXPECT_EQ(made, size_t(c.layers));
  }
}

// The identifier is kept as the file stores it, a length byte and then the characters, with zeros
// after them.
TEST_F(ReportTest, SampleIdentifiersAsStored) {
  const std::string long_id(36, 'x');
  Writer samp;
  samp.raw(v6_sample(v6_sample_body_with_id(2, brush(2, 2, pattern(4)), "3f2a-sample")));
  samp.raw(v6_sample(v6_sample_body_with_id(2, brush(1, 1, {5}), long_id)));
  // The last sample ends inside its identifier.
  samp.be32(300).u8(4).text("ab");
  // The cut sample is counted as well, hence three brushes.
  AbrLoadReport r = run(v6_file(2, {section("samp", samp.bytes)}));

  ASSERT_EQ(r.brushes.size(), 3u);
  const AbrBrushReport &first = r.brushes[0];
  EXPECT_TRUE(first.has_sample_id);
  EXPECT_EQ(first.sample_id[0], 11);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(first.sample_id + 1), 11), "3f2a-sample");
  // Index 0 is the length and 1 to 11 are the characters, so 12 is the first byte past the
  // identifier.
  EXPECT_EQ(first.sample_id[12], 0);
  EXPECT_EQ(r.brushes[1].sample_id[0], 36);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.brushes[1].sample_id + 1), 36), long_id);
  EXPECT_EQ(r.brushes[1].outcome, O::layer);

  const AbrBrushReport &last = r.brushes[2];
  // The length byte still says 4 although only two characters were there: the report keeps what
  // was read and does not correct the length.
  const guint8 stored[] = {4, 'a', 'b'};
  EXPECT_EQ(memcmp(last.sample_id, stored, sizeof stored), 0);
  for (size_t k = sizeof stored; k < kAbrSampleIdBytes; k++) EXPECT_EQ(last.sample_id[k], 0) << k;
  EXPECT_EQ(last.outcome, O::damaged);
}

// Where each brush lies in the file: a version 6 sample's body and its
// stored length, a record's geometry and the end of its pixel data (raw,
// PackBits, cut short), a version 1 or 2 record's spacing.
TEST_F(ReportTest, WhereEachBrushLies) {
  const Bytes raw = v6_sample_body(2, brush(2, 2, pattern(4)));
  const Bytes coded = v6_sample_body(2, brush(3, 1, {7, 7, 7}, 8, true));
  Writer samp;
  samp.raw(v6_sample(raw)).raw(v6_sample(coded));
  const size_t samp_data = 4 + 12;  // the header, then the section's
  AbrLoadReport r = run(v6_file(2, {section("samp", samp.bytes)}));
  ASSERT_EQ(r.brushes.size(), 2u);
  // Past the first sample's 4-byte length, its body rounded up to a multiple of 4 (a body of 325
  // bytes would take 328) and the second sample's own length.
  const size_t second = samp_data + 4 + ((raw.size() + 3) & ~size_t(3)) + 4;
  const struct {
    gint64 body, length, geometry, end;
  } want[] = {
      {gint64(samp_data + 4), gint64(raw.size()), gint64(samp_data + 4 + 37 + 264), gint64(samp_data + 4 + raw.size())},
      {gint64(second), gint64(coded.size()), gint64(second + 37 + 264), gint64(second + coded.size())}};
  for (size_t i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.brushes[i].body_offset, want[i].body);
    EXPECT_EQ(r.brushes[i].body_length, want[i].length);
    EXPECT_EQ(r.brushes[i].geometry_offset, want[i].geometry);
    EXPECT_EQ(r.brushes[i].pixels_end, want[i].end);
  }

  Bytes body = v12_sampled_body(2, brush(2, 1, {1, 2}), abr_builder::v2_name(u"ab"));
  // Bytes 4 and 5 hold the spacing, high byte first, after four bytes of misc; this sets the low
  // one.
  body[5] = 40;  // the spacing
  const Bytes cut_short = v12_record(2, v12_sampled_body(2, brush(4, 4, Bytes(16, 3)), abr_builder::v2_name(u"")));
  // The cut takes 6 of the last record's 16 pixel bytes, so its pixels end where the file does.
  AbrLoadReport v2 = run(cut(v12_file(2, 2, {v12_record(2, body), cut_short}), 6));
  ASSERT_EQ(v2.brushes.size(), 2u);
  EXPECT_EQ(v2.brushes[0].spacing, 40);
  // Comes to 33. The name is a 4-byte count and two 2-byte characters. The pixels follow 19 bytes
  // of geometry and there are 2 of them, so they end at 54.
  const gint64 geometry = 4 + 6 + 6 + 4 + 4 + 9;  // header, record head, misc and spacing, name, bounds
  EXPECT_EQ(v2.brushes[0].geometry_offset, geometry);
  EXPECT_EQ(v2.brushes[0].pixels_end, geometry + 19 + 2);
  // Only version 6 samples have a body with a stored length; a record leaves this at -1.
  EXPECT_EQ(v2.brushes[0].body_offset, -1);
  EXPECT_TRUE(v2.brushes[1].short_data);
  EXPECT_EQ(v2.brushes[1].pixels_end, v2.file_size);
}

// The tool takes what it needs for a layer (its brush, the file's "desc"
// section) from the report while the layer arrives.
TEST_F(ReportTest, SectionsAndTheBrushAreThereWhenItsLayerArrives) {
  Writer samp;
  // A depth of 0 makes this sample fail without a layer, so the callback must run once only, for
  // the second sample.
  samp.raw(v6_sample(v6_sample_body_with_id(1, box(0, 0, 1, 1, 0), "skipped")));
  samp.raw(v6_sample(v6_sample_body_with_id(1, brush(3, 1, {1, 2, 3}), "kept")));
  Bytes file = v6_file(1, {section("samp", samp.bytes), section("desc", pattern(20)), section("patt", {})});
  path = write(file);

  AbrLoadReport report;
  AbrLoadSettings settings;
  settings.report = &report;
  std::vector<std::string> seen;
  // Runs in the middle of the load. By then the walk must have gone past "samp" to the end of the
  // file, as "desc" comes after it here. A failed ASSERT leaves only the lambda, before `seen` is
  // filled, so the check of `seen` below fails as well.
  memory_host::host().on_layer_complete = [&](memory_host::Layer &layer) {
    ASSERT_EQ(report.sections.size(), 3u);
    EXPECT_EQ(std::string(report.sections[1].key, 4), "desc");
    EXPECT_EQ(report.sections_end, E::end_of_file);
    ASSERT_EQ(report.brushes.size(), 2u);
    const AbrBrushReport &b = report.brushes.back();
    // The outcome is still open while the host receives the layer; it becomes `layer` after that,
    // as checked at the end.
    EXPECT_EQ(b.outcome, O::loading);
    EXPECT_EQ(b.width, layer.width);
    seen.emplace_back(reinterpret_cast<const char *>(b.sample_id + 1), b.sample_id[0]);
  };
  // Called directly because run() would first load without a report, and the callback would then
  // find this one empty.
  gint32 image = abr_load_image_with(path.c_str(), settings);
  // The callback holds references to this test's locals, so it is removed before the ASSERT below
  // can leave the test early.
  memory_host::host().on_layer_complete = nullptr;
  ASSERT_NE(image, -1);
  EXPECT_EQ(seen, std::vector<std::string>{"kept"});
  EXPECT_EQ(report.brushes[0].outcome, O::bad_geometry);
  EXPECT_EQ(report.brushes[1].outcome, O::layer);
  EXPECT_EQ(report.brushes[1].layer_ID, layers(image).at(0)->id);
}

}  // namespace
