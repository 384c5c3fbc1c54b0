// The sheet handed over: abrlayers links neither cairo nor fontconfig, whose
// loading would take a good part of every start-up, so the sheet it has
// made is drawn by abrlayers-sheet, which reads it from its standard input
// (a socket, so that a helper that died early costs a failed write here, not
// a SIGPIPE) and writes the PNG. Its messages and exit status become the
// command's.
//
// abrlayers-sheet is looked for beside this program (the build tree), then
// in the helper folder given relative to this program's folder at build time
// (an install: bin/ -> libexec/abrlayers/), then in PATH.
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/exit-status.h"
#include "base/fd-io.h"
#include "base/interrupt.h"
#include "commands/sheet.h"

extern char **environ;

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

// The descriptor of one end of a socket pair, closed with it.
struct Socket {
  int fd = -1;
  ~Socket() { close_now(); }
  void close_now() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// Starts abrlayers-sheet with `input` as its standard input; its process ID,
// or -1 when it could not be started (said here).
pid_t start_helper(const std::string &png, bool force, int input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, 0);
  std::string name = kSheetProgram, replace = "--force";
  char *argv[] = {name.data(), const_cast<char *>(png.c_str()), nullptr, nullptr};
  if (force) {
    argv[1] = replace.data();
    argv[2] = const_cast<char *>(png.c_str());
  }
  pid_t pid = -1;
  int error = ENOENT;
  std::string dir = own_directory();
  if (!dir.empty()) {
    const std::string candidates[] = {dir + "/" + kSheetProgram, dir + "/" ABRLAYERS_HELPER_RELDIR "/" + kSheetProgram};
    for (const std::string &helper : candidates) {
      error = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ);
      if (error == 0) break;
      if (error != ENOENT && error != ENOTDIR) {
        fprintf(stderr, "abrlayers: cannot run %s (for the sheet command): %s\n", helper.c_str(), strerror(error));
        posix_spawn_file_actions_destroy(&actions);
        return -1;
      }
    }
  }
  // Neither beside this one nor in its helper folder: wherever PATH finds it.
  if (error != 0) error = posix_spawnp(&pid, kSheetProgram, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::string where = dir.empty() ? "PATH" : dir + ", " + dir + "/" ABRLAYERS_HELPER_RELDIR " or PATH";
    fprintf(stderr, "abrlayers: cannot run %s (for the sheet command) from %s: %s\n", kSheetProgram, where.c_str(),
            strerror(error));
    return -1;
  }
  return pid;
}

}  // namespace

int draw_sheet(contact_sheet::Sheet &sheet, const std::string &png, bool force) {
  Socket ours, theirs;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    fprintf(stderr, "abrlayers: cannot hand the sheet over: %s\n", strerror(errno));
    return kExitFailed;
  }
  ours.fd = pair[0];
  theirs.fd = pair[1];
  fflush(nullptr);
  pid_t pid = start_helper(png, force, theirs.fd);
  if (pid < 0) return kExitFailed;
  theirs.close_now();
  // A signal that stops this run stops the helper too: it is passed on, and
  // the helper, which removes what it has begun to write, is waited for. One
  // writing to standard output has nothing to remove, and may be waiting on
  // a full pipe, where a write goes on after a signal: it is killed.
  int status = 0;
  interrupt::Cleanup stop_helper([&] {
    if (pid < 0) return;
    kill(pid, png == "-" ? SIGKILL : interrupt::pending());
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  // A helper that stops reading has said why; its status tells. The
  // thumbnails go as they are sent: the helper holds them meanwhile.
  const Status sent = sheet.hand_over([&](const void *data, size_t size) { return send_all(ours.fd, data, size); });
  // The helper's end of the socket closes when it ends: until then a signal
  // is seen here, while the helper may still be drawing.
  shutdown(ours.fd, SHUT_WR);
  interrupt::wait_readable(ours.fd);
  ours.close_now();
  while (waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) {
      interrupt::check();
      continue;
    }
    fprintf(stderr, "abrlayers: lost %s: %s\n", kSheetProgram, strerror(errno));
    pid = -1;
    return kExitFailed;
  }
  pid = -1;
  interrupt::check();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !sent.ok()) {
    // Never so while the helper reads the whole stream; said all the same.
    fprintf(stderr, "abrlayers: cannot hand the sheet over: %s\n", sent.message().c_str());
    return kExitFailed;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? kExitOk : kExitFailed;
  // Ended by a signal (one that came here too has ended this process above):
  // one that stops a run (interrupt.h) ends this process the same way; any
  // other is a failure of the helper's.
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGPIPE) {
    fflush(nullptr);
    signal(sig, SIG_DFL);
    raise(sig);
  }
  fprintf(stderr, "abrlayers: %s ended by signal %d (%s)\n", kSheetProgram, sig, strsignal(sig));
  return kExitFailed;
}

}  // namespace abrlayers
