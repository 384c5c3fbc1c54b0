/*
 * Wraps the system calls behind a session in owning objects, and turns a failed pipe, segment,
 * fork, wait, read or poll into a WireError carrying the system's error text. A child is forked,
 * given its two output files and then polled for its exit. Bytes from its pipe go through one
 * buffer, which is refilled only once it is drained. When the pipe is empty, the refill waits for
 * it until the deadline and then tries the read again.
 */
#include "wire-process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace wire_common {

void Fd::reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Pipe make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw WireError(std::string("pipe: ") + strerror(errno));
  return {Fd(fds[0]), Fd(fds[1])};
}

SharedMemory::SharedMemory(size_t size) {
  id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id_ == -1) throw WireError(std::string("shmget: ") + strerror(errno));
  void *p = shmat(id_, nullptr, 0);
  if (p == reinterpret_cast<void *>(-1)) {
    shmctl(id_, IPC_RMID, nullptr);
    throw WireError(std::string("shmat: ") + strerror(errno));
  }
  addr_ = static_cast<uint8_t *>(p);
}

SharedMemory::~SharedMemory() {
  shmdt(addr_);
  shmctl(id_, IPC_RMID, nullptr);
}

Child::~Child() {
  // Once wait() has reaped the child, pid_ is -1, so a process that has since been given the same
  // number is not killed.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Child::start(const std::vector<std::string> &argv, const std::vector<std::string> &env, int stdout_fd,
                  int stderr_fd) {
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw WireError(std::string("fork: ") + strerror(errno));
  if (pid_ == 0) {
    dup2(stdout_fd, 1);
    dup2(stderr_fd, 2);
    for (const auto &e : env) putenv(const_cast<char *>(e.c_str()));
    execv(args[0], args.data());
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(127);
  }
}

bool Child::wait(int timeout_ms, int *status, rusage *usage) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pid_t r = wait4(pid_, status, WNOHANG, usage);
    // With WNOHANG, wait4 returns 0 while the child still runs; that falls through to the deadline
    // check.
    if (r == pid_) {
      pid_ = -1;
      return true;
    }
    if (r < 0 && errno != EINTR) throw WireError(std::string("waitpid: ") + strerror(errno));
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void FdSource::read(uint8_t *p, size_t n) {
  bytes_ += n;
  while (n) {
    if (pos_ == end_ && !fill()) throw WireError("the plug-in closed its pipe inside a message");
    size_t k = std::min(n, end_ - pos_);
    memcpy(p, buf_.data() + pos_, k);
    pos_ += k;
    p += k;
    n -= k;
  }
}

bool FdSource::fill() {
  for (;;) {
    ssize_t r = ::read(fd_, buf_.data(), buf_.size());
    if (r > 0) {
      pos_ = 0;
      end_ = static_cast<size_t>(r);
      return true;
    }
    if (r == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw WireError(std::string("read: ") + strerror(errno));
    if (!wait_readable()) throw WireError("no message from the plug-in in time (a layout mismatch or a hang)");
  }
}

bool FdSource::wait_readable() {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    // poll takes a negative timeout as no limit, so a deadline already past becomes 0: one look
    // without waiting.
    if (left < 0) left = 0;
    pollfd pfd{fd_, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw WireError(std::string("poll: ") + strerror(errno));
    return r > 0;
  }
}

}  // namespace wire_common
