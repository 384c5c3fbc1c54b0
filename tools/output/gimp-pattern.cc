// .pat output.
#include "output/gimp-pattern.h"

#include "output/gimp-brush.h"

namespace gimp_pattern {

using gimp_brush::be32;

// Builds the header of a .pat in memory; its size field counts 24 fixed bytes, the name and its
// NUL, so a 5-byte name gives 30, where the pixels start.
std::string header(const std::string &name, int width, int height, int channels) {
  const std::string n = gimp_brush::header_name(name);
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
