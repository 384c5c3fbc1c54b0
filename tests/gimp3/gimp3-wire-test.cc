// The GIMP 3 file-abr, linked against the real libgimp-3.0, run over its
// pipe by the GIMP 3 peer: registration, loads compared layer for layer with
// what the memory host makes of the same file, failures, hostile files, a
// core that refuses, and both ways tiles travel.
#include <algorithm>
#include <cstdio>

#include "hostile-files.h"
#include "load-helpers.h"
#include "load-params.h"
#include "pack/abr-writer.h"
#include "wire3-host.h"

namespace {

using abr_builder::brush;
using abr_builder::Brush;
using abr_builder::Bytes;
using abr_builder::pattern;
using abr_builder::section;
using abr_builder::v12_computed;
using abr_builder::v12_file;
using abr_builder::v12_sampled;
using abr_builder::v6_file;
using abr_builder::v6_samples_file;
using wire3::Param;
using wire3_host::TileMode;

const std::string kPlugin = FILE_ABR_PATH;
const std::string kProcedure = "file-abr-load";

// What a load made, in the same terms for both hosts.
struct Outcome {
  struct Layer {
    std::string name;
    int width = 0, height = 0;
    Bytes pixels;
    bool operator==(const Layer &) const = default;
  };
  int status = -1;
  bool image = false;  // the reply carries an image that exists
  int canvas_width = 0, canvas_height = 0;
  std::string file;  // the image's file, as a URI
  std::vector<Layer> layers;
  std::vector<std::string> progress;  // "init TEXT", "text TEXT"
  std::vector<double> updates;        // the fractions of the progress updates
  std::vector<std::string> messages;
  bool operator==(const Outcome &) const = default;
};

void PrintTo(const Outcome &o, std::ostream *os) {
  *os << "status " << o.status << ", image " << o.image << ", canvas " << o.canvas_width << "x" << o.canvas_height
      << ", file " << o.file << ", layers:";
  for (const auto &l : o.layers) *os << " [" << l.name << " " << l.width << "x" << l.height << "]";
  *os << "\nprogress: " << testing::PrintToString(o.progress) << "\nupdates: " << testing::PrintToString(o.updates)
      << "\nmessages: " << testing::PrintToString(o.messages);
}

// libgimp-3.0 passes a progress update on only when enough time has gone by
// since the last one it passed (the last, 1, always goes): the updates GIMP 3
// gets are some of the loader's, in order, ending with its last one.
bool thinned(const std::vector<double> &got, const std::vector<double> &all) {
  if (got.empty() != all.empty() || (!got.empty() && got.back() != all.back())) return false;
  size_t k = 0;
  for (double f : got) {
    while (k < all.size() && all[k] != f) k++;
    if (k == all.size()) return false;
    k++;
  }
  return true;
}

// The same load, over the pipe and on the memory host: equal but for the
// updates libgimp-3.0 leaves out.
void expect_same(Outcome got, Outcome expected) {
  EXPECT_TRUE(thinned(got.updates, expected.updates))
      << testing::PrintToString(got.updates) << " are not some of " << testing::PrintToString(expected.updates);
  got.updates.clear();
  expected.updates.clear();
  EXPECT_EQ(got, expected);
}

// The scanner's "cannot read" lines end in the text of whatever error number
// the process last held, which differs between the test and the plug-in.
std::string without_error_text(const std::string &line) {
  for (const char *head : {"Error: Cannot read 8BIM tag name ", "Error: Cannot read 8BIM tag "})
    if (line.rfind(head, 0) == 0) return std::string(head) + "<error text>\n";
  return line;
}

Outcome wire_outcome(const wire3_host::Result &r) {
  Outcome o;
  if (r.reply && !r.reply->params.empty()) o.status = r.reply->params[0].i;
  if (r.reply && r.reply->params.size() > 1 && r.reply->params[1].type_name == "GimpImage") {
    auto it = r.images.find(r.reply->params[1].i);
    if (it != r.images.end()) {
      o.image = true;
      o.canvas_width = it->second.width;
      o.canvas_height = it->second.height;
      o.file = it->second.file.value_or("");
      for (const auto *l : r.image_layers(it->first)) o.layers.push_back({l->name, l->width, l->height, l->pixels});
    }
  }
  for (const auto &c : r.calls) {
    if (c.name == "gimp-progress-init") o.progress.push_back("init " + c.args[0].s.value_or(""));
    if (c.name == "gimp-progress-update") o.updates.push_back(c.args[0].f);
    if (c.name == "gimp-progress-set-text") o.progress.push_back("text " + c.args[0].s.value_or(""));
  }
  for (const std::string &m : r.messages()) o.messages.push_back(without_error_text(m));
  return o;
}

class Gimp3WireTest : public load_helpers::HostTest, public testing::WithParamInterface<TileMode> {
 protected:
  wire3_host::Options options() const {
    wire3_host::Options o;
    o.tiles = GetParam();
    return o;
  }

  // The loader's procedure as libgimp 2 calls it, through the memory host.
  Outcome memory_outcome(const std::string &file) {
    start_over();
    memory_host::LoadParams p(GIMP_RUN_NONINTERACTIVE, file.c_str(), file.c_str());
    gint n = 0;
    GimpParam *values = nullptr;
    run("file_abr_load", 3, p.params, &n, &values);
    Outcome o;
    o.status = values[0].data.d_status;
    if (n > 1) {
      if (const memory_host::Image *im = memory_host::find_image(values[1].data.d_image)) {
        o.image = true;
        o.canvas_width = im->width;
        o.canvas_height = im->height;
        o.file = wire3_host::file_uri(im->filename);
        for (const auto *l : memory_host::image_layers(im->id))
          o.layers.push_back({l->name, l->width, l->height, l->pixels});
      }
    }
    for (const auto &e : memory_host::host().progress) {
      using K = memory_host::ProgressEvent::Kind;
      if (e.kind == K::update)
        o.updates.push_back(e.fraction);
      else
        o.progress.push_back((e.kind == K::init ? "init " : "text ") + e.text);
    }
    // Printed lines go to standard output, over no pipe.
    for (const auto &r : reports)
      if (!r.printed) o.messages.push_back(without_error_text(r.text));
    return o;
  }

  // Runs the load over the pipe; checks the session went by the protocol:
  // no error, no unknown procedure, a clean end, nothing on stderr.
  wire3_host::Result wire_load(const std::string &file, const wire3_host::Options *o = nullptr) {
    wire3_host::Result r = wire3_host::run(kPlugin, wire3_host::load_call(kProcedure, file), o ? *o : options());
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.quit);
    EXPECT_EQ(r.exit_status, 0) << r.plugin_stderr;
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.plugin_stderr, "");
    for (const auto &c : r.calls) EXPECT_TRUE(c.known) << "unknown procedure " << c.name;
    return r;
  }

  // The load over the pipe and through the memory host give the same.
  Outcome same_as_memory_host(const std::string &file) {
    Outcome expected = memory_outcome(file);
    Outcome got = wire_outcome(wire_load(file));
    expect_same(got, expected);
    return got;
  }
};

// --- Registration ----------------------------------------------------------------

// The texts GIMP 2.10 gets from the loader's query(), through the memory
// host: GIMP 3 must get the same.
memory_host::Procedure registration_2_10() {
  memory_host::reset();
  query();
  memory_host::Procedure p = memory_host::host().procedures.at(0);
  memory_host::reset();
  return p;
}

TEST(Gimp3Query, InstallsTheLoadProcedureWithTheTextsOf2_10) {
  const memory_host::Procedure old = registration_2_10();
  wire3_host::Result r = wire3_host::query(kPlugin);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.installs.size(), 1u);
  const wire3::ProcInstall &p = r.installs[0];
  EXPECT_EQ(p.name, kProcedure);
  EXPECT_EQ(p.type, 1u);  // a plug-in's procedure
  // run-mode and file in, image out.
  ASSERT_EQ(p.params.size(), 2u);
  EXPECT_EQ(p.params[0].def_type, uint32_t(wire3::kDefEnum));
  EXPECT_EQ(p.params[0].value_type_name, "GimpRunMode");
  EXPECT_EQ(p.params[0].name, "run-mode");
  EXPECT_EQ(p.params[1].def_type, uint32_t(wire3::kDefFile));
  EXPECT_EQ(p.params[1].value_type_name, "GFile");
  ASSERT_EQ(p.return_vals.size(), 1u);
  EXPECT_EQ(p.return_vals[0].value_type_name, "GimpImage");

  // Then what GIMP 3 files under the procedure, each call answered, then quit.
  std::vector<std::string> order;
  for (const auto &e : r.events) order.push_back((e.to_plugin ? "-> " : "<- ") + e.text);
  auto q = [](const std::string &s) { return "gchararray \"" + s + "\""; };
  auto call = [&](const std::string &name, const std::string &args) {
    return std::vector<std::string>{"<- PROC_RUN " + name + "(" + q(kProcedure) + args + ")",
                                    "-> PROC_RETURN " + name + "(GimpPDBStatusType 3)"};
  };
  std::vector<std::string> expected = {"<- PROC_INSTALL file-abr-load"};
  for (const auto &c :
       {call("gimp-pdb-set-proc-menu-label", ", " + q(old.menu_label)),
        call("gimp-pdb-set-proc-sensitivity-mask", ", gint 2147483647"),
        call("gimp-pdb-set-proc-documentation", ", " + q(old.blurb) + ", " + q(old.help) + ", " + q(kProcedure)),
        call("gimp-pdb-set-proc-attribution", ", " + q(old.author) + ", " + q(old.copyright) + ", " + q(old.date)),
        // The extension; no prefixes nor magics, as in 2.10.
        call("gimp-pdb-set-file-proc-load-handler", ", " + q("abr") + ", gchararray (null), gchararray (null)"),
        call("gimp-pdb-set-file-proc-mime-types", ", " + q("image/x-photoshop-abr"))})
    expected.insert(expected.end(), c.begin(), c.end());
  expected.push_back("<- QUIT");
  EXPECT_EQ(order, expected);
  EXPECT_EQ(old.menu_label, "Photoshop Brush");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.plugin_stderr, "");
}

TEST(Gimp3Query, InitRegistersNothingMore) {
  wire3_host::Result r = wire3_host::init(kPlugin);
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(r.installs.empty());
  EXPECT_TRUE(r.calls.empty());
  EXPECT_TRUE(r.quit);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.plugin_stderr, "");
}

// --- Loads ------------------------------------------------------------------------

struct LoadCase {
  const char *what;
  Bytes file;
  std::vector<std::string> names;  // the layers expected, in order
};

Brush with_depth16(int w, int h, uint32_t seed, bool packbits) {
  return brush(w, h, pattern(size_t(w) * h * 2, seed), 16, packbits);
}

std::vector<LoadCase> load_cases() {
  // 70 x 65 spans four tiles of 64 x 64, three of them partial; 130 x 3
  // three in a row.
  Brush small = brush(3, 2, {0, 1, 2, 0x7f, 0x80, 0xff});
  Brush four_tiles = brush(70, 65, pattern(70 * 65, 7));
  Brush row_of_three = brush(130, 3, pattern(130 * 3, 8), 8, true);
  Brush flat = brush(20, 20, Bytes(400, 0x33), 8, true);
  return {
      {"version 1 raw",
       v12_file(1, 2, {v12_sampled(1, small), v12_sampled(1, four_tiles)}),
       {"Leaves 000", "Leaves 001"}},
      {"version 1 PackBits",
       v12_file(1, 2, {v12_sampled(1, row_of_three), v12_sampled(1, flat)}),
       {"Leaves 000", "Leaves 001"}},
      {"version 2 raw, stored names",
       v12_file(2, 2, {v12_sampled(2, four_tiles, u"Maple"), v12_sampled(2, small, u"\u2605 Star")}),
       {"Maple", "\u2605 Star"}},
      {"version 2 PackBits",
       v12_file(2, 2, {v12_sampled(2, row_of_three, u"Row"), v12_sampled(2, flat)}),
       {"Row", "Leaves 001"}},
      {"version 2, computed brush between sampled ones",
       v12_file(2, 3, {v12_sampled(2, small, u"First"), v12_computed(), v12_sampled(2, four_tiles, u"Third")}),
       {"First", "Third"}},
      {"version 6.1 raw", v6_samples_file(1, {small, four_tiles}), {"Leaves 000", "Leaves 001"}},
      {"version 6.2 PackBits",
       v6_samples_file(2, {row_of_three, flat, four_tiles}),
       {"Leaves 000", "Leaves 001", "Leaves 002"}},
      {"16-bit samples, raw and PackBits",
       v6_samples_file(2, {with_depth16(66, 5, 3, false), with_depth16(9, 70, 4, true)}),
       {"Leaves 000", "Leaves 001"}},
      {"16-bit version 2", v12_file(2, 1, {v12_sampled(2, with_depth16(65, 65, 5, true), u"Deep")}), {"Deep"}},
  };
}

TEST_P(Gimp3WireTest, LoadsAsTheMemoryHostDoes) {
  for (const LoadCase &c : load_cases()) {
    SCOPED_TRACE(c.what);
    std::string file = write(c.file);
    Outcome expected = memory_outcome(file);
    wire3_host::Result r = wire_load(file);
    Outcome got = wire_outcome(r);
    expect_same(got, expected);

    // And what that is, independently of the memory host.
    EXPECT_EQ(got.status, GIMP_PDB_SUCCESS);
    ASSERT_TRUE(got.image);
    EXPECT_EQ(got.file, wire3_host::file_uri(file));
    std::vector<std::string> names;
    for (const auto &l : got.layers) names.push_back(l.name);
    EXPECT_EQ(names, c.names);
    // Every layer gray, full opacity, normal mode, at the top, inverted once
    // with all its tiles already in the core.
    for (const auto &[id, l] : r.layers) {
      SCOPED_TRACE(l.name);
      EXPECT_EQ(l.type, GIMP_GRAY_IMAGE);
      EXPECT_EQ(l.opacity, 100.0);
      EXPECT_EQ(l.mode, GIMP_LAYER_MODE_NORMAL_LEGACY);
      EXPECT_TRUE(l.inserted);
      EXPECT_EQ(l.position, -1);
      int tiles = ((l.width + 63) / 64) * ((l.height + 63) / 64);
      EXPECT_EQ(l.tiles_put_at_invert, std::vector<int>{tiles});
      EXPECT_EQ(l.tiles_put, tiles);
    }
    EXPECT_EQ(r.calls_of("gimp-image-resize-to-layers").size(), 1u);
  }
}

TEST_P(Gimp3WireTest, PixelsAndCanvasAreTheInvertedBrush) {
  // Checked against the file's bytes, not only against the memory host.
  Bytes pixels = pattern(70 * 65, 11);
  std::string file = write(
      v12_file(1, 2, {v12_sampled(1, brush(70, 65, pixels, 8, true)), v12_sampled(1, brush(3, 90, Bytes(270, 0x10)))}));
  Outcome got = same_as_memory_host(file);
  ASSERT_EQ(got.layers.size(), 2u);
  EXPECT_EQ(got.layers[0].pixels, load_helpers::inverted(pixels));
  EXPECT_EQ(got.layers[1].pixels, Bytes(270, 0xEF));
  EXPECT_EQ(got.canvas_width, 70);
  EXPECT_EQ(got.canvas_height, 90);
}

// Files written by abrlayers pack's writer, of each version it writes: the
// tips come back as layers, inverted, named as the loader names them.
TEST_P(Gimp3WireTest, PackedFilesOfEachVersionOpen) {
  namespace w = abrlayers::abr_writer;
  const std::vector<w::Tip> tips = {
      {.top = 0, .left = 0, .width = 70, .height = 65, .pixels = pattern(70 * 65, 12)},  // raw: noise
      {.top = 5, .left = 9, .width = 130, .height = 3, .pixels = Bytes(390, 0xE0)},      // PackBits
  };
  w::V6File v6;
  std::vector<w::V2Brush> v2;
  for (size_t i = 0; i < tips.size(); i++) {
    const std::string id = w::new_identifier();
    v6.samples.push_back(w::sample_entry(w::v6_sample_body(id, tips[i]).value()));
    v6.presets.push_back(w::sampled_preset({.name = u"Tip", .diameter = 70, .spacing = 25, .sample_id = id}));
    v2.push_back({i == 0 ? u"Noise" : u"\u2605 Row", 25, tips[i]});
  }
  struct Case {
    const char *what;
    abrlayers::abr_writer::Result<Bytes> file;
    std::vector<std::string> names;
  } cases[] = {
      {"version 6.2", w::v6_file(v6), {"Leaves 000", "Leaves 001"}},
      {"version 2", w::v2_file(v2), {"Noise", "\u2605 Row"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.file.ok());
    Outcome got = same_as_memory_host(write(*c.file));
    ASSERT_EQ(got.layers.size(), tips.size());
    for (size_t i = 0; i < tips.size(); i++) {
      EXPECT_EQ(got.layers[i].name, c.names[i]);
      EXPECT_EQ(got.layers[i].pixels, load_helpers::inverted(tips[i].pixels));
    }
    EXPECT_TRUE(got.messages.empty());
  }
}

TEST_P(Gimp3WireTest, ProgressAndMessagesInOrder) {
  std::string file = write(v12_file(2, 4,
                                    {v12_sampled(2, brush(2, 2, {1, 2, 3, 4}), u"A"), v12_computed(),
                                     v12_sampled(2, brush(1, 1, {9}), u"B"), v12_computed(7)}));
  wire3_host::Result r = wire_load(file);
  const std::vector<std::string> progress = {"init Opening '" + file + "'...", "text 1 / 4", "text 2 / 4", "text 3 / 4",
                                             "text 4 / 4"};
  Outcome got = wire_outcome(r);
  EXPECT_EQ(got.progress, progress);
  EXPECT_TRUE(thinned(got.updates, {0.25, 0.5, 0.75, 1})) << testing::PrintToString(got.updates);
  const std::vector<std::string> messages = {"Warning: problem loading brush #1 in " + file + "\n",
                                             "Warning: problem loading brush #3 in " + file + "\n"};
  EXPECT_EQ(r.messages(), messages);
  // Progress is started with no display of its own.
  auto init = r.calls_of("gimp-progress-init");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0]->args.at(1), wire3::int_param(-1, "GimpDisplay"));
  // The warning for brush 1 comes before the progress text of brush 1.
  auto names = r.call_names();
  auto first_message = std::find(names.begin(), names.end(), "gimp-message");
  ASSERT_NE(first_message, names.end());
  EXPECT_EQ(std::count(names.begin(), first_message, "gimp-progress-set-text"), 1);
}

// --- Failures and hostile files ------------------------------------------------------

TEST_P(Gimp3WireTest, FailuresAreExecutionErrorsWithTheMessagesOf2_10) {
  struct Case {
    const char *what;
    Bytes file;
    std::string message;  // %s is the file
  };
  const Case cases[] = {
      {"unsupported version", Bytes{0, 7, 0, 1}, "ERROR: unable to decode abr format version 7 (subver 0)\n"},
      {"unsupported subversion", Bytes{0, 6, 0, 3}, "ERROR: unable to decode abr format version 6 (subver 3)\n"},
      {"no brushes", v12_file(1, 0, {}), "ERROR: no sample brush fond in %s\n"},
      {"version 6 without samples", v6_file(2, {section("patt", Bytes(8, 1))}), "ERROR: no sample brush fond in %s\n"},
      {"negative count", v12_file(2, -1, {v12_sampled(2, brush(1, 1, {5}))}), "ERROR: no sample brush fond in %s\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = write(c.file);
    Outcome expected = memory_outcome(file);
    wire3_host::Result r = wire_load(file);
    Outcome got = wire_outcome(r);
    expect_same(got, expected);
    EXPECT_EQ(got.status, GIMP_PDB_EXECUTION_ERROR);
    std::string message = c.message;
    if (auto at = message.find("%s"); at != std::string::npos) message.replace(at, 2, file);
    EXPECT_EQ(got.messages, std::vector<std::string>{message});
    EXPECT_TRUE(r.images.empty());
    EXPECT_TRUE(r.layers.empty());
  }
}

// A file that is not there never reaches the loader: libgimp-3.0 refuses
// it as the file argument of a load procedure (a file to open must exist),
// with a calling error and no message. GIMP 3 opens only files it found.
TEST_P(Gimp3WireTest, MissingFileIsRefusedBeforeTheLoader) {
  wire3_host::Result r = wire_load(dir.file("absent.abr"));
  ASSERT_TRUE(r.reply);
  ASSERT_FALSE(r.reply->params.empty());
  EXPECT_EQ(r.reply->params[0], wire3::int_param(GIMP_PDB_CALLING_ERROR, "GimpPDBStatusType"));
  EXPECT_TRUE(r.calls.empty());
}

// Damaged and hostile files: whatever the loader makes of each, GIMP 3 gets
// the same, with no crash, hang or protocol fault.
TEST_P(Gimp3WireTest, HostileFilesEndAsOnTheMemoryHost) {
  namespace hostile = abr_builder::hostile;
  Bytes whole = v6_samples_file(2, {brush(70, 65, pattern(70 * 65, 3), 8, true), brush(5, 5, pattern(25, 4))});
  Bytes v2 =
      v12_file(2, 2, {v12_sampled(2, brush(9, 9, pattern(81, 5)), u"Named"), v12_sampled(2, brush(4, 4, pattern(16)))});
  struct Case {
    const char *what;
    Bytes file;
  };
  std::vector<Case> cases = {
      {"version 6 cut in its second sample", Bytes(whole.begin(), whole.end() - 20)},
      {"version 6 cut in its first sample's rows", Bytes(whole.begin(), whole.begin() + 60)},
      {"version 2 cut in its name", Bytes(v2.begin(), v2.begin() + 20)},
      {"version 2 cut in its last pixels", Bytes(v2.begin(), v2.end() - 3)},
      {"one brush taller than a layer may be", v12_file(1, 1, {v12_sampled(1, brush(1, 600000, Bytes(600000, 1)))})},
      {"PackBits that expand the most", hostile::packbits_expanders(2, 300)},
      {"a sample whose data is missing", hostile::blank_sample(200)},
      {"samples of length zero", hostile::zero_length_samples(40)},
      {"presets that name no sample", hostile::unmatched_presets(3, 50)},
  };
  for (size_t k = 0; k < 8; k++) {
    // Every byte of the header and the first record flipped in turn.
    Bytes b = v2;
    b[k * 3] ^= 0xA5;
    cases.push_back({"version 2 with a damaged byte", b});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    same_as_memory_host(write(c.file));
  }
}

// --- A core that refuses ----------------------------------------------------------------

TEST_P(Gimp3WireTest, RefusedLayersNeitherCrashNorHang) {
  std::string file = write(v12_file(2, 3,
                                    {v12_sampled(2, brush(70, 65, pattern(70 * 65)), u"A"), v12_computed(),
                                     v12_sampled(2, brush(3, 3, pattern(9)), u"B")}));
  wire3_host::Options o = options();
  o.refuse = {"gimp-layer-new"};
  wire3_host::Result r = wire_load(file, &o);
  // The image still comes back, without layers; each brush is a warning.
  Outcome got = wire_outcome(r);
  EXPECT_EQ(got.status, GIMP_PDB_SUCCESS);
  ASSERT_TRUE(got.image);
  EXPECT_TRUE(got.layers.empty());
  EXPECT_EQ(got.canvas_width, 100);
  const std::vector<std::string> messages = {"Warning: problem loading brush #0 in " + file + "\n",
                                             "Warning: problem loading brush #1 in " + file + "\n",
                                             "Warning: problem loading brush #2 in " + file + "\n"};
  EXPECT_EQ(got.messages, messages);
  EXPECT_EQ(r.calls_of("gimp-layer-new").size(), 2u);
  EXPECT_TRUE(r.calls_of("gimp-image-insert-layer").empty());
  EXPECT_TRUE(r.calls_of("gimp-drawable-invert").empty());
}

TEST_P(Gimp3WireTest, RefusedImageIsAnExecutionError) {
  std::string file = write(v12_file(1, 1, {v12_sampled(1, brush(2, 2, {1, 2, 3, 4}))}));
  wire3_host::Options o = options();
  o.refuse = {"gimp-image-new"};
  wire3_host::Result r = wire_load(file, &o);
  ASSERT_TRUE(r.reply);
  ASSERT_FALSE(r.reply->params.empty());
  EXPECT_EQ(r.reply->params[0], wire3::int_param(GIMP_PDB_EXECUTION_ERROR, "GimpPDBStatusType"));
  EXPECT_TRUE(r.images.empty());
  EXPECT_TRUE(r.layers.empty());
}

// Any other procedure the core fails: the load goes on and ends cleanly,
// the image still coming back.
TEST_P(Gimp3WireTest, OtherRefusalsNeitherCrashNorHang) {
  // A computed brush between two sampled ones: a warning too.
  std::string file = write(v12_file(2, 3,
                                    {v12_sampled(2, brush(70, 65, pattern(70 * 65)), u"A"), v12_computed(),
                                     v12_sampled(2, brush(3, 3, pattern(9)), u"B")}));
  for (const char *refused :
       {"gimp-image-insert-layer", "gimp-drawable-invert", "gimp-image-resize-to-layers", "gimp-image-set-file",
        "gimp-progress-init", "gimp-progress-set-text", "gimp-progress-update", "gimp-message"}) {
    SCOPED_TRACE(refused);
    wire3_host::Options o = options();
    o.refuse = {refused};
    wire3_host::Result r = wire_load(file, &o);
    Outcome got = wire_outcome(r);
    EXPECT_EQ(got.status, GIMP_PDB_SUCCESS);
    EXPECT_TRUE(got.image);
    EXPECT_FALSE(r.calls_of(refused).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Tiles, Gimp3WireTest, testing::Values(TileMode::inline_data, TileMode::shared_memory),
                         [](const testing::TestParamInfo<TileMode> &i) {
                           return i.param == TileMode::inline_data ? std::string("Inline")
                                                                   : std::string("SharedMemory");
                         });

}  // namespace
