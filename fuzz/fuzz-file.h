// An in-memory file for the fuzz targets: a memfd whose contents are replaced
// per input and which the loader opens by path like any brush file.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz_support {

class MemFile {
 public:
  MemFile() {
    fd_ = memfd_create("abr-fuzz", MFD_CLOEXEC);
    if (fd_ < 0) {
      perror("memfd_create");
      abort();
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemFile() { close(fd_); }
  MemFile(const MemFile &) = delete;
  MemFile &operator=(const MemFile &) = delete;

  // Makes the file hold exactly these bytes.
  void set(const uint8_t *data, size_t size) {
    if (ftruncate(fd_, 0) != 0) abort();
    size_t done = 0;
    while (done < size) {
      ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) abort();
      done += static_cast<size_t>(n);
    }
  }

  const std::string &path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Aborts (a finding for the fuzzer) when an invariant does not hold.
inline void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "invariant violated: %s\n", what);
    abort();
  }
}

}  // namespace fuzz_support
