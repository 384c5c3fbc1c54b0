// Sections read from the loader's open file.
#include "load/file-sections.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace abrlayers {

Result<SectionBytes> read_section(int fd, uint64_t file_size, const AbrLoadReport &report, const char (&key)[5]) {
  SectionBytes out;
  auto s = std::find_if(report.sections.begin(), report.sections.end(),
                        [&](const AbrSection &section) { return memcmp(section.key, key, 4) == 0; });
  if (s == report.sections.end() || s->offset < 0) return out;
  const uint64_t start = uint64_t(s->data_offset());
  if (start > file_size) return out;  // its header is cut short
  out.found = true;
  const uint64_t stored = s->size < 0 ? 0 : uint64_t(s->size);
  const uint64_t n = std::min(stored, file_size - start);
  out.cut = n < stored;
  out.bytes.resize(n);
  for (uint64_t done = 0; done < n;) {
    ssize_t got = pread(fd, out.bytes.data() + done, n - done, off_t(start + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Status::failure(std::string("cannot read its \"") + key + "\" section: " + strerror(errno));
    if (got == 0)
      return Status::failure(std::string("cannot read its \"") + key + "\" section: the file is shorter than before");
    done += uint64_t(got);
  }
  return out;
}

namespace {

// Reads `n` bytes at `at`; false when the file holds fewer there.
bool read_at(int fd, uint64_t at, uint8_t *out, size_t n) {
  for (size_t done = 0; done < n;) {
    ssize_t got = pread(fd, out + done, n - done, off_t(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += size_t(got);
  }
  return true;
}

}  // namespace

std::vector<int> v12_spacings(int fd, uint64_t file_size, size_t count) {
  std::vector<int> out;
  // The records after the 4-byte header: a 16-bit type, a 32-bit size and
  // the body, whose first four bytes a sampled record (type 2) follows with
  // its 16-bit spacing.
  uint64_t at = 4;
  for (size_t i = 0; i < count && at + 6 <= file_size; i++) {
    uint8_t head[6];
    if (!read_at(fd, at, head, sizeof head)) break;
    const int type = (head[0] << 8) | head[1];
    const uint64_t size = (uint64_t(head[2]) << 24) | (uint64_t(head[3]) << 16) | (uint64_t(head[4]) << 8) | head[5];
    uint8_t spacing[2];
    if (type == 2 && size >= 6 && at + 12 <= file_size && read_at(fd, at + 10, spacing, 2))
      out.push_back((spacing[0] << 8) | spacing[1]);
    else
      out.push_back(0);
    at += 6 + size;
  }
  return out;
}

}  // namespace abrlayers
