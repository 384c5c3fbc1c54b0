// The command-line tool, run as its own process: standard output, standard
// error and exit status of list, export and sheet on files made with the
// builder; the PNGs and image.json read back; the sheet's layout; progress
// only on a terminal.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// After glib.h, whose types it uses without including it.
#include <libgimpbase/gimpparasiteio.h>

#include "abr-builder.h"
#include "base/progress-bar.h"
#include "gimp-brush-read.h"
#include "hostile-files.h"
#include "load-helpers.h"
#include "load/input-file.h"
#include "output/encode-pool.h"
#include "output/sheet-layout.h"
#include "run-tool.h"

namespace {

using abr_builder::Brush;
using abr_builder::Bytes;
using load_helpers::inverted;
using load_helpers::TempDir;
using namespace run_tool_support;
using namespace gimp_brush_read;

struct Picture {
  int width = 0, height = 0;
  bool gray = false;  // stored as 8-bit gray without alpha
  Bytes pixels;       // one byte a pixel: gray, or the red channel of colour
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Picture read_png(const std::string &path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture p;
  if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error("cannot read " + path);
  p.gray = image.format == PNG_FORMAT_GRAY;
  bool colour = image.format & PNG_FORMAT_FLAG_COLOR;
  image.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  Bytes buf(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, buf.data(), 0, nullptr))
    throw std::runtime_error("cannot decode " + path);
  p.width = static_cast<int>(image.width);
  p.height = static_cast<int>(image.height);
  if (colour) {
    for (size_t i = 0; i < buf.size(); i += 3) p.pixels.push_back(buf[i]);
  } else {
    p.pixels = std::move(buf);
  }
  return p;
}

// A PNG as gray and alpha bytes, two a pixel.
Bytes read_gray_alpha(const std::string &path, int *width, int *height, bool *stored_with_alpha) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error("cannot read " + path);
  *stored_with_alpha = image.format == PNG_FORMAT_GA;
  image.format = PNG_FORMAT_GA;
  Bytes buf(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, buf.data(), 0, nullptr))
    throw std::runtime_error("cannot decode " + path);
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return buf;
}

Bytes read_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

nlohmann::json read_json(const std::string &path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// The brushes of the test files, with what their layers must hold.
struct Expected {
  std::string name;
  int width, height;
  Bytes layer;  // the layer's pixels: inverted brush
};

class CliTest : public testing::Test {
 protected:
  std::string write(const std::string &name, const Bytes &bytes) {
    abr_builder::write_file(dir.file(name), bytes);
    return name;
  }
  Outcome tool(const std::vector<std::string> &args, const Streams &streams = {}) {
    return run_tool(args, dir.path(), streams);
  }

  TempDir dir;
};

// A version 2 file: stored names (one with quotes, a backslash and
// non-ASCII), raw and PackBits data, a computed record between them, and a
// 16-bit brush.
class NamedFile : public CliTest {
 protected:
  void SetUp() override {
    Bytes a = abr_builder::pattern(7 * 5, 3), b = abr_builder::pattern(4 * 9, 4),
          c = abr_builder::pattern(2 * 6 * 3, 5);
    std::vector<Bytes> records = {
        abr_builder::v12_sampled(2, abr_builder::brush(7, 5, a), u"Soft \"round\" \\ 10"),
        abr_builder::v12_computed(),
        abr_builder::v12_sampled(2, abr_builder::brush(4, 9, b, 8, true), u"Feuille d'\u00e9rable \u2605"),
        abr_builder::v12_sampled(2, abr_builder::brush(6, 3, c, 16, true), u""),
        abr_builder::v12_sampled(2, abr_builder::brush(1, 1, Bytes{0}), u"two\nlines\t\x01"),
    };
    file = write("Named Set.abr", abr_builder::v12_file(2, 5, records));
    expected = {{"Soft \"round\" \\ 10", 7, 5, inverted(a)},
                {"Feuille d'\u00e9rable \u2605", 4, 9, inverted(b)},
                {"Named Set 003", 6, 3, inverted(load_helpers::high_bytes(c))},
                {"two\nlines\t\x01", 1, 1, Bytes{255}}};
  }
  std::string file;
  std::vector<Expected> expected;
};

TEST_F(NamedFile, ListPrintsCanvasAndLayersAndMessagesGoToStandardError) {
  Outcome o = tool({"list", file});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "canvas 7 9\n"
            "0 7 5 Soft \"round\" \\\\ 10\n"
            "1 4 9 Feuille d'\u00e9rable \u2605\n"
            "2 6 3 Named Set 003\n"
            "3 1 1 two\\nlines\\t\\x01\n");
  EXPECT_EQ(o.err, "Warning: problem loading brush #1 in Named Set.abr\n");
}

TEST_F(NamedFile, ExportWritesEveryLayerExactlyAndTheManifest) {
  Outcome o = tool({"export", file, "out"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Warning: problem loading brush #1 in Named Set.abr\n");

  nlohmann::json j = read_json(dir.file("out/image.json"));
  EXPECT_EQ(j["file"], "Named Set.abr");
  EXPECT_EQ(j["canvas"], (nlohmann::json{{"width", 7}, {"height", 9}}));
  ASSERT_EQ(j["layers"].size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) {
    SCOPED_TRACE(i);
    const nlohmann::json &l = j["layers"][i];
    char png[32];
    snprintf(png, sizeof png, "layer-%03zu.png", i);
    EXPECT_EQ(l["name"], expected[i].name);
    EXPECT_EQ(l["width"], expected[i].width);
    EXPECT_EQ(l["height"], expected[i].height);
    EXPECT_EQ(l["file"], png);
    Picture p = read_png(dir.file(std::string("out/") + png));
    EXPECT_TRUE(p.gray);
    EXPECT_EQ(p.width, expected[i].width);
    EXPECT_EQ(p.height, expected[i].height);
    EXPECT_EQ(p.pixels, expected[i].layer);
  }
}

// Each format read back by the readers above: exact tips (not inverted),
// sizes and names; the manifest says where each layer went.
TEST_F(NamedFile, ExportFormatsReadBackExactly) {
  for (std::string format : {"png", "alpha", "gbr", "gih"}) {
    SCOPED_TRACE(format);
    std::string out = "as-" + format;
    Outcome o = tool({"export", "--format=" + format, file, out});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "Warning: problem loading brush #1 in Named Set.abr\n");
    nlohmann::json j = read_json(dir.file(out + "/image.json"));
    ASSERT_EQ(j["layers"].size(), expected.size());
    Bytes pipe;
    size_t at = 0;
    if (format == "gih") {
      pipe = read_bytes(dir.file(out + "/image.gih"));
      std::string head(pipe.begin(), pipe.begin() + std::min<size_t>(pipe.size(), 200));
      const std::string lines =
          "Named Set\n4 ncells:4 cellwidth:7 cellheight:9 step:100 dim:1 cols:1 rows:1 placement:constant rank0:4 "
          "sel0:random\n";
      ASSERT_EQ(head.substr(0, lines.size()), lines);
      at = lines.size();
    }
    std::set<std::string> written;
    for (size_t i = 0; i < expected.size(); i++) {
      SCOPED_TRACE(i);
      const Expected &e = expected[i];
      const nlohmann::json &l = j["layers"][i];
      Bytes tip = inverted(e.layer);
      char stem[32];
      snprintf(stem, sizeof stem, "layer-%03zu", i);
      std::string path = dir.file(out + "/" + l["file"].get<std::string>());
      if (format == "png" || format == "alpha") {
        EXPECT_EQ(l["file"], std::string(stem) + ".png");
      }
      if (format == "png") {
        Picture p = read_png(path);
        EXPECT_TRUE(p.gray);
        EXPECT_EQ(p.pixels, e.layer);
      } else if (format == "alpha") {
        int w = 0, h = 0;
        bool with_alpha = false;
        Bytes ga = read_gray_alpha(path, &w, &h, &with_alpha);
        EXPECT_TRUE(with_alpha);
        EXPECT_EQ(w, e.width);
        EXPECT_EQ(h, e.height);
        Bytes gray, alpha;
        for (size_t k = 0; k + 1 < ga.size(); k += 2) gray.push_back(ga[k]), alpha.push_back(ga[k + 1]);
        EXPECT_EQ(gray, Bytes(tip.size(), 0));
        EXPECT_EQ(alpha, tip);
      } else {
        GimpBrush g;
        if (format == "gbr") {
          EXPECT_EQ(l["file"], std::string(stem) + ".gbr");
          Bytes b = read_bytes(path);
          size_t start = 0;
          ASSERT_NO_THROW(g = read_gbr(b, start));
          EXPECT_EQ(start, b.size());
        } else {
          EXPECT_EQ(l["file"], "image.gih");
          EXPECT_EQ(l["cell"], i);
          ASSERT_NO_THROW(g = read_gbr(pipe, at));
        }
        EXPECT_EQ(g.version, 2u);
        EXPECT_EQ(g.bytes, 1u);
        EXPECT_EQ(g.spacing, 25u);
        EXPECT_EQ(g.name, e.name);
        EXPECT_EQ(g.width, static_cast<uint32_t>(e.width));
        EXPECT_EQ(g.height, static_cast<uint32_t>(e.height));
        EXPECT_EQ(g.pixels, tip);
      }
      written.insert(l["file"].get<std::string>());
    }
    EXPECT_EQ(at, pipe.size());  // nothing after the last cell
    // Nothing else was written.
    written.insert("image.json");
    std::set<std::string> present;
    for (const auto &e : std::filesystem::directory_iterator(dir.file(out))) present.insert(e.path().filename());
    EXPECT_EQ(present, written);
  }
  EXPECT_EQ(tool({"export", "--format=tiff", file, "x"}).status, 2);
}

// list --json: one line of JSON per file, with the brush index of each
// layer (the number the warnings use), depths, and why each other brush
// gave none.
TEST_F(CliTest, ListJsonGivesBrushIndicesDepthsAndSkippedBrushes) {
  std::vector<Bytes> records = {
      abr_builder::v12_computed(),
      abr_builder::v12_sampled(2, abr_builder::brush(2, 1, Bytes{1, 2}), u"A"),
      abr_builder::v12_record(7, Bytes(12, 0)),
      abr_builder::v12_sampled(2, abr_builder::box(0, 0, 2, 2, 4), u"Too shallow"),
      abr_builder::v12_sampled(2, abr_builder::brush(1, 2, Bytes{1, 2, 3, 4}, 16, true), u"B"),
  };
  write("Mixed.abr", abr_builder::v12_file(2, 5, records));
  write("Six.abr", abr_builder::v6_samples_file(1, {abr_builder::brush(2, 2, Bytes(4, 3))}));
  Outcome o = tool({"list", "--json", "Mixed.abr", "Six.abr", "Missing.abr"});
  EXPECT_EQ(o.status, 1);
  // One document: an array of the files' documents, one a line.
  nlohmann::json docs;
  ASSERT_NO_THROW(docs = nlohmann::json::parse(o.out)) << o.out;
  ASSERT_TRUE(docs.is_array());
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 5);
  EXPECT_EQ(docs[0], nlohmann::json::parse(R"({"file": "Mixed.abr", "version": 2, "subversion": 0,
      "canvas": {"width": 2, "height": 2},
      "layers": [{"brush": 1, "name": "A", "width": 2, "height": 1, "depth": 8},
                 {"brush": 4, "name": "B", "width": 1, "height": 2, "depth": 16}],
      "skipped": [{"brush": 0, "reason": "computed"}, {"brush": 2, "reason": "unknown kind"},
                  {"brush": 3, "reason": "impossible geometry"}]})"));
  EXPECT_EQ(docs[1]["version"], 6);
  EXPECT_EQ(docs[1]["subversion"], 1);
  EXPECT_EQ(docs[1]["layers"][0]["brush"], 0);
  EXPECT_EQ(docs[1]["layers"][0]["name"], "Six 000");
  EXPECT_EQ(docs[2], nlohmann::json::parse(R"({"file": "Missing.abr",
      "error": "Could not open 'Missing.abr' for reading: No such file or directory"})"));
  // The warnings on standard error use the same numbers.
  EXPECT_NE(o.err.find("Warning: problem loading brush #3 in Mixed.abr\n"), std::string::npos) << o.err;

  // image.json holds the same, with where each layer went.
  o = tool({"export", "Mixed.abr", "out"});
  nlohmann::json j = read_json(dir.file("out/image.json"));
  for (auto &l : j["layers"]) l.erase("file");
  EXPECT_EQ(j, docs[0]);
}

// Each brush that gave no layer has the reason the loader reports for it,
// the same in list --json and image.json, whatever the warning said.
TEST_F(CliTest, SkippedBrushesGiveTheReasonTheLoaderReports) {
  // Cut inside the geometry (pixel data cut short is read as zeros instead).
  Bytes cut = abr_builder::v12_sampled(1, abr_builder::brush(4, 4, abr_builder::pattern(16)));
  cut.resize(14);
  // A blank brush of 8192 x 4096 pixels in PackBits (half a megabyte), then
  // one of a row more, of which only the geometry is there.
  Bytes half_budget = abr_builder::v12_sampled(1, abr_builder::brush(8192, 4096, Bytes(8192 * 4096, 0), 8, true));
  Bytes over_budget = abr_builder::v12_sampled_body(1, abr_builder::box(0, 0, 4097, 8192, 8));
  over_budget.insert(over_budget.end(), 16, 7);
  over_budget = abr_builder::v12_record(2, over_budget);
  const struct {
    const char *what;
    std::vector<Bytes> records;  // the last one gives no layer
    const char *reason;
  } cases[] = {
      {"computed", {abr_builder::v12_computed()}, "computed"},
      {"unknown", {abr_builder::v12_record(7, Bytes(10, 0x22))}, "unknown kind"},
      {"tall", {abr_builder::v12_sampled(1, abr_builder::brush(1, 16385, Bytes(16385, 9)))}, "too tall"},
      {"shallow", {abr_builder::v12_sampled(1, abr_builder::box(0, 0, 2, 2, 4))}, "impossible geometry"},
      {"inverted", {abr_builder::v12_sampled(1, abr_builder::box(5, 0, 2, 2, 8))}, "impossible geometry"},
      // More pixels than one brush may have.
      {"huge", {abr_builder::v12_sampled(1, abr_builder::box(0, 0, 10000, 10000, 8))}, "over the raster cap"},
      // Each within that cap, together more than a file of this size may
      // make (64 MiB).
      {"budget", {half_budget, over_budget}, "over the file's budget"},
      {"cut", {cut}, "damaged data"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A good brush first, so that the file gives an image, then the case.
    std::vector<Bytes> records = {abr_builder::v12_sampled(1, abr_builder::brush(2, 2, Bytes(4, 1)))};
    records.insert(records.end(), c.records.begin(), c.records.end());
    const int skipped = static_cast<int>(records.size()) - 1;
    std::string file =
        write(std::string(c.what) + ".abr", abr_builder::v12_file(1, static_cast<int16_t>(records.size()), records));
    Outcome o = tool({"list", "--json", file});
    EXPECT_EQ(o.status, 0) << o.err;
    nlohmann::json doc = nlohmann::json::parse(o.out);
    EXPECT_EQ(doc["skipped"], nlohmann::json::array({{{"brush", skipped}, {"reason", c.reason}}}));
    EXPECT_EQ(doc["layers"].size(), records.size() - 1);
    EXPECT_NE(o.err.find("Warning: problem loading brush #" + std::to_string(skipped) + " in " + file + "\n"),
              std::string::npos)
        << o.err;

    std::string out = std::string("out-") + c.what;
    o = tool({"export", file, out});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_json(dir.file(out + "/image.json"))["skipped"], doc["skipped"]);
  }
}

// Section and sample sizes far past the file, negative, or such that the
// next offset would wrap: every command ends by itself with 0 or 1, says
// nothing of a sanitizer (the suite runs under ASan and UBSan too), and an
// export that fails leaves nothing.
TEST_F(CliTest, HostileSectionAndSampleSizesEndCleanlyInEveryCommand) {
  using abr_builder::section;
  using abr_builder::v6_sample;
  const Bytes body = abr_builder::v6_sample_body(1, abr_builder::brush(2, 2, Bytes{1, 2, 3, 4}));
  const Bytes good = v6_sample(body);
  auto cat = [](std::vector<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const int32_t sizes[] = {INT32_MAX, INT32_MIN, -1, INT32_MAX - 11, INT32_MAX - 15, INT32_MAX - 2, -4};
  std::vector<std::string> files;
  for (int32_t size : sizes) {
    std::string n = std::to_string(size);
    files.push_back(write("desc" + n + ".abr",
                          abr_builder::v6_file(1, {section("desc", Bytes(8, 0), size), section("samp", good)})));
    files.push_back(write("samp" + n + ".abr", abr_builder::v6_file(1, {section("samp", good, size)})));
    files.push_back(write("sample" + n + ".abr",
                          abr_builder::v6_file(1, {section("samp", cat({good, v6_sample(body, size), good}))})));
    files.push_back(
        write("after" + n + ".abr", abr_builder::v6_file(1, {section("samp", good), section("patt", Bytes(4, 0), size),
                                                             section("desc", Bytes(4, 0))})));
  }
  for (const std::string &f : files) {
    SCOPED_TRACE(f);
    const std::vector<std::vector<std::string>> commands = {{"list", f},
                                                            {"list", "--json", f},
                                                            {"presets", f},
                                                            {"presets", "--json", f},
                                                            {"sheet", f, "sheet.png"},
                                                            {"export", f, "out"},
                                                            {"export", "--format=gih", "--computed", f, "out"}};
    for (const std::vector<std::string> &args : commands) {
      SCOPED_TRACE(args[0] + " " + args[1]);
      std::filesystem::remove_all(dir.file("out"));
      Outcome o = tool(args);
      EXPECT_TRUE(o.status == 0 || o.status == 1) << o.status << "\n" << o.err;
      EXPECT_EQ(o.err.find("Sanitizer"), std::string::npos) << o.err;
      EXPECT_EQ(o.err.find("runtime error"), std::string::npos) << o.err;
      if (args[1] == "--json" && args[0] == "list") {
        EXPECT_TRUE(nlohmann::json::accept(o.out)) << o.out;
      }
      if (args[0] == "export") {
        EXPECT_EQ(std::filesystem::exists(dir.file("out/image.json")), o.status == 0) << o.err;
      }
    }
  }
}

// --brush chooses by brush index: layers keep their file names, the
// manifest lists only the brushes chosen.
TEST_F(NamedFile, BrushSelectionChoosesByBrushIndex) {
  Outcome o = tool({"export", "--brush", "0,3-4", file, "some"});
  ASSERT_EQ(o.status, 0) << o.err;
  nlohmann::json j = read_json(dir.file("some/image.json"));
  std::vector<int> brushes;
  std::vector<std::string> files;
  for (const auto &l : j["layers"]) brushes.push_back(l["brush"]), files.push_back(l["file"]);
  EXPECT_EQ(brushes, (std::vector<int>{0, 3, 4}));
  EXPECT_EQ(files, (std::vector<std::string>{"layer-000.png", "layer-002.png", "layer-003.png"}));
  EXPECT_EQ(j["skipped"], nlohmann::json::array());
  EXPECT_FALSE(std::filesystem::exists(dir.file("some/layer-001.png")));
  EXPECT_EQ(read_png(dir.file("some/layer-003.png")).pixels, expected[3].layer);

  // The sheet draws the chosen ones only.
  o = tool({"sheet", "--brush", "0,3-4", "--columns=1", file, "some.png"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(read_png(dir.file("some.png")).height, sheet_layout::make({3}, 0, 1).height);

  // A selection that gives no layer is an error, and leaves nothing; one
  // naming brushes past the file's last says which.
  struct Selection {
    std::string brushes;
    int status;
    std::string line;
  } selections[] = {
      {"1", 1, "abrlayers: --brush selects only brushes of 'Named Set.abr' that gave no layer\n"},
      {"40-50", 1, "abrlayers: --brush selects none of the 5 brushes of 'Named Set.abr' (40-50 past its last, 4)\n"},
      {"3,4-9,12", 0, "abrlayers: --brush names 5-9,12, past the last of the 5 brushes of 'Named Set.abr' (4)\n"},
  };
  for (const Selection &c : selections)
    for (std::string command : {"export", "sheet"}) {
      SCOPED_TRACE(command + " --brush=" + c.brushes);
      std::filesystem::remove_all(dir.file("sel"));
      std::filesystem::remove_all(dir.file("sel.png"));
      o = tool({command, "--brush=" + c.brushes, file, command == "export" ? "sel" : "sel.png"});
      EXPECT_EQ(o.status, c.status);
      EXPECT_NE(o.err.find(c.line), std::string::npos) << o.err;
      EXPECT_EQ(o.err.find("could not load"), std::string::npos) << o.err;
      EXPECT_EQ(std::filesystem::exists(dir.file(command == "export" ? "sel" : "sel.png")), c.status == 0);
    }

  for (std::string bad : {"5-3", "x", "1,,2", "-1", "", "32767", "2-"}) {
    SCOPED_TRACE(bad);
    o = tool({"export", "--brush=" + bad, file, "bad"});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("'" + bad + "'"), std::string::npos) << o.err;
  }
  EXPECT_EQ(tool({"list", "--brush=1", file}).status, 2);
}

// A second export never mixes with the first: refused without --force;
// with it, only the files an export writes are removed first.
TEST_F(CliTest, ExportNeverMixesWithAnEarlierOne) {
  auto tips = [](int n) {
    std::vector<Bytes> records;
    for (int i = 0; i < n; i++)
      records.push_back(abr_builder::v12_sampled(1, abr_builder::brush(2, 2, Bytes(4, static_cast<uint8_t>(i)))));
    return abr_builder::v12_file(1, static_cast<int16_t>(n), records);
  };
  write("Three.abr", tips(3));
  write("One.abr", tips(1));
  ASSERT_EQ(tool({"export", "Three.abr", "out"}).status, 0);
  Outcome o = tool({"export", "One.abr", "out"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("abrlayers: 'out' is not empty; give --force", 0), 0u) << o.err;
  EXPECT_EQ(read_json(dir.file("out/image.json"))["file"], "Three.abr");

  // The user's own files stay, and so do folders that are not an export's.
  std::vector<std::string> theirs = {"notes.txt", "layer-7.png", "layer-001.psd", "mine/layer-000.png"};
  mkdir(dir.file("out/mine").c_str(), 0700);
  for (const std::string &f : theirs) write("out/" + f, Bytes{1});
  // A link in the way is removed, never written through.
  ASSERT_EQ(symlink("../elsewhere.png", dir.file("out/layer-000.gbr").c_str()), 0);
  o = tool({"export", "--force", "--format=gbr", "One.abr", "out"});
  ASSERT_EQ(o.status, 0) << o.err;
  std::set<std::string> present;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir.file("out")))
    if (e.is_regular_file()) present.insert(std::filesystem::relative(e.path(), dir.file("out")));
  std::set<std::string> want(theirs.begin(), theirs.end());
  want.insert({"image.json", "layer-000.gbr"});
  EXPECT_EQ(present, want);
  EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere.png")));
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("out/layer-000.gbr")));

  // Several files: their sub-folders go with --force, folders of others
  // stay and are never written into.
  ASSERT_EQ(tool({"export", "Three.abr", "One.abr", "many"}).status, 0);
  mkdir(dir.file("many/Three-2").c_str(), 0700);
  write("many/Three-2/theirs.txt", Bytes{1});
  o = tool({"export", "--force", "One.abr", "Three.abr", "many"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(read_json(dir.file("many/One/image.json"))["layers"].size(), 1u);
  EXPECT_EQ(read_json(dir.file("many/Three/image.json"))["layers"].size(), 3u);
  EXPECT_TRUE(std::filesystem::exists(dir.file("many/Three-2/theirs.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("many/Three-2/image.json")));
  o = tool({"export", "--force", "One.abr", "many"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("many/One")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("many/Three")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("many/layer-000.png")));
  // An earlier export's sub-folder that keeps a file of the user's is used
  // again by the file it was made for, not passed over for a new name.
  ASSERT_EQ(tool({"export", "--force", "One.abr", "Three.abr", "many"}).status, 0);
  write("many/One/notes.txt", Bytes{1});
  o = tool({"export", "--force", "One.abr", "Three.abr", "many"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(read_json(dir.file("many/One/image.json"))["file"], "One.abr");
  EXPECT_TRUE(std::filesystem::exists(dir.file("many/One/notes.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("many/One-2")));

  // A layer that cannot be written (a folder in its place, which --force
  // leaves alone) fails the file: the first such error in layer order is
  // told, and what was written for the file goes again.
  ASSERT_EQ(tool({"export", "Three.abr", "blocked"}).status, 0);
  std::filesystem::remove(dir.file("blocked/layer-001.png"));
  mkdir(dir.file("blocked/layer-001.png").c_str(), 0700);
  o = tool({"export", "--force", "Three.abr", "blocked"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("abrlayers: cannot write '" + std::string("blocked/layer-001.png") + "'", 0), 0u) << o.err;
  present.clear();
  for (const auto &e : std::filesystem::directory_iterator(dir.file("blocked"))) present.insert(e.path().filename());
  EXPECT_EQ(present, std::set<std::string>{"layer-001.png"});

  // A file that fails leaves no folder, alone or among others.
  EXPECT_EQ(tool({"export", "Missing.abr", "new/deeper"}).status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("new")));
  EXPECT_EQ(tool({"export", "One.abr", "Missing.abr", "mixed"}).status, 1);
  EXPECT_TRUE(std::filesystem::exists(dir.file("mixed/One/image.json")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("mixed/Missing")));
}

TEST_F(CliTest, VersionSixScannerLinesAndMessagesReachStandardErrorExactly) {
  // A section with a wrong tag: the scanner prints, the count is 0.
  Bytes bad = abr_builder::v6_file(2, {abr_builder::section("samp", Bytes(8, 0))});
  bad[4] = 'X';
  std::string file = write("Broken.abr", bad);
  Outcome o = tool({"list", file});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Error: Start tag not 8BIM\nERROR: no sample brush fond in Broken.abr\n");

  // Samples load with names made from the file name.
  Bytes a = abr_builder::pattern(12 * 3, 8);
  std::string good = write("Leaves.abr", abr_builder::v6_samples_file(1, {abr_builder::brush(12, 3, a, 8, true),
                                                                          abr_builder::brush(2, 2, Bytes(4, 9))}));
  o = tool({"export", good, "leaves"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  nlohmann::json j = read_json(dir.file("leaves/image.json"));
  EXPECT_EQ(j["layers"][0]["name"], "Leaves 000");
  EXPECT_EQ(j["layers"][1]["name"], "Leaves 001");
  EXPECT_EQ(read_png(dir.file("leaves/layer-000.png")).pixels, inverted(a));
  EXPECT_EQ(read_png(dir.file("leaves/layer-001.png")).pixels, Bytes(4, 246));
}

TEST_F(CliTest, ExitStatusAndMessagesForBadInputAndUsage) {
  write("Version7.abr", abr_builder::v12_file(7, 1, {}));
  write("Empty.abr", abr_builder::v12_file(1, 0, {}));
  write("Negative.abr", abr_builder::v12_file(2, -1, {}));
  write("One.abr", abr_builder::v12_file(1, 1, {abr_builder::v12_sampled(1, abr_builder::brush(2, 2, Bytes(4, 0)))}));
  mkdir(dir.file("folder.abr").c_str(), 0700);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // exactly, when not starting with "abrlayers:"
  } cases[] = {
      {{"list", "Missing.abr"}, 1, "Could not open 'Missing.abr' for reading: No such file or directory\n"},
      {{"list", "Version7.abr"},
       1,
       "ERROR: unable to decode abr format version 7 (subver 0)\nabrlayers: 'Version7.abr' is not a brush file\n"},
      {{"list", "Empty.abr"}, 1, "ERROR: no sample brush fond in Empty.abr\n"},
      {{"list", "folder.abr"},
       1,
       "ERROR: unable to decode abr format version 0 (subver 0)\nabrlayers: 'folder.abr' is a folder\n"},
      {{"export", "Missing.abr", "out"}, 1, "Could not open 'Missing.abr' for reading: No such file or directory\n"},
      {{"sheet", "Empty.abr", "s.png"}, 1, "ERROR: no sample brush fond in Empty.abr\n"},
      {{"list", "Negative.abr"}, 1, "ERROR: no sample brush fond in Negative.abr\n"},
      {{"export", "Negative.abr", "out"}, 1, "ERROR: no sample brush fond in Negative.abr\n"},
      {{"list", "One.abr"}, 0, ""},
      {{}, 2, "abrlayers:"},
      {{"show", "One.abr"}, 2, "abrlayers:"},
      {{"list"}, 2, "abrlayers:"},
      {{"export", "One.abr"}, 2, "abrlayers:"},
      {{"sheet", "One.abr", "One-copy.abr"}, 2, "abrlayers:"},
      {{"sheet", "--tile", "0", "One.abr", "s.png"}, 2, "abrlayers:"},
      {{"sheet", "--columns", "x", "One.abr", "s.png"}, 2, "abrlayers:"},
      {{"list", "--tile", "64", "One.abr"}, 2, "abrlayers:"},
      {{"list", "--frobnicate", "One.abr"}, 2, "abrlayers:"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome o = tool(c.args);
    EXPECT_EQ(o.status, c.status);
    if (c.err.rfind("abrlayers:", 0) == 0) {
      EXPECT_EQ(o.err.rfind("abrlayers:", 0), 0u) << o.err;
      EXPECT_NE(o.err.find("Usage:"), std::string::npos);
      EXPECT_EQ(o.out, "");
    } else {
      EXPECT_EQ(o.err, c.err);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("s.png")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/image.json")));

  // Output that cannot be written: the tool's own message, status 1.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"export", "One.abr", "One.abr/out"}, {"sheet", "One.abr", "One.abr/s.png"}}) {
    Outcome o = tool(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind("abrlayers: cannot ", 0), 0u) << o.err;
  }

  for (std::string command : {"", "list", "export", "sheet"}) {
    std::vector<std::string> args = {"--help"};
    if (!command.empty()) args.insert(args.begin(), command);
    Outcome o = tool(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("Usage: abrlayers " + command), std::string::npos) << o.out;
    EXPECT_EQ(o.err, "");
  }
  Outcome v = tool({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("abrlayers ", 0), 0u);
}

// Usage errors name what was wrong with the value as typed, show the usage
// of the command that was mistyped (of every command when none is known)
// and point to its help.
TEST_F(CliTest, UsageErrorShowsTheMistypedCommandsUsageAndTheBadValue) {
  write("One.abr", abr_builder::v12_file(1, 1, {abr_builder::v12_sampled(1, abr_builder::brush(2, 2, Bytes(4, 0)))}));
  struct Case {
    std::vector<std::string> args;
    std::string command;  // whose usage is shown; "" for all
    std::string said;     // in the first line
  } cases[] = {
      {{"sheet", "--tile", "0", "One.abr", "s.png"}, "sheet", "'0'"},
      {{"sheet", "--columns=many", "One.abr", "s.png"}, "sheet", "'many'"},
      {{"--progress=sometimes", "list", "One.abr"}, "list", "'sometimes'"},
      {{"export", "--frobnicate", "One.abr", "out"}, "export", "'--frobnicate'"},
      {{"list", "--tile=64", "One.abr"}, "list", "--tile"},
      {{"export", "One.abr"}, "export", "export"},
      {{"sheet", "One.abr", "s.jpg"}, "sheet", "'s.jpg'"},
      {{"help", "shew"}, "help", "'shew'"},
      {{"shew", "One.abr"}, "", "'shew'"},
      {{}, "", "no command"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome o = tool(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    std::string first = o.err.substr(0, o.err.find('\n'));
    EXPECT_EQ(first.rfind("abrlayers: ", 0), 0u) << o.err;
    EXPECT_NE(first.find(c.said), std::string::npos) << o.err;
    for (std::string command : {"list", "export", "sheet"}) {
      bool shown = o.err.find("abrlayers " + command + " [") != std::string::npos;
      EXPECT_EQ(shown, c.command.empty() || c.command == command) << o.err;
    }
    std::string hint = c.command.empty() ? "abrlayers --help" : "abrlayers " + c.command + " --help";
    EXPECT_NE(o.err.find("Try '" + hint + "'"), std::string::npos) << o.err;
  }
}

// The usage at the start of `help`: its first line and the continuation
// lines below it.
std::string usage_lines(const std::string &help) {
  size_t end = help.find('\n');
  while (end != std::string::npos && end + 1 < help.size() && help[end + 1] == ' ' &&
         help.compare(end + 1, 6, "  or: ") != 0)
    end = help.find('\n', end + 1);
  return help.substr(0, end == std::string::npos ? end : end + 1);
}

// The width of a line in characters: UTF-8 continuation bytes take no
// column.
size_t columns(const std::string &line) {
  size_t n = 0;
  for (unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

// --help is short, each command's help carries the detail, and every line
// of either (and of the usage shown with a usage error) fits in 80 columns.
// The commands are those --help names at the start of its usage lines.
TEST_F(CliTest, HelpLinesFitEightyColumns) {
  Outcome all = tool({"--help"});
  ASSERT_EQ(all.status, 0);
  std::vector<std::string> commands;
  std::istringstream lines(all.out);
  for (std::string line; std::getline(lines, line);)
    for (std::string lead : {"Usage: abrlayers ", "  or:  abrlayers "})
      if (line.rfind(lead, 0) == 0 && islower(static_cast<unsigned char>(line[lead.size()])))
        commands.push_back(line.substr(lead.size(), line.find(' ', lead.size()) - lead.size()));
  for (std::string c : {"list", "export", "sheet", "presets", "patterns", "help"})
    EXPECT_NE(std::find(commands.begin(), commands.end(), c), commands.end()) << c << " missing from\n" << all.out;
  // Options of a single command are in its own help only.
  for (std::string option : {"--columns", "--format", "--json"})
    EXPECT_EQ(all.out.find(option), std::string::npos) << option;

  std::vector<std::pair<std::string, std::string>> texts = {{"--help", all.out}, {"no command", tool({}).err}};
  for (const std::string &c : commands) {
    Outcome help = tool({"help", c});
    EXPECT_EQ(help.status, 0) << c;
    EXPECT_EQ(tool({c, "--help"}).out, help.out) << c;
    texts.emplace_back("help " + c, help.out);
    texts.emplace_back(c + " --frobnicate", tool({c, "--frobnicate"}).err);
    // Usage lines wrapped as GNU tools wrap them: each continuation line
    // starts under the first option.
    std::string usage = usage_lines(help.out);
    const std::string head = "Usage: abrlayers " + c + " ";
    EXPECT_EQ(usage.rfind(head, 0), 0u) << usage;
    std::istringstream in(usage);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      EXPECT_EQ(line.substr(0, head.size()), std::string(head.size(), ' ')) << usage;
      EXPECT_NE(line[head.size()], ' ') << usage;
    }
  }
  for (const auto &[what, text] : texts) {
    SCOPED_TRACE(what);
    EXPECT_NE(text, "");
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) EXPECT_LE(columns(line), 80u) << line;
  }
}

// Each command's help fits one screen, in this order: usage, what it does,
// options, 2 to 4 examples (a comment line, then a command line), exit
// status. What is longer is in the man page.
TEST_F(CliTest, EachCommandsHelpFitsOneScreen) {
  for (std::string c : {"list", "export", "sheet", "presets", "patterns", "help"}) {
    SCOPED_TRACE(c);
    Outcome o = tool({"help", c});
    ASSERT_EQ(o.status, 0);
    std::vector<std::string> lines;
    std::istringstream in(o.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_LE(lines.size(), 60u) << o.out;
    for (const std::string &line : lines) EXPECT_LE(columns(line), 80u) << line;
    auto at = [&](const std::string &heading) {
      return std::find(lines.begin(), lines.end(), heading) - lines.begin();
    };
    size_t options = at("Options:"), examples = at("Examples:"), exit_status = at("Exit status:");
    EXPECT_EQ(lines.at(0).rfind("Usage: abrlayers " + c, 0), 0u);
    ASSERT_LT(options, examples);
    ASSERT_LT(examples, exit_status);
    ASSERT_LT(exit_status, lines.size());
    size_t commands = 0, i = examples + 1;
    for (; i < lines.size() && !lines[i].empty(); i++) {
      if (lines[i].rfind("  abrlayers ", 0) == 0)
        commands++;
      else
        EXPECT_EQ(lines[i].rfind("  # ", 0), 0u) << "neither a comment nor an example: " << lines[i];
    }
    EXPECT_GE(commands, 2u);
    EXPECT_LE(commands, 4u);
    // No JSON shape or budget arithmetic left in the help.
    for (std::string moved : {"{\"file\"", "64 MiB", "256 of its bytes", "TMPDIR"})
      EXPECT_EQ(o.out.find(moved), std::string::npos) << moved;
  }
}

// A mistyped option: the first line of the usage error names the nearest
// option the command takes, and none when nothing is near.
TEST_F(CliTest, AMistypedOptionNamesTheNearestOne) {
  const struct {
    std::vector<std::string> args;
    std::string first;
  } cases[] = {
      {{"export", "--bypreset", "a.abr", "out"}, "abrlayers: unknown option '--bypreset'; did you mean '--by-preset'?"},
      {{"sheet", "--colums=4", "a.abr", "s.png"}, "abrlayers: unknown option '--colums=4'; did you mean '--columns'?"},
      {{"list", "--josn", "a.abr"}, "abrlayers: unknown option '--josn'; did you mean '--json'?"},
      {{"pack", "--presets=1", "a.abr", "b.abr"}, "abrlayers: unknown option '--presets=1'; did you mean '--preset'?"},
      // Before the command, any option.
      {{"--computd", "sheet", "a.abr", "s.png"}, "abrlayers: unknown option '--computd'; did you mean '--computed'?"},
      // Only what the command takes: export has no --columns.
      {{"export", "--colums=4", "a.abr", "out"}, "abrlayers: unknown option '--colums=4'"},
      {{"export", "--frobnicate", "a.abr", "out"}, "abrlayers: unknown option '--frobnicate'"},
      {{"list", "-x", "a.abr"}, "abrlayers: unknown option '-x'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome o = tool(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.first);
  }
}

// An option each writing command takes speaks in its help of that
// command's own output only.
TEST_F(CliTest, ForceSpeaksOfItsCommandsOwnOutput) {
  const struct {
    std::string command, own;
    std::vector<std::string> others;
  } cases[] = {
      {"export", "DIR", {"OUT.png", "OUT.abr", "sheet"}},
      {"sheet", "OUT.png", {"DIR", "OUT.abr", "export"}},
      {"pack", "OUT.abr", {"DIR", "OUT.png", "export"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    const std::string help = tool({"help", c.command}).out;
    // The option's lines: its own and those indented under it.
    const size_t at = help.find("\n      --force");
    ASSERT_NE(at, std::string::npos) << help;
    size_t end = at + 1;
    do end = help.find('\n', end) + 1;
    while (end < help.size() && help.compare(end, 24, std::string(24, ' ')) == 0);
    const std::string text = help.substr(at + 1, end - at - 1);
    EXPECT_NE(text.find(c.own), std::string::npos) << text;
    for (const std::string &other : c.others) EXPECT_EQ(text.find(other), std::string::npos) << text;
  }
}

// A brush file given without a command (a file that is there, or a name
// ending in .abr) is most likely one to list: the usage error says so.
TEST_F(CliTest, ABrushFileWithoutACommandSuggestsList) {
  write("Leaves", abr_builder::v12_file(1, 1, {abr_builder::v12_sampled(1, abr_builder::brush(2, 2, Bytes(4, 0)))}));
  struct Case {
    std::string word;
    std::string suggestion;  // "" for none
  } cases[] = {
      {"Leaves.abr", "abrlayers list 'Leaves.abr'"},
      {"Missing.ABR", "abrlayers list 'Missing.ABR'"},
      {"Leaves", "abrlayers list 'Leaves'"},
      {"Don't.abr", "abrlayers list 'Don'\\''t.abr'"},
      {"shew", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    Outcome o = tool({c.word});
    EXPECT_EQ(o.status, 2);
    std::string first = o.err.substr(0, o.err.find('\n'));
    std::string expected = "abrlayers: unknown command '" + c.word + "'";
    if (!c.suggestion.empty()) expected += "; to list a brush file: " + c.suggestion;
    EXPECT_EQ(first, expected);
  }
}

TEST_F(CliTest, HelpAndVersionFollowTheConventions) {
  Outcome all = tool({"--help"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out.rfind("Usage: abrlayers ", 0), 0u);
  EXPECT_EQ(tool({"-h"}).out, all.out);
  EXPECT_EQ(tool({"help"}).out, all.out);
  for (std::string command : {"list", "export", "sheet"}) {
    SCOPED_TRACE(command);
    Outcome o = tool({command, "--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    // The usage lines first, --progress in them and among the options.
    std::string usage = usage_lines(o.out);
    EXPECT_EQ(usage.rfind("Usage: abrlayers " + command + " ", 0), 0u) << o.out;
    EXPECT_NE(usage.find("[--progress=WHEN]"), std::string::npos) << usage;
    EXPECT_NE(o.out.find("\n      --progress=WHEN "), std::string::npos) << o.out;
    // --help gives the command one usage line.
    EXPECT_NE(all.out.find("abrlayers " + command + " [OPTION]... FILE.abr..."), std::string::npos) << all.out;
    EXPECT_EQ(tool({"help", command}).out, o.out);
    EXPECT_EQ(tool({"-h", command}).out, o.out);
  }
  Outcome v = tool({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("abrlayers ", 0), 0u);
  EXPECT_EQ(v.out.find('\n'), v.out.size() - 1);
  EXPECT_EQ(tool({"-V"}).out, v.out);

  // A write that fails is a failure, for help as for any output.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--help"}, {"help", "export"}, {"--version"}, {"list", "--help"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    Outcome o = tool(args, to_file("/dev/full"));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind("abrlayers: cannot write the standard output", 0), 0u) << o.err;
  }
  write("One.abr", abr_builder::v12_file(1, 1, {abr_builder::v12_sampled(1, abr_builder::brush(2, 2, Bytes(4, 0)))}));
  Outcome sheet = tool({"sheet", "One.abr", "-"}, to_file("/dev/full"));
  EXPECT_EQ(sheet.status, 1);
  EXPECT_EQ(sheet.err.rfind("abrlayers: cannot write the standard output: ", 0), 0u) << sheet.err;
}

// "-" and pipes given by name: read to their end, then loaded as the same
// bytes in a file would be; messages name the file as given, layers without
// stored names are named as a file called "stdin" (or as the pipe) would
// name them.
TEST_F(CliTest, StandardInputAndPipesLoadAsTheirFileWould) {
  Bytes v6 = abr_builder::v6_samples_file(
      2, {abr_builder::brush(3, 2, abr_builder::pattern(6, 2), 8, true), abr_builder::brush(2, 2, Bytes(4, 7))});
  std::vector<Bytes> records = {abr_builder::v12_sampled(2, abr_builder::brush(2, 1, Bytes{1, 2}), u"Kept"),
                                abr_builder::v12_computed()};
  Bytes v2 = abr_builder::v12_file(2, 2, records);
  write("stdin.abr", v6);
  write("named.abr", v2);
  Outcome file_v6 = tool({"list", "stdin.abr"});
  Outcome file_v2 = tool({"list", "named.abr"});
  ASSERT_EQ(file_v6.status, 0);

  Outcome o = tool({"list", "-"}, from_pipe(v6));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, file_v6.out);
  EXPECT_EQ(o.err, "");
  o = tool({"list", "-"}, from_pipe(v2));
  EXPECT_EQ(o.out, file_v2.out);
  EXPECT_EQ(o.err, "Warning: problem loading brush #1 in -\n");
  o = tool({"list", "-"}, from_pipe({}));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "ERROR: unable to decode abr format version 0 (subver 0)\nabrlayers: '-' is not a brush file\n");
  o = tool({"list", "-"}, from_pipe({0, 2, 0, 0}));
  EXPECT_EQ(o.err, "ERROR: no sample brush fond in -\n");

  // Each command; the export's manifest names the file as given.
  o = tool({"export", "-", "out"}, from_pipe(v6));
  ASSERT_EQ(o.status, 0) << o.err;
  nlohmann::json j = read_json(dir.file("out/image.json"));
  EXPECT_EQ(j["file"], "-");
  EXPECT_EQ(j["layers"][1]["name"], "stdin 001");
  EXPECT_EQ(read_png(dir.file("out/layer-001.png")).pixels, Bytes(4, 248));
  o = tool({"export", "named.abr", "-", "several"}, from_pipe(v6));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(read_json(dir.file("several/stdin/image.json"))["file"], "-");
  o = tool({"sheet", "-", "s.png"}, from_pipe(v6));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("s.png")));

  // A FIFO given by name, written while the tool reads it.
  ASSERT_EQ(mkfifo(dir.file("pipe.abr").c_str(), 0600), 0);
  std::thread writer([&] { abr_builder::write_file(dir.file("pipe.abr"), v2); });
  o = tool({"list", "./pipe.abr"});
  writer.join();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, file_v2.out);
  EXPECT_EQ(o.err, "Warning: problem loading brush #1 in ./pipe.abr\n");
  std::thread writer6([&] { abr_builder::write_file(dir.file("pipe.abr"), v6); });
  o = tool({"list", "pipe.abr"}, on_tty());
  writer6.join();
  EXPECT_NE(o.out.find("0 3 2 pipe 000\n"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("Opening 'pipe.abr'..."), std::string::npos) << o.err;

  o = tool({"list", "-", "named.abr", "-"}, from_pipe(v2));
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("standard input"), std::string::npos) << o.err;
}

// Standard streams closed by the caller stay closed to the tool: reading
// "-" or writing the listing fails at once, as on a closed descriptor, and
// the commands that use neither still run.
TEST_F(CliTest, ClosedStandardStreamsFailAsClosed) {
  write("One.abr", abr_builder::v12_file(1, 1, {abr_builder::v12_sampled(1, abr_builder::brush(2, 2, Bytes(4, 0)))}));
  Outcome o = tool({"list", "-"}, with_closed({0}));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "abrlayers: cannot read standard input: Bad file descriptor\n");
  for (const std::vector<int> &closed : {std::vector<int>{1}, {0, 1}, {0, 1, 2}}) {
    SCOPED_TRACE(testing::PrintToString(closed));
    o = tool({"list", "One.abr"}, with_closed(closed));
    EXPECT_EQ(o.status, 1);
    if (closed.size() < 3) {
      EXPECT_EQ(o.err, "abrlayers: cannot write the standard output: Bad file descriptor\n");
    }
  }
  o = tool({"export", "One.abr", "out"}, with_closed({0, 1, 2}));
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/layer-000.png")));
}

// The copy of a pipe: bounded, named as the pipe is, and gone afterwards.
TEST_F(CliTest, CopiesOfPipesAreBoundedAndRemoved) {
  ASSERT_EQ(mkfifo(dir.file("big.abr").c_str(), 0600), 0);
  std::string tmp = dir.file("tmp");
  mkdir(tmp.c_str(), 0700);
  setenv("TMPDIR", tmp.c_str(), 1);
  {
    std::thread writer([&] { abr_builder::write_file(dir.file("big.abr"), Bytes(100, 1)); });
    input_file::Input input;
    abrlayers::Status s = input.prepare(dir.file("big.abr"), 64);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.message(), "'" + dir.file("big.abr") + "' holds more than 64 bytes; give it as a file instead");
    writer.join();
  }
  {
    std::thread writer([&] { abr_builder::write_file(dir.file("big.abr"), Bytes(100, 1)); });
    input_file::Input input;
    abrlayers::Status s = input.prepare(dir.file("big.abr"), 100);
    EXPECT_TRUE(s.ok()) << s.message();
    writer.join();
    EXPECT_TRUE(input.copied());
    EXPECT_EQ(std::filesystem::path(input.path()).filename(), "big.abr");
    EXPECT_EQ(std::filesystem::file_size(input.path()), 100u);
    EXPECT_EQ(input.renamed("in " + input.path() + "!"), "in " + dir.file("big.abr") + "!");
  }
  unsetenv("TMPDIR");
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST_F(CliTest, UnreadableFileGivesTheOpenMessage) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write("Locked.abr", abr_builder::v12_file(1, 1, {abr_builder::v12_sampled(1, abr_builder::brush(1, 1, {0}))}));
  chmod(dir.file("Locked.abr").c_str(), 0);
  Outcome o = tool({"export", "Locked.abr", "out"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Could not open 'Locked.abr' for reading: Permission denied\n");
}

// A file that gives an image without a layer (its brushes all computed, or
// of a kind the loader does not know, or the file cut short inside its first
// brush) fails as any file that gives nothing: exit 1, the tool's line on
// why, "could not load" with several files, the failed file's document in
// --json, and nothing written for it. (The plug-in still answers with an
// image without a layer: loader-test.)
TEST_F(CliTest, FileWithoutALayerFails) {
  const Bytes two = abr_builder::v12_file(
      2, 1, {abr_builder::v12_sampled(2, abr_builder::brush(5, 5, abr_builder::pattern(25)), u"Cut")});
  write("Computed.abr", abr_builder::v12_file(1, 1, {abr_builder::v12_computed()}));
  write("Unknown.abr", abr_builder::v12_file(
                           1, 2, {abr_builder::v12_record(7, Bytes(4, 0)), abr_builder::v12_record(9, Bytes(2, 0))}));
  write("Cut.abr", Bytes(two.begin(), two.begin() + 14));  // inside the record, before its pixels
  write("One.abr",
        abr_builder::v12_file(1, 1, {abr_builder::v12_sampled(1, abr_builder::brush(2, 2, abr_builder::pattern(4)))}));
  struct Case {
    std::string file;
    std::string line;   // the tool's line on why
    std::string error;  // the document's "error"
  } cases[] = {
      {"Computed.abr", "abrlayers: 'Computed.abr' gives no layer: its 1 brush is skipped (computed)\n",
       "no layer: its 1 brush is skipped (computed)"},
      {"Unknown.abr", "abrlayers: 'Unknown.abr' gives no layer: its 2 brushes are skipped (2 unknown kind)\n",
       "no layer: its 2 brushes are skipped (2 unknown kind)"},
      {"Cut.abr", "abrlayers: 'Cut.abr' is cut short: 0 of 1 brush read whole; the file ends at byte ",
       "no layer: its 1 brush is skipped (damaged data)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    for (const std::vector<std::string> &args : {std::vector<std::string>{"list", c.file},
                                                 {"export", c.file, "out"},
                                                 {"sheet", c.file, "s.png"},
                                                 {"export", "--computed", "--by-preset", c.file, "out"},
                                                 {"sheet", "--computed", c.file, "s.png"}}) {
      SCOPED_TRACE(testing::PrintToString(args));
      Outcome o = tool(args);
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, "");
      EXPECT_NE(o.err.find(c.line), std::string::npos) << o.err;
      EXPECT_EQ(o.err.find("could not load"), std::string::npos) << o.err;
      EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
      EXPECT_FALSE(std::filesystem::exists(dir.file("s.png")));
    }
    Outcome several = tool({"export", c.file, "One.abr", "out"});
    EXPECT_EQ(several.status, 1);
    EXPECT_NE(several.err.find(c.line + (c.file == "Cut.abr" ? "" : "abrlayers: could not load '" + c.file + "'\n")),
              std::string::npos)
        << several.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("out/One/image.json")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/" + c.file.substr(0, c.file.size() - 4))));
    std::filesystem::remove_all(dir.file("out"));
    for (const std::string command : {"list", "presets", "patterns"}) {
      SCOPED_TRACE(command);
      Outcome j = tool({command, "--json", c.file});
      if (command != "list") {
        // A brush file the loader reads is what presets and patterns ask.
        EXPECT_EQ(j.status, 0) << j.err;
        continue;
      }
      EXPECT_EQ(j.status, 1);
      const nlohmann::json doc = nlohmann::json::parse(j.out);
      EXPECT_EQ(doc["error"], c.error);
      EXPECT_FALSE(doc.contains("layers"));
    }
  }
}

// A brush file of presets: three samples (the second fails), two sampled
// presets naming the first (both of them) and the third, two computed ones.
Bytes preset_set() {
  namespace d = abr_builder::desc;
  Bytes desc = d::presets_section({
      d::preset(u"Big Dots 40", "computedBrush", d::tip(40, 30, 0, 50, "", 100)),
      d::preset(u"$$$/Presets/Set/Leaf=Leaf \u00e9", "sampledBrush", d::tip(30, 25, 15, 90, "id-c")),
      d::preset(u"Grain", "sampledBrush", d::tip(10, 5, 0, 100, "id-a")),
      d::preset(u"Grain big", "sampledBrush", d::tip(40, 10, 0, 100, "id-a")),
      d::preset(u"Dots 12", "computedBrush", d::tip(12, 50, 30, 100, "", 50)),
  });
  return abr_builder::v6_preset_file(
      2, desc,
      {abr_builder::brush(3, 2, abr_builder::pattern(6)), abr_builder::box(0, 0, 0, 0, 8),
       abr_builder::brush(2, 5, abr_builder::pattern(10, 2))},
      {"id-a", "id-b", "id-c"});
}

// The files in `folder`, by name.
std::set<std::string> files_in(const std::string &folder) {
  std::set<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename());
  return names;
}

// With --computed the image pipe holds every tip: the layers in layer
// order, then the computed presets drawn from their settings in preset
// order, each cell named as its preset is (the layer's name where no preset
// uses it). Its parameter line is the one libgimpbase builds for such a
// pipe, and libgimpbase's parser reads it back whole.
TEST_F(CliTest, ImagePipeHoldsEveryTipWithItsParametersAsGimpWritesThem) {
  write("set.abr", preset_set());
  Outcome o = tool({"export", "--format=gih", "--computed", "set.abr", "pipe"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "Warning: problem loading brush #1 in set.abr\n");
  EXPECT_EQ(files_in(dir.file("pipe")), (std::set<std::string>{"image.gih", "image.json"}));
  Outcome png = tool({"export", "--computed", "set.abr", "png"});
  ASSERT_EQ(png.status, 0) << png.err;

  nlohmann::json j = read_json(dir.file("pipe/image.json"));
  ASSERT_EQ(j["layers"].size(), 2u);
  ASSERT_EQ(j["computed_presets"].size(), 2u);
  struct Cell {
    std::string name;
    std::string png;  // the same tip exported as a PNG
    uint32_t spacing;
    const nlohmann::json &entry;
  } cells[] = {
      {"Grain", "layer-000.png", 5, j["layers"][0]},
      {"Leaf \u00e9", "layer-001.png", 25, j["layers"][1]},
      {"Big Dots 40", "computed-000.png", 30, j["computed_presets"][0]},
      {"Dots 12", "computed-004.png", 50, j["computed_presets"][1]},
  };
  EXPECT_EQ(j["layers"][0]["name"], "set 000");  // the layer keeps its own name
  EXPECT_EQ(j["layers"][0]["preset"]["name"], "Grain");

  Bytes pipe = read_bytes(dir.file("pipe/image.gih"));
  size_t first = std::find(pipe.begin(), pipe.end(), '\n') - pipe.begin();
  size_t second = std::find(pipe.begin() + first + 1, pipe.end(), '\n') - pipe.begin();
  ASSERT_LT(second, pipe.size());
  EXPECT_EQ(std::string(pipe.begin(), pipe.begin() + first), "set");
  std::string line(pipe.begin() + first + 1, pipe.begin() + second);
  size_t at = second + 1;
  int width = 0, height = 0;
  for (size_t i = 0; i < std::size(cells); i++) {
    SCOPED_TRACE(i);
    const Cell &c = cells[i];
    GimpBrush g;
    ASSERT_NO_THROW(g = read_gbr(pipe, at));
    EXPECT_EQ(g.name, c.name);
    EXPECT_EQ(g.spacing, c.spacing);
    EXPECT_EQ(c.entry["file"], "image.gih");
    EXPECT_EQ(c.entry["cell"], i);
    Picture p = read_png(dir.file("png/" + c.png));
    EXPECT_EQ(int(g.width), p.width);
    EXPECT_EQ(int(g.height), p.height);
    EXPECT_EQ(g.pixels, inverted(p.pixels));
    width = std::max(width, p.width);
    height = std::max(height, p.height);
  }
  EXPECT_EQ(at, pipe.size());
  EXPECT_EQ(j["computed_presets"][1]["drawn_from_settings"], true);
  EXPECT_EQ(j["computed_presets"][1]["width"], int(cells[3].entry["width"]));

  GimpPixPipeParams expected;
  gimp_pixpipe_params_init(&expected);
  expected.ncells = 4;
  expected.cellwidth = width;
  expected.cellheight = height;
  expected.rank[0] = 4;
  std::unique_ptr<gchar, decltype(&g_free)> built(gimp_pixpipe_params_build(&expected), g_free);
  EXPECT_EQ(line, "4 " + std::string(built.get()));
  GimpPixPipeParams read;
  gimp_pixpipe_params_init(&read);
  gimp_pixpipe_params_parse(line.substr(2).c_str(), &read);
  EXPECT_EQ(read.ncells, 4);
  EXPECT_EQ(read.cellwidth, width);
  EXPECT_EQ(read.cellheight, height);
  EXPECT_EQ(read.dim, 1);
  EXPECT_EQ(read.rank[0], 4);
  EXPECT_STREQ(read.selection[0], "random");
  EXPECT_STREQ(read.placement, "constant");
  gimp_pixpipe_params_free(&expected);
  gimp_pixpipe_params_free(&read);

  // Without --computed the pipe holds the layers, and the computed presets
  // are listed without a cell.
  Outcome layers = tool({"export", "--format=gih", "set.abr", "layers"});
  ASSERT_EQ(layers.status, 0) << layers.err;
  nlohmann::json k = read_json(dir.file("layers/image.json"));
  EXPECT_FALSE(k["computed_presets"][0].contains("cell"));
  Bytes two = read_bytes(dir.file("layers/image.gih"));
  EXPECT_EQ(std::string(two.begin(), two.begin() + 15), "set\n2 ncells:2 ");

  // GIMP brushes take the same names.
  Outcome gbr = tool({"export", "--format=gbr", "--computed", "set.abr", "gbr"});
  ASSERT_EQ(gbr.status, 0) << gbr.err;
  for (const auto &[file, name] : std::vector<std::pair<std::string, std::string>>{
           {"layer-000.gbr", "Grain"}, {"layer-001.gbr", "Leaf \u00e9"}, {"computed-004.gbr", "Dots 12"}}) {
    Bytes b = read_bytes(dir.file("gbr/" + file));
    size_t start = 0;
    EXPECT_EQ(read_gbr(b, start).name, name) << file;
  }
}

// A pipe without a cell is no pipe: the file fails, and nothing of it is
// left; the other files are still exported.
TEST_F(CliTest, ImagePipeWithoutACellFailsAndLeavesNothing) {
  write("set.abr", preset_set());
  write("Computed.abr", abr_builder::v12_file(1, 1, {abr_builder::v12_computed()}));
  struct Case {
    std::vector<std::string> args;
    std::string line;  // why nothing is written
  } cases[] = {
      // A file without a layer fails before a pipe is begun.
      {{"export", "--format=gih", "Computed.abr", "out"},
       "abrlayers: 'Computed.abr' gives no layer: its 1 brush is skipped (computed)\n"},
      {{"export", "--format=gih", "--computed", "Computed.abr", "out"},
       "abrlayers: 'Computed.abr' gives no layer: its 1 brush is skipped (computed)\n"},
      {{"export", "--format=gih", "--brush=1", "set.abr", "out"},
       "abrlayers: --brush selects only brushes of 'set.abr' that gave no layer"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome o = tool(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(c.line), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
  }
  Outcome both = tool({"export", "--format=gih", "Computed.abr", "set.abr", "both"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(files_in(dir.file("both")), (std::set<std::string>{"set"}));
  EXPECT_EQ(files_in(dir.file("both/set")), (std::set<std::string>{"image.gih", "image.json"}));
}

TEST_F(CliTest, SeveralFilesGoOneAfterAnotherAndAnyFailureFails) {
  Bytes a(6, 10), b(2, 200);
  mkdir(dir.file("other").c_str(), 0700);
  write("Tips.abr", abr_builder::v12_file(1, 1, {abr_builder::v12_sampled(1, abr_builder::brush(3, 2, a))}));
  write("other/Tips.abr", abr_builder::v12_file(1, 1, {abr_builder::v12_sampled(1, abr_builder::brush(1, 2, b))}));
  write(".hidden set.ABR", abr_builder::v12_file(1, 1, {abr_builder::v12_sampled(1, abr_builder::brush(1, 2, b))}));

  Outcome o = tool({"list", "Tips.abr", "Missing.abr", "other/Tips.abr"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            "file Tips.abr\ncanvas 3 2\n0 3 2 Tips 000\n"
            "file Missing.abr\n"
            "file other/Tips.abr\ncanvas 1 2\n0 1 2 Tips 000\n");
  EXPECT_EQ(o.err,
            "Could not open 'Missing.abr' for reading: No such file or directory\n"
            "abrlayers: could not load 'Missing.abr'\n");

  o = tool({"export", "Tips.abr", "other/Tips.abr", ".hidden set.ABR", "out"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  struct Folder {
    std::string name, file;
    Bytes layer;
  } folders[] = {{"Tips", "Tips.abr", inverted(a)},
                 {"Tips-2", "other/Tips.abr", inverted(b)},
                 {"_hidden set.ABR", ".hidden set.ABR", inverted(b)}};
  for (const Folder &f : folders) {
    SCOPED_TRACE(f.name);
    nlohmann::json j = read_json(dir.file("out/" + f.name + "/image.json"));
    EXPECT_EQ(j["file"], f.file);
    EXPECT_EQ(read_png(dir.file("out/" + f.name + "/layer-000.png")).pixels, f.layer);
  }

  // The file that failed has its section: the title and the loader's
  // message on a note line.
  o = tool({"sheet", "Tips.abr", "Missing.abr", "other/Tips.abr", "s.png"});
  EXPECT_EQ(o.status, 1);
  sheet_layout::Layout l = sheet_layout::make({1, 0, 1}, sheet_layout::kDefaultTile, 0, {0, 1, 0});
  Picture p = read_png(dir.file("s.png"));
  EXPECT_EQ(p.width, l.width);
  EXPECT_EQ(p.height, l.height);
  sheet_layout::Rect note = l.note_rect(1, 0);
  int dark = 0;
  for (int y = note.y; y < note.y + note.height; y++)
    for (int x = note.x; x < note.x + note.width; x++) dark += p.at(x, y) < 128;
  EXPECT_GT(dark, 50) << "no text on the failed file's line";
}

// The folders made directly in `folder` while `run` runs, by name, in
// the order they came.
std::vector<std::string> folders_made_in(const std::string &folder, const std::function<void()> &run) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_GE(inotify_add_watch(fd, folder.c_str(), IN_CREATE), 0);
  run();
  std::vector<std::string> made;
  alignas(inotify_event) char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    for (ssize_t at = 0; at < n;) {
      const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
      if ((e->mask & IN_ISDIR) && e->len > 0) made.push_back(e->name);
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
  close(fd);
  return made;
}

// A file that gives nothing (not a brush file, missing, empty) costs a run
// of many files no folder made and removed: only the file that gives
// layers gets one, into which its files are written before it goes into
// place. What is said and left is as for any failed file.
TEST_F(CliTest, AFileThatGivesNothingMakesNoFolder) {
  write("noise.abr", Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  write("empty.abr", Bytes{});
  write("Tips.abr", abr_builder::v12_file(1, 1, {abr_builder::v12_sampled(1, abr_builder::brush(3, 2, Bytes(6, 9)))}));
  mkdir(dir.file("out").c_str(), 0700);
  Outcome o;
  std::vector<std::string> made = folders_made_in(dir.file("out"), [&] {
    o = tool({"export", "noise.abr", "missing.abr", "empty.abr", "Tips.abr", "out"});
  });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(made.size(), 1u) << testing::PrintToString(made);
  std::vector<std::string> left;
  for (const auto &e : std::filesystem::directory_iterator(dir.file("out"))) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"Tips"});
  EXPECT_EQ(o.err,
            "ERROR: unable to decode abr format version 12337 (subver 0)\n"
            "abrlayers: 'noise.abr' is not a brush file\n"
            "abrlayers: could not load 'noise.abr'\n"
            "Could not open 'missing.abr' for reading: No such file or directory\n"
            "abrlayers: could not load 'missing.abr'\n"
            "ERROR: unable to decode abr format version 0 (subver 0)\n"
            "abrlayers: 'empty.abr' is not a brush file\n"
            "abrlayers: could not load 'empty.abr'\n");

  // Alone, into a folder that is not there: the claim's empty folder for
  // the target, and nothing beside it; it goes again.
  made = folders_made_in(dir.path(), [&] { o = tool({"export", "noise.abr", "new"}); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(made, std::vector<std::string>{"new"});
  EXPECT_FALSE(std::filesystem::exists(dir.file("new")));
}

// The loader lets any file, however small, yield up to 64 MiB: a file of
// 120 bytes whose one brush has no pixel data is a blank layer of 25 MB.
// Exports and sheets of one run share that floor (each file keeps 64 times
// its size), so that many such files cost no more than one: alone, or
// listed, each file gives its layer; in one export the third no longer fits.
TEST_F(CliTest, SmallFilesOfOneRunShareTheLoadersFloor) {
  const std::vector<std::string> files = {"Blank1.abr", "Blank2.abr", "Blank3.abr"};
  for (const std::string &f : files)
    write(f, abr_builder::v6_samples_file(1, {abr_builder::brush(5000, 5000, Bytes{}, 8, false)}));
  ASSERT_LT(std::filesystem::file_size(dir.file("Blank1.abr")), 200u);

  Outcome o = tool({"list", files[0], files[1], files[2]});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "file Blank1.abr\ncanvas 5000 5000\n0 5000 5000 Blank1 000\n"
            "file Blank2.abr\ncanvas 5000 5000\n0 5000 5000 Blank2 000\n"
            "file Blank3.abr\ncanvas 5000 5000\n0 5000 5000 Blank3 000\n");
  o = tool({"export", "--format=gbr", files[2], "alone"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(read_json(dir.file("alone/image.json"))["layers"].size(), 1u);

  // The first two give their blank layer from pixel data the file does not
  // hold: they are cut short; the third's brush is not read.
  const std::string cut = " is cut short: 0 of 1 brush read whole; the file ends at byte 120, inside brush 0\n";
  const std::string err = "abrlayers: 'Blank1.abr'" + cut + "abrlayers: 'Blank2.abr'" + cut +
                          "Warning: problem loading brush #0 in Blank3.abr\n"
                          "abrlayers: 'Blank3.abr' gives no layer: its 1 brush is skipped (over the file's budget)\n"
                          "abrlayers: could not load 'Blank3.abr'\n";
  o = tool({"export", "--format=gbr", files[0], files[1], files[2], "all"});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err, err);
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    nlohmann::json j = read_json(dir.file("all/Blank" + std::to_string(i + 1) + "/image.json"));
    EXPECT_EQ(j["layers"].size(), 1u);
    Bytes b = read_bytes(dir.file("all/Blank" + std::to_string(i + 1) + "/layer-000.gbr"));
    size_t at = 0;
    EXPECT_TRUE(read_gbr(b, at).pixels == Bytes(size_t(5000) * 5000, 0));  // blank: no paint
  }
  // The third gives no layer: it fails, and nothing is written for it.
  EXPECT_FALSE(std::filesystem::exists(dir.file("all/Blank3")));

  o = tool({"sheet", files[0], files[1], files[2], "s.png"});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err, err);
}

// Tips drawn from settings share the file's budget with what else the
// export writes of it: its layers and, with --patterns, its patterns'
// pixels (here 16.8 million bytes of one flat RGBA pattern beside 80 tips
// of a million pixels, from 24 KB).
TEST_F(CliTest, DrawnTipsMakeRoomForThePatternsBesideThem) {
  write("Textured.abr", abr_builder::hostile::computed_and_patterns(80, 1000, 1, 2048));
  const uint64_t size = std::filesystem::file_size(dir.file("Textured.abr"));
  const uint64_t limit = std::max<uint64_t>(64u << 20, 64 * size) - 8 * size;
  auto drawn = [&](const std::string &out) {
    size_t n = 0;
    const nlohmann::json j = read_json(dir.file(out + "/image.json"));
    for (const nlohmann::json &p : j["computed_presets"]) n += p["drawn_from_settings"] == true;
    return n;
  };
  Outcome o = tool({"export", "--computed", "Textured.abr", "plain"});
  ASSERT_EQ(o.status, 0) << o.err;
  o = tool({"export", "--computed", "--patterns", "Textured.abr", "textured"});
  ASSERT_EQ(o.status, 0) << o.err;
  const uint64_t pattern = 2048 * 2048 * 4;
  EXPECT_EQ(drawn("plain"), limit / 1000000);
  EXPECT_EQ(drawn("textured"), (limit - pattern) / 1000000);
}

// Exports on one processor and on several are the same files, byte for
// byte, whatever the format.
TEST_F(CliTest, ExportOnSeveralThreadsWritesWhatOneThreadWrites) {
  std::vector<Bytes> records;
  for (int i = 0; i < 40; i++) {
    int w = 20 + (i * 37) % 90, h = 10 + (i * 53) % 70;
    records.push_back(abr_builder::v12_sampled(
        2, abr_builder::brush(w, h, abr_builder::pattern(size_t(w) * h, static_cast<uint32_t>(i)), 8, i % 2), u"Tip"));
  }
  write("Forty.abr", abr_builder::v12_file(2, 40, records));
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor";
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; c++)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  for (std::string format : {"png", "alpha", "gbr"}) {
    SCOPED_TRACE(format);
    // The child inherits the calling thread's affinity.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    Outcome single = tool({"export", "--format=" + format, "Forty.abr", "one-" + format});
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    Outcome many = tool({"export", "--format=" + format, "Forty.abr", "many-" + format});
    ASSERT_EQ(single.status, 0) << single.err;
    ASSERT_EQ(many.status, 0) << many.err;
    for (int i = 0; i < 40; i++) {
      char name[32];
      snprintf(name, sizeof name, "/layer-%03d.%s", i, format == "gbr" ? "gbr" : "png");
      Bytes a = read_bytes(dir.file("one-" + format + name)), b = read_bytes(dir.file("many-" + format + name));
      ASSERT_FALSE(a.empty()) << name;
      EXPECT_EQ(a, b) << name;
    }
    EXPECT_EQ(read_bytes(dir.file("one-" + format + "/image.json")),
              read_bytes(dir.file("many-" + format + "/image.json")));
  }
}

// A layer with no room for a copy beside the loader's raster (13 MB from a
// 0.5 MB file) is written from the loader's buffer as it stands, before its
// inversion: every format reads back as from a copy, and so does the small
// layer after it, which is copied as usual.
TEST_F(CliTest, LayerTooLargeToCopyIsWrittenFromTheLoadersBuffer) {
  const int w = 3600, h = 3600;
  Bytes big(size_t(w) * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) big[size_t(y) * w + x] = static_cast<uint8_t>(y * 7 + x / 50);
  const Bytes small = abr_builder::pattern(6 * 4, 9);
  write("Large.abr", abr_builder::v12_file(2, 2,
                                           {abr_builder::v12_sampled(2, abr_builder::brush(w, h, big, 8, true), u"Big"),
                                            abr_builder::v12_sampled(2, abr_builder::brush(6, 4, small), u"Small")}));
  ASSERT_LT(std::filesystem::file_size(dir.file("Large.abr")), 600000u);
  const Expected expected[] = {{"Big", w, h, inverted(big)}, {"Small", 6, 4, inverted(small)}};
  for (std::string format : {"png", "alpha", "gbr"}) {
    SCOPED_TRACE(format);
    Outcome o = tool({"export", "--format=" + format, "Large.abr", format});
    ASSERT_EQ(o.status, 0) << o.err;
    for (size_t i = 0; i < 2; i++) {
      SCOPED_TRACE(i);
      const Expected &e = expected[i];
      const Bytes tip = inverted(e.layer);
      char name[32];
      snprintf(name, sizeof name, "/layer-%03zu.%s", i, format == "gbr" ? "gbr" : "png");
      const std::string path = dir.file(format + name);
      if (format == "png") {
        Picture p = read_png(path);
        EXPECT_EQ(p.width, e.width);
        EXPECT_TRUE(p.pixels == e.layer);
      } else if (format == "alpha") {
        int pw = 0, ph = 0;
        bool with_alpha = false;
        Bytes ga = read_gray_alpha(path, &pw, &ph, &with_alpha);
        Bytes alpha;
        bool black = true;
        for (size_t k = 0; k + 1 < ga.size(); k += 2) black = black && ga[k] == 0, alpha.push_back(ga[k + 1]);
        EXPECT_TRUE(black);
        EXPECT_TRUE(alpha == tip);
      } else {
        Bytes b = read_bytes(path);
        size_t at = 0;
        GimpBrush g;
        ASSERT_NO_THROW(g = read_gbr(b, at));
        EXPECT_EQ(g.name, e.name);
        EXPECT_TRUE(g.pixels == tip);
      }
    }
  }
}

// The pool runs every job, and never holds more than it may: two jobs a
// thread, and the byte bound (one job always gets in).
TEST(EncodePool, RunsEveryJobWithinItsBounds) {
  std::atomic<int> running{0}, most{0}, done{0};
  std::atomic<size_t> held{0}, most_held{0};
  {
    // Jobs above kInlineBytes, which go to the threads.
    static_assert(encode_pool::kInlineBytes < 5000);
    encode_pool::Pool pool(3, 50000);
    for (int i = 0; i < 200; i++) {
      size_t bytes = i % 10 == 0 ? 250000 : 5000;  // some larger than the bound
      held += bytes;
      most_held = std::max(most_held.load(), held.load());
      pool.submit(bytes, [&, bytes] {
        int now = ++running;
        most = std::max(most.load(), now);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --running;
        held -= bytes;
        done++;
      });
    }
    pool.wait();
    EXPECT_EQ(done, 200);
  }
  EXPECT_LE(most, 3);
  EXPECT_LE(most_held, 250000u + 6 * 5000u);
  // One thread: each job at once, in the caller's thread; so is a tiny job
  // on any pool, and a larger one is not.
  encode_pool::Pool inline_pool(1), threads(2);
  std::thread::id ran_on, tiny_on, large_on;
  inline_pool.submit(1 << 20, [&] { ran_on = std::this_thread::get_id(); });
  threads.submit(encode_pool::kInlineBytes, [&] { tiny_on = std::this_thread::get_id(); });
  threads.submit(encode_pool::kInlineBytes + 1, [&] { large_on = std::this_thread::get_id(); });
  threads.wait();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(tiny_on, std::this_thread::get_id());
  EXPECT_NE(large_on, std::this_thread::get_id());
  EXPECT_GE(encode_pool::usable_cores(), 1u);
}

// Long names keep both ends, the front never shorter, whole characters.
TEST(FitMiddle, KeepsBothEndsOfLongNames) {
  auto chars = [](const std::string &s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  struct Case {
    std::string text;
    size_t room;  // characters
    std::string fitted;
  } cases[] = {
      {"Drop Shadow Brushes 007", 19, "Drop Shad\u2026ushes 007"},
      {"Drop Shadow Brushes 007", 23, "Drop Shadow Brushes 007"},
      {"Drop Shadow Brushes 007", 20, "Drop Shado\u2026ushes 007"},
      {"\u2605\u2605\u2605\u00e9\u00e9\u00e9", 4, "\u2605\u2605\u2026\u00e9"},
      {"abc", 1, "\u2026"},
      {"", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sheet_layout::fit_middle(c.text, [&](const std::string &t) { return chars(t) <= c.room; }), c.fitted);
  }
}

// However long a name, only a caption's length of it is ever measured, and
// few times: the cut is bisected, not walked.
TEST(FitMiddle, MeasuresLongNamesFewTimesAndShortly) {
  std::string name;
  for (int i = 0; i < 100000; i++) name += i % 2 ? "\u00e9" : "x";
  const size_t most = sheet_layout::kMaxCaptionCharacters;
  struct Case {
    size_t room;  // characters
    size_t kept;  // of the name, beside the ellipsis
  } cases[] = {{1000000, most - 1}, {most, most - 1}, {40, 39}, {2, 1}, {1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.room);
    size_t calls = 0, longest = 0;
    std::string fitted = sheet_layout::fit_middle(name, [&](const std::string &t) {
      calls++;
      size_t n = 0;
      for (unsigned char ch : t) n += (ch & 0xC0) != 0x80;
      longest = std::max(longest, n);
      return n <= c.room;
    });
    size_t head = (c.kept + 1) / 2, tail = c.kept - head;
    // "x" and "é" alternate, and the name ends with "é".
    std::string expected;
    for (size_t i = 0; i < head; i++) expected += i % 2 ? "\u00e9" : "x";
    expected += "\u2026";
    for (size_t i = tail; i > 0; i--) expected += i % 2 ? "\u00e9" : "x";
    EXPECT_EQ(fitted, expected);
    EXPECT_LE(longest, most);
    EXPECT_LE(calls, 12u);
  }
}

// The sheet to standard output, labels by index, and notes for skipped
// brushes of the chosen ones only.
TEST_F(NamedFile, SheetToStandardOutputWithLabelsAndNotes) {
  Outcome o = tool({"sheet", "--label=index", file, "-"});
  ASSERT_EQ(o.status, 0) << o.err;
  write("from-stdout.png", Bytes(o.out.begin(), o.out.end()));
  Picture p = read_png(dir.file("from-stdout.png"));
  sheet_layout::Layout l = sheet_layout::make({4}, 0, 0, {1});
  EXPECT_EQ(p.width, l.width);
  EXPECT_EQ(p.height, l.height);
  o = tool({"sheet", "--label=both", "--brush=2-4", file, "chosen.png"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(read_png(dir.file("chosen.png")).height, sheet_layout::make({3}, 0, 0).height);
  o = tool({"sheet", "--label=colour", file, "x.png"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("'colour'"), std::string::npos);
  o = tool({"sheet", file, "-"}, to_file("/dev/full"));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("Warning: problem loading brush #1 in Named Set.abr\nabrlayers: cannot write", 0), 0u) << o.err;
}

// The sheet's file is treated as export treats its folder: anything at its
// name (a file, a link) is refused without --force before any loading, and
// left as it was; with --force it is replaced, never written through.
// Missing folders above it are made, and go again when no sheet is written.
TEST_F(CliTest, SheetRefusesAnExistingFileWithoutForceAndMakesItsFolders) {
  write("One.abr", abr_builder::v12_file(1, 1, {abr_builder::v12_sampled(1, abr_builder::brush(2, 2, Bytes(4, 0)))}));
  enum class There { nothing, file, link };
  struct Case {
    const char *what;
    There there;
    std::vector<std::string> args;  // after "sheet"
    std::string png;
    int status;
    std::string err;  // what standard error starts with
  };
  const Case cases[] = {
      {"a file, refused",
       There::file,
       {"One.abr"},
       "s.png",
       1,
       "abrlayers: 's.png' exists; give --force to replace it\n"},
      {"a link, refused",
       There::link,
       {"One.abr"},
       "s.png",
       1,
       "abrlayers: 's.png' exists; give --force to replace it\n"},
      // Refused before the file is opened: no loader's message comes.
      {"refused before loading",
       There::file,
       {"Missing.abr"},
       "s.png",
       1,
       "abrlayers: 's.png' exists; give --force to replace it\n"},
      {"a file, replaced", There::file, {"--force", "One.abr"}, "s.png", 0, ""},
      {"a link, replaced", There::link, {"--force", "One.abr"}, "s.png", 0, ""},
      {"new folders made", There::nothing, {"One.abr"}, "new/deeper/s.png", 0, ""},
      {"new folders gone again", There::nothing, {"Missing.abr"}, "new/deeper/s.png", 1, "Could not open"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    abr_builder::write_file(d.file("One.abr"), read_bytes(dir.file("One.abr")));
    abr_builder::write_file(d.file("elsewhere"), Bytes{7});
    if (c.there == There::file) {
      abr_builder::write_file(d.file(c.png), Bytes{1, 2});
      chmod(d.file(c.png).c_str(), 0444);
    }
    if (c.there == There::link) {
      ASSERT_EQ(symlink("elsewhere", d.file(c.png).c_str()), 0);
    }
    std::vector<std::string> args = {"sheet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(c.png);
    Outcome o = run_tool(args, d.path());
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << o.err;
    if (c.status == 0 && c.err.empty()) {
      EXPECT_EQ(o.err, "");
    }
    std::set<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(d.path()))
      names.insert(e.path().lexically_relative(d.path()).string());
    std::set<std::string> want = {"One.abr", "elsewhere"};
    EXPECT_EQ(read_bytes(d.file("elsewhere")), Bytes{7});  // never written through
    struct stat st;
    if (c.status == 0) {
      EXPECT_EQ(read_png(d.file(c.png)).height, sheet_layout::make({1}, 0, 0).height);
      ASSERT_EQ(lstat(d.file(c.png).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      if (c.there == There::file) {
        EXPECT_EQ(st.st_mode & 0777, 0444u);  // a file replaced keeps its mode
      }
    } else if (c.there == There::file) {
      EXPECT_EQ(read_bytes(d.file(c.png)), (Bytes{1, 2}));
    } else if (c.there == There::link) {
      EXPECT_EQ(std::filesystem::read_symlink(d.file(c.png)), "elsewhere");
    }
    if (c.status == 0 || c.there != There::nothing) {
      for (std::filesystem::path p = c.png; !p.empty(); p = p.parent_path()) want.insert(p.string());
    }
    EXPECT_EQ(names, want);  // nothing beside it, and no folder made in vain
  }
}

// A sheet that does not fit on its file system says the system's reason,
// as export does, and leaves nothing there: a small file system of its
// own, where the test may make one.
TEST_F(CliTest, SheetOnAFullDiskSaysWhy) {
  write("Grain.abr",
        abr_builder::v12_file(
            1, 1, {abr_builder::v12_sampled(1, abr_builder::brush(64, 64, abr_builder::pattern(64 * 64, 9)))}));
  std::filesystem::create_directory(dir.file("small"));
  const std::string script =
      "cd \"$1\" && mount -t tmpfs -o size=4k none small || exit 77; \"$0\" sheet --tile=1024 Grain.abr small/s.png "
      "2>&1; echo \"status $?\"; ls -A small; umount small";
  const std::string command =
      "unshare -rm sh -c '" + script + "' " + ABRLAYERS_PATH + " " + dir.path() + " 2>/dev/null";
  FILE *p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  int status = pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 77 || text.empty())
    GTEST_SKIP() << "no file system of its own can be made here";
  EXPECT_EQ(text, "abrlayers: cannot write 'small/s.png': " + std::string(strerror(ENOSPC)) + "\nstatus 1\n");
}

// Brushes of full paint and different shapes: each must show as a dark
// block of its fitted size, centred in its own tile, and nothing dark may
// lie outside tiles, labels and titles.
TEST_F(CliTest, SheetPutsEachBrushInItsTileScaledWithItsAspect) {
  struct Shape {
    int w, h;
  } shapes[] = {{40, 10}, {10, 40}, {300, 150}, {3, 3}, {64, 64}};
  std::vector<Bytes> records;
  for (const Shape &s : shapes)
    records.push_back(abr_builder::v12_sampled(1, abr_builder::brush(s.w, s.h, Bytes(size_t(s.w) * s.h, 255))));
  write("Blocks.abr", abr_builder::v12_file(1, static_cast<int16_t>(records.size()), records));

  const int tile = 64, columns = 2;
  Outcome o = tool(
      {"sheet", "--tile", std::to_string(tile), "--columns=" + std::to_string(columns), "Blocks.abr", "sheet.png"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  Picture p = read_png(dir.file("sheet.png"));
  sheet_layout::Layout l = sheet_layout::make({std::size(shapes)}, tile, columns);
  ASSERT_EQ(p.width, l.width);
  ASSERT_EQ(p.height, l.height);
  EXPECT_EQ(p.width, 2 * sheet_layout::kMargin + columns * (tile + 2 * sheet_layout::kPad));

  auto dark = [&](int x, int y) { return p.at(x, y) < 64; };
  for (size_t k = 0; k < std::size(shapes); k++) {
    SCOPED_TRACE(k);
    sheet_layout::Rect r = l.tile_rect(0, k);
    int minx = INT32_MAX, miny = INT32_MAX, maxx = -1, maxy = -1;
    for (int y = r.y; y < r.y + r.height; y++)
      for (int x = r.x; x < r.x + r.width; x++)
        if (dark(x, y)) {
          minx = std::min(minx, x), miny = std::min(miny, y);
          maxx = std::max(maxx, x), maxy = std::max(maxy, y);
        }
    int fw, fh;
    sheet_layout::fit(shapes[k].w, shapes[k].h, tile, &fw, &fh);
    ASSERT_GE(maxx, 0) << "no brush in tile";
    EXPECT_EQ(maxx - minx + 1, fw);
    EXPECT_EQ(maxy - miny + 1, fh);
    EXPECT_NEAR((minx + maxx + 1) / 2.0, r.x + r.width / 2.0, 1.0);
    EXPECT_NEAR((miny + maxy + 1) / 2.0, r.y + r.height / 2.0, 1.0);
    // Aspect kept, and a 3 x 3 brush is enlarged rather than a speck.
    EXPECT_NEAR(double(fw) / fh, double(shapes[k].w) / shapes[k].h, 0.1);
  }
  // The sixth cell is empty; everything dark lies in a tile, a label or the
  // title line.
  for (int y = 0; y < p.height; y++)
    for (int x = 0; x < p.width; x++) {
      if (!dark(x, y)) continue;
      bool placed = y >= l.section_top[0] && y < l.section_top[0] + sheet_layout::kTitleHeight;
      for (size_t k = 0; k < std::size(shapes) && !placed; k++)
        placed = l.tile_rect(0, k).contains(x, y) || l.label_rect(0, k).contains(x, y);
      ASSERT_TRUE(placed) << "dark pixel at " << x << "," << y;
    }
}

// With --computed, a tip drawn from its settings is captioned with a sign
// before its name, and a note line under the file's tiles explains the
// sign: the same name and size captioned for a sampled tip and a drawn one
// differ, and only the file with a drawn tip has the note.
TEST_F(CliTest, SheetMarksDrawnTipsWithASignANoteExplains) {
  namespace d = abr_builder::desc;
  auto file = [](bool drawn) {
    Bytes desc = d::presets_section({d::preset(u"Dots 30", "sampledBrush", d::tip(30, 25, 0, 100, "s0")),
                                     drawn ? d::preset(u"Dots 30", "computedBrush", d::tip(30, 25, 0, 100, "", 100))
                                           : d::preset(u"Dots 30", "sampledBrush", d::tip(30, 25, 0, 100, "s1"))});
    std::vector<abr_builder::Brush> samples = {abr_builder::brush(30, 30, Bytes(900, 255))};
    if (!drawn) samples.push_back(abr_builder::brush(30, 30, Bytes(900, 255)));
    return abr_builder::v6_preset_file(2, desc, samples, {"s0", "s1"});
  };
  write("drawn.abr", file(true));
  write("sampled.abr", file(false));
  const int tile = 96;
  struct Sheet {
    Picture p;
    sheet_layout::Layout layout;
    Bytes pixels(const sheet_layout::Rect &r) const {
      Bytes out;
      for (int y = r.y; y < r.y + r.height; y++)
        for (int x = r.x; x < r.x + r.width; x++) out.push_back(p.at(x, y));
      return out;
    }
    Bytes label(size_t k) const { return pixels(layout.label_rect(0, k)); }
  };
  std::map<std::string, Sheet> sheets;
  for (std::string f : {"drawn", "sampled"}) {
    Outcome o = tool({"sheet", "--computed", "--tile", std::to_string(tile), f + ".abr", f + ".png"});
    ASSERT_EQ(o.status, 0) << o.err;
    size_t notes = f == "drawn" ? 1 : 0;
    sheets[f] = {read_png(dir.file(f + ".png")), sheet_layout::make({2}, tile, 0, {notes})};
    ASSERT_EQ(sheets[f].p.width, sheets[f].layout.width);
    ASSERT_EQ(sheets[f].p.height, sheets[f].layout.height) << f;
  }
  const Sheet &drawn = sheets["drawn"], &sampled = sheets["sampled"];
  EXPECT_EQ(sampled.label(0), sampled.label(1));  // two sampled tips alike
  EXPECT_EQ(drawn.label(0), sampled.label(0));
  EXPECT_NE(drawn.label(0), drawn.label(1));  // the drawn one is marked
  Bytes note = drawn.pixels(drawn.layout.note_rect(0, 0));
  EXPECT_LT(*std::min_element(note.begin(), note.end()), 128);  // the note is written
}

// Hundreds of brushes: smaller default tiles, more columns, the thumbnails
// made so far shrunk with them; every brush still shows in its own tile.
// A file of PackBits runs that expand 64 times asks for far more tiles of
// 1024 than its size allows the thumbnails: the sheet is refused at the
// first brush past them, before anything is drawn or handed over, and the
// folder made for it goes again. The default tile draws the same file.
TEST_F(CliTest, SheetOfATileItsFilesCannotHoldIsRefusedAtTheFirstBrushPastThem) {
  const Bytes file = abr_builder::hostile::packbits_expanders(64, 256);
  write("expanders.abr", file);
  const uint64_t size = file.size();
  // 896 x 896 thumbnails of 256 x 256 brushes.
  const uint64_t most = sheet_layout::max_thumbnail_bytes(size), past = most / (896 * 896) + 1;
  ASSERT_LT(past, 64u);
  Outcome o = tool({"sheet", "--tile=1024", "expanders.abr", "sheets/big.png"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "abrlayers: cannot write 'sheets/big.png': the thumbnails of " + std::to_string(past) +
                       " tiles of 1024 would take more than the " + std::to_string(most) +
                       " bytes its files allow; choose a smaller --tile\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("sheets")));

  o = tool({"sheet", "expanders.abr", "sheets/big.png"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(read_png(dir.file("sheets/big.png")).width, sheet_layout::make({64}, 0, 0).width);
}

TEST_F(CliTest, SheetOfHundredsOfBrushesShowsEveryOne) {
  const int count = 300;
  std::vector<Bytes> records;
  for (int i = 0; i < count; i++) {
    int w = 4 + i % 7, h = 4 + i % 5;
    records.push_back(abr_builder::v12_sampled(1, abr_builder::brush(w, h, Bytes(size_t(w) * h, 255))));
  }
  write("Many.abr", abr_builder::v12_file(1, count, records));
  Outcome o = tool({"sheet", "Many.abr", "many.png"});
  ASSERT_EQ(o.status, 0) << o.err;
  Picture p = read_png(dir.file("many.png"));
  sheet_layout::Layout l = sheet_layout::make({count}, 0, 0);
  EXPECT_LT(l.tile, sheet_layout::kDefaultTile);
  EXPECT_GT(l.columns, sheet_layout::kDefaultColumns);
  ASSERT_EQ(p.width, l.width);
  ASSERT_EQ(p.height, l.height);
  for (int k = 0; k < count; k++) {
    sheet_layout::Rect r = l.tile_rect(0, k);
    // The middle of each tile is covered by its brush.
    EXPECT_LT(p.at(r.x + r.width / 2, r.y + r.height / 2), 64) << "tile " << k;
  }
}

TEST_F(CliTest, ProgressOnlyOnATerminalAndMessagesStayWholeLines) {
  std::vector<Bytes> records;
  for (int i = 0; i < 4; i++) records.push_back(abr_builder::v12_sampled(1, abr_builder::brush(2, 2, Bytes(4, 1))));
  records.insert(records.begin() + 2, abr_builder::v12_computed());
  write("Five.abr", abr_builder::v12_file(1, 5, records));
  const std::string warning = "Warning: problem loading brush #2 in Five.abr\n";

  Outcome piped = tool({"list", "Five.abr"});
  EXPECT_EQ(piped.err, warning);

  Outcome tty = tool({"list", "Five.abr"}, on_tty());
  EXPECT_EQ(tty.status, 0);
  EXPECT_EQ(tty.out, piped.out);
  EXPECT_NE(tty.err.find("Opening 'Five.abr'..."), std::string::npos) << tty.err;
  EXPECT_NE(tty.err.find("5 / 5"), std::string::npos) << tty.err;
  EXPECT_NE(tty.err.find("100%"), std::string::npos) << tty.err;
  // The bar is cleared before the message, which then stands alone on its
  // line, and at the end.
  EXPECT_NE(tty.err.find("\r\033[K" + warning), std::string::npos) << tty.err;
  ASSERT_GE(tty.err.size(), 4u);
  EXPECT_EQ(tty.err.substr(tty.err.size() - 4), "\r\033[K");

  Outcome never = tool({"--progress=never", "list", "Five.abr"}, on_tty());
  EXPECT_EQ(never.err, warning);
}

// Over several files the bar counts them ("file 2/3"); one file has no
// count. The time left is said in whole units, rounded up.
TEST_F(CliTest, ProgressCountsTheFilesAndSaysWhatIsLeft) {
  write("One.abr", abr_builder::v12_file(1, 1, {abr_builder::v12_sampled(1, abr_builder::brush(2, 2, Bytes(4, 1)))}));
  Outcome three = tool({"list", "One.abr", "One.abr", "One.abr"}, on_tty());
  EXPECT_EQ(three.status, 0);
  for (const char *count : {"  file 1/3", "  file 2/3", "  file 3/3"})
    EXPECT_NE(three.err.find(count), std::string::npos) << count << " in " << three.err;
  Outcome one = tool({"list", "One.abr"}, on_tty());
  EXPECT_EQ(one.err.find("file 1/"), std::string::npos) << one.err;
  const std::pair<double, std::string> left[] = {{0.2, "1 s"},  {40, "40 s"},  {59.5, "1 min"},
                                                 {61, "2 min"}, {3600, "1 h"}, {7501, "2 h 6 min"}};
  for (const auto &[seconds, text] : left) EXPECT_EQ(progress_bar::time_left_text(seconds), text) << seconds;
}

// The bar's label is the file's name escaped as every line of the tool
// escapes it, and its percentage and bar stay whole numbers from 0 to 100
// whatever fraction it is told (one that is no number draws as 0).
TEST(ProgressBar, DrawsWhatItIsToldWithinItsBounds) {
  using Event = memory_host::ProgressEvent;
  for (double fraction : {std::nan(""), -1e300, 1e300, 0.5}) {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    ASSERT_TRUE(out);
    {
      progress_bar::ProgressBar bar(out, true);
      bar.event({Event::Kind::init, 0, "Opening 'a\x1b[2J\xc2\x9b\xff.abr'..."});
      bar.event({Event::Kind::update, fraction, {}});
      // Past the 50 ms the bar waits between two drawings.
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      bar.event({Event::Kind::text, 0, "1 / 2"});
    }
    fclose(out);
    const std::string drawn(text, size);
    free(text);
    SCOPED_TRACE(testing::PrintToString(drawn) + " for " + testing::PrintToString(fraction));
    EXPECT_NE(drawn.find("Opening 'a\\x1B[2J\\u{009B}\\xFF.abr'..."), std::string::npos);
    const char *percent = std::isnan(fraction) || fraction < 0 ? "   0%  1 / 2"
                          : fraction > 1                       ? " 100%  1 / 2"
                                                               : "  50%  1 / 2";
    EXPECT_NE(drawn.find(percent), std::string::npos);
    EXPECT_EQ(drawn.find('-'), std::string::npos);
  }
}

}  // namespace
