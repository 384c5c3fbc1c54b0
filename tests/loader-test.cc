// The image loader: header and version table, the brush loop with its
// progress and messages, the layers it makes and the canvas it fits.
#include <cerrno>
#include <filesystem>

#include "load-helpers.h"

namespace {

using abr_builder::brush;
using abr_builder::Brush;
using abr_builder::Bytes;
using abr_builder::pattern;
using abr_builder::v12_computed;
using abr_builder::v12_file;
using abr_builder::v12_record;
using abr_builder::v12_sampled;
using load_helpers::HostTest;
using load_helpers::inverted;
using load_helpers::message;
using load_helpers::Report;
using memory_host::host;
using memory_host::ProgressEvent;

// Adds nothing to HostTest; the empty class only gives the tests below a suite name of their own.
class LoaderTest : public HostTest {};

TEST_F(LoaderTest, SupportedContentTable) {
  struct Case {
    gint16 version, subversion;
    bool supported;
  };
  // Versions 1 and 2 pass with every subversion tried here, even 9 and -1, while version 6 passes
  // with 1 and 2 but not with 0 or 3. The remaining rows are refused by their version whatever the
  // subversion says.
  const Case cases[] = {{1, 0, true},  {1, 9, true},  {2, 0, true},  {2, -1, true}, {6, 1, true},
                        {6, 2, true},  {6, 0, false}, {6, 3, false}, {0, 0, false}, {3, 0, false},
                        {5, 1, false}, {7, 2, false}, {-1, 0, false}};
  for (const Case &c : cases) {
    AbrInfo hdr{c.version, c.subversion, 1};
    // The cast reduces the result to true or false, so any non-zero answer counts as supported.
    EXPECT_EQ(bool(abr_supported_content(&hdr)), c.supported) << c.version << "." << c.subversion;
  }
}

TEST_F(LoaderTest, HeaderReadsWhatTheVersionHolds) {
  struct Case {
    Bytes file;
    AbrInfo expected;
    gint64 position;  // where the header leaves the stream
  };
  // The second 16-bit word goes to the count for versions 1 and 2 and to the subversion for
  // version 6; for 3 and 7 it is not read, so the stream stays at 2. Words are big-endian and
  // signed: FF FF gives a count of -1. An empty file reads as version 0 and leaves the position at
  // 0.
  const Case cases[] = {
      {{0, 1, 0, 5, 9, 9}, {1, 0, 5}, 4},
      {{0, 2, 0xFF, 0xFF, 9}, {2, 0, -1}, 4},
      {{0, 3, 0, 5, 9, 9}, {3, 0, 0}, 2},
      {{0, 6, 0, 3, 9, 9}, {6, 3, 0}, 4},
      {{0, 7}, {7, 0, 0}, 2},
      {{}, {0, 0, 0}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.file));
    AbrStreamPtr abr = abr_stream_open(write(c.file).c_str());
    ASSERT_TRUE(abr);
    // The 99s show that the header read sets all three fields: one the version does not hold must
    // come back as 0, not keep its old value.
    AbrInfo hdr{99, 99, 99};
    abr_read_header(abr.get(), &hdr);
    EXPECT_EQ(hdr.version, c.expected.version);
    EXPECT_EQ(hdr.subversion, c.expected.subversion);
    EXPECT_EQ(hdr.count, c.expected.count);
    EXPECT_EQ(abr_stream_tell(abr.get()), c.position);
  }
}

TEST_F(LoaderTest, UnsupportedVersionsAreRefused) {
  struct Case {
    gint16 version, second;
    std::string expected;
  };
  // For every version but 6 the message says subver 0 even though the file's second word is 1 or
  // 2, because that word is not taken as a subversion. Version 6 reports the word it read.
  const Case cases[] = {
      {0, 1, "ERROR: unable to decode abr format version 0 (subver 0)\n"},
      {3, 1, "ERROR: unable to decode abr format version 3 (subver 0)\n"},
      {4, 1, "ERROR: unable to decode abr format version 4 (subver 0)\n"},
      {5, 2, "ERROR: unable to decode abr format version 5 (subver 0)\n"},
      {7, 2, "ERROR: unable to decode abr format version 7 (subver 0)\n"},
      {-1, 1, "ERROR: unable to decode abr format version -1 (subver 0)\n"},
      {6, 3, "ERROR: unable to decode abr format version 6 (subver 3)\n"},
      {6, 0, "ERROR: unable to decode abr format version 6 (subver 0)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    // Each case compares the complete list of reports and host calls, so what an earlier case left
    // behind has to be cleared first.
    start_over();
    // A well-formed record follows, so nothing but the version refuses it.
    Bytes file = v12_file(c.version, c.second, {v12_sampled(1, brush(1, 1, {0}))});
    EXPECT_EQ(load(file), -1);
    EXPECT_EQ(reports, (std::vector<Report>{message(c.expected)}));
    EXPECT_TRUE(host().images.empty());
    // The refusal comes before the host is asked for anything, so there is no half-made image to
    // clean up.
    EXPECT_TRUE(host().calls.empty());
  }
}

TEST_F(LoaderTest, CountBelowOneIsNoBrushFile) {
  // A negative count is a damaged header, refused as a count of 0 is: no
  // image, not an empty one. A brush follows, so only the count refuses it.
  for (gint16 version : {1, 2}) {
    // The casts give all the values the type gint16, which the braced list needs for its element
    // type to be deduced.
    for (gint16 count : {gint16(0), gint16(-1), G_MININT16}) {
      SCOPED_TRACE(testing::Message() << "version " << version << ", count " << count);
      start_over();
      EXPECT_EQ(load(v12_file(version, count, {v12_sampled(version, brush(1, 1, {0}))})), -1);
      EXPECT_EQ(reports, (std::vector<Report>{message(no_brush())}));
      EXPECT_TRUE(host().images.empty());
      EXPECT_TRUE(host().calls.empty());
      // The count is checked before the brush loop starts, so not even a first progress step is
      // shown.
      EXPECT_TRUE(host().progress.empty());
    }
  }
}

TEST_F(LoaderTest, MissingFileMessageEndsInLineFeed) {
  // The path lies in the test's directory but no file is written there, so the open fails with
  // ENOENT and the message carries that error's text.
  std::string file = dir.file("missing.abr");
  EXPECT_EQ(abr_load_image(file.c_str()), -1);
  EXPECT_EQ(reports,
            (std::vector<Report>{message("Could not open '" + file + "' for reading: " + g_strerror(ENOENT) + "\n")}));
}

TEST_F(LoaderTest, LayersAreInvertedGrayAtFullOpacity) {
  // The two brushes differ in size and in pattern, so swapped layers or a mixed-up width and
  // height would show in the checks below.
  Bytes a = pattern(12, 1), b = pattern(20, 2);
  gint32 image = load(v12_file(1, 2, {v12_sampled(1, brush(4, 3, a)), v12_sampled(1, brush(5, 4, b))}));
  ASSERT_NE(image, -1);

  const memory_host::Image *img = memory_host::find_image(image);
  EXPECT_EQ(img->base_type, GIMP_GRAY);
  EXPECT_EQ(img->filename, path);

  auto ls = layers(image);
  ASSERT_EQ(ls.size(), 2u);
  const Bytes *pixels[] = {&a, &b};
  for (size_t i = 0; i < ls.size(); i++) {
    SCOPED_TRACE(i);
    const memory_host::Layer *l = ls[i];
    EXPECT_EQ(l->image_id, image);
    EXPECT_EQ(l->type, GIMP_GRAY_IMAGE);
    EXPECT_EQ(l->opacity, 100.0);
    EXPECT_EQ(l->mode, GIMP_NORMAL_MODE);
    EXPECT_TRUE(l->added);
    EXPECT_EQ(l->position, -1);
    // The inversion is done by one host call on the finished layer. A second one would undo it and
    // give the file's own bytes back.
    EXPECT_EQ(l->inverts, 1);
    EXPECT_EQ(l->flushes, 1);
    EXPECT_EQ(l->drawables_released, 1);
    EXPECT_EQ(l->pixels, inverted(*pixels[i]));
  }
  EXPECT_EQ(ls[0]->width, 4);
  EXPECT_EQ(ls[0]->height, 3);
  EXPECT_EQ(ls[1]->width, 5);
  EXPECT_EQ(ls[1]->height, 4);
  // Each drawable taken from the host has been given back by the time the load returns.
  EXPECT_EQ(host().open_drawables, 0);
  EXPECT_TRUE(reports.empty());
}

TEST_F(LoaderTest, HostCallsComeInOrder) {
  gint32 image = load(v12_file(1, 1, {v12_sampled(1, brush(2, 2, {1, 2, 3, 4}))}));
  ASSERT_NE(image, -1);
  // The order matters: the pixels must be set before they are inverted, the drawable flushed
  // before it is detached, and the canvas resized once the layers are in. Progress follows the
  // finished brush, as an update and then its text.
  EXPECT_EQ(host().calls, (std::vector<std::string>{"gimp_image_new", "gimp_image_set_filename", "gimp_layer_new",
                                                    "gimp_image_add_layer", "gimp_drawable_get", "gimp_pixel_rgn_init",
                                                    "gimp_pixel_rgn_set_rect", "gimp_invert", "gimp_drawable_flush",
                                                    "gimp_drawable_detach", "gimp_progress_update",
                                                    "gimp_progress_set_text", "gimp_image_resize_to_layers"}));
}

TEST_F(LoaderTest, RefusedLayerMakesNoFurtherHostCalls) {
  // No image with the id 12345 has been made, so the host refuses the layer. The function returns
  // -1 at once, without adding a layer or opening a drawable.
  EXPECT_EQ(abr_add_brush_layer(12345, "x", 1, 1, Bytes{0}.data()), -1);
  EXPECT_EQ(host().calls, (std::vector<std::string>{"gimp_layer_new"}));

  // Wider than the host allows: the brush fails and the next one loads.
  start_over();
  const gint32 too_wide = GIMP_MAX_IMAGE_SIZE + 1;
  gint32 image =
      load(v12_file(1, 2, {v12_sampled(1, brush(too_wide, 1, Bytes(too_wide, 7))), v12_sampled(1, brush(1, 1, {9}))}));
  ASSERT_NE(image, -1);
  EXPECT_EQ(layers(image).size(), 1u);
  EXPECT_EQ(reports, (std::vector<Report>{message(warning(0))}));
  // The refused layer is followed directly by the progress of its brush and then by the second
  // brush's gimp_layer_new; nothing is called for the layer that does not exist.
  std::vector<std::string> expected_start = {"gimp_image_new",       "gimp_image_set_filename", "gimp_layer_new",
                                             "gimp_progress_update", "gimp_progress_set_text",  "gimp_layer_new"};
  // Guards the range below: with fewer than six calls, begin() + 6 would run past the end of the
  // list.
  ASSERT_GE(host().calls.size(), expected_start.size());
  EXPECT_EQ(std::vector<std::string>(host().calls.begin(), host().calls.begin() + 6), expected_start);
  EXPECT_EQ(host().open_drawables, 0);
}

TEST_F(LoaderTest, RecordsMissingAtTheEndReadAsUnknown) {
  // The header promises three brushes but one record follows. The loop still runs three times, and
  // the two absent brushes each give a message about the type and then the general warning with
  // their index, 1 and 2.
  gint32 image = load(v12_file(1, 3, {v12_sampled(1, brush(1, 1, {4}))}));
  ASSERT_NE(image, -1);
  EXPECT_EQ(layers(image).size(), 1u);
  const std::string unknown = "WARNING: unknown brush type, skipping.\n";
  EXPECT_EQ(reports,
            (std::vector<Report>{message(unknown), message(warning(1)), message(unknown), message(warning(2))}));
}

size_t open_descriptors() {
  size_t n = 0;
  // The descriptor the iterator itself holds may be counted too, but alike in every call, so
  // comparing two results still shows a leak.
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) n++;
  return n;
}

TEST_F(LoaderTest, StreamIsClosedOnEveryWayOut) {
  const Bytes files[] = {
      v12_file(3, 1, {}),                                  // unsupported version
      v12_file(1, 0, {}),                                  // no brushes
      v12_file(1, 1, {v12_sampled(1, brush(1, 1, {0}))}),  // an image
      v12_file(1, 2, {v12_computed()}),                    // failed brushes
      abr_builder::v6_file(1, {}),                         // no samp section
      abr_builder::v6_samples_file(2, {brush(1, 1, {0})}),
  };
  const size_t before = open_descriptors();
  for (const Bytes &file : files) {
    // The result is ignored because some of these files give an image and others are refused; the
    // descriptor count must be the same after both.
    load(file);
    EXPECT_EQ(open_descriptors(), before);
  }
  abr_load_image(dir.file("missing.abr").c_str());
  EXPECT_EQ(open_descriptors(), before);
}

// The progress after each of `n` brushes: update, then text.
std::vector<std::pair<double, std::string>> progress_of() {
  std::vector<std::pair<double, std::string>> out;
  const auto &events = host().progress;
  // Takes the events in pairs. Update 0.25, text "1 / 4", update 0.5, text "2 / 4" gives two
  // entries, with i at 0 and then at 2. An event out of place fails the test but does not stop the
  // walk, so the later ones are still checked.
  for (size_t i = 0; i < events.size(); i++) {
    if (events[i].kind != ProgressEvent::Kind::update) {
      ADD_FAILURE() << "event " << i << " is not an update";
      continue;
    }
    if (i + 1 >= events.size() || events[i + 1].kind != ProgressEvent::Kind::text) {
      ADD_FAILURE() << "update " << i << " is not followed by its text";
      continue;
    }
    out.emplace_back(events[i].fraction, events[i + 1].text);
    // Steps over the text just used; otherwise the next round would report it as an event that is
    // not an update.
    i++;
  }
  return out;
}

// Quarters are exact in binary floating point, so the fractions can be compared with plain
// equality.
const std::vector<std::pair<double, std::string>> kFourBrushProgress = {
    {0.25, "1 / 4"}, {0.5, "2 / 4"}, {0.75, "3 / 4"}, {1.0, "4 / 4"}};

TEST_F(LoaderTest, ProgressCountsBrushes) {
  std::vector<Bytes> records;
  for (int i = 0; i < 4; i++) records.push_back(v12_sampled(1, brush(2, 1, {1, 2})));
  ASSERT_NE(load(v12_file(1, 4, records)), -1);
  EXPECT_EQ(progress_of(), kFourBrushProgress);
}

TEST_F(LoaderTest, ProgressAndWarningsWhenBrushesFail) {
  gint32 image = load(v12_file(
      1, 4, {v12_computed(), v12_sampled(1, brush(2, 1, {1, 2})), v12_record(9, Bytes(5, 0)), v12_computed(3)}));
  ASSERT_NE(image, -1);
  EXPECT_EQ(progress_of(), kFourBrushProgress);
  // The number in the name is the brush's index in the file, not a count of layers: the only brush
  // that loads is the second, so it is 001.
  EXPECT_EQ(layer_names(image), (std::vector<std::string>{"Leaves 001"}));
  EXPECT_EQ(reports, (std::vector<Report>{message(warning(0)), message("WARNING: unknown brush type, skipping.\n"),
                                          message(warning(2)), message(warning(3))}));
}

TEST_F(LoaderTest, CanvasFitsTheLayers) {
  struct Case {
    std::vector<std::pair<int, int>> sizes;
    int width, height;
  };
  // Width and height are each the largest among the layers, taken separately: 10 x 100 and 100 x
  // 10 need a canvas of 100 x 100, though neither layer has that size.
  const Case cases[] = {
      {{{10, 100}, {100, 10}}, 100, 100},
      {{{30, 20}, {50, 10}}, 50, 20},
      {{{300, 2}, {1, 150}}, 300, 150},
  };
  for (const Case &c : cases) {
    start_over();
    std::vector<Bytes> records;
    for (auto [w, h] : c.sizes) records.push_back(v12_sampled(1, brush(w, h, Bytes(size_t(w) * h, 0))));
    gint32 image = load(v12_file(1, gint16(records.size()), records));
    ASSERT_NE(image, -1);
    const memory_host::Image *img = memory_host::find_image(image);
    EXPECT_EQ(img->width, c.width);
    EXPECT_EQ(img->height, c.height);
    // One resize for the whole image, after the last brush, rather than one per layer.
    EXPECT_EQ(img->resizes_to_layers, 1);
    EXPECT_EQ(host().calls.back(), "gimp_image_resize_to_layers");
  }
}

TEST_F(LoaderTest, AllBrushesFailedStillGivesTheImage) {
  gint32 image = load(v12_file(1, 3, {v12_computed(), v12_record(0, {}), v12_computed()}));
  ASSERT_NE(image, -1);
  const memory_host::Image *img = memory_host::find_image(image);
  EXPECT_TRUE(layers(image).empty());
  // With no layer to fit, the resize leaves the canvas at 100 x 100.
  EXPECT_EQ(img->width, 100);
  EXPECT_EQ(img->height, 100);
  EXPECT_EQ(img->resizes_to_layers, 1);
  EXPECT_EQ(host().calls.back(), "gimp_image_resize_to_layers");
  EXPECT_EQ(reports, (std::vector<Report>{message(warning(0)), message("WARNING: unknown brush type, skipping.\n"),
                                          message(warning(1)), message(warning(2))}));
}

// Messages and progress show the display form of the file name; the failed
// brush warning and the image keep the name as passed.
TEST_F(LoaderTest, FileNameAsPassedAndAsDisplayed) {
  // The byte FF cannot occur in valid UTF-8, so the display form has to differ from the name on
  // disk.
  const std::string name =
      "Bl\xff"
      "tter.abr";
  std::string file = write(v12_file(1, 2, {v12_computed(), v12_sampled(1, brush(1, 1, {0}))}), name);
  const std::string display = gimp_filename_to_utf8(file.c_str());
  // If both forms were equal, the checks below could not tell which of them was used.
  ASSERT_NE(display, file);

  gint32 image = abr_load_image(file.c_str());
  ASSERT_NE(image, -1);
  EXPECT_EQ(memory_host::find_image(image)->filename, file);
  EXPECT_EQ(reports, (std::vector<Report>{message("Warning: problem loading brush #0 in " + file + "\n")}));
  // The layer name is made from the display form, without the directory and the .abr ending, plus
  // the brush's index.
  EXPECT_EQ(layer_names(image), (std::vector<std::string>{std::string(gimp_filename_to_utf8("Bl\xff"
                                                                                            "tter")) +
                                                          " 001"}));

  start_over();
  std::string empty = write(v12_file(2, 0, {}), name);
  EXPECT_EQ(abr_load_image(empty.c_str()), -1);
  EXPECT_EQ(reports, (std::vector<Report>{message("ERROR: no sample brush fond in " + display + "\n")}));
}

// The settings' limits are the ones the loader checks: a brush up to
// max_brush_raster bytes loads, one byte more fails; a file too small to
// justify its rasters (64 times its size) gets min_raster_limit bytes, and a
// brush that would pass them fails.
TEST_F(LoaderTest, SettingsSetTheRasterLimits) {
  struct Case {
    const char *what;
    gint64 max_brush_raster, min_raster_limit;
    std::vector<std::string> names;
  };
  // The brushes need 4 and 10000 bytes. The brush cap looks at each one alone, so 10000 admits the
  // large one and 9999 does not; the file floor covers their sum, so 10004 is enough and 10003 is
  // one short. The small brush loads in every case.
  const Case cases[] = {
      {"defaults", kAbrMaxBrushRaster, kAbrMinRasterLimit, {"Leaves 000", "Leaves 001"}},
      {"brush cap at the large brush's size", 10000, kAbrMinRasterLimit, {"Leaves 000", "Leaves 001"}},
      {"brush cap one byte under it", 9999, kAbrMinRasterLimit, {"Leaves 000"}},
      {"file floor for both", kAbrMaxBrushRaster, 10004, {"Leaves 000", "Leaves 001"}},
      {"file floor one byte under it", kAbrMaxBrushRaster, 10003, {"Leaves 000"}},
      {"no floor", kAbrMaxBrushRaster, 0, {"Leaves 000"}},
  };
  // A 2 x 2 brush, then a 100 x 100 one whose pixels the file does not hold:
  // 64 times the file's size is below their 10004 bytes.
  const Brush small = brush(2, 2, {1, 2, 3, 4});
  const Bytes file = v12_file(1, 2, {v12_sampled(1, small), v12_sampled(1, brush(100, 100, {}))});
  // Keeps the premise true should the file's layout grow: if 64 times its size reached the
  // rasters' total, the floor would no longer decide the last cases.
  ASSERT_LT(64 * file.size(), 10000u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AbrLoadSettings settings;
    settings.max_brush_raster = c.max_brush_raster;
    settings.min_raster_limit = c.min_raster_limit;
    start_over();
    gint32 image = load_with(settings, file);
    ASSERT_NE(image, -1);
    // An assertion, not an expectation, because the lines below index the layers by these names'
    // count.
    ASSERT_EQ(layer_names(image), c.names);
    EXPECT_EQ(layers(image)[0]->pixels, inverted(small.pixels));
    if (c.names.size() == 2) {
      // Pixels the file does not hold read as 0, which the inversion turns into 255.
      EXPECT_EQ(layers(image)[1]->pixels, Bytes(10000, 255));
    }
  }
}

}  // namespace
