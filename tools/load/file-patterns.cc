// The patterns of a brush file.
#include "load/file-patterns.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace abrlayers {

int FilePatterns::pattern_of(const abr_presets::Texture &texture) const {
  auto it = by_id_.find(texture.identifier);
  return it == by_id_.end() ? -1 : it->second;
}

void FilePatterns::index() {
  by_id_.clear();
  // emplace leaves an identifier already in the map alone, so of two patterns sharing one,
  // pattern_of finds the earlier; the value is the pattern's own index field, not its place in
  // this loop.
  for (const abr_patterns::Pattern &p : patterns.patterns) by_id_.emplace(p.identifier, int(p.index));
}

std::string FilePatterns::damage(const std::string &file) const {
  if (patterns.error.empty()) return "";
  return "cannot read the patterns of '" + file + "': " + patterns.error + " (at byte " +
         std::to_string(patterns.error_offset) + " of the section)";
}

FilePatterns read_patterns(const std::string &path, const std::vector<AbrSection> &sections,
                           const AbrLoadSettings &settings) {
  FilePatterns out;
  for (const AbrSection &s : sections) {
    if (memcmp(s.key, "patt", 4) != 0) continue;
    out.has_patt = true;
    // Opened only once a section matches; the pointer closes the file on each way out of the loop
    // body.
    std::unique_ptr<FILE, decltype(&fclose)> f(fopen(path.c_str(), "rb"), fclose);
    struct stat st;
    if (!f || fstat(fileno(f.get()), &st) != 0) {
      out.patterns.error = std::string("cannot read the section: ") + strerror(errno);
      break;
    }
    FILE *file = f.get();
    const uint64_t size = uint64_t(st.st_size);
    // The section's data as far as the file holds it: a size that runs
    // past the end leaves records cut short, which the reader says.
    uint64_t start = uint64_t(s.data_offset());
    // Testing start against size first keeps the unsigned subtraction from wrapping. A section of
    // 100 bytes starting at 950 in a 1000-byte file gives 50; one starting at 1000 gives 0, and
    // the reader then gets an empty buffer.
    uint64_t n = s.size <= 0 || start >= size ? 0 : std::min<uint64_t>(uint64_t(s.size), size - start);
    std::vector<uint8_t> bytes(n);
    if (n > 0 && (fseeko(file, off_t(start), SEEK_SET) != 0 || fread(bytes.data(), 1, n, file) != n)) {
      out.patterns.error = std::string("cannot read the section: ") +
                           (ferror(file) ? strerror(errno) : "the file is shorter than before");
      break;
    }
    out.patterns = abr_patterns::read(bytes, settings, size);
    break;
  }
  // Reached after a failure too, so patterns read before any damage can still be looked up.
  out.index();
  return out;
}

}  // namespace abrlayers
