// .pat output.
#include "output/gimp-pattern.h"

#include <glib.h>

#include <memory>

namespace gimp_pattern {

namespace {

void be32(std::string &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

}  // namespace

std::string header(const std::string &name, int width, int height, int channels) {
  std::string n = name.substr(0, name.find('\0'));
  std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(n.data(), static_cast<gssize>(n.size())), g_free);
  n = valid.get();
  std::string out;
  be32(out, static_cast<uint32_t>(24 + n.size() + 1));
  be32(out, 1);
  be32(out, static_cast<uint32_t>(width));
  be32(out, static_cast<uint32_t>(height));
  be32(out, static_cast<uint32_t>(channels));
  out += "GPAT";
  out += n;
  out += '\0';
  return out;
}

}  // namespace gimp_pattern
