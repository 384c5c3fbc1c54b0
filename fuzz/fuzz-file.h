// An in-memory file for the fuzz targets: a memfd whose contents are replaced
// per input and which the loader opens by path like any brush file.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// Version 1/2 brush counts are cut to this many: brushes past the records a
// small input holds fail one like the other, each at the cost of two
// messages, so a count of thousands spends the time of hundreds of other
// inputs on no new path.
constexpr int kMaxV12Brushes = 256;

// The input, with a version 1/2 brush count above kMaxV12Brushes cut to it.
inline std::vector<uint8_t> with_v12_count_cut(const uint8_t *data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  if (size >= 4 && data[0] == 0 && (data[1] == 1 || data[1] == 2) && ((data[2] << 8) | data[3]) > kMaxV12Brushes &&
      data[2] < 0x80) {
    bytes[2] = kMaxV12Brushes >> 8;
    bytes[3] = kMaxV12Brushes & 0xFF;
  }
  return bytes;
}

// Aborts (a finding for the fuzzer) when an invariant does not hold.
inline void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "invariant violated: %s\n", what);
    abort();
  }
}

}  // namespace fuzz_support
