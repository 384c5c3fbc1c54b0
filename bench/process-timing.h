// Whole-process timing for the benchmarks that run programs: a monotonic
// clock, one timed run of a program with its peak memory and CPU time,
// rounds of alternating runs of several, and the median and quantiles of a
// set of times.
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

// Runs every command once a round for `rounds` rounds, each round starting
// one command further on, so that none always runs right after the same
// other; gives each command's runs, in the order of `commands`.
std::vector<std::vector<ProcessRun>> run_alternating(const std::vector<std::vector<std::string>> &commands, int rounds);

// The wall times of a set of runs.
std::vector<double> wall_times(const std::vector<ProcessRun> &runs);

double median(std::vector<double> v);

// The value below which a fraction q of v lies (nearest rank; q in [0, 1]).
double quantile(std::vector<double> v, double q);
