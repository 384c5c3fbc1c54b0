// Times whole runs of `abrlayers export --force FILE DIR` beside
// `abrlayers list FILE` on the same file, alternating, on 1, 2 and all of
// the processors this process may use (the runs inherit the affinity, and
// the export's encoder threads follow it), and reports the medians, their
// ratio and the export's peak resident memory, against the target:
//
//   export within 3x of list, on all the processors
//
// Usage: abr-export-vs-list ABRLAYERS FILE.abr OUT_DIR [RUNS]
// Exits 3 when the target is missed.
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "process-timing.h"

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s ABRLAYERS FILE.abr OUT_DIR [RUNS]\n", argv[0]);
    return 2;
  }
  std::string tool = argv[1], file = argv[2], out = argv[3];
  int runs = argc > 4 ? std::max(1, atoi(argv[4])) : 5;

  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0) return 1;
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; c++)
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  std::vector<int> counts = {1};
  if (cpus.size() >= 2) counts.push_back(2);
  if (cpus.size() > 2) counts.push_back(static_cast<int>(cpus.size()));

  printf("%-6s %9s %10s %7s %12s  %s\n", "cores", "list ms", "export ms", "ratio", "export RSS", "target");
  bool met = true;
  run_process({tool, "list", file});  // warm the page cache
  for (int n : counts) {
    // The first n processors (scripts/bench pins its other parts to the
    // last one).
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < n; i++) CPU_SET(cpus[static_cast<size_t>(i)], &set);
    sched_setaffinity(0, sizeof set, &set);
    std::vector<double> list_s, export_s;
    long rss_kb = 0;
    int status = 0;
    for (int i = 0; i < runs; i++) {
      ProcessRun l = run_process({tool, "list", file});
      list_s.push_back(l.seconds);
      ProcessRun e = run_process({tool, "export", "--force", "--progress=never", file, out});
      export_s.push_back(e.seconds);
      rss_kb = std::max(rss_kb, e.max_rss_kb);
      if (l.status != 0) status = l.status;
      if (e.status != 0) status = e.status;
    }
    sched_setaffinity(0, sizeof all, &all);
    double lm = median(list_s), em = median(export_s), ratio = em / lm;
    std::string verdict = "-";
    if (n == static_cast<int>(cpus.size())) {
      verdict = ratio <= 3.0 ? "within 3x: met" : "within 3x: MISSED";
      met = met && ratio <= 3.0;
    }
    if (status != 0) {
      verdict += " (exit " + std::to_string(status) + ")";
      met = false;
    }
    printf("%-6d %9.1f %10.1f %7.2f %9.1f MB  %s\n", n, lm * 1e3, em * 1e3, ratio, double(rss_kb) / 1024.0,
           verdict.c_str());
  }
  double load[3] = {0, 0, 0};
  FILE *f = fopen("/proc/loadavg", "r");
  if (f) {
    if (fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = 0;
    fclose(f);
  }
  printf("(median of %d runs each, list and export alternating; ratio = export / list; load average now %.2f)\n", runs,
         load[0]);
  return met ? 0 : 3;
}
