// Hostile brush files of a few bytes to a few megabytes, each aimed at one
// command of abrlayers, run as whole processes; for each it reports the CPU
// time per MB of input, the peak resident memory and the output written
// against the input's size, and checks them against the targets every run
// must meet, on any input:
//
//   CPU time       at most 2 s + 1 s per MB of input + 30 us per file named
//   peak memory    at most 64 MB + 8 x the input
//   output         at most 64 MiB + 64 x the input
//
// The command line is input too: each brush file it names costs a fixed
// amount (opening it, a message or two, its folder) whatever its size, so
// that 60,000 files of 10 bytes may take 1.8 s more than their 0.6 MB.
// "Output" is every byte the command wrote: standard output, and the files
// under the folder it exported into or the sheet it drew. The peak memory
// is that of the tool and of the helper it starts (abrlayers-sheet) alive
// at the same time, together: the larger of the tool's own peak and the
// sum of both, looked at every 2 ms. It counts what the run shares with
// this program when it starts (about 4 MB: what a forked child holds
// before it runs the tool). A run past four times its CPU target (or ten
// times in wall time) is stopped and counted as missed.
//
// Cases of pack read export folders (PNG tips and patterns named many
// times, an image.json of many entries) instead of a brush file.
//
// Usage: abr-amplification ABRLAYERS WORK_DIR [CASE...]
// The files are written into WORK_DIR/files, where the tool runs and names
// them without a folder (60,000 names fit the command line), the outputs
// into WORK_DIR/out (emptied after each run). Exits 3 when a target is
// missed.
#include <fcntl.h>
#include <malloc.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "abr-builder.h"
#include "hostile-files.h"
#include "process-timing.h"

namespace fs = std::filesystem;
namespace hostile = abr_builder::hostile;

namespace {

struct Case {
  std::string name;
  std::string file;  // what the file holds
  std::function<abr_builder::Bytes()> make;
  // The command line after the tool; "{file}" is the brush file (or "-",
  // read from standard input, with `piped`), "{out}" a folder to export
  // into ("{out}/NAME" a file in it), "{png}" a sheet's path.
  std::vector<std::string> args;
  bool piped = false;
  // "{file}" stands for the file given this many times: the input is as
  // many times its size.
  size_t copies = 1;
  // Writes a folder into the path it is given instead of a file (`make` is
  // then unused): "{file}" is the folder, the input every byte under it.
  std::function<void(const fs::path &)> folder = nullptr;
};

// A PNG of `format` (PNG_FORMAT_GRAY, _RGBA, ...), every sample `value`.
void write_png(const fs::path &path, uint32_t width, uint32_t height, uint32_t format, uint8_t value) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  std::vector<uint8_t> samples(PNG_IMAGE_SIZE(image), value);
  if (!png_image_write_to_file(&image, path.c_str(), 0, samples.data(), 0, nullptr)) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(2);
  }
}

void write_text(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// An export folder of `png` and an image.json listing `layers` layer
// entries naming it (each `layer`), and `patterns` such pattern entries.
std::function<void(const fs::path &)> export_folder(uint32_t side, uint32_t format, size_t layers,
                                                    const std::string &layer, size_t patterns = 0,
                                                    const std::string &pattern = "") {
  return [=](const fs::path &dir) {
    fs::create_directories(dir);
    write_png(dir / "t.png", side, side, format, 0);
    std::string json = "{\"file\": \"x.abr\", \"layers\": [";
    json.reserve(layers * (layer.size() + 1) + patterns * (pattern.size() + 1) + 64);
    for (size_t i = 0; i < layers; i++) (json += i ? "," : "") += layer;
    json += "], \"patterns\": [";
    for (size_t i = 0; i < patterns; i++) (json += i ? "," : "") += pattern;
    write_text(dir / "image.json", json + "]}");
  };
}

std::vector<Case> cases() {
  using namespace hostile;
  return {
      {"match-export",
       "8,192 one-pixel samples, 131,072 empty presets",
       [] { return unmatched_presets(8192, 131072); },
       {"export", "{file}", "{out}"}},
      {"match-export-4x",
       "32,768 one-pixel samples, 524,287 empty presets",
       [] { return unmatched_presets(32767, 524287); },
       {"export", "{file}", "{out}"}},
      {"match-sheet",
       "8,192 one-pixel samples, 131,072 empty presets",
       [] { return unmatched_presets(8192, 131072); },
       {"sheet", "{file}", "{png}"}},
      {"match-presets-json",
       "8,192 one-pixel samples, 131,072 empty presets",
       [] { return unmatched_presets(8192, 131072); },
       {"presets", "--json", "{file}"}},
      {"drawn-export-gbr",
       "16 computed presets of 5000 px",
       [] { return computed_presets(16, 5000); },
       {"export", "--computed", "--format=gbr", "{file}", "{out}"}},
      {"drawn-sheet",
       "16 computed presets of 5000 px",
       [] { return computed_presets(16, 5000); },
       {"sheet", "--computed", "{file}", "{png}"}},
      {"drawn-export-many",
       "262,143 computed presets of 5000 px",
       [] { return computed_presets(262143, 5000); },
       {"export", "--computed", "--format=gbr", "{file}", "{out}"}},
      {"drawn-export-dots",
       "262,143 computed presets of 1 px",
       [] { return computed_presets(262143, 1); },
       {"export", "--computed", "--format=gbr", "{file}", "{out}"}},
      {"by-preset-export",
       "262,143 presets of 5000 px, turned 45 degrees, of a one-pixel sample",
       [] { return sampled_presets(262143, 5000, 45); },
       {"export", "--by-preset", "--format=gbr", "{file}", "{out}"}},
      {"shared-sample-export",
       "262,143 presets of 5000 px, turned 45 degrees, of a one-pixel sample",
       [] { return sampled_presets(262143, 5000, 45); },
       {"export", "--format=gbr", "{file}", "{out}"}},
      {"by-preset-export-dots",
       "262,143 presets of 2 px, turned 45 degrees, of a one-pixel sample",
       [] { return sampled_presets(262143, 2, 45); },
       {"export", "--by-preset", "--format=gbr", "{file}", "{out}"}},
      {"by-preset-thin",
       "4,096 presets of 1 px of one 1 x 12,000 sample",
       [] { return shaped_presets(4096, 1, 100, 0, 1, 12000); },
       {"export", "--by-preset", "--format=gbr", "{file}", "{out}"}},
      {"by-preset-thin-turned",
       "4,096 presets of 1000 px, turned 45 degrees, of one 1 x 12,000 sample",
       [] { return shaped_presets(4096, 1000, 100, 45, 1, 12000); },
       {"export", "--by-preset", "--format=gbr", "{file}", "{out}"}},
      {"by-preset-steep",
       "16 presets of 2500 px at roundness 1, turned 45 degrees, of one 2500 x 2500 PackBits sample",
       [] { return shaped_presets(16, 2500, 1, 45, 2500, 2500, true); },
       {"export", "--by-preset", "--format=gbr", "{file}", "{out}"}},
      {"by-preset-squashed",
       "16 presets of 2500 px at roundness 40, turned 45 degrees, of one 2500 x 2500 PackBits sample",
       [] { return shaped_presets(16, 2500, 40, 45, 2500, 2500, true); },
       {"export", "--by-preset", "--format=gbr", "{file}", "{out}"}},
      {"by-preset-shrunk",
       "16 presets of 100 px at roundness 9.5, turned 45 degrees, of one 2500 x 2500 PackBits sample",
       [] { return shaped_presets(16, 100, 9.5, 45, 2500, 2500, true); },
       {"export", "--by-preset", "--format=gbr", "{file}", "{out}"}},
      {"by-preset-names",
       "40,000 presets named \"a\" of a one-pixel sample",
       [] { return same_named_presets(40000, u"a"); },
       {"export", "--by-preset", "--format=gbr", "{file}", "{out}"}},
      {"by-preset-names-gih",
       "40,000 presets named \"a\" of a one-pixel sample",
       [] { return same_named_presets(40000, u"a"); },
       {"export", "--by-preset", "--format=gih", "{file}", "{out}"}},
      {"drawn-sheet-dots",
       "262,143 computed presets of 1 px",
       [] { return computed_presets(262143, 1); },
       {"sheet", "--computed", "{file}", "{png}"}},
      {"export-many-v1",
       "32,767 brushes of 1 x 1, version 1",
       [] {
         using namespace abr_builder;
         return v12_file(1, 32767, std::vector<Bytes>(32767, v12_sampled(1, brush(1, 1, {7}))));
       },
       {"export", "--format=gbr", "{file}", "{out}"}},
      {"sheet-many",
       "32,767 one-pixel samples",
       [] { return unmatched_presets(32767, 0); },
       {"sheet", "{file}", "{png}"}},
      {"sheet-many-v1",
       "32,767 brushes of 1 x 1, version 1",
       [] {
         using namespace abr_builder;
         return v12_file(1, 32767, std::vector<Bytes>(32767, v12_sampled(1, brush(1, 1, {7}))));
       },
       {"sheet", "{file}", "{png}"}},
      {"caption-sheet",
       "one preset named by 64,000 characters",
       [] { return long_preset_name(64000); },
       {"sheet", "{file}", "{png}"}},
      {"caption-sheet-16x",
       "one preset named by 1,024,000 characters",
       [] { return long_preset_name(1024000); },
       {"sheet", "{file}", "{png}"}},
      {"caption-export",
       "one preset named by 1,024,000 characters",
       [] { return long_preset_name(1024000); },
       {"export", "{file}", "{out}"}},
      {"samples-presets-json",
       "one sample, then 1,048,576 zero-length samples",
       [] { return zero_length_samples(1 << 20); },
       {"presets", "--json", "{file}"}},
      {"samples-export",
       "one sample, then 1,048,576 zero-length samples",
       [] { return zero_length_samples(1 << 20); },
       {"export", "{file}", "{out}"}},
      {"presets-json", "524,287 empty presets", [] { return empty_presets(524287); }, {"presets", "--json", "{file}"}},
      {"presets-text", "524,287 empty presets", [] { return empty_presets(524287); }, {"presets", "{file}"}},
      {"presets-export", "524,287 empty presets", [] { return empty_presets(524287); }, {"export", "{file}", "{out}"}},
      {"presets-pack",
       "524,287 empty presets",
       [] { return empty_presets(524287); },
       {"pack", "{file}", "{out}/p.abr"}},
      {"decoder-pack",
       "16 PackBits samples of 8192 x 8192, 64x",
       [] { return packbits_expanders(16, 8192); },
       {"pack", "{file}", "{out}/p.abr"}},
      {"decoder-pack-over",
       "one 32768 x 32768 PackBits sample, 64x (a 1 GB raster)",
       [] { return packbits_expanders(1, 32768); },
       {"pack", "{file}", "{out}/p.abr"}},
      {"booleans-presets", "524,287 booleans in one list", [] { return boolean_list(524287); }, {"presets", "{file}"}},
      {"decoder-export",
       "one 8192 x 8192 PackBits sample, 64x",
       [] { return packbits_expanders(1, 8192); },
       {"export", "{file}", "{out}"}},
      {"decoder-export-alpha",
       "one 8192 x 8192 PackBits sample, 64x",
       [] { return packbits_expanders(1, 8192); },
       {"export", "--format=alpha", "{file}", "{out}"}},
      {"decoder-export-gbr-big",
       "one 8192 x 8192 PackBits sample, 64x",
       [] { return packbits_expanders(1, 8192); },
       {"export", "--format=gbr", "{file}", "{out}"}},
      {"decoder-export-gih",
       "one 8192 x 8192 PackBits sample, 64x",
       [] { return packbits_expanders(1, 8192); },
       {"export", "--format=gih", "{file}", "{out}"}},
      {"decoder-sheet-big",
       "one 8192 x 8192 PackBits sample, 64x",
       [] { return packbits_expanders(1, 8192); },
       {"sheet", "{file}", "{png}"}},
      {"decoder-list",
       "one 8192 x 8192 PackBits sample, 64x",
       [] { return packbits_expanders(1, 8192); },
       {"list", "--json", "{file}"}},
      {"decoder-presets",
       "one 8192 x 8192 PackBits sample, 64x",
       [] { return packbits_expanders(1, 8192); },
       {"presets", "--json", "{file}"}},
      {"decoder-export-wide",
       "one 65536 x 1024 PackBits sample, 64x",
       [] { return wide_expanders(1, 65536, 1024); },
       {"export", "{file}", "{out}"}},
      {"decoder-export-two",
       "two 8192 x 8192 PackBits samples, 64x",
       [] { return packbits_expanders(2, 8192); },
       {"export", "{file}", "{out}"}},
      {"decoder-export-16",
       "one 5792 x 5792 16-bit PackBits sample, 64x",
       [] { return packbits_expanders(1, 5792, 16); },
       {"export", "{file}", "{out}"}},
      {"decoder-sheet-16",
       "one 5792 x 5792 16-bit PackBits sample, 64x",
       [] { return packbits_expanders(1, 5792, 16); },
       {"sheet", "{file}", "{png}"}},
      {"decoder-patterns",
       "16 PackBits samples of 8192 x 8192, 64x, a 4096 x 4096 RGBA zip pattern",
       [] { return textured_expanders(16, 8192, 4096); },
       {"export", "--patterns", "{file}", "{out}"}},
      {"decoder-export-gbr",
       "64 PackBits samples of 1024 x 1024, 64x",
       [] { return packbits_expanders(64, 1024); },
       {"export", "--format=gbr", "{file}", "{out}"}},
      {"decoder-sheet",
       "4,096 PackBits samples of 128 x 128, 64x",
       [] { return packbits_expanders(4096, 128); },
       {"sheet", "{file}", "{png}"}},
      {"stdin-export",
       "8,192 one-pixel samples, 131,072 empty presets, piped",
       [] { return unmatched_presets(8192, 131072); },
       {"export", "{file}", "{out}"},
       true},
      {"patterns-json",
       "1,048,576 unread 1 x 1 CMYK patterns",
       [] { return unread_patterns(1 << 20); },
       {"patterns", "--json", "{file}"}},
      {"patterns-text",
       "1,048,576 unread 1 x 1 CMYK patterns",
       [] { return unread_patterns(1 << 20); },
       {"patterns", "{file}"}},
      {"patterns-export",
       "1,048,576 unread 1 x 1 CMYK patterns",
       [] { return unread_patterns(1 << 20); },
       {"export", "--patterns", "{file}", "{out}"}},
      {"patterns-sheet",
       "1,048,576 unread 1 x 1 CMYK patterns",
       [] { return unread_patterns(1 << 20); },
       {"sheet", "--patterns", "{file}", "{png}"}},
      {"patterns-files",
       "32,768 gray patterns of 1 x 1",
       [] { return pixel_patterns(32768); },
       {"export", "--patterns", "--format=gbr", "{file}", "{out}"}},
      {"patterns-files-sheet",
       "32,768 gray patterns of 1 x 1",
       [] { return pixel_patterns(32768); },
       {"sheet", "--patterns", "{file}", "{png}"}},
      {"files-export",
       "one 1 x 1 version 1 brush, given 5,000 times",
       [] {
         using namespace abr_builder;
         return v12_file(1, 1, {v12_sampled(1, brush(1, 1, {7}))});
       },
       {"export", "{file}", "{out}"},
       false,
       5000},
      {"files-drawn-sheet",
       "16 computed presets of 5000 px, given 8 times",
       [] { return computed_presets(16, 5000); },
       {"sheet", "--computed", "{file}", "{png}"},
       false,
       8},
      {"files-sheet-v1",
       "32,767 brushes of 1 x 1, version 1, given twice",
       [] {
         using namespace abr_builder;
         return v12_file(1, 32767, std::vector<Bytes>(32767, v12_sampled(1, brush(1, 1, {7}))));
       },
       {"sheet", "{file}", "{png}"},
       false,
       2},
      {"blank-export-one",
       "one 8192 x 8192 sample without pixel data (120 bytes)",
       [] { return blank_sample(8192); },
       {"export", "--format=gbr", "{file}", "{out}"}},
      {"blank-export-gbr",
       "one 8192 x 8192 sample without pixel data, given 8 times",
       [] { return blank_sample(8192); },
       {"export", "--format=gbr", "{file}", "{out}"},
       false,
       8},
      {"blank-export",
       "one 8192 x 8192 sample without pixel data, given 8 times",
       [] { return blank_sample(8192); },
       {"export", "{file}", "{out}"},
       false,
       8},
      {"blank-sheet",
       "one 8192 x 8192 sample without pixel data, given 8 times",
       [] { return blank_sample(8192); },
       {"sheet", "{file}", "{png}"},
       false,
       8},
      {"drawn-patterns-gbr",
       "80 computed presets of 1000 px, a 2048 x 2048 RGBA zip pattern",
       [] { return computed_and_patterns(80, 1000, 1, 2048); },
       {"export", "--computed", "--patterns", "--format=gbr", "{file}", "{out}"}},
      {"files-drawn-export",
       "16 computed presets of 5000 px, given 16 times",
       [] { return computed_presets(16, 5000); },
       {"export", "--computed", "--format=gbr", "{file}", "{out}"},
       false,
       16},
      {"files-drawn-sheet-32",
       "16 computed presets of 5000 px, given 32 times",
       [] { return computed_presets(16, 5000); },
       {"sheet", "--computed", "{file}", "{png}"},
       false,
       32},
      {"sheet-tile",
       "900 brushes of 1 x 1, version 1",
       [] {
         using namespace abr_builder;
         return v12_file(1, 900, std::vector<Bytes>(900, v12_sampled(1, brush(1, 1, {7}))));
       },
       {"sheet", "--tile=1024", "--columns=31", "{file}", "{png}"}},
      {"sheet-columns-files",
       "one brush of 1 x 1, version 1, given 180 times",
       [] {
         using namespace abr_builder;
         return v12_file(1, 1, {v12_sampled(1, brush(1, 1, {7}))});
       },
       {"sheet", "--columns=230", "{file}", "{png}"},
       false,
       180},
      {"export-many-v1-png",
       "32,767 brushes of 1 x 1, version 1",
       [] {
         using namespace abr_builder;
         return v12_file(1, 32767, std::vector<Bytes>(32767, v12_sampled(1, brush(1, 1, {7}))));
       },
       {"export", "{file}", "{out}"}},
      {"files-export-20000",
       "one 1 x 1 version 1 brush, given 20,000 times",
       [] {
         using namespace abr_builder;
         return v12_file(1, 1, {v12_sampled(1, brush(1, 1, {7}))});
       },
       {"export", "{file}", "{out}"},
       false,
       20000},
      {"tiny-files",
       "10 bytes that are no brush file, given 60,000 times",
       [] { return abr_builder::Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}; },
       {"export", "{file}", "{out}"},
       false,
       60000},
      {"sheet-tile-128",
       "16,384 PackBits samples of 128 x 128, 64x",
       [] { return packbits_expanders(16384, 128); },
       {"sheet", "--tile=128", "{file}", "{png}"}},
      {"sheet-tile-256",
       "4,096 PackBits samples of 256 x 256, 64x",
       [] { return packbits_expanders(4096, 256); },
       {"sheet", "--tile=256", "{file}", "{png}"}},
      {"sheet-tile-1024",
       "4,096 PackBits samples of 256 x 256, 64x",
       [] { return packbits_expanders(4096, 256); },
       {"sheet", "--tile=1024", "{file}", "{png}"}},
      {"sheet-many-12",
       "32,767 PackBits samples of 12 x 12",
       [] { return packbits_expanders(32767, 12); },
       {"sheet", "{file}", "{png}"}},
      {"pack-png-named-100",
       "an export folder naming one 5000 x 5000 gray PNG 100 times",
       nullptr,
       {"pack", "{file}", "{abr}"},
       false,
       1,
       export_folder(5000, PNG_FORMAT_GRAY, 100, R"({"file": "t.png"})")},
      {"pack-png-gray",
       "an export folder of one 5000 x 5000 gray PNG",
       nullptr,
       {"pack", "{file}", "{abr}"},
       false,
       1,
       export_folder(5000, PNG_FORMAT_GRAY, 1, R"({"file": "t.png"})")},
      {"pack-png-rgba",
       "an export folder of one 5000 x 5000 RGBA PNG",
       nullptr,
       {"pack", "{file}", "{abr}"},
       false,
       1,
       export_folder(5000, PNG_FORMAT_RGBA, 1, R"({"file": "t.png"})")},
      {"pack-png-pattern-4",
       "a 4096 x 4096 gray PNG listed as a 4-channel pattern, 4 times",
       nullptr,
       {"pack", "{file}", "{abr}"},
       false,
       1,
       export_folder(4096, PNG_FORMAT_GRAY, 1, R"({"file": "t.png"})", 4, R"({"file": "t.png", "channels": 4})")},
      {"pack-png-layers",
       "an export folder naming one 8 x 8 PNG 40,000 times",
       nullptr,
       {"pack", "{file}", "{abr}"},
       false,
       1,
       export_folder(8, PNG_FORMAT_GRAY, 40000, R"({"file": "t.png"})")},
      {"pack-manifest-60mb",
       "an image.json of 60 MB of empty layer objects",
       nullptr,
       {"pack", "{file}", "{abr}"},
       false,
       1,
       export_folder(8, PNG_FORMAT_GRAY, 20000000, "{}")},
  };
}

struct Run {
  double cpu = 0, wall = 0;
  long rss_kb = 0;  // of the tool and its helper together
  int status = -1;  // exit status, 128 + signal
  // Set when the watchdog killed the child, or when it died of SIGXCPU or SIGKILL.
  bool stopped = false;
};

// Joins whole seconds and microseconds: 1 s and 250,000 us give 1.25.
double seconds(const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

// The resident memory of `pid` now, in kB (0 once it is gone).
long rss_now_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The program `pid` runs.
std::string exe_of(long pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// The resident memory of `pid` and of its children, in kB. A child still
// running its parent's program has not reached its exec yet: it shares
// the parent's pages (posix_spawn's child shares its very memory), which
// are counted once.
long tree_rss_kb(pid_t pid) {
  long total = rss_now_kb(pid);
  const std::string exe = exe_of(pid);
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (long child; children >> child;)
    if (exe_of(child) != exe) total += rss_now_kb(pid_t(child));
  return total;
}

// Runs `argv` with standard input from `in`, standard output into `out`,
// standard error into `err`, a CPU limit and a wall-time watchdog.
Run run(const std::vector<std::string> &argv, const std::string &cwd, const std::string &in, const std::string &out,
        const std::string &err, double cpu_limit, double wall_limit) {
  Run r;
  double start = now();
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int fd0 = open(in.c_str(), O_RDONLY), fd1 = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
        fd2 = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd0 < 0 || fd1 < 0 || fd2 < 0) _exit(126);
    dup2(fd0, 0), dup2(fd1, 1), dup2(fd2, 2);
    rlimit cpu{rlim_t(std::ceil(cpu_limit)), rlim_t(std::ceil(cpu_limit)) + 1};
    setrlimit(RLIMIT_CPU, &cpu);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  long together_kb = 0;
  for (;;) {
    together_kb = std::max(together_kb, tree_rss_kb(pid));
    pid_t got = wait4(pid, &status, WNOHANG, &usage);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) return r;
    if (!r.stopped && now() - start > wall_limit) {
      kill(pid, SIGKILL);
      r.stopped = true;
    }
    usleep(2000);
  }
  r.wall = now() - start;
  r.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  r.rss_kb = std::max(usage.ru_maxrss, together_kb);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)) r.stopped = true;
  return r;
}

// The bytes of every regular file under `path` (or of `path` itself).
uintmax_t bytes_under(const fs::path &path) {
  // The error_code forms are used so that a missing path yields 0 instead of an exception.
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return fs::file_size(path, ec);
  uintmax_t total = 0;
  if (!fs::is_directory(path, ec)) return 0;
  // An error while walking ends the loop, and the sum reached so far is returned.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  return total;
}

std::string substitute(const std::string &arg, const std::string &file, const std::string &out,
                       const std::string &png) {
  if (arg == "{file}") return file;
  if (arg == "{out}") return out;
  if (arg.rfind("{out}/", 0) == 0) return out + arg.substr(5);  // a file in that folder (pack's output)
  if (arg == "{png}") return png;
  if (arg == "{abr}") return out + ".abr";
  return arg;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s ABRLAYERS WORK_DIR [CASE...]\n", argv[0]);
    return 2;
  }
  const std::string tool = fs::absolute(argv[1]).string();
  const fs::path work = fs::absolute(argv[2]);
  std::vector<std::string> only(argv + 3, argv + argc);
  const fs::path files = work / "files", out = work / "out";
  fs::create_directories(files);

  printf("%-20s %10s %8s %8s %8s %8s %9s %8s  %s\n", "case", "input B", "CPU s", "s/MB", "peak MB", "x input",
         "output MB", "x input", "verdict");
  bool met = true;
  for (const Case &c : cases()) {
    if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end()) continue;
    const fs::path file = files / (c.folder ? c.name : c.name + ".abr");
    std::error_code ec;
    if (c.folder) {
      fs::remove_all(file, ec);
      c.folder(file);
    } else {
      abr_builder::write_file(file.string(), c.make());
    }
    // A child's peak memory starts from what it shares with this process
    // when it is forked: give back what making the file took.
    malloc_trim(0);
    const double size = double(c.folder ? bytes_under(file) : fs::file_size(file));
    const double input = size * double(c.copies), mb = input / 1e6;
    const double cpu_target = 2 + mb + 30e-6 * double(c.copies), rss_target = 64e6 + 8 * input,
                 out_target = 64.0 * 1048576 + 64 * input;

    fs::remove_all(out, ec);
    fs::create_directories(out);
    const std::string stdout_path = (out / "stdout").string(), stderr_path = (work / "stderr").string();
    // abrlayers COMMAND --progress=never ARGS...
    std::vector<std::string> args = {tool};
    for (size_t i = 0; i < c.args.size(); i++) {
      const std::string arg = substitute(c.args[i], c.piped ? "-" : file.filename().string(), (out / "export").string(),
                                         (out / "sheet.png").string());
      args.insert(args.end(), c.args[i] == "{file}" ? c.copies : 1, arg);
      if (i == 0) args.push_back("--progress=never");
    }
    Run r = run(args, files.string(), c.piped ? file.string() : "/dev/null", stdout_path, stderr_path, 4 * cpu_target,
                10 * cpu_target + 30);
    const double written = double(bytes_under(out));
    fs::remove_all(out, ec);

    std::vector<std::string> missed;
    if (r.stopped) missed.push_back("stopped");
    if (r.status != 0 && r.status != 1) missed.push_back("exit " + std::to_string(r.status));
    if (r.cpu > cpu_target) missed.push_back("CPU");
    if (double(r.rss_kb) * 1024 > rss_target) missed.push_back("memory");
    if (written > out_target) missed.push_back("output");
    std::string verdict = "met";
    if (!missed.empty()) {
      verdict = "MISSED:";
      for (const std::string &m : missed) verdict += " " + m;
      met = false;
    }
    printf("%-20s %10.0f %8.2f %8.2f %8.1f %8.1f %9.1f %8.1f  %s\n", c.name.c_str(), input, r.cpu, r.cpu / mb,
           double(r.rss_kb) * 1024 / 1e6, double(r.rss_kb) * 1024 / input, written / 1e6, written / input,
           verdict.c_str());
    printf("%-20s   %s: abrlayers", "", c.file.c_str());
    const std::string named = file.filename().string();
    for (size_t i = 1; i < args.size(); i++) {
      if (args[i] == named && i > 1 && args[i - 1] == args[i]) continue;
      printf(" %s", args[i] == named ? "FILE" : fs::path(args[i]).filename().string().c_str());
      if (args[i] == named && c.copies > 1) printf(" (%zu times)", c.copies);
    }
    printf("%s; exit %d\n", c.piped ? " < FILE" : "", r.status);
    fflush(stdout);
  }
  printf(
      "(targets: CPU <= 2 s + 1 s/MB + 30 us a file named, peak <= 64 MB + 8 x input, output <= 64 MiB + 64 x input; "
      "MB = 10^6 bytes)\n");
  return met ? 0 : 3;
}
