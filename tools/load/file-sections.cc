// Sections read from the loader's open file.
#include "load/file-sections.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace abrlayers {

// Looks up the key's first entry in the loader's report and copies its data with positioned reads,
// which leave the descriptor's own offset alone. A missing section is a success with `found`
// false.
Result<SectionBytes> read_section(int fd, uint64_t file_size, const AbrLoadReport &report, const char (&key)[5]) {
  SectionBytes out;
  auto s = std::find_if(report.sections.begin(), report.sections.end(),
                        [&](const AbrSection &section) { return memcmp(section.key, key, 4) == 0; });
  if (s == report.sections.end() || s->offset < 0) return out;
  const uint64_t start = uint64_t(s->data_offset());
  if (start > file_size) return out;  // its header is cut short
  out.found = true;
  const uint64_t stored = s->size < 0 ? 0 : uint64_t(s->size);
  // Bounds the allocation by the file, whatever size is stored: with 100 bytes, a start of 90 and
  // a stored 40, n is 10 and the section is cut.
  const uint64_t n = std::min(stored, file_size - start);
  out.cut = n < stored;
  out.bytes.resize(n);
  for (uint64_t done = 0; done < n;) {
    ssize_t got = pread(fd, out.bytes.data() + done, n - done, off_t(start + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Status::failure(std::string("cannot read its \"") + key + "\" section: " + strerror(errno));
    // Without this, an early end of file would repeat the loop forever.
    if (got == 0)
      return Status::failure(std::string("cannot read its \"") + key + "\" section: the file is shorter than before");
    done += uint64_t(got);
  }
  return out;
}

}  // namespace abrlayers
