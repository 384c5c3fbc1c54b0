// Runs a plug-in under the wire host and prints every message that passed,
// for looking at the protocol by hand:
//
//   wire-trace [--shm] PLUGIN query
//   wire-trace [--shm] PLUGIN run PROCEDURE FILE
#include <cstdio>
#include <cstring>
#include <string>

#include "wire-host.h"

int main(int argc, char **argv) {
  wire_host::Options options;
  int k = 1;
  if (k < argc && strcmp(argv[k], "--shm") == 0) {
    options.tiles = wire_host::TileMode::shared_memory;
    k++;
  }
  if (argc - k < 2 || (strcmp(argv[k + 1], "run") == 0 && argc - k != 4)) {
    fprintf(stderr, "usage: wire-trace [--shm] PLUGIN query | PLUGIN run PROCEDURE FILE\n");
    return 2;
  }
  std::string plugin = argv[k];
  wire_host::Result r = strcmp(argv[k + 1], "query") == 0
                            ? wire_host::query(plugin, options)
                            : wire_host::run(plugin, wire_host::load_call(argv[k + 2], argv[k + 3]), options);
  for (const auto &e : r.events) printf("%s %s\n", e.to_plugin ? "->" : "<-", e.text.c_str());
  if (!r.plugin_stdout.empty()) printf("plug-in stdout:\n%s", r.plugin_stdout.c_str());
  if (!r.plugin_stderr.empty()) printf("plug-in stderr:\n%s", r.plugin_stderr.c_str());
  printf("exit status %d, signal %d%s%s\n", r.exit_status, r.term_signal,
         r.error.empty() ? "" : ", error: ", r.error.c_str());
  return r.error.empty() ? 0 : 1;
}
