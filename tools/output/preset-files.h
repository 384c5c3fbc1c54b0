// The brushes of an export by preset (export --by-preset): one brush per
// stored preset, in its own file preset-NNN.EXT (NNN: the preset's index,
// as the presets command prints it) or a cell of the image pipe, named as
// the presets command shows the preset's name, and every brush and pattern
// name made unique within the export.
//
// image.json's "presets" lists every preset: its JSON (preset-text.h),
// then "brush_name" (the name its brush went by), "file" (and "cell"),
// "width" and "height" of what was written, "unchanged": true for a tip
// written as the file stores it, "generated": true for a GIMP generated
// brush (.vbr), "drawn_from_settings" for a computed tip, "reason" for a
// preset that gave no brush, "carried" (what of the preset the brush
// holds) and "not_carried" (what the preset paints with that no GIMP brush
// holds). A layer's entry names its presets by index ("presets"),
// instead of holding them as a plain export's does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "abr-presets.h"
#include "load/file-patterns.h"

namespace abrlayers {

// preset-NNN.EXTENSION.
std::string preset_file(size_t preset, const char *extension);

// Names told apart: the first of NAME, "NAME #2", "NAME #3", ... not
// given yet, in the order they are asked for. Names are kept as 64-bit
// hashes, 8 bytes each for a batch (a file may hold hundreds of thousands
// of presets): two equal names are always told apart; two different names
// of one hash (about one chance in 10^8 among a million names) would give
// the second a number it did not need, never a name given twice. Each
// repeated name remembers the number it reached, so that its next repeat
// goes on from there instead of counting from #2 again.
class UniqueNames {
 public:
  // Names `count` brushes at once, the i-th after `base(i)`, in order: the
  // number of each (0: the name as it is; n: "NAME #n").
  std::vector<uint32_t> take_all(size_t count, const std::function<std::string(size_t)> &base);
  // One name, after those given.
  uint32_t take_number(const std::string &name);
  // A name given elsewhere, which none of those asked for is given.
  void reserve(const std::string &name);
  std::string take(const std::string &name) { return numbered(name, take_number(name)); }
  static std::string numbered(const std::string &name, uint32_t number);

 private:
  bool given(uint64_t hash) const;
  // The first free number from 2 on for `name`, taken.
  uint32_t next_free(const std::string &name);
  std::vector<uint64_t> batch_;          // of take_all, sorted
  std::unordered_set<uint64_t> others_;  // given one at a time, and numbered ones
  // By the hash of a repeated name: every number below it is given.
  std::unordered_map<uint64_t, uint32_t> reached_;
};

// The name a preset's brush goes by before it is told apart: its name as
// shown; an empty one the file's base name (file_base_name) and the
// preset's index ("Leaves 007"), as the loader names layers.
std::string preset_base_name(const abr_presets::Preset &p, const std::string &file);

// What the export made of one preset, kept small: a file may hold hundreds
// of thousands.
struct PresetBrush {
  enum class Made : uint8_t { nothing, tip, generated };
  Made made = Made::nothing;
  bool unchanged = false;  // the tip as the file stores it
  bool drawn = false;      // a computed tip drawn from its settings
  int32_t cell = -1;       // in the image pipe
  int32_t width = 0, height = 0;
  const char *reason = nullptr;  // why there is no file
};

// The preset's entry in image.json's "presets".
// `file` is where its brush went ("" for none), `reason` why none.
nlohmann::ordered_json preset_brush_json(const abr_presets::Preset &p, const std::string &brush_name,
                                         const PresetBrush &b, const std::string &file, const std::string &reason,
                                         const FilePatterns *patterns);

}  // namespace abrlayers
