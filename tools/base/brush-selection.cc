// Indices chosen on the command line.
#include "base/brush-selection.h"

#include <algorithm>

namespace abrlayers {

// Cuts the text at commas and turns each item into one range, so "3,5-7" gives {3, 3} and {5, 7}.
// Ranges keep their typed order, and overlapping ones are not merged.
std::optional<BrushSelection> parse_brush_selection(const std::string &text) {
  constexpr long kLast = 32766;  // brush counts are 16-bit
  BrushSelection s;
  size_t start = 0;
  // With <=, a trailing comma or an empty text still yields one empty item, which number()
  // rejects.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    auto number = [](const std::string &t, long *v) {
      // Five digits at most keep stol within long, and the digit test bars signs and spaces.
      if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos) return false;
      *v = std::stol(t);
      return *v <= kLast;
    };
    // Only the first dash splits: "1-2-3" leaves "2-3", which fails the digit test.
    size_t dash = item.find('-');
    long first = 0, last = 0;
    if (dash == std::string::npos) {
      if (!number(item, &first)) return std::nullopt;
      last = first;
    } else if (!number(item.substr(0, dash), &first) || !number(item.substr(dash + 1), &last) || last < first) {
      return std::nullopt;
    }
    s.ranges.push_back({static_cast<int>(first), static_cast<int>(last)});
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return s;
}

std::string presets_past_text(const BrushSelection &chosen, size_t count) {
  int last = -1;
  for (const BrushSelection::Range &r : chosen.ranges) last = std::max(last, r.last);
  // The sign test comes first because -1 cast to size_t would be huge.
  if (last < 0 || size_t(last) < count) return "";
  return "--preset names presets up to #" + std::to_string(last) + ", but it holds " +
         (count == 0 ? std::string("none")
                     : std::to_string(count) + " (#0" + (count > 1 ? " to #" + std::to_string(count - 1) : "") + ")");
}

}  // namespace abrlayers
