// Times whole runs of `abrlayers list FILE` beside `cat FILE > /dev/null`,
// in the same run, alternating, and reports for every corpus file the
// median of N runs of each, their ratio, the pixels per second of the list
// run, and its peak resident memory (the child's getrusage), against the
// targets:
//
//   raw files           list within 2x of cat
//   PackBits files      >= 400 MB/s of pixels through the whole list
//   every file          peak RSS < 64 MB + 3 x the largest raster
//
// Usage: abr-list-vs-cat ABRLAYERS DIR [RUNS]   (DIR holds corpus.txt)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "process-timing.h"

namespace {

struct CorpusFile {
  std::string name;
  long long brushes = 0, pixels = 0, runs = 0, largest = 0;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s ABRLAYERS DIR [RUNS]\n", argv[0]);
    return 2;
  }
  std::string tool = argv[1], dir = argv[2];
  int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 5;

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

  bool all_met = true;
  printf("%-22s %8s %9s %9s %7s %8s %7s %10s %9s %9s  %s\n", "file", "MB", "cat ms", "list ms", "ratio", "start ms",
         "net", "Mpixel/s", "RSS MB", "RSS max", "targets");
  for (const CorpusFile &f : files) {
    std::string path = dir + "/" + f.name;
    // Warm the page cache, then alternate the two commands.
    run_process({"cat", path}, true);
    // Each program's startup is timed in the same rounds (`abrlayers
    // --help`, `cat /dev/null`), to show the loading beside the reading.
    std::vector<double> cat_s, list_s, tool_start, cat_start;
    long rss_kb = 0;
    int status = 0;
    for (int i = 0; i < runs; i++) {
      cat_s.push_back(run_process({"cat", path}, true).seconds);
      tool_start.push_back(run_process({tool, "--help"}, true).seconds);
      cat_start.push_back(run_process({"cat", "/dev/null"}, true).seconds);
      ProcessRun r = run_process({tool, "list", path}, true);
      list_s.push_back(r.seconds);
      rss_kb = std::max(rss_kb, r.max_rss_kb);
      if (r.status != 0) status = r.status;
    }
    double cat_m = median(cat_s), list_m = median(list_s);
    double tool_start_m = median(tool_start), cat_start_m = median(cat_start);
    double ratio = list_m / cat_m;
    // Both without their startup: the loader's work beside the reading.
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
        bool close = ratio <= 2.0;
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

    struct stat_size {
      static double mb(const std::string &p) {
        FILE *fp = fopen(p.c_str(), "rb");
        if (!fp) return 0;
        fseek(fp, 0, SEEK_END);
        double s = double(ftell(fp)) / 1e6;
        fclose(fp);
        return s;
      }
    };
    printf("%-22s %8.1f %9.2f %9.2f %7.2f %8.2f %7.2f %10.0f %9.1f %9.1f  %s\n", f.name.c_str(), stat_size::mb(path),
           cat_m * 1e3, list_m * 1e3, ratio, tool_start_m * 1e3, net, mpix, rss_mb, rss_limit, verdict.c_str());
  }
  printf(
      "(median of %d runs each; MB = file size in 10^6 bytes; ratio = list / cat; start = abrlayers --help;\n"
      " net = the ratio less each program's startup (cat's: cat /dev/null); Mpixel/s = pixels / list time;\n"
      " RSS = peak resident memory of list, max = its target)\n",
      runs);
  return all_met ? 0 : 3;
}
