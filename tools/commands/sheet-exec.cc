// abrlayers sheet, handed over: abrlayers itself links neither cairo nor
// fontconfig, whose loading would take a good part of every start-up, so
// for a sheet it becomes abrlayers-sheet (the whole tool) with the same
// command line. The arguments have been checked already; abrlayers-sheet
// checks them again, loads the files and writes the sheet, its output and
// exit status being those of the command.
//
// abrlayers-sheet is looked for beside this program (the build tree), then
// in the helper folder given relative to this program's folder at build time
// (an install: bin/ -> libexec/abrlayers/), then in PATH.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/exit-status.h"
#include "commands/sheet.h"

namespace abrlayers {

namespace {

constexpr char kSheetProgram[] = "abrlayers-sheet";

#ifndef ABRLAYERS_HELPER_RELDIR
#define ABRLAYERS_HELPER_RELDIR "../libexec/abrlayers"
#endif

// The directory of the running executable, or "" when it cannot be told.
std::string own_directory() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return "";
  std::string p(path, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "" : p.substr(0, slash);
}

}  // namespace

int run_sheet(const SheetRequest &request) {
  // Nothing has been written yet; flushed all the same, as exec drops buffers.
  fflush(nullptr);
  std::string dir = own_directory();
  if (!dir.empty()) {
    const std::string candidates[] = {dir + "/" + kSheetProgram, dir + "/" ABRLAYERS_HELPER_RELDIR "/" + kSheetProgram};
    for (const std::string &helper : candidates) {
      execv(helper.c_str(), request.argv);
      if (errno != ENOENT && errno != ENOTDIR) {
        fprintf(stderr, "abrlayers: cannot run %s (for the sheet command): %s\n", helper.c_str(), strerror(errno));
        return kExitFailed;
      }
    }
  }
  // Neither beside this one nor in its helper folder: wherever PATH finds it.
  execvp(kSheetProgram, request.argv);
  int path_errno = errno;
  std::string where = dir.empty() ? "PATH" : dir + ", " + dir + "/" ABRLAYERS_HELPER_RELDIR " or PATH";
  fprintf(stderr, "abrlayers: cannot run %s (for the sheet command) from %s: %s\n", kSheetProgram, where.c_str(),
          strerror(path_errno));
  return kExitFailed;
}

}  // namespace abrlayers
