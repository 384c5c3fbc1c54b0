// Indices chosen on the command line: the brushes of --brush (export,
// sheet) and the presets of --preset (export --by-preset, pack), as
// ranges such as "3,5-7".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace abrlayers {

// Brush indices (as the loader counts them, from 0) chosen with --brush.
struct BrushSelection {
  struct Range {
    int first = 0, last = 0;
  };
  std::vector<Range> ranges;
  bool contains(int index) const {
    for (const Range &r : ranges)
      if (index >= r.first && index <= r.last) return true;
    return false;
  }
};

// Parses "3,5-7": indices and ranges separated by commas, each within
// [0, 32766]. Nothing for anything else.
std::optional<BrushSelection> parse_brush_selection(const std::string &text);

// What --preset `chosen` (pack, export --by-preset) says of a file of
// `count` presets: "" when every index it names is one of them, else
// "--preset names presets up to #60, but it holds 51 (#0 to #50)" (or "but
// it holds none"). The indices are those presets prints.
std::string presets_past_text(const BrushSelection &chosen, size_t count);

}  // namespace abrlayers
