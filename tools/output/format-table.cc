// The export's formats.
#include "output/format-table.h"

#include "output/tip-formats.h"

namespace abrlayers {

namespace {

constexpr FormatRow kRows[] = {
    {Format::png, "png", "png (the default: the layer as it is, 8-bit gray,\ninverted)", "png", false, false, nullptr,
     write_gray},
    {Format::alpha, "alpha", "alpha (black with the tip as alpha)", "png", false, false, nullptr, write_alpha},
    {Format::gbr, "gbr", "gbr (a GIMP brush per tip)", "gbr", false, true, "vbr", write_gbr},
    {Format::gih, "gih", "gih (one GIMP\nimage pipe of all the tips)", "png", true, true, nullptr, write_gray},
};

// The width of an option's help column.
constexpr size_t kHelpColumns = 50;

}  // namespace

std::span<const FormatRow> format_rows() { return kRows; }

const FormatRow &format_row(Format format) {
  for (const FormatRow &r : kRows)
    if (r.format == format) return r;
  return kRows[0];
}

const FormatRow *format_named(std::string_view word) {
  for (const FormatRow &r : kRows)
    if (word == r.word) return &r;
  return nullptr;
}

std::string format_words() {
  std::string list;
  const size_t n = std::size(kRows);
  for (size_t i = 0; i < n; i++) list += std::string(i == 0 ? "" : i + 1 == n ? " or " : ", ") + kRows[i].word;
  return list;
}

std::string format_help() {
  // Each entry follows the last on its line while its first line fits, or
  // else begins a line of its own.
  std::string help;
  size_t line = 0;  // the length of the last line so far
  const size_t n = std::size(kRows);
  for (size_t i = 0; i < n; i++) {
    const std::string entry = kRows[i].help;
    const std::string first = entry.substr(0, entry.find('\n'));
    const std::string after = i + 1 == n ? "" : i + 2 == n ? "" : ",";
    const std::string before = i == 0 ? "" : i + 1 == n ? " or " : " ";
    if (i > 0 && line + before.size() + first.size() + after.size() > kHelpColumns) {
      help += std::string("\n") + (i + 1 == n ? "or " : "") + entry;
    } else {
      help += (i == 0 ? "" : before) + entry;
    }
    help += after;
    const size_t nl = help.rfind('\n');
    line = nl == std::string::npos ? help.size() : help.size() - nl - 1;
  }
  return help;
}

bool is_tip_extension(std::string_view extension) {
  for (const FormatRow &r : kRows)
    if (!r.pipe && extension == r.extension) return true;
  return false;
}

}  // namespace abrlayers
