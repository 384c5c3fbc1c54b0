// The patterns of an export.
#include "output/pattern-files.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/interrupt.h"
#include "output/gimp-pattern.h"
#include "output/pattern-text.h"
#include "output/png-writer.h"
#include "output/safe-output.h"

namespace abrlayers {

// Puts each pattern that was read into the staging folder as a PNG, and on request as a GIMP
// pattern too, and lists the same files as JSON. Both walks go through the patterns in the same
// order and build file names from the pattern's own index, so the list and the files agree. The
// numbers write_patterns returns match the patterns by position, which is how write_pattern_list
// finds the name a .pat took; with names told apart, the writing therefore has to come first.
std::string pattern_file(size_t index, const char *extension) { return numbered_file(kPatternStem, index, extension); }

Result<std::vector<uint32_t>> write_patterns(const StagedOutput &output, const FilePatterns &patterns, bool gimp,
                                             UniqueNames *names) {
  // Patterns are few and small beside the layers: compressed harder.
  png_writer::Compression compression;
  compression.level = 6;
  compression.filters = PNG_ALL_FILTERS;
  constexpr png_writer::Form kForms[] = {png_writer::Form::gray, png_writer::Form::gray_alpha, png_writer::Form::rgb,
                                         png_writer::Form::rgba};
  std::vector<uint32_t> numbers;
  // One slot for every pattern, also for those not read, so that slot i belongs to pattern i. A
  // slot that nothing fills stays 0, which means the name as it is.
  if (names) numbers.resize(patterns.patterns.patterns.size());
  for (size_t i = 0; i < patterns.patterns.patterns.size(); i++) {
    const abr_patterns::Pattern &p = patterns.patterns.patterns[i];
    interrupt::check();
    if (p.read()) {
      const int w = int(p.width), h = int(p.height);
      std::string png = pattern_file(p.index, "png");
      // `channels` has to be 1 to 4 and picks the form by position: 1 gives kForms[0], gray, and 4
      // gives kForms[3], rgba.
      Status s = png_writer::write_file(output.add(png), p.pixels.data(), w, h, kForms[p.channels - 1], compression);
      if (!s.ok()) return Status::failure("cannot write '" + output.shown(png) + "': " + s.message());
      if (gimp) {
        std::string pat = pattern_file(p.index, "pat");
        safe_output::File f;
        s = f.open(output.add(pat));
        if (names) numbers[i] = names->take_number(p.name);
        const std::string name = names ? UniqueNames::numbered(p.name, numbers[i]) : p.name;
        const std::string head = gimp_pattern::header(name, w, h, p.channels);
        if (s.ok() && (fwrite(head.data(), 1, head.size(), f.stream()) != head.size() ||
                       fwrite(p.pixels.data(), 1, p.pixels.size(), f.stream()) != p.pixels.size()))
          s = Status::failure(strerror(errno));
        Status closed = f.close();
        // The close runs after a failed write as well, but its error counts only if nothing failed
        // before: the first failure is the one reported.
        if (s.ok()) s = closed;
        if (!s.ok()) return Status::failure("cannot write '" + output.shown(pat) + "': " + s.message());
      }
    }
  }
  return numbers;
}

void write_pattern_list(json_stream::Writer &w, const FilePatterns &patterns, bool gimp,
                        const std::vector<uint32_t> *pat_numbers) {
  w.begin_array();
  for (size_t i = 0; i < patterns.patterns.patterns.size(); i++) {
    const abr_patterns::Pattern &p = patterns.patterns.patterns[i];
    interrupt::check();
    nlohmann::ordered_json entry = pattern_json(p);
    if (p.read()) {
      entry["file"] = pattern_file(p.index, "png");
      if (gimp) {
        entry["pat"] = pattern_file(p.index, "pat");
        // Needs a vector as long as the pattern list. A pattern "Leaf" with number 2 is listed as
        // "Leaf #2", with 0 as "Leaf".
        if (pat_numbers) entry["pat_name"] = UniqueNames::numbered(p.name, (*pat_numbers)[i]);
      }
    }
    w.value(entry);
  }
  w.end_array();
}

}  // namespace abrlayers
