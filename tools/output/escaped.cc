// Names and paths as one line of text.
#include "output/escaped.h"

#include <cstdio>

namespace abrlayers {

// Copies the text byte by byte, replacing backslashes and control bytes, so 0x1B becomes \x1B.
std::string escaped(const std::string &s) {
  std::string out;
  for (char c : s) {
    // Where char is signed, UTF-8 bytes would otherwise compare below 0x20 and be escaped.
    auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace abrlayers
