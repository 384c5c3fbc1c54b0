// Times whole runs of `abrlayers gimp --force --profile=DIR FILE` beside
// the export it writes the brushes with (`abrlayers export --force --newer
// --by-preset --computed --patterns --format=gbr FILE DIR`), alternating,
// on the corpus's packs of presets and of many small brushes, and reports
// the medians, their ratio and each run's peak resident memory, against
// the target:
//
//   gimp within 3x of the export: what it adds (the dynamics, a tool
//   preset a preset, the profile's names, gimp.json) in proportion to the
//   presets
//
// Usage: abr-gimp-vs-export ABRLAYERS CORPUS_DIR OUT_DIR [RUNS]
// Exits 3 when the target is missed.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "process-timing.h"

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s ABRLAYERS CORPUS_DIR OUT_DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string tool = argv[1], corpus = argv[2], out = argv[3];
  const int runs = argc > 4 ? std::max(1, atoi(argv[4])) : 5;
  const std::string profile = out + "/profile";
  mkdir(out.c_str(), 0777);
  mkdir(profile.c_str(), 0777);

  printf("%-22s %10s %9s %7s %11s %11s  %s\n", "file", "export ms", "gimp ms", "ratio", "export RSS", "gimp RSS",
         "target");
  bool met = true;
  for (const char *name : {"v6-presets-1000.abr", "v6-small-30.abr", "v2-small-30.abr"}) {
    const std::string file = corpus + "/" + name;
    const std::vector<std::vector<std::string>> commands = {
        {tool, "export", "--force", "--progress=never", "--newer", "--by-preset", "--computed", "--patterns",
         "--format=gbr", file, out + "/export"},
        {tool, "gimp", "--force", "--progress=never", "--profile=" + profile, file}};
    run_process(commands[0]);  // warm the page cache
    const std::vector<std::vector<ProcessRun>> r = run_alternating(commands, runs);
    long rss[2] = {0, 0};
    int status = 0;
    for (int c = 0; c < 2; c++)
      for (const ProcessRun &p : r[size_t(c)]) {
        rss[c] = std::max(rss[c], p.max_rss_kb);
        if (p.status != 0) status = p.status;
      }
    const double em = median(wall_times(r[0])), gm = median(wall_times(r[1])), ratio = gm / em;
    std::string verdict = ratio <= 3.0 ? "within 3x: met" : "within 3x: MISSED";
    met = met && ratio <= 3.0;
    if (status != 0) {
      verdict += " (exit " + std::to_string(status) + ")";
      met = false;
    }
    printf("%-22s %10.1f %9.1f %7.2f %8.1f MB %8.1f MB  %s\n", name, em * 1e3, gm * 1e3, ratio, double(rss[0]) / 1024.0,
           double(rss[1]) / 1024.0, verdict.c_str());
  }
  printf("(median of %d runs each, export and gimp alternating; ratio = gimp / export)\n", runs);
  return met ? 0 : 3;
}
