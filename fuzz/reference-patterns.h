// A plain model of the pattern reader (presets/abr-patterns.h) for its fuzz
// target to compare against: the same layout and the same choices for
// hostile records, written for clarity: fields read one at a time through
// a cursor that knows its limit, samples taken one by one by their bit
// position, PackBits decoded a byte at a time and zip data inflated a byte
// at a time.
//
// Like the loader's model it is built without the fuzzer's coverage
// instrumentation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "abr-settings.h"

namespace reference_patterns {

struct Plane {
  uint32_t slot;
  int32_t depth;
  int compression;
  bool mask;
};

struct Pattern {
  size_t offset = 0;
  int32_t mode = 0;
  uint32_t width = 0, height = 0;
  std::string stored_name, identifier;
  std::string name;   // as shown: shown_name(stored_name)
  bool read = false;  // pixels read (otherwise listed only)
  std::vector<Plane> planes;
  int channels = 0;
  std::vector<uint8_t> pixels;
};

struct Result {
  std::vector<Pattern> patterns;
  bool damaged = false;  // the reading stopped at a record that breaks the layout
  size_t damage_offset = 0;
};

Result read(const std::vector<uint8_t> &section, const AbrLoadSettings &settings, uint64_t file_size);

// The name shown for a stored name, a character at a time: after "$$$/",
// everything up to the first '=' is dropped, with it; a name that does not
// start so, or holds no '=', is kept whole.
std::string shown_name(const std::string &stored);

}  // namespace reference_patterns
