#include "reference-tool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "output/sheet-layout.h"

namespace reference_tool {

double text_width(const std::string &text) {
  double w = 0;
  for (size_t i = 0; i < text.size();) {
    uint32_t c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    for (size_t k = 1; k < n && i + k < text.size(); k++) c = c * 64 + (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // The product wraps at 32 bits and its top four bits give 0 to 15, scaled to 0 to 12 pixels:
    // 'A' (65) gives 2, so 1.6 pixels.
    w += double((c * 2654435761u) >> 28) * 12.0 / 15.0;
    i += n;
  }
  return w;
}

size_t characters(const std::string &text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string walked_caption(const std::string &name, double room) {
  const size_t most = abrlayers::sheet_layout::kMaxCaptionCharacters;
  const std::vector<size_t> starts = abrlayers::sheet_layout::character_starts(name);
  const std::string text =
      starts.size() - 1 > most ? abrlayers::sheet_layout::cut_middle(name, starts, most - 1) : name;
  if (text_width(text) <= room) return text;
  const std::vector<size_t> text_starts = abrlayers::sheet_layout::character_starts(text);
  for (size_t keep = text_starts.size() - 1; keep-- > 0;) {
    std::string candidate = abrlayers::sheet_layout::cut_middle(text, text_starts, keep);
    if (text_width(candidate) <= room) return candidate;
  }
  return "\u2026";
}

std::vector<uint8_t> plain_tip(const abrlayers::computed_tip::Shape &s) {
  std::vector<uint8_t> pixels(s.pixels());
  for (int y = 0; y < s.height; y++)
    for (int x = 0; x < s.width; x++) {
      double dx = x + 0.5 - s.width / 2.0, dy = y + 0.5 - s.height / 2.0;
      double u = dx * s.cos - dy * s.sin, v = dx * s.sin + dy * s.cos;
      double r = std::sqrt((u / s.a) * (u / s.a) + (v / s.b) * (v / s.b));
      double paint = std::clamp((1 - r) / s.soft, 0.0, 1.0);
      pixels[size_t(y) * size_t(s.width) + size_t(x)] = uint8_t(std::lround(255 * (1 - paint)));
    }
  return pixels;
}

namespace {

// Every occurrence of `from` in `text` replaced by `to`.
void replace_all(std::string &text, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

}  // namespace

// nlohmann::ordered_json under a type of the model's own: its parser and
// serializer are instantiated here, in code built without coverage
// instrumentation, rather than shared with the instrumented copies the
// tool's writers use (the linker keeps one copy of each). They behave
// alike; only the serializer's name differs.
template <typename T, typename SFINAE = void>
struct ModelSerializer : nlohmann::adl_serializer<T, SFINAE> {};
using ModelJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t,
                                       std::uint64_t, double, std::allocator, ModelSerializer>;

bool laid_out_as_nlohmann(const std::string &text, int indent) {
  using Json = ModelJson;
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) return false;
  std::string want = doc.dump(indent, ' ', false, Json::error_handler_t::replace);
  // DEL, the C1 controls and the bidirectional overrides and isolates as
  // \u escapes: each one's UTF-8 (as nlohmann writes it) replaced by them.
  std::vector<char32_t> escaped = {0x7F};
  for (char32_t c = 0x80; c <= 0x9F; c++) escaped.push_back(c);
  for (char32_t c : {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069}) escaped.push_back(c);
  for (char32_t c : escaped) {
    std::string utf8 =
        c < 0x80    ? std::string(1, char(c))
        : c < 0x800 ? std::string{char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))}
                    : std::string{char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    char code[8];
    snprintf(code, sizeof code, "\\u%04x", unsigned(c));
    replace_all(want, utf8, code);
  }
  return want == text;
}

}  // namespace reference_tool
