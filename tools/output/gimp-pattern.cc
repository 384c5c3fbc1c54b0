// .pat output.
#include "output/gimp-pattern.h"

#include "byte-order.h"
#include "output/gimp-brush.h"

namespace abrlayers::gimp_pattern {

using byte_order::put_be32;

// Builds everything of a .pat file that comes before the pixels, cleaning the name first because
// the size field counts its final bytes.
std::string header(const std::string &name, int width, int height, int channels) {
  const std::string n = gimp_brush::header_name(name);
  std::string out;
  // A name "Oak" gives 24 + 3 + 1 = 28.
  put_be32(out, static_cast<uint32_t>(24 + n.size() + 1));
  put_be32(out, 1);
  put_be32(out, static_cast<uint32_t>(width));
  put_be32(out, static_cast<uint32_t>(height));
  put_be32(out, static_cast<uint32_t>(channels));
  out += "GPAT";
  out += n;
  out += '\0';
  return out;
}

}  // namespace abrlayers::gimp_pattern
