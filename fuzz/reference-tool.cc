/*
 * Works out slow, direct answers that the tool's own can be checked against. The functions keep no
 * state and can be called in any order. walked_caption measures with text_width but leaves the
 * cutting to sheet_layout, so it checks which cut is chosen, not how one is made.
 */
#include "reference-tool.h"

#include <algorithm>
#include <cmath>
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
  const size_t most = sheet_layout::kMaxCaptionCharacters;
  const std::vector<size_t> starts = sheet_layout::character_starts(name);
  const std::string text = starts.size() - 1 > most ? sheet_layout::cut_middle(name, starts, most - 1) : name;
  if (text_width(text) <= room) return text;
  const std::vector<size_t> text_starts = sheet_layout::character_starts(text);
  // The uncut text has just failed, so five characters try keeping 4, 3, 2, 1, then 0.
  for (size_t keep = text_starts.size() - 1; keep-- > 0;) {
    std::string candidate = sheet_layout::cut_middle(text, text_starts, keep);
    if (text_width(candidate) <= room) return candidate;
  }
  return "\u2026";
}

std::vector<uint8_t> plain_tip(const computed_tip::Shape &s) {
  std::vector<uint8_t> pixels(s.pixels());
  for (int y = 0; y < s.height; y++)
    for (int x = 0; x < s.width; x++) {
      double dx = x + 0.5 - s.width / 2.0, dy = y + 0.5 - s.height / 2.0;
      double u = dx * s.cos - dy * s.sin, v = dx * s.sin + dy * s.cos;
      double r = std::sqrt((u / s.a) * (u / s.a) + (v / s.b) * (v / s.b));
      // With soft 0.5, r = 0.75 gives paint 0.5 and the byte 128; from r = 1 outwards the byte is
      // 255.
      double paint = std::clamp((1 - r) / s.soft, 0.0, 1.0);
      pixels[size_t(y) * size_t(s.width) + size_t(x)] = uint8_t(std::lround(255 * (1 - paint)));
    }
  return pixels;
}

bool laid_out_as_nlohmann(const std::string &text, int indent) {
  using Json = nlohmann::ordered_json;
  // With exceptions off, text that does not parse comes back discarded; ordered_json keeps the
  // keys in the order read, so sorting cannot cause a mismatch.
  Json doc = Json::parse(text, nullptr, false);
  return !doc.is_discarded() && doc.dump(indent, ' ', false, Json::error_handler_t::replace) == text;
}

}  // namespace reference_tool
