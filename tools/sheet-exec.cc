// abrlayers sheet, handed over: abrlayers itself links neither cairo nor
// fontconfig, whose loading would take a good part of every start-up, so
// for a sheet it becomes abrlayers-sheet (the whole tool) with the same
// command line. The arguments have been checked already; abrlayers-sheet
// checks them again, loads the files and writes the sheet, its output and
// exit status being those of the command.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "session.h"
#include "sheet-command.h"

namespace abrlayers {

namespace {

constexpr char kSheetProgram[] = "abrlayers-sheet";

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
  std::string sibling = dir + "/" + kSheetProgram;
  int sibling_errno = ENOENT;
  if (!dir.empty()) {
    execv(sibling.c_str(), request.argv);
    sibling_errno = errno;
  }
  // Not beside this one: wherever PATH finds it.
  if (sibling_errno == ENOENT || sibling_errno == ENOTDIR) {
    execvp(kSheetProgram, request.argv);
    fprintf(stderr, "abrlayers: cannot run %s (for the sheet command) from %s or PATH: %s\n", kSheetProgram,
            dir.empty() ? "this program's directory" : dir.c_str(), strerror(errno));
  } else {
    fprintf(stderr, "abrlayers: cannot run %s (for the sheet command): %s\n", sibling.c_str(), strerror(sibling_errno));
  }
  return kExitFailed;
}

}  // namespace abrlayers
