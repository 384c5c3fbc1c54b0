/*
 * Spawns a program, waits for it and turns its resource usage into one ProcessRun, with the wall
 * time taken on a monotonic clock around the spawn and the wait. run_alternating repeats this over
 * several commands, one child at a time, and wall_times, median and quantile reduce the gathered
 * runs to single figures.
 */
#include "process-timing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

extern char **environ;

namespace {

double seconds(const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

}  // namespace

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

ProcessRun run_process(const std::vector<std::string> &argv, bool quiet_stderr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (quiet_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);

  ProcessRun r;
  double start = now();
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return r;
  }
  int status = 0;
  rusage usage{};
  // A signal can interrupt the wait, so EINTR restarts it. wait4 reports this child's usage, where
  // RUSAGE_CHILDREN would mix in those reaped earlier.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  r.seconds = now() - start;
  r.user_seconds = seconds(usage.ru_utime);
  r.system_seconds = seconds(usage.ru_stime);
  r.max_rss_kb = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  posix_spawn_file_actions_destroy(&actions);
  return r;
}

std::vector<std::vector<ProcessRun>> run_alternating(const std::vector<std::vector<std::string>> &commands,
                                                     int rounds) {
  std::vector<std::vector<ProcessRun>> runs(commands.size());
  for (int round = 0; round < rounds; round++)
    for (size_t k = 0; k < commands.size(); k++) {
      // With three commands, round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0; storing under c keeps
      // the results in command order.
      size_t c = (k + static_cast<size_t>(round)) % commands.size();
      runs[c].push_back(run_process(commands[c]));
    }
  return runs;
}

std::vector<double> wall_times(const std::vector<ProcessRun> &runs) {
  std::vector<double> out;
  for (const ProcessRun &r : runs) out.push_back(r.seconds);
  return out;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // For five values and q = 0.9 the rank is 3.6; adding 0.5 before truncating picks index 4.
  double rank = q * double(v.size() - 1);
  return v[static_cast<size_t>(rank + 0.5)];
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  // An even count averages the middle pair: 1, 2, 3, 4 gives 2.5. v must hold at least one value.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
