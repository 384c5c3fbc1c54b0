// Prints every message of one session of libgimp-3.0's pipe:
//
//   wire3-trace [--shm] PLUG_IN query|init
//   wire3-trace [--shm] PLUG_IN run PROCEDURE FILE
#include <cstdio>
#include <cstring>
#include <string>

#include "wire3-host.h"

// Turns the command line into one session and prints its recorded events, so a failed session
// still shows the messages that led up to the error. Returns 2 for wrong arguments, 1 when the
// session failed and 0 otherwise; the plug-in's own exit status is printed but does not change
// this.
int main(int argc, char **argv) {
  wire3_host::Options o;
  int k = 1;
  if (k < argc && strcmp(argv[k], "--shm") == 0) {
    o.tiles = wire3_host::TileMode::shared_memory;
    k++;
  }
  // argc - k counts the words from PLUG_IN on: run needs exactly four.
  if (argc - k < 2 || (strcmp(argv[k + 1], "run") == 0 && argc - k != 4)) {
    fprintf(stderr, "usage: wire3-trace [--shm] PLUG_IN query|init | run PROCEDURE FILE\n");
    return 2;
  }
  std::string exe = argv[k], mode = argv[k + 1];
  wire3_host::Result r = mode == "query"  ? wire3_host::query(exe, o)
                         : mode == "init" ? wire3_host::init(exe, o)
                                          : wire3_host::run(exe, wire3_host::load_call(argv[k + 2], argv[k + 3]), o);
  for (const auto &e : r.events) printf("%s %s\n", e.to_plugin ? "->" : "<-", e.text.c_str());
  if (!r.plugin_stdout.empty()) printf("stdout:\n%s", r.plugin_stdout.c_str());
  if (!r.plugin_stderr.empty()) printf("stderr:\n%s", r.plugin_stderr.c_str());
  printf("exit %d, signal %d\n", r.exit_status, r.term_signal);
  if (!r.error.empty()) {
    printf("error: %s\n", r.error.c_str());
    return 1;
  }
  return 0;
}
