// The process and pipe plumbing both wire peers share (the one for libgimp
// 2.10's pipe in tests/wire-host and the one for libgimp-3.0's in
// tests/gimp3): file descriptors, the two pipes a plug-in talks over, the
// SysV segment tiles may travel through, the plug-in's process, and the
// source that reads the plug-in's pipe within a deadline.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace wire_common {

using Clock = std::chrono::steady_clock;

// A layout that does not match: a short read, a length that cannot be, an
// unknown type, bytes left over; or the pipe, the segment or the process
// failing under the session.
struct WireError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where a decoder takes its bytes from: it throws WireError when they
// cannot be had.
class Source {
 public:
  virtual ~Source() = default;
  virtual void read(uint8_t *p, size_t n) = 0;
};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd &&o) noexcept : fd_(o.release()) {}
  Fd &operator=(Fd &&o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset();

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

// Both ends close on exec; the caller clears the flag on the end the child
// keeps.
Pipe make_pipe();

// A SysV segment of `size` bytes, attached here and removed when it goes.
class SharedMemory {
 public:
  explicit SharedMemory(size_t size);
  ~SharedMemory();
  SharedMemory(const SharedMemory &) = delete;
  SharedMemory &operator=(const SharedMemory &) = delete;
  int id() const { return id_; }
  uint8_t *addr() const { return addr_; }

 private:
  int id_ = -1;
  uint8_t *addr_ = nullptr;
};

// The plug-in's process: killed and reaped if the session leaves it behind.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  // Runs argv[0] with its standard output and error on the two files and
  // `env` (NAME=VALUE) added to the environment.
  void start(const std::vector<std::string> &argv, const std::vector<std::string> &env, int stdout_fd, int stderr_fd);
  // Waits for the exit; false when it did not come in time. `usage`, when
  // given, receives the child's CPU time.
  bool wait(int timeout_ms, int *status, rusage *usage = nullptr);

 private:
  pid_t pid_ = -1;
};

// Reads the plug-in's pipe, each message within the deadline set for it.
class FdSource : public Source {
 public:
  // `fd` is non-blocking: what the pipe holds is read in one go, and the
  // source waits only when it is empty.
  explicit FdSource(int fd) : fd_(fd), buf_(64 * 1024) {}
  void set_deadline(Clock::time_point d) { deadline_ = d; }
  uint64_t bytes() const { return bytes_; }

  void read(uint8_t *p, size_t n) override;

  // At a message boundary: true when a message starts, false at the end
  // of the pipe.
  bool more() { return pos_ < end_ || fill(); }

 private:
  bool fill();  // false at the end of the pipe
  bool wait_readable();

  int fd_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, end_ = 0;
  uint64_t bytes_ = 0;
  Clock::time_point deadline_ = Clock::now();
};

}  // namespace wire_common
