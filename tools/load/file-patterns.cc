// The patterns of a brush file.
#include "load/file-patterns.h"

#include "load/file-sections.h"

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

Status FilePatterns::damage(const std::string &file) const {
  if (patterns.damage.ok()) return {};
  return Status::failure("cannot read the patterns of '" + file +
                         "': " + abr_descriptor::damage_at(patterns.damage, patterns.damage_offset));
}

FilePatterns read_patterns(const brush_load::Load &load, const AbrLoadSettings &settings) {
  FilePatterns out;
  Result<SectionBytes> patt = read_section(load.file.get(), load.file_size, load.report, "patt");
  if (!patt.ok()) {
    out.has_patt = true;
    // Its bytes not read: damaged where it starts.
    out.patterns.damage = patt.status();
  } else if (patt->found) {
    out.has_patt = true;
    // A section cut short by the end of the file leaves records cut short,
    // which the reader says.
    out.patterns = abr_patterns::read(patt->bytes, settings, load.file_size);
  }
  out.index();
  return out;
}

}  // namespace abrlayers
