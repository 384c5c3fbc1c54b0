// Times whole runs of `abrlayers pack` on the corpus files beside `abrlayers
// list` of the same file, and measures what it writes: the pack (version
// 6.2), the pack packed again, and the file as version 2, each against
// its input's size, with pack's peak resident memory. The targets:
//
//   a repacked pack at most 2 % larger than the pack it was made from
//   on the 120-megapixel PackBits pack laid out as Photoshop writes one
//   (v6-presets-1000): pack within 3 x the time of list, and its peak
//   memory at most 64 MB + 2 x the largest sample (pack holds about one
//   sample at a time)
//
// Files pack refuses (the corpus's other version 6 files carry a "desc"
// section of filler, which presets refuses too) are listed as such.
//
// Usage: abr-pack-bench ABRLAYERS CORPUS_DIR OUT_DIR [RUNS]
// Exits 3 when a target is missed.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "process-timing.h"

namespace {

double size_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? double(st.st_size) : 0;
}

// The largest raster of a corpus file in bytes, as corpus.txt lists it
// (name, brushes, pixels, runs, largest); 0 when it is not listed.
double largest_raster(const std::string &corpus, const std::string &file) {
  std::ifstream in(corpus + "/corpus.txt");
  std::string name;
  double brushes, pixels, runs, largest;
  while (in >> name >> brushes >> pixels >> runs >> largest)
    if (name == file) return largest;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s ABRLAYERS CORPUS_DIR OUT_DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string tool = argv[1], corpus = argv[2], out = argv[3];
  const int runs = argc > 4 ? std::max(1, atoi(argv[4])) : 5;
  const std::string pack = out + "/pack.abr", repack = out + "/repack.abr", v2 = out + "/v2.abr";
  printf("%-22s %9s %9s %6s %10s %8s %8s %8s  %s\n", "file", "list ms", "pack ms", "x list", "pack RSS", "pack",
         "repack", "as v2", "targets");
  bool met = true;
  for (const char *name :
       {"v2-raw-1024", "v1-raw-1024", "v2-small-30", "v6-packbits-1000", "v6-presets-1000", "v6-small-30"}) {
    const std::string file = corpus + "/" + name + ".abr";
    std::vector<std::vector<ProcessRun>> r =
        run_alternating({{tool, "list", file}, {tool, "pack", "--force", "--progress=never", file, pack}}, runs);
    long rss_kb = 0;
    for (const ProcessRun &p : r[1]) rss_kb = std::max(rss_kb, p.max_rss_kb);
    const double list_s = median(wall_times(r[0])), pack_s = median(wall_times(r[1]));
    if (r[1].back().status != 0) {
      printf("%-22s %9.1f %9s %6s %10s %8s %8s %8s  refused (exit %d)\n", name, list_s * 1e3, "-", "-", "-", "-", "-",
             "-", r[1].back().status);
      continue;
    }
    const int again = run_process({tool, "pack", "--force", pack, repack}).status;
    const int version2 = run_process({tool, "pack", "--force", "--version=2", file, v2}).status;
    const double in = size_of(file), packed = size_of(pack), repacked = size_of(repack);
    bool ok = again == 0 && version2 == 0 && repacked <= packed * 1.02;
    std::string targets = ok ? "repack within 2%: met" : "repack within 2%: MISSED";
    if (std::string(name) == "v6-presets-1000") {
      const bool fast = pack_s <= 3 * list_s;
      const bool small = double(rss_kb) * 1024 <= 64e6 + 2 * largest_raster(corpus, name);
      targets += std::string("; within 3x list: ") + (fast ? "met" : "MISSED") +
                 "; peak <= 64 MB + 2 x largest sample: " + (small ? "met" : "MISSED");
      ok = ok && fast && small;
    }
    met = met && ok;
    printf("%-22s %9.1f %9.1f %6.2f %7.1f MB %7.3fx %7.3fx %7.3fx  %s\n", name, list_s * 1e3, pack_s * 1e3,
           pack_s / list_s, double(rss_kb) / 1024.0, packed / in, repacked / packed, size_of(v2) / in, targets.c_str());
  }
  printf("(median of %d runs each, list and pack alternating; sizes against the input, repack against the pack)\n",
         runs);
  return met ? 0 : 3;
}
