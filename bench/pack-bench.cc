// Times whole runs of `abrlayers pack` on the corpus files beside `abrlayers
// list` of the same file, and measures what it writes: the pack (version
// 6.2), the pack packed again, and the file as version 2, each against
// its input's size, with pack's peak resident memory. The target:
//
//   a repacked pack at most 2 % larger than the pack it was made from
//
// Files pack refuses (the corpus's version 6 files carry a "desc" section
// of filler, which presets refuses too) are listed as such.
//
// Usage: abr-pack-bench ABRLAYERS CORPUS_DIR OUT_DIR [RUNS]
// Exits 3 when the target is missed.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "process-timing.h"

namespace {

double size_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? double(st.st_size) : 0;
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
  printf("%-22s %9s %9s %10s %8s %8s %8s  %s\n", "file", "list ms", "pack ms", "pack RSS", "pack", "repack", "as v2",
         "target");
  bool met = true;
  for (const char *name : {"v2-raw-1024", "v1-raw-1024", "v2-small-30", "v6-packbits-1000", "v6-small-30"}) {
    const std::string file = corpus + "/" + name + ".abr";
    std::vector<std::vector<ProcessRun>> r =
        run_alternating({{tool, "list", file}, {tool, "pack", "--force", "--progress=never", file, pack}}, runs);
    long rss_kb = 0;
    for (const ProcessRun &p : r[1]) rss_kb = std::max(rss_kb, p.max_rss_kb);
    if (r[1].back().status != 0) {
      printf("%-22s %9.1f %9s %10s %8s %8s %8s  refused (exit %d)\n", name, median(wall_times(r[0])) * 1e3, "-", "-",
             "-", "-", "-", r[1].back().status);
      continue;
    }
    const int again = run_process({tool, "pack", "--force", pack, repack}).status;
    const int version2 = run_process({tool, "pack", "--force", "--version=2", file, v2}).status;
    const double in = size_of(file), packed = size_of(pack), repacked = size_of(repack);
    const bool ok = again == 0 && version2 == 0 && repacked <= packed * 1.02;
    met = met && ok;
    printf("%-22s %9.1f %9.1f %7.1f MB %7.3fx %7.3fx %7.3fx  %s\n", name, median(wall_times(r[0])) * 1e3,
           median(wall_times(r[1])) * 1e3, double(rss_kb) / 1024.0, packed / in, repacked / packed, size_of(v2) / in,
           ok ? "repack within 2%: met" : "repack within 2%: MISSED");
  }
  printf("(median of %d runs each, list and pack alternating; sizes against the input, repack against the pack)\n",
         runs);
  return met ? 0 : 3;
}
