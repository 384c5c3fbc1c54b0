// Text from a file as one line of a terminal.
#include "base/escaped.h"

#include <cstdint>
#include <cstdio>

namespace abrlayers {

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, and its code
// point in *c; 0 when none starts there.
size_t utf8_sequence(std::string_view s, char32_t *c) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  // Reads s[0] unchecked, so the caller must pass a non-empty view.
  const uint8_t b = byte(0);
  size_t n;
  char32_t min;
  if (b < 0x80) {
    *c = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    // 0xC0 and 0xC1 are left out, since they could only start overlong forms.
    n = 2, min = 0x80, *c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, min = 0x800, *c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, min = 0x10000, *c = b & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; i++) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    *c = (*c << 6) | (byte(i) & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past Unicode's end: E0 80 80 decodes to 0, below
  // the minimum of 0x800.
  if (*c < min || *c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF)) return 0;
  return n;
}

// The C1 controls, then the bidirectional embeddings, overrides and isolates, which can make text
// display in another order.
bool reorders_or_controls(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void append_byte(std::string &out, uint8_t b) {
  char hex[8];
  snprintf(hex, sizeof hex, "\\x%02X", b);
  out += hex;
}

}  // namespace

// Consumes one valid sequence or one bad byte per pass, so the loop ends on any input.
std::string escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    char32_t c = 0;
    const size_t n = utf8_sequence(s, &c);
    if (n == 0) {
      append_byte(out, static_cast<uint8_t>(s[0]));
      // Dropping just one byte lets decoding resume at the next: E2 41 becomes \xE2A.
      s.remove_prefix(1);
      continue;
    }
    // Doubled so that a backslash in the input can't be mistaken for an escape written here.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      append_byte(out, static_cast<uint8_t>(c));
    } else if (reorders_or_controls(c)) {
      char text[16];
      snprintf(text, sizeof text, "\\u{%04X}", static_cast<unsigned>(c));
      out += text;
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  return out;
}

// Keeps only a final newline real; earlier ones become \n text.
std::string escaped_line(std::string_view s) {
  if (s.empty() || s.back() != '\n') return escaped(s);
  return escaped(s.substr(0, s.size() - 1)) + '\n';
}

std::string escaped_word(std::string_view s) {
  if (s.empty()) return "-";
  std::string out;
  // Runs after escaping, so the backslash of \x20 isn't doubled: "a b" becomes a\x20b.
  for (char c : escaped(s)) out += c == ' ' ? std::string("\\x20") : std::string(1, c);
  return out;
}

}  // namespace abrlayers
