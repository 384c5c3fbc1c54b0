// Times the plug-in over libgimp's pipe: for every corpus file, one run of
// the real file-abr under the wire host, from the run request to the
// plug-in's reply, with the tiles inline and through shared memory, beside
// `abrlayers list` on the same file (the same loader, without the editor,
// keeping no pixels). Medians of RUNS runs, alternating. For each run it
// also gives the CPU time of the plug-in (user and system) and of the wire
// host, and the messages and bytes that crossed the pipe, to show where the
// time goes: the loader (about what `list` spends), libgimp's tile code
// (the plug-in's user time beyond that), the pipe (system time on both
// sides) or the host.
//
// Usage: abr-wire-bench FILE-ABR ABRLAYERS DIR [RUNS]   (DIR holds corpus.txt)
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "process-timing.h"
#include "wire-host.h"

namespace {

double seconds(const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

struct Timing {
  std::vector<double> wall, user, sys, host_user, host_sys, first;
  size_t messages = 0;
  double megabytes = 0;
  bool failed = false;
};

// `abrlayers list FILE`, output to /dev/null: wall and CPU time.
void time_list(const std::string &tool, const std::string &file, Timing &t) {
  ProcessRun r = run_process({tool, "list", file});
  t.wall.push_back(r.seconds);
  t.user.push_back(r.user_seconds);
  t.sys.push_back(r.system_seconds);
  if (r.status != 0) t.failed = true;
}

void time_wire(const std::string &plugin, const std::string &file, wire_host::TileMode mode, Timing &t) {
  wire_host::Options o;
  o.tiles = mode;
  o.keep_events = false;
  o.timeout_ms = 120000;
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  wire_host::Result r = wire_host::run(plugin, wire_host::load_call("file_abr_load", file), o);
  getrusage(RUSAGE_SELF, &after);
  if (!r.error.empty() || !r.reply || r.reply->params.empty() || r.reply->params[0].i != 3) {
    fprintf(stderr, "abr-wire-bench: %s: %s\n", file.c_str(), r.error.empty() ? "load failed" : r.error.c_str());
    t.failed = true;
    return;
  }
  t.wall.push_back(r.run_seconds);
  t.first.push_back(r.first_message_seconds);
  t.user.push_back(r.plugin_user_seconds);
  t.sys.push_back(r.plugin_system_seconds);
  t.host_user.push_back(seconds(after.ru_utime) - seconds(before.ru_utime));
  t.host_sys.push_back(seconds(after.ru_stime) - seconds(before.ru_stime));
  t.messages = r.messages_to_plugin + r.messages_from_plugin;
  t.megabytes = double(r.bytes_to_plugin + r.bytes_from_plugin) / 1e6;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s FILE-ABR ABRLAYERS DIR [RUNS]\n", argv[0]);
    return 2;
  }
  std::string plugin = argv[1], tool = argv[2], dir = argv[3];
  int runs = argc > 4 ? std::max(1, atoi(argv[4])) : 5;

  std::vector<std::string> files;
  {
    std::ifstream in(dir + "/corpus.txt");
    std::string name, rest;
    while (in >> name && std::getline(in, rest)) files.push_back(name);
  }
  if (files.empty()) {
    fprintf(stderr, "abr-wire-bench: no corpus.txt in %s\n", dir.c_str());
    return 1;
  }

  bool ok = true;
  printf("%-22s %-7s %9s %9s %9s %9s %9s %9s %10s %9s\n", "file", "way", "wall ms", "to 1st", "user ms", "sys ms",
         "host usr", "host sys", "messages", "pipe MB");
  for (const std::string &name : files) {
    std::string path = dir + "/" + name;
    Timing list, inl, shm;
    time_list(tool, path, list);  // warms the page cache
    list = Timing();
    for (int i = 0; i < runs; i++) {
      time_list(tool, path, list);
      time_wire(plugin, path, wire_host::TileMode::inline_data, inl);
      time_wire(plugin, path, wire_host::TileMode::shared_memory, shm);
    }
    if (list.failed || inl.failed || shm.failed) {
      ok = false;
      continue;
    }
    printf("%-22s %-7s %9.1f %9s %9.1f %9.1f %9s %9s %10s %9s\n", name.c_str(), "list", median(list.wall) * 1e3, "",
           median(list.user) * 1e3, median(list.sys) * 1e3, "", "", "", "");
    for (auto [way, t] : {std::pair{"inline", &inl}, std::pair{"shm", &shm}})
      printf("%-22s %-7s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %10zu %9.1f\n", "", way, median(t->wall) * 1e3,
             median(t->first) * 1e3, median(t->user) * 1e3, median(t->sys) * 1e3, median(t->host_user) * 1e3,
             median(t->host_sys) * 1e3, t->messages, t->megabytes);
  }
  printf(
      "(median of %d runs each. list: `abrlayers list FILE`, whole process. inline/shm: the plug-in over the wire,\n"
      " wall = run request to reply, to 1st = run request to the plug-in's first message (its start-up);\n"
      " user/sys = the plug-in's CPU time, whole process; host usr/sys = the wire host's; messages and pipe MB\n"
      " both ways)\n",
      runs);
  return ok ? 0 : 1;
}
