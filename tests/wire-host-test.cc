// The real file-abr, linked against the real libgimp 2.10, run over
// libgimp's pipe by the wire host: registration, loads compared layer for
// layer with what the memory host makes of the same file, failures, a core
// that refuses, and both ways tiles travel.
#include "wire-host.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "load-helpers.h"
#include "load-params.h"
#include "pack/abr-writer.h"

namespace {

using abr_builder::box;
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
using wire::Param;
using wire_host::TileMode;

const std::string kPlugin = FILE_ABR_PATH;

// What a load made, in the same terms for both hosts.
struct Outcome {
  struct Layer {
    std::string name;
    int width = 0, height = 0;
    Bytes pixels;
    bool operator==(const Layer &) const = default;
  };
  // Stays -1, which is none of GIMP's status values, when the plug-in sent no reply or an empty
  // one.
  int status = -1;
  // Counts the status as well: 2 for a load that returns an image, 1 for a failure.
  size_t values = 0;
  bool image = false;  // the reply carries an image that exists
  int canvas_width = 0, canvas_height = 0;
  std::string filename;
  std::vector<Layer> layers;
  std::vector<std::string> progress;  // "init TEXT", "update F", "text TEXT"
  std::vector<std::string> messages;
  std::vector<std::string> printed;
  // Compares member by member, with the order of layers, progress and messages included, so one
  // EXPECT_EQ on two Outcomes checks the whole load down to the pixels.
  bool operator==(const Outcome &) const = default;
};

// googletest finds this overload by the argument's namespace and uses it when a comparison fails.
// It leaves the pixels out, so two Outcomes that print alike but compare unequal differ in pixels.
void PrintTo(const Outcome &o, std::ostream *os) {
  *os << "status " << o.status << ", " << o.values << " values, image " << o.image << ", canvas " << o.canvas_width
      << "x" << o.canvas_height << ", file " << o.filename << ", layers:";
  for (const auto &l : o.layers) *os << " [" << l.name << " " << l.width << "x" << l.height << "]";
  *os << "\nprogress: " << testing::PrintToString(o.progress) << "\nmessages: " << testing::PrintToString(o.messages)
      << "\nprinted: " << testing::PrintToString(o.printed);
}

// Six significant digits are the common form for both hosts' progress values, so they compare as
// text: 0.25 gives "0.25" and 1.0 gives "1".
std::string fraction(double f) {
  char b[32];
  snprintf(b, sizeof b, "%.6g", f);
  return b;
}

// The scanner's "cannot read" lines end in the text of whatever error number
// the process last held, which differs between the test and the plug-in.
std::string without_error_text(const std::string &line) {
  // The longer head must be tried first, because the shorter one is a prefix of it. The other way
  // round, a "tag name" line would be cut to the "tag" form and the two kinds of line could no
  // longer be told apart. rfind with position 0 matches at the start of the line only.
  for (const char *head : {"Error: Cannot read 8BIM tag name ", "Error: Cannot read 8BIM tag "})
    if (line.rfind(head, 0) == 0) return std::string(head) + "<error text>\n";
  return line;
}

// Rebuilds the load from what the core recorded: status and image id from the reply, canvas and
// layers from the image that id names, progress from the recorded calls. An id the core does not
// hold leaves `image` false and the layers empty, so a reply naming a missing image cannot compare
// equal to a good load.
Outcome wire_outcome(const wire_host::Result &r) {
  Outcome o;
  if (r.reply && !r.reply->params.empty()) o.status = r.reply->params[0].i;
  if (r.reply) o.values = r.reply->params.size();
  if (r.reply && r.reply->params.size() > 1 && r.reply->params[1].type == wire::kImage) {
    auto it = r.images.find(r.reply->params[1].i);
    if (it != r.images.end()) {
      o.image = true;
      o.canvas_width = it->second.width;
      o.canvas_height = it->second.height;
      o.filename = it->second.filename.value_or("");
      for (const auto *l : r.image_layers(it->first)) o.layers.push_back({l->name, l->width, l->height, l->pixels});
    }
  }
  // One pass over the calls keeps the three kinds of progress in the order they were made. Each is
  // expected to carry its first argument, as args[0] is read without a check.
  for (const auto &c : r.calls) {
    if (c.name == "gimp-progress-init") o.progress.push_back("init " + c.args[0].s.value_or(""));
    if (c.name == "gimp-progress-update") o.progress.push_back("update " + fraction(c.args[0].f));
    if (c.name == "gimp-progress-set-text") o.progress.push_back("text " + c.args[0].s.value_or(""));
  }
  o.messages = r.messages();
  // Printed lines reach the plug-in's standard output.
  std::istringstream out(r.plugin_stdout);
  // getline drops the newline, so it is put back to match the memory host's printed texts, which
  // keep theirs.
  for (std::string line; std::getline(out, line);) o.printed.push_back(without_error_text(line + "\n"));
  return o;
}

// Each TEST_P below runs once for each way tiles travel. Most tests send one file through
// wire_load and compare wire_outcome of the result with memory_outcome of the same file; the tile
// mode must make no difference to either.
class WireTest : public load_helpers::HostTest, public testing::WithParamInterface<TileMode> {
 protected:
  wire_host::Options options() const {
    wire_host::Options o;
    o.tiles = GetParam();
    return o;
  }

  // The plug-in's procedure, run through the memory host.
  Outcome memory_outcome(const std::string &procedure, const std::string &file) {
    // Both the host's state and the collected reports outlive a load, and tests call this in a
    // loop; without the two clears, progress and messages of an earlier case would show up in this
    // one.
    memory_host::reset();
    reports.clear();
    memory_host::LoadParams p(GIMP_RUN_NONINTERACTIVE, file.c_str(), file.c_str());
    gint n = 0;
    GimpParam *values = nullptr;
    // The plug-in's run() is called directly in the test's own process, with the three arguments
    // the procedure registers: run mode, filename and raw filename. It must return at least a
    // status, since values[0] is read before n is looked at.
    run(procedure.c_str(), 3, p.params, &n, &values);
    Outcome o;
    o.status = values[0].data.d_status;
    o.values = static_cast<size_t>(n);
    // Only a reply with a second value has an image id to look up; a failed load stops at its
    // status and leaves the image fields at their defaults.
    if (n > 1) {
      if (const memory_host::Image *im = memory_host::find_image(values[1].data.d_image)) {
        o.image = true;
        o.canvas_width = im->width;
        o.canvas_height = im->height;
        o.filename = im->filename;
        for (const auto *l : memory_host::image_layers(im->id))
          o.layers.push_back({l->name, l->width, l->height, l->pixels});
      }
    }
    for (const auto &e : memory_host::host().progress) {
      using K = memory_host::ProgressEvent::Kind;
      o.progress.push_back(e.kind == K::init     ? "init " + e.text
                           : e.kind == K::update ? "update " + fraction(e.fraction)
                                                 : "text " + e.text);
    }
    // Splits the reports the way the wire does: printed lines correspond to the plug-in's standard
    // output there, the others to gimp-message calls.
    for (const auto &r : reports) {
      if (r.printed)
        o.printed.push_back(without_error_text(r.text));
      else
        o.messages.push_back(r.text);
    }
    return o;
  }

  // Runs the load over the wire; checks the session itself went by the
  // protocol: no error, no unknown procedure, every layer whole in the core
  // before its invert, a clean end.
  wire_host::Result wire_load(const std::string &file, const std::string &procedure = "file_abr_load",
                              const wire_host::Options *o = nullptr) {
    // A null `o` means the fixture's own options. A test that passes its own should start from
    // options(), or it loses the tile mode it is being run for.
    wire_host::Result r = wire_host::run(kPlugin, wire_host::load_call(procedure, file), o ? *o : options());
    // These are EXPECTs because the function returns a value and an ASSERT can only leave a void
    // one. The caller therefore still gets a Result after a failed check, and has to assert that
    // the reply is there before using it.
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.quit);
    EXPECT_EQ(r.exit_status, 0) << r.plugin_stderr;
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.plugin_stderr, "");
    for (const auto &c : r.calls) EXPECT_TRUE(c.known) << "unknown procedure " << c.name;
    return r;
  }
};

// --- Registration ----------------------------------------------------------------

TEST(WireQuery, InstallsTheLoadProcedureAndRegistersIt) {
  wire_host::Result r = wire_host::query(kPlugin);
  ASSERT_EQ(r.error, "");
  // The checks below index installs[0], so exactly one procedure has to be there before they run.
  ASSERT_EQ(r.installs.size(), 1u);
  const wire::ProcInstall &p = r.installs[0];
  EXPECT_EQ(p.name, "file_abr_load");
  EXPECT_EQ(p.blurb, "loads brushes of the Photoshop(tm) ABR file format");
  EXPECT_EQ(p.help, "This filter loads brushes of Adobe Photoshop(tm) ABR format.");
  EXPECT_EQ(p.author, "The abrlayers authors");
  EXPECT_EQ(p.copyright, "The abrlayers authors");
  EXPECT_EQ(p.date, "2007");
  EXPECT_EQ(p.menu_path, "Photoshop Brush");
  EXPECT_EQ(p.image_types, std::nullopt);  // a null text, not an empty one
  EXPECT_EQ(p.type, uint32_t(GIMP_PLUGIN));
  const std::vector<wire::ParamDef> params = {
      {GIMP_PDB_INT32, "run_mode", "Interactive, non-interactive"},
      {GIMP_PDB_STRING, "filename", "The name of the file to load"},
      {GIMP_PDB_STRING, "raw_filename", "The name of the file to load"},
  };
  EXPECT_EQ(p.params, params);
  const std::vector<wire::ParamDef> returns = {{GIMP_PDB_IMAGE, "image", "Output image"}};
  EXPECT_EQ(p.return_vals, returns);

  // Install first, then the two registrations, each answered, then quit.
  std::vector<std::string> order;
  // The arrow gives the direction: "->" is sent to the plug-in, "<-" comes from it.
  for (const auto &e : r.events) order.push_back((e.to_plugin ? "-> " : "<- ") + e.text);
  const std::vector<std::string> expected = {
      "<- PROC_INSTALL file_abr_load",
      "<- PROC_RUN gimp-register-file-handler-mime(STRING \"file_abr_load\", STRING \"image/x-photoshop-abr\")",
      "-> PROC_RETURN gimp-register-file-handler-mime(STATUS 3)",
      "<- PROC_RUN gimp-register-magic-load-handler(STRING \"file_abr_load\", STRING \"abr\", STRING \"\", STRING "
      "\"\")",
      "-> PROC_RETURN gimp-register-magic-load-handler(STATUS 3)",
      "<- QUIT",
  };
  // The whole transcript is compared, so an extra, missing or reordered message fails even when
  // the fields checked above are right. STATUS 3 in it is GIMP_PDB_SUCCESS.
  EXPECT_EQ(order, expected);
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

// A 16-bit sample takes two bytes, so the pattern is twice the pixel count: 66 x 5 needs 660
// bytes.
Brush with_depth16(int w, int h, uint32_t seed, bool packbits) {
  return brush(w, h, pattern(size_t(w) * h * 2, seed), 16, packbits);
}

std::vector<LoadCase> load_cases() {
  // 70 x 65 spans four tiles of 64 x 64, two of them partial; 130 x 3 three
  // in a row.
  Brush small = brush(3, 2, {0, 1, 2, 0x7f, 0x80, 0xff});
  Brush four_tiles = brush(70, 65, pattern(70 * 65, 7));
  Brush row_of_three = brush(130, 3, pattern(130 * 3, 8), 8, true);
  // One value throughout gives PackBits long runs to pack.
  Brush flat = brush(20, 20, Bytes(400, 0x33), 8, true);
  // A brush without a stored name is expected as "Leaves" and its three-digit index. In "version 2
  // PackBits" the first brush keeps its stored "Row" and the second, which has none, becomes
  // "Leaves 001". A computed brush adds no entry, which is why "First" and "Third" stand side by
  // side for a file of three brushes.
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

TEST_P(WireTest, LoadsAsTheMemoryHostDoes) {
  for (const LoadCase &c : load_cases()) {
    SCOPED_TRACE(c.what);
    std::string file = write(c.file);
    Outcome expected = memory_outcome("file_abr_load", file);
    wire_host::Result r = wire_load(file);
    Outcome got = wire_outcome(r);
    // Agreement alone would also hold if both hosts went wrong in the same way, so the checks that
    // follow state the result without the memory host.
    EXPECT_EQ(got, expected);

    // And what that is, independently of the memory host.
    EXPECT_EQ(got.status, GIMP_PDB_SUCCESS);
    EXPECT_EQ(got.values, 2u);
    // The names and the file below mean nothing without an image, so the test stops here rather
    // than report each of them.
    ASSERT_TRUE(got.image);
    EXPECT_EQ(got.filename, file);
    std::vector<std::string> names;
    for (const auto &l : got.layers) names.push_back(l.name);
    EXPECT_EQ(names, c.names);

    // Every layer gray, full opacity, normal mode, at the top, inverted once
    // with all its tiles already in the core.
    for (const auto &[id, l] : r.layers) {
      SCOPED_TRACE(l.name);
      EXPECT_EQ(l.type, GIMP_GRAY_IMAGE);
      EXPECT_EQ(l.opacity, 100.0);
      EXPECT_EQ(l.mode, GIMP_NORMAL_MODE);
      EXPECT_TRUE(l.inserted);
      EXPECT_EQ(l.position, -1);
      // Rounds up to whole 64-pixel tiles each way. For 70 x 65 that is 133 / 64 = 2 across and
      // 128 / 64 = 2 down, so 4 tiles; for 130 x 3 it is 193 / 64 = 3 across and 66 / 64 = 1 down,
      // so 3.
      int tiles = ((l.width + 63) / 64) * ((l.height + 63) / 64);
      EXPECT_EQ(l.tiles_put_at_invert, std::vector<int>{tiles});
      // The total at the end equals the count at the invert, so no tile was put again or came in
      // afterwards.
      EXPECT_EQ(l.tiles_put, tiles);
    }
    // The canvas is fitted once for the load, not once for each layer.
    EXPECT_EQ(r.calls_of("gimp-image-resize-to-layers").size(), 1u);
  }
}

TEST_P(WireTest, PixelsAreTheInvertedBrush) {
  // Checked against the file's bytes, not only against the memory host.
  Bytes pixels = pattern(70 * 65, 11);
  std::string file = write(v12_file(1, 1, {v12_sampled(1, brush(70, 65, pixels, 8, true))}));
  wire_host::Result r = wire_load(file);
  // The reply is optional and is dereferenced on the next line, hence the ASSERT. The at(1) there
  // throws if the reply holds a status alone, which googletest reports as a failure.
  ASSERT_TRUE(r.reply);
  auto layers = r.image_layers(r.reply->params.at(1).i);
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0]->pixels, load_helpers::inverted(pixels));
  // The file's only brush is 70 x 65, and the canvas has to end up at exactly that size.
  EXPECT_EQ(r.images.begin()->second.width, 70);
  EXPECT_EQ(r.images.begin()->second.height, 65);
}

// Files written by abrlayers pack's writer, of each version it writes: the
// tips come back as layers, inverted, named as the loader names them.
TEST_P(WireTest, PackedFilesOfEachVersionOpen) {
  namespace w = abrlayers::abr_writer;
  const std::vector<w::Tip> tips = {
      {.top = 0, .left = 0, .width = 70, .height = 65, .pixels = pattern(70 * 65, 12)},  // raw: noise
      {.top = 5, .left = 9, .width = 130, .height = 3, .pixels = Bytes(390, 0xE0)},      // PackBits
  };
  w::V6File v6;
  std::vector<w::V2Brush> v2;
  // Both files are built from the same tips, so one set of pixels serves to check either format.
  // In version 6 a sample and its preset are tied together by the identifier, so both must be
  // given the same one.
  for (size_t i = 0; i < tips.size(); i++) {
    const std::string id = w::new_identifier();
    v6.samples.push_back(w::sample_entry(w::v6_sample_body(id, tips[i]).value()));
    // Both presets are called "Tip", yet the layers are expected as "Leaves 000" and "Leaves 001":
    // the loader does not take version 6 names from the presets. The version 2 names written below
    // do come back.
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
    // The writer can fail, and its result is dereferenced on the next line.
    ASSERT_TRUE(c.file.ok());
    std::string file = write(*c.file);
    Outcome expected = memory_outcome("file_abr_load", file);
    wire_host::Result r = wire_load(file);
    EXPECT_EQ(wire_outcome(r), expected);
    ASSERT_TRUE(r.reply);
    auto layers = r.image_layers(r.reply->params.at(1).i);
    // Guards the loop below, which indexes layers by tip and relies on them coming back in the
    // order the tips were written.
    ASSERT_EQ(layers.size(), tips.size());
    for (size_t i = 0; i < tips.size(); i++) {
      EXPECT_EQ(layers[i]->name, c.names[i]);
      EXPECT_EQ(layers[i]->pixels, load_helpers::inverted(tips[i].pixels));
    }
    // The wire's outcome was found equal to `expected` above, so this holds for its messages too,
    // unless that comparison has already failed.
    EXPECT_TRUE(expected.messages.empty());
  }
}

TEST_P(WireTest, ProgressAndMessagesInOrder) {
  std::string file = write(v12_file(2, 4,
                                    {v12_sampled(2, brush(2, 2, {1, 2, 3, 4}), u"A"), v12_computed(),
                                     v12_sampled(2, brush(1, 1, {9}), u"B"), v12_computed(7)}));
  wire_host::Result r = wire_load(file);
  // Each of the four brushes moves the bar by 1 / 4, including the two computed ones that give no
  // layer, so it still reaches 1.
  const std::vector<std::string> progress = {"init Opening '" + file + "'...",
                                             "update 0.25",
                                             "text 1 / 4",
                                             "update 0.5",
                                             "text 2 / 4",
                                             "update 0.75",
                                             "text 3 / 4",
                                             "update 1",
                                             "text 4 / 4"};
  EXPECT_EQ(wire_outcome(r).progress, progress);
  // Each message is a call of the host's message procedure with the exact text.
  const std::vector<std::string> messages = {"Warning: problem loading brush #1 in " + file + "\n",
                                             "Warning: problem loading brush #3 in " + file + "\n"};
  // The warnings number brushes from 0 while the progress text counts from 1: the computed brushes
  // at positions 1 and 3 are the ones shown as "2 / 4" and "4 / 4".
  EXPECT_EQ(r.messages(), messages);
  // The progress display is started with no display of its own.
  auto init = r.calls_of("gimp-progress-init");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0]->args.at(1), wire::int32_param(-1, wire::kDisplay));
  // The warning for brush 1 comes before the progress of brush 1.
  auto names = r.call_names();
  auto first_message = std::find(names.begin(), names.end(), "gimp-message");
  ASSERT_NE(first_message, names.end());
  // Brush 0 has made its one update by then. A count of 2 would mean that brush 1 had moved the
  // bar before its warning came.
  EXPECT_EQ(std::count(names.begin(), first_message, "gimp-progress-update"), 1);
}

// Flush and detach send nothing on the pipe (every tile went back inside
// set_rect), so the plug-in's calls into libgimp are noted beside it.
TEST_P(WireTest, EachLayerIsWrittenFlushedAndReleased) {
  std::string file = write(v12_file(2, 3,
                                    {v12_sampled(2, brush(70, 65, pattern(70 * 65)), u"A"), v12_computed(),
                                     v12_sampled(2, brush(3, 3, pattern(9)), u"B")}));
  wire_host::Options o = options();
  o.libgimp_calls = LIBGIMP_CALLS_PATH;
  wire_host::Result r = wire_load(file, "file_abr_load", &o);
  // Recording the libgimp calls must not change what the load makes.
  EXPECT_EQ(wire_outcome(r), memory_outcome("file_abr_load", file));
  std::vector<std::string> expected;
  // Four calls for each layer, with the layer's id, and the first layer's four before the
  // second's. A layer left unreleased until the end, or released before its flush, would give
  // another order.
  for (const auto &[id, l] : r.layers)
    for (const char *call : {"get", "set_rect", "flush", "detach"})
      expected.push_back(call + (" " + std::to_string(id)));
  EXPECT_EQ(r.libgimp_calls, expected);
  // The expected list is built from r.layers itself, so with no layers at all the comparison above
  // would pass on two empty lists; this count rules that out.
  EXPECT_EQ(r.layers.size(), 2u);
}

// --- Failures ----------------------------------------------------------------------

TEST_P(WireTest, FailuresGiveTheirReplyAndMessages) {
  struct Case {
    const char *what;
    std::optional<Bytes> file;  // none: the file does not exist
    std::string procedure;
    int status;
    std::vector<std::string> messages;  // %s is the file
    // Whether gimp-progress-init was called before the load failed.
    bool progress_started;
  };
  // The table also shows how far a load gets. A missing file or an unknown procedure name fails
  // before progress starts, while a bad version or an empty file fails after it. The two odd
  // counts end like a count of 0: -1 is stored in the file as it is, and 32768 samples read as a
  // signed 16-bit number are -32768.
  const Case cases[] = {
      {"missing file",
       std::nullopt,
       "file_abr_load",
       GIMP_PDB_EXECUTION_ERROR,
       {"Could not open '%s' for reading: No such file or directory"},
       false},
      {"unsupported version",
       Bytes{0, 7, 0, 1},
       "file_abr_load",
       GIMP_PDB_EXECUTION_ERROR,
       {"ERROR: unable to decode abr format version 7 (subver 0)\n"},
       true},
      {"unsupported subversion",
       Bytes{0, 6, 0, 3},
       "file_abr_load",
       GIMP_PDB_EXECUTION_ERROR,
       {"ERROR: unable to decode abr format version 6 (subver 3)\n"},
       true},
      {"no brushes",
       v12_file(1, 0, {}),
       "file_abr_load",
       GIMP_PDB_EXECUTION_ERROR,
       {"ERROR: no sample brush fond in %s\n"},
       true},
      {"version 6 without samples",
       v6_file(2, {section("patt", Bytes(8, 1))}),
       "file_abr_load",
       GIMP_PDB_EXECUTION_ERROR,
       {"ERROR: no sample brush fond in %s\n"},
       true},
      {"negative count",
       v12_file(2, -1, {v12_sampled(2, brush(1, 1, {5}))}),
       "file_abr_load",
       GIMP_PDB_EXECUTION_ERROR,
       {"ERROR: no sample brush fond in %s\n"},
       true},
      {"version 6 count that wraps negative",
       v6_file(1, {section("samp", Bytes(4 * 32768, 0))}),  // 32768 empty samples
       "file_abr_load",
       GIMP_PDB_EXECUTION_ERROR,
       {"ERROR: no sample brush fond in %s\n"},
       true},
      {"other procedure name",
       v12_file(1, 1, {v12_sampled(1, brush(1, 1, {5}))}),
       "file_abr_load_x",
       GIMP_PDB_CALLING_ERROR,
       {},
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // For a case without bytes only a path is made and nothing is written to it, so opening it
    // fails.
    std::string file = c.file ? write(*c.file) : dir.file("absent.abr");
    Outcome expected = memory_outcome(c.procedure, file);
    wire_host::Result r = wire_load(file, c.procedure);
    Outcome got = wire_outcome(r);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.status, c.status);
    // A failure returns its status alone, with no image id after it.
    EXPECT_EQ(got.values, 1u);
    std::vector<std::string> messages;
    for (std::string m : c.messages) {
      // The file's path is known only while the test runs, so the table holds %s in its place. One
      // replacement is enough, as no message in the table has more than one.
      if (auto at = m.find("%s"); at != std::string::npos) m.replace(at, 2, file);
      messages.push_back(m);
    }
    EXPECT_EQ(got.messages, messages);
    EXPECT_EQ(!r.calls_of("gimp-progress-init").empty(), c.progress_started);
    // A failed load must leave no image behind in the core and move no tile.
    EXPECT_TRUE(r.images.empty());
    EXPECT_TRUE(r.tiles.empty());
  }
}

// --- A core that refuses ----------------------------------------------------------------

TEST_P(WireTest, RefusedLayersNeitherCrashNorHang) {
  std::string file = write(v12_file(2, 3,
                                    {v12_sampled(2, brush(70, 65, pattern(70 * 65)), u"A"), v12_computed(),
                                     v12_sampled(2, brush(3, 3, pattern(9)), u"B")}));
  wire_host::Options o = options();
  // The core answers this procedure with a failure, while the other calls go through as usual.
  o.refuse = {"gimp-layer-new"};
  wire_host::Result r = wire_load(file, "file_abr_load", &o);
  // The image still comes back, without layers; each brush is a warning.
  ASSERT_TRUE(r.reply);
  // Two values, status and image: losing the layers does not turn the load into a failure.
  ASSERT_EQ(r.reply->params.size(), 2u);
  EXPECT_EQ(r.reply->params[0].i, GIMP_PDB_SUCCESS);
  ASSERT_EQ(r.images.size(), 1u);
  EXPECT_TRUE(r.images.begin()->second.layers.empty());
  // There is no layer to fit the canvas to, so its width is 100 here, not the 70 of brush A.
  EXPECT_EQ(r.images.begin()->second.width, 100);
  // The core's refusal of brushes 0 and 2 ends in the same warning as the computed brush 1. The
  // computed one never gets as far as asking for a layer, so three warnings go with only two
  // gimp-layer-new calls below.
  const std::vector<std::string> messages = {"Warning: problem loading brush #0 in " + file + "\n",
                                             "Warning: problem loading brush #1 in " + file + "\n",
                                             "Warning: problem loading brush #2 in " + file + "\n"};
  EXPECT_EQ(r.messages(), messages);
  // Nothing is asked of a layer that was never made.
  EXPECT_EQ(r.calls_of("gimp-layer-new").size(), 2u);
  EXPECT_TRUE(r.calls_of("gimp-image-add-layer").empty());
  EXPECT_TRUE(r.calls_of("gimp-invert").empty());
  EXPECT_TRUE(r.tiles.empty());
}

TEST_P(WireTest, RefusedImageNeitherCrashesNorHangs) {
  std::string file = write(v12_file(1, 1, {v12_sampled(1, brush(2, 2, {1, 2, 3, 4}))}));
  wire_host::Options o = options();
  o.refuse = {"gimp-image-new"};
  wire_host::Result r = wire_load(file, "file_abr_load", &o);
  ASSERT_TRUE(r.reply);
  // Comparing the whole list shows that the status is the only value: no image id, not even an
  // invalid one, follows it.
  EXPECT_EQ(r.reply->params, std::vector<Param>{wire::int32_param(GIMP_PDB_EXECUTION_ERROR, wire::kStatus)});
  EXPECT_TRUE(r.images.empty());
  EXPECT_TRUE(r.layers.empty());
}

INSTANTIATE_TEST_SUITE_P(Tiles, WireTest, testing::Values(TileMode::inline_data, TileMode::shared_memory),
                         [](const testing::TestParamInfo<TileMode> &i) {
                           // googletest takes only letters, digits and underscores in a
                           // parameter's name, hence "SharedMemory" in one word. The name becomes
                           // the last part of the test's name and can be used to filter on a tile
                           // mode.
                           return i.param == TileMode::inline_data ? std::string("Inline")
                                                                   : std::string("SharedMemory");
                         });

// The configuration's first word is the protocol version: libgimp 2.10.34
// takes only its own (26) and tells which side is behind.
TEST(WireConfig, ProtocolVersionComesFirst) {
  // This test does not use the fixture, which would repeat it for each tile mode, so it makes its
  // own directory and writes its own file.
  load_helpers::TempDir dir;
  std::string file = dir.file("Leaves.abr");
  abr_builder::write_file(file, v12_file(1, 1, {v12_sampled(1, brush(1, 1, {5}))}));
  struct Case {
    uint32_t version;
    const char *why;
  };
  // One step to either side of 26: told 25, the plug-in reports GIMP as the older side; told 27,
  // it reports itself as obsolete.
  const Case cases[] = {{25, "because GIMP is using an older version of the plug-in protocol."},
                        {27, "because it uses an obsolete version of the plug-in protocol."}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    wire_host::Options o;
    o.config.version = c.version;
    // No reply is going to come, so the wait for one is kept to a second.
    o.timeout_ms = 1000;
    wire_host::Result r = wire_host::run(kPlugin, wire_host::load_call("file_abr_load", file), o);
    EXPECT_NE(r.error, "");  // libgimp gives up without replying
    EXPECT_FALSE(r.reply);
    ASSERT_FALSE(r.messages().empty());
    std::string m = r.messages()[0];
    // Takes the last line of the message. If it has no newline, rfind gives npos, adding 1 wraps
    // it to 0, and the whole message is compared.
    EXPECT_EQ(m.substr(m.rfind('\n') + 1), c.why) << m;
    EXPECT_TRUE(r.layers.empty());
  }
}

// --- The tile exchange --------------------------------------------------------------

// libgimp fetches each tile, writes it and sends it back inside set_rect,
// before the invert call; the flush and the release send nothing more.
TEST(WireTiles, EachTileGoesBackBeforeTheInvert) {
  load_helpers::TempDir dir;
  std::string file = dir.file("Leaves.abr");
  abr_builder::write_file(file, v12_file(1, 1, {v12_sampled(1, brush(70, 65, pattern(70 * 65)))}));
  // Both ways go through one test because their transcripts differ only in the word for the way
  // and in the use_shm digit.
  for (TileMode mode : {TileMode::inline_data, TileMode::shared_memory}) {
    SCOPED_TRACE(mode == TileMode::inline_data ? "inline" : "shared memory");
    wire_host::Options o;
    o.tiles = mode;
    wire_host::Result r = wire_host::run(kPlugin, wire_host::load_call("file_abr_load", file), o);
    ASSERT_EQ(r.error, "");
    std::vector<std::string> seen;
    bool in_layer = false;
    for (const auto &e : r.events) {
      // Recording starts with the plug-in's question for the layer's width, the first of the three
      // it asks before it touches a tile, and ends with the answer to the invert. What comes
      // before or after is not part of the exchange tested here.
      if (e.text.rfind("PROC_RUN gimp-drawable-width", 0) == 0) in_layer = true;
      if (!in_layer) continue;
      seen.push_back((e.to_plugin ? "-> " : "<- ") + e.text);
      if (e.text.rfind("PROC_RETURN gimp-invert", 0) == 0) break;
    }
    std::string way = mode == TileMode::inline_data ? "inline" : "shm";
    std::vector<std::string> expected = {
        "<- PROC_RUN gimp-drawable-width(DRAWABLE 2)",  "-> PROC_RETURN gimp-drawable-width(STATUS 3, INT32 70)",
        "<- PROC_RUN gimp-drawable-height(DRAWABLE 2)", "-> PROC_RETURN gimp-drawable-height(STATUS 3, INT32 65)",
        "<- PROC_RUN gimp-drawable-bpp(DRAWABLE 2)",    "-> PROC_RETURN gimp-drawable-bpp(STATUS 3, INT32 1)",
    };
    // The tiles of a 70 x 65 layer, row by row: 70 is 64 + 6 and 65 is 64 + 1.
    const char *sizes[] = {"64 x 64", "6 x 64", "64 x 1", "6 x 1"};
    for (int t = 0; t < 4; t++) {
      std::string tile = "drawable 2 tile " + std::to_string(t) + " " + sizes[t] + " (" + way + ")";
      // Each tile takes seven messages: three to fetch it (request, data, acknowledgement) and
      // four to put it back (request, the core's go-ahead, data, acknowledgement). With the six
      // for the layer's size before them and the two for the invert after, the transcript has 6 +
      // 4 * 7 + 2 = 36 messages.
      expected.push_back("<- TILE_REQ drawable 2 tile " + std::to_string(t) + " shadow 0");
      expected.push_back("-> TILE_DATA " + tile);
      expected.push_back("<- TILE_ACK");
      expected.push_back("<- TILE_REQ put");
      // The core's answer to a put carries no pixels; it tells the plug-in which way to send the
      // tile that follows.
      expected.push_back(std::string("-> TILE_DATA ready, use_shm ") + (mode == TileMode::inline_data ? "0" : "1"));
      expected.push_back("<- TILE_DATA " + tile);
      expected.push_back("-> TILE_ACK");
    }
    expected.push_back("<- PROC_RUN gimp-invert(DRAWABLE 2)");
    expected.push_back("-> PROC_RETURN gimp-invert(STATUS 3)");
    EXPECT_EQ(seen, expected);
    // After the invert no tile moves any more.
    ASSERT_EQ(r.tiles.size(), 8u);
    // The eight tiles are the four sent out and the four sent back.
    size_t invert_call = 0;
    for (size_t k = 0; k < r.calls.size(); k++)
      if (r.calls[k].name == "gimp-invert") invert_call = k;
    for (const auto &t : r.tiles) EXPECT_LE(t.after_call, invert_call);
  }
}

// --- The peer fails loudly ------------------------------------------------------------

// Stand-in plug-ins written as shell scripts: argv[3] is the pipe they write.
class BadPeerTest : public testing::Test {
 protected:
  // Every call overwrites the same plugin.sh, so a test runs its scripts one after another. The
  // body finds the number of the descriptor to write to in $out.
  std::string script(const std::string &body) {
    std::string path = dir.file("plugin.sh");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything runs it.
    std::ofstream(path) << "#!/bin/bash\nout=$3\n" << body << "\n";
    // The host starts the file by its path, which needs the execute permission; the #! line then
    // hands it to bash.
    chmod(path.c_str(), 0755);
    return path;
  }
  wire_host::Result run(const std::string &body) {
    wire_host::Options o;
    o.timeout_ms = 3000;
    // A peer that keeps sending meets the deadline of each single message, so only the limit on
    // the whole session can stop it.
    o.session_timeout_ms = 1500;  // below the wait for one message
    return wire_host::run(script(body), wire_host::load_call("file_abr_load", "x.abr"), o);
  }
  load_helpers::TempDir dir;
};

TEST_F(BadPeerTest, MismatchesAreErrorsNotHangs) {
  // The bodies write big-endian 32-bit words by hand. Octal 143 is the unknown type 99. The
  // message cut short announces a string of octal 40, that is 32, bytes and sends two. The string
  // without its NUL has length 2 and the bytes "ab", so a "b" stands where the NUL belongs.
  struct Case {
    const char *what, *body, *error;
  };
  // Octal escapes, which every printf knows.
  const Case cases[] = {
      {"silence", "exec sleep 10", "no message from the plug-in in time"},
      {"unknown message type", "printf '\\0\\0\\0\\143' >&$out; exec sleep 10",
       "unexpected message from the plug-in: type 99"},
      {"message cut short", "printf '\\0\\0\\0\\6\\0\\0\\0\\40ab' >&$out", "closed its pipe inside a message"},
      {"bytes after quitting", "printf '\\0\\0\\0\\0\\1' >&$out", "bytes left over after the plug-in quit"},
      {"quit without a reply", "printf '\\0\\0\\0\\0' >&$out", "the plug-in quit without replying to the run"},
      {"gone without quitting", "exit 0", "closed its pipe without quitting"},
      {"talks forever", "while :; do printf '\\0\\0\\0\\14'; done >&$out",
       "the plug-in did not finish within the session's time"},
      {"string without its NUL", "printf '\\0\\0\\0\\6\\0\\0\\0\\2ab\\0\\0\\0\\0' >&$out",
       "string without its closing NUL"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    wire_host::Result r = run(c.body);
    // Only a part of the error is looked for, since the text may say more around it, and the full
    // error is printed on a mismatch.
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

// A procedure the core does not know is answered with a calling error and
// recorded.
TEST_F(BadPeerTest, UnknownProceduresAreAnsweredAndRecorded) {
  // PROC_RUN gimp-xyz(), then the reply to the run (success), then QUIT.
  wire_host::Result r =
      run("printf '\\0\\0\\0\\5\\0\\0\\0\\11gimp-xyz\\0\\0\\0\\0\\0' >&$out\n"
          "printf '\\0\\0\\0\\6\\0\\0\\0\\16file_abr_load\\0\\0\\0\\0\\1\\0\\0\\0\\25\\0\\0\\0\\3' >&$out\n"
          "printf '\\0\\0\\0\\0' >&$out");
  // An unknown procedure does not end the session; the script's reply and its quit are still read
  // after it.
  EXPECT_EQ(r.error, "");
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].name, "gimp-xyz");
  EXPECT_FALSE(r.calls[0].known);
  // The next line indexes the reply, which must hold at least its status.
  ASSERT_FALSE(r.calls[0].reply.empty());
  EXPECT_EQ(r.calls[0].reply[0], wire::int32_param(GIMP_PDB_CALLING_ERROR, wire::kStatus));
  ASSERT_TRUE(r.reply);
  // The bytes written for this reply are the name's length, octal 16 or 14 for the 13 letters of
  // file_abr_load and the NUL, then the name, a count of 1, the type octal 25 or 21 for a status,
  // and the value 3.
  EXPECT_EQ(r.reply->params, std::vector<Param>{wire::int32_param(GIMP_PDB_SUCCESS, wire::kStatus)});
  EXPECT_TRUE(r.quit);
  EXPECT_EQ(r.exit_status, 0);
}

}  // namespace
