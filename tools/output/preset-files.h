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
// holds).
#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "abr-presets.h"
#include "load/file-patterns.h"

namespace abrlayers {

// preset-NNN.EXTENSION.
std::string preset_file(size_t preset, const char *extension);

// Names told apart: the first of NAME, "NAME #2", "NAME #3", ... not
// given yet, in the order they are asked for.
class UniqueNames {
 public:
  std::string take(const std::string &name);

 private:
  std::set<std::string> given_;
  std::map<std::string, int> last_;  // the last number given to each name
};

// The names of a file's brushes by preset, in preset order from preset
// `from` on, taken from `names`: each preset's name as shown; an empty one
// the file's base name and the preset's index ("Leaves 007"), as the
// loader names layers.
std::vector<std::string> preset_names(const abr_presets::Presets &presets, const std::string &file, UniqueNames &names,
                                      size_t from = 0);

// What the export made of one preset.
struct PresetBrush {
  std::string file;  // "" for none
  int cell = -1;     // in the image pipe
  int width = 0, height = 0;
  bool unchanged = false;  // the tip as the file stores it
  bool generated = false;  // a .vbr
  bool drawn = false;      // a computed tip drawn from its settings
  std::string reason;      // why there is no file
};

// The preset's entry in image.json's "presets".
nlohmann::ordered_json preset_brush_json(const abr_presets::Preset &p, const std::string &brush_name,
                                         const PresetBrush &b, const FilePatterns *patterns);

}  // namespace abrlayers
