// Whole-process timing for the benchmarks that run programs: a monotonic
// clock, one timed run of a program with its peak memory and CPU time, and
// the median of a set of times.
#pragma once

#include <string>
#include <vector>

struct ProcessRun {
  double seconds = 0;       // wall time from the spawn to the exit
  double user_seconds = 0;  // the child's CPU time
  double system_seconds = 0;
  long max_rss_kb = 0;  // the child's peak resident memory
  int status = -1;      // exit status, 128 + signal, -1 when it did not start
};

// Seconds on the monotonic clock.
double now();

// Runs argv (argv[0] looked up in PATH unless it holds a '/') and waits for
// it, with standard output and, when quiet_stderr, standard error sent to
// /dev/null.
ProcessRun run_process(const std::vector<std::string> &argv, bool quiet_stderr = true);

double median(std::vector<double> v);
