// The command line of abrlayers once parsed: the command, its operands and
// every option's value. One struct for all commands; which options a
// command accepts is said by the option table in command-line.cc.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "output/format-table.h"

namespace abrlayers {

enum class Progress { automatic, always, never };
enum class Label { name, index, both };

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

struct Options {
  std::string command;
  std::vector<std::string> operands;
  bool help = false;
  bool version = false;
  Progress progress = Progress::automatic;
  bool newer = false;     // list, export, sheet, presets: read versions 9 and 10 too
  bool computed = false;  // export, sheet: draw computed presets from their settings
  bool patterns = false;  // export, sheet: write or draw the file's patterns too
  // list, presets and patterns
  bool json = false;
  // export
  Format format = Format::png;
  bool force = false;
  bool by_preset = false;  // one brush per stored preset, drawn as it paints
  // export and sheet
  std::optional<BrushSelection> brushes;
  // pack
  int pack_version = 0;  // 0: the default
  // pack, export --by-preset
  std::optional<BrushSelection> presets;
  // sheet
  std::optional<int> columns;
  int tile = 0;  // 0 for the default
  Label label = Label::name;
  // gimp
  std::string profile;  // "": the newest GIMP profile
};

}  // namespace abrlayers
