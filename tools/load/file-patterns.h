// The patterns of a brush file: its "patt" section, where the loader's walk
// over the "8BIM" sections found it (AbrLoadReport), read with
// abr_patterns::read, and the presets' textures matched to them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "abr-patterns.h"
#include "abr-presets.h"
#include "abr-report.h"
#include "abr-settings.h"
#include "load/brush-load.h"
#include "status.h"

namespace abrlayers {

struct FilePatterns {
  bool has_patt = false;  // the file has a "patt" section
  // Its patterns; when the section is damaged, those before the damage
  // (patterns.damage says what is wrong).
  abr_patterns::Patterns patterns;

  // The pattern a preset's texture names: the first with its identifier;
  // -1 when none has it.
  int pattern_of(const abr_presets::Texture &texture) const;

  // Fills the index behind pattern_of.
  void index();

  // What is wrong with the section of `file`: a failure "cannot read the
  // patterns of 'FILE': WHAT (at byte N of the section)"; ok when nothing
  // is.
  Status damage(const std::string &file) const;

 private:
  std::unordered_map<std::string, int> by_id_;
};

// Reads the first "patt" section the loader's walk found, from the file it
// read (still open in `load`). A failure to read the file is a damaged
// section.
FilePatterns read_patterns(const brush_load::Load &load, const AbrLoadSettings &settings);

}  // namespace abrlayers
