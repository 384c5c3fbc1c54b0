// Times whole runs of the tool beside cat, in rounds that alternate the
// commands (scripts/bench pins them all to one processor):
//
// 1. Start-up: `abrlayers --version` beside `cat /dev/null`, and the same
//    for any other builds of abrlayers given, e.g. an older one.
// 2. The raw version 2 pack: `list FILE` by each of those beside
//    `cat FILE > /dev/null`.
// 3. Every corpus file: `abrlayers list FILE` beside `cat FILE`, their
//    ratio, the pixels per second of the list run and its peak resident
//    memory (the child's getrusage), against the targets:
//
//      raw files           list within 1.5x of cat
//      PackBits files      >= 400 MB/s of pixels through the whole list
//      every file          peak RSS < 64 MB + 3 x the largest raster
//
// Each figure is the median of RUNS rounds (default 21). Beside the
// medians, 1 and 2 give the quartiles and, for each program against
// abrlayers, the median of the differences within a round and the number
// of rounds in which it was the slower one.
//
// Usage: abr-list-vs-cat ABRLAYERS DIR [RUNS [OTHER_ABRLAYERS...]]
// (DIR holds corpus.txt). Exits 3 when a target is missed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "process-timing.h"

namespace {

struct CorpusFile {
  std::string name;
  long long brushes = 0, pixels = 0, runs = 0, largest = 0;
};

// A program timed in a round, by the name it is shown with.
struct Timed {
  std::string label;
  std::vector<std::string> argv;
};

double file_mb(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? double(st.st_size) / 1e6 : 0;
}

// Times `commands` in alternating rounds and prints one line each: the
// median and quartiles, the ratio to the first command, and against the
// second the median difference within a round and the rounds it was slower.
// Returns the medians.
std::vector<double> print_rounds(const char *title, const std::vector<Timed> &commands, int rounds) {
  std::vector<std::vector<std::string>> argvs;
  for (const Timed &t : commands) argvs.push_back(t.argv);
  run_alternating(argvs, 1);  // warm the page cache and the loader's caches
  std::vector<std::vector<ProcessRun>> runs = run_alternating(argvs, rounds);

  int width = 26;
  for (const Timed &t : commands) width = std::max(width, static_cast<int>(t.label.size()));
  printf("%-*s %9s %8s %8s %8s %11s %9s\n", width, title, "median ms", "p25", "p75", "ratio", "paired diff",
         "slower in");
  std::vector<double> medians;
  std::vector<double> reference = runs.size() > 1 ? wall_times(runs[1]) : std::vector<double>{};
  double base = median(wall_times(runs[0]));
  for (size_t c = 0; c < commands.size(); c++) {
    std::vector<double> t = wall_times(runs[c]);
    double m = median(t);
    medians.push_back(m);
    int failed = 0;
    for (const ProcessRun &r : runs[c])
      if (r.status != 0) failed++;
    printf("%-*s %9.2f %8.2f %8.2f %8.2f", width, commands[c].label.c_str(), m * 1e3, quantile(t, 0.25) * 1e3,
           quantile(t, 0.75) * 1e3, m / base);
    if (c > 1) {
      std::vector<double> diff;
      int slower = 0;
      for (size_t i = 0; i < t.size(); i++) {
        diff.push_back(t[i] - reference[i]);
        if (t[i] > reference[i]) slower++;
      }
      printf(" %+8.2f ms %6d/%d", median(diff) * 1e3, slower, rounds);
    }
    if (failed) printf("  (%d runs failed)", failed);
    printf("\n");
  }
  return medians;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s ABRLAYERS DIR [RUNS [OTHER_ABRLAYERS...]]\n", argv[0]);
    return 2;
  }
  std::string tool = argv[1], dir = argv[2];
  int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 21;

  std::vector<CorpusFile> files;
  {
    std::ifstream in(dir + "/corpus.txt");
    CorpusFile f;
    while (in >> f.name >> f.brushes >> f.pixels >> f.runs >> f.largest) files.push_back(f);
  }
  if (files.empty()) {
    fprintf(stderr, "abr-list-vs-cat: no corpus.txt in %s\n", dir.c_str());
    return 1;
  }

  // The programs whose start-up is compared: the tool and the other builds.
  std::vector<std::pair<std::string, std::string>> programs = {{"abrlayers", tool}};
  for (int i = 4; i < argc; i++) programs.push_back({argv[i], argv[i]});

  std::vector<Timed> startup = {{"cat /dev/null", {"cat", "/dev/null"}}};
  for (const auto &[label, path] : programs) startup.push_back({label + " --version", {path, "--version"}});
  print_rounds("start-up", startup, runs);
  printf("\n");

  const std::string raw = dir + "/v2-raw-1024.abr";
  if (access(raw.c_str(), R_OK) == 0) {
    std::vector<Timed> lists = {{"cat FILE", {"cat", raw}}};
    for (const auto &[label, path] : programs) lists.push_back({label + " list FILE", {path, "list", raw}});
    print_rounds("v2-raw-1024.abr", lists, runs);
    printf("\n");
  }

  bool all_met = true;
  printf("%-22s %8s %9s %9s %7s %8s %7s %10s %9s %9s  %s\n", "file", "MB", "cat ms", "list ms", "ratio", "start ms",
         "net", "Mpixel/s", "RSS MB", "RSS max", "targets");
  for (const CorpusFile &f : files) {
    std::string path = dir + "/" + f.name;
    // Each program's start-up is timed in the same rounds (`abrlayers
    // --version`, `cat /dev/null`), to show the loading beside the reading.
    std::vector<std::vector<std::string>> commands = {
        {"cat", path}, {tool, "--version"}, {"cat", "/dev/null"}, {tool, "list", path}};
    run_alternating(commands, 1);  // warm the page cache
    std::vector<std::vector<ProcessRun>> timed = run_alternating(commands, runs);
    long rss_kb = 0;
    int status = 0;
    for (const ProcessRun &r : timed[3]) {
      rss_kb = std::max(rss_kb, r.max_rss_kb);
      if (r.status != 0) status = r.status;
    }
    double cat_m = median(wall_times(timed[0])), list_m = median(wall_times(timed[3]));
    double tool_start_m = median(wall_times(timed[1])), cat_start_m = median(wall_times(timed[2]));
    double ratio = list_m / cat_m;
    // Both without their start-up: the loader's work beside the reading.
    double net = (list_m - tool_start_m) / std::max(cat_m - cat_start_m, 1e-6);
    double mpix = double(f.pixels) / list_m / 1e6;
    double rss_mb = double(rss_kb) / 1024.0;
    double rss_limit = 64.0 + 3.0 * double(f.largest) / (1024.0 * 1024.0);

    // The speed targets are for the big brushes; memory is for every file.
    std::string verdict;
    bool met = true;
    if (f.largest >= 64 * 1024) {
      if (f.runs > 0) {
        bool fast = mpix >= 400.0;
        verdict = fast ? "rate ok" : "RATE MISSED";
        met = fast;
      } else {
        bool close = ratio <= 1.5;
        verdict = close ? "ratio ok" : "RATIO MISSED";
        met = close;
      }
      verdict += ", ";
    }
    bool small = rss_mb < rss_limit;
    verdict += small ? "rss ok" : "RSS OVER";
    met = met && small;
    if (status != 0) {
      verdict += " (list exit " + std::to_string(status) + ")";
      met = false;
    }
    all_met = all_met && met;

    printf("%-22s %8.1f %9.2f %9.2f %7.2f %8.2f %7.2f %10.0f %9.1f %9.1f  %s\n", f.name.c_str(), file_mb(path),
           cat_m * 1e3, list_m * 1e3, ratio, tool_start_m * 1e3, net, mpix, rss_mb, rss_limit, verdict.c_str());
  }
  printf(
      "(median of %d rounds each, the commands alternating; p25, p75 = quartiles; ratio = against the first line\n"
      " of its table (cat); paired diff = the median of the differences to abrlayers within a round, slower in =\n"
      " rounds in which it took longer than abrlayers; MB = file size in 10^6 bytes; start = abrlayers --version;\n"
      " net = the ratio less each program's start-up (cat's: cat /dev/null); Mpixel/s = pixels / list time;\n"
      " RSS = peak resident memory of list, max = its target)\n",
      runs);
  return all_met ? 0 : 3;
}
