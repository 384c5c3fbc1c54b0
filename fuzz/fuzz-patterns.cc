// Fuzz target: the pattern reader (not part of the plug-in), on each input
// as the data of a "patt" section.
//
// A plain model of the reader (reference-patterns.h) reads the same bytes;
// the patterns (place, mode, size, name as stored and as shown, identifier,
// planes, pixels), and where and whether the reading stopped at damage,
// must agree. The pixel caps are lowered (kSettings), so that no input
// costs the time of a large raster while the cap logic stays fuzzed.
#include <cstdint>
#include <vector>

#include "abr-patterns.h"
#include "fuzz-file.h"
#include "reference-patterns.h"

using fuzz_support::check;

namespace {

AbrLoadSettings settings() {
  AbrLoadSettings s;
  s.max_pattern_pixels = 128 * 128;
  s.min_pattern_budget = 64 * 1024;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const AbrLoadSettings kSettings = settings();
  std::vector<uint8_t> bytes(data, data + size);
  const abr_patterns::Patterns got = abr_patterns::read(bytes, kSettings, size);
  const reference_patterns::Result want = reference_patterns::read(bytes, kSettings, size);

  check(got.damage.ok() == !want.damaged, "damage found where the model finds it");
  check(got.damage.ok() || got.damage_offset == want.damage_offset, "damage placed where the model places it");
  check(got.damage_offset <= size, "damage inside the section");
  check(got.patterns.size() == want.patterns.size(), "as many patterns as the model");
  int64_t pixels = 0;
  for (size_t i = 0; i < got.patterns.size(); i++) {
    const abr_patterns::Pattern &g = got.patterns[i];
    const reference_patterns::Pattern &w = want.patterns[i];
    check(g.index == i && g.offset == w.offset, "pattern placed as the model's");
    check(g.mode == w.mode && g.width == w.width && g.height == w.height, "mode and size as the model's");
    check(g.stored_name == w.stored_name && g.identifier == w.identifier, "name and identifier as the model's");
    check(g.name == w.name, "the name shown as the model shows it");
    check(g.read() == w.read && g.not_read.empty() == w.read, "read when the model reads it, else says why");
    check(g.channels == w.channels && g.planes.size() == w.planes.size(), "channels and planes as the model's");
    for (size_t k = 0; k < g.planes.size(); k++)
      check(g.planes[k].slot == w.planes[k].slot && g.planes[k].depth == w.planes[k].depth &&
                g.planes[k].compression == w.planes[k].compression && g.planes[k].mask == w.planes[k].mask,
            "plane as the model's");
    check(g.pixels.size() == size_t(g.width) * g.height * size_t(g.channels), "pixels fill the pattern");
    check(g.pixels == w.pixels, "pixels as the model's");
    if (g.read()) {
      check(int64_t(g.width) * g.height <= kSettings.max_pattern_pixels, "a pattern within its cap");
      pixels += int64_t(g.width) * g.height;
    }
  }
  check(pixels <= abr_patterns::pixel_budget(kSettings, size), "the patterns within the file's budget");
  return 0;
}
