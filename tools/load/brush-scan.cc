// The record walk of brush-scan.h.
#include "load/brush-scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace brush_scan {

namespace {

constexpr int kMaxBrushes = 32767;

// Big-endian reads at an offset; bytes past the end read as 0, as the
// loader reads them.
// Reads go through a window of the file, so that walking thousands of
// small records costs few system calls.
struct File {
  int fd = -1;
  int64_t size = 0;
  std::vector<uint8_t> window = std::vector<uint8_t>(1 << 16);
  int64_t window_start = 0;
  size_t window_len = 0;
  ~File() {
    if (fd >= 0) close(fd);
  }
  int byte(int64_t at) {
    if (at < 0 || at >= size) return 0;
    if (at < window_start || at >= window_start + static_cast<int64_t>(window_len)) {
      window_start = at;
      ssize_t n = pread(fd, window.data(), window.size(), at);
      window_len = n > 0 ? static_cast<size_t>(n) : 0;
      if (window_len == 0) return 0;
    }
    return window[static_cast<size_t>(at - window_start)];
  }
  uint64_t be(int64_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) v = (v << 8) | static_cast<uint64_t>(byte(at + i));
    return v;
  }
  int16_t s16(int64_t at) { return static_cast<int16_t>(be(at, 2)); }
  int32_t s32(int64_t at) { return static_cast<int32_t>(be(at, 4)); }
};

// Version 1 and 2: type (16 bits), size of the rest (32 bits), body. A
// sampled body: 4 + 2 bytes, the version 2 name (a 32-bit count of 16-bit
// units), 1 + 8 bytes, then top, left, bottom, right and the depth.
void scan_v12(File &f, Scan &s) {
  int count = f.s16(2);
  int64_t at = 4;
  for (int i = 0; i < count && i < kMaxBrushes && at < f.size; i++) {
    int type = f.s16(at);
    int32_t size = f.s32(at + 2);
    Brush b;
    b.kind = type == 1 ? Kind::computed : type == 2 ? Kind::sampled : Kind::unknown;
    if (b.kind == Kind::sampled) {
      int64_t p = at + 6 + 6;
      if (s.version == 2) p += 4 + 2 * static_cast<int64_t>(static_cast<uint32_t>(f.s32(p)));
      p += 9 + 16;
      if (p + 2 <= f.size) b.depth = f.s16(p);
    }
    s.brushes.push_back(b);
    at += 6 + (size > 0 ? size : 0);
  }
}

// Version 6: "8BIM" sections (tag, key, 32-bit size, data) up to "samp",
// whose samples are a 32-bit length and a body padded to 4 bytes: 37 bytes,
// 10 (subversion 1) or 264 more, then top, left, bottom, right and depth.
void scan_v6(File &f, Scan &s) {
  int64_t at = 4;
  for (;;) {
    if (at + 12 > f.size || f.be(at, 4) != 0x3842494DU) return;  // "8BIM"
    bool samp = f.be(at + 4, 4) == 0x73616D70U;                  // "samp"
    int32_t size = f.s32(at + 8);
    if (samp) break;
    if (size < 0) return;
    at += 12 + size;
  }
  int64_t end = at + 12 + f.s32(at + 8);
  int64_t p = at + 12;
  while (p < end && p + 4 <= f.size && static_cast<int>(s.brushes.size()) < kMaxBrushes) {
    int32_t length = f.s32(p);
    if (length < 0) break;
    Brush b;
    int64_t depth_at = p + 4 + 37 + (s.subversion == 1 ? 10 : 264) + 16;
    if (depth_at + 2 <= f.size) b.depth = f.s16(depth_at);
    s.brushes.push_back(b);
    p += 4 + ((static_cast<int64_t>(length) + 3) & ~int64_t(3));
  }
}

}  // namespace

const char *kind_name(Kind kind) {
  switch (kind) {
    case Kind::sampled:
      return "sampled";
    case Kind::computed:
      return "computed";
    case Kind::unknown:
      return "unknown kind";
  }
  return "";
}

Scan scan(const std::string &path) {
  Scan s;
  File f;
  f.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return s;
  struct stat st;
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return s;
  s.read = true;
  f.size = st.st_size;
  s.version = f.s16(0);
  if (s.version == 1 || s.version == 2) {
    scan_v12(f, s);
  } else if (s.version == 6 || s.version == 9 || s.version == 10) {  // 9 and 10: laid out as 6 (--newer)
    s.subversion = f.s16(2);
    if (s.subversion == 1 || s.subversion == 2) scan_v6(f, s);
  }
  return s;
}

}  // namespace brush_scan
