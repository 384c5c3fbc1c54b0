// Runs the abrlayers binary (ABRLAYERS_PATH) as its own process for the
// command-line tests and captures its standard output, standard error and
// exit status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "abr-builder.h"

#ifndef ABRLAYERS_PATH
#error "ABRLAYERS_PATH names the abrlayers binary under test"
#endif

namespace run_tool_support {

using abr_builder::Bytes;

struct Outcome {
  int status = -1;  // -1: ended by a signal
  std::string out, err;
};

// How the tool's standard streams are connected.
struct Streams {
  bool tty = false;             // standard error is the slave side of a pseudo-terminal
  std::string stdout_file;      // standard output goes to this file (e.g. /dev/full), not a pipe
  std::optional<Bytes> stdin_;  // written to standard input through a pipe; none: /dev/null
  std::vector<int> closed;      // standard descriptors closed before the tool starts
};
inline Streams on_tty() {
  Streams s;
  s.tty = true;
  return s;
}
inline Streams to_file(const std::string &path) {
  Streams s;
  s.stdout_file = path;
  return s;
}
inline Streams from_pipe(const Bytes &bytes) {
  Streams s;
  s.stdin_ = bytes;
  return s;
}
inline Streams with_closed(std::vector<int> fds) {
  Streams s;
  s.closed = std::move(fds);
  return s;
}

// Runs abrlayers with `args` in `cwd`. Standard output is a pipe; standard
// error a pipe, or the slave side of a pseudo-terminal when `tty`.
inline Outcome run_tool(const std::vector<std::string> &args, const std::string &cwd, const Streams &streams = {}) {
  bool tty = streams.tty;
  int out_pipe[2], err_fds[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  if (tty) {
    termios raw{};
    cfmakeraw(&raw);  // bytes as written: no "\r\n" for "\n"
    winsize ws{};
    ws.ws_col = 100;
    ws.ws_row = 24;
    if (openpty(&err_fds[0], &err_fds[1], nullptr, &raw, &ws) != 0) throw std::runtime_error("openpty");
  } else if (pipe(err_fds) != 0) {
    throw std::runtime_error("pipe");
  }
  std::vector<std::string> argv_text = {ABRLAYERS_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in_pipe[2] = {-1, -1};
  if (streams.stdin_ && pipe(in_pipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    if (streams.stdin_) {
      dup2(in_pipe[0], 0);
      close(in_pipe[0]);
      close(in_pipe[1]);
    } else {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      close(null);
    }
    if (!streams.stdout_file.empty()) {
      int f = open(streams.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (f < 0) _exit(127);
      dup2(f, out_pipe[1]);
      close(f);
    }
    dup2(out_pipe[1], 1);
    dup2(err_fds[1], 2);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_fds[0]);
    close(err_fds[1]);
    for (int fd : streams.closed) close(fd);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_fds[1]);
  if (streams.stdin_) {
    close(in_pipe[0]);
    // Written from a thread of its own, so that a tool that writes a lot
    // before it reads everything cannot block the test.
    std::thread feeder([fd = in_pipe[1], bytes = *streams.stdin_] {
      signal(SIGPIPE, SIG_IGN);
      size_t done = 0;
      while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(fd);
    });
    feeder.detach();
  }

  Outcome o;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}};
  std::string *sinks[2] = {&o.out, &o.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {  // end of file; EIO on a pseudo-terminal whose slave is gone
        close(fds[i].fd);
        fds[i].fd = -1;
        open_fds--;
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return o;
}

}  // namespace run_tool_support
