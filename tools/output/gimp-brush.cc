// .gbr and .gih output.
#include "output/gimp-brush.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "byte-order.h"

namespace abrlayers::gimp_brush {

using byte_order::put_be32;

std::string header_name(const std::string &name) {
  // The cut comes before the repair: given a length, g_utf8_make_valid would turn an embedded NUL
  // into a replacement character and keep what follows.
  const std::string n = name.substr(0, name.find('\0'));
  std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(n.data(), static_cast<gssize>(n.size())), g_free);
  return valid.get();
}

std::string one_line_utf8(const std::string &text) {
  std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())),
                                                  g_free);
  std::string out = valid.get();  // stops at the first NUL, which is dropped with what follows
  // Going byte by byte cannot split a character, since UTF-8 uses no byte below 0x80 inside a
  // longer sequence; "\r\n" becomes two spaces.
  for (char &c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

namespace {

// The header of a .gbr and its name, valid UTF-8 up to its first NUL.
std::string gbr_header(const std::string &name, int width, int height, int spacing) {
  const std::string n = header_name(name);
  std::string out;
  // Counted from the repaired name, which can be longer than the one passed in: "Dot" gives 28 + 3
  // + 1 = 32, the offset of the first pixel.
  put_be32(out, static_cast<uint32_t>(28 + n.size() + 1));
  put_be32(out, 2);
  put_be32(out, static_cast<uint32_t>(width));
  put_be32(out, static_cast<uint32_t>(height));
  put_be32(out, 1);
  out += "GIMP";
  put_be32(out, static_cast<uint32_t>(spacing));
  out += n;
  out += '\0';
  return out;
}

// The mask of a .gbr: 255 is full paint, where a layer has 0 (255 - b is
// b ^ 0xFF).
void invert(const uint8_t *layer_pixels, size_t n, uint8_t flip, char *out) {
  // Flip 0 gives mask 0xFF, so a layer's 0 becomes 255; flip 0xFF gives mask 0, and the bytes go
  // out unchanged.
  const uint8_t mask = static_cast<uint8_t>(flip ^ 0xFF);
  for (size_t i = 0; i < n; i++) out[i] = static_cast<char>(layer_pixels[i] ^ mask);
}

}  // namespace

abrlayers::Status write_gbr(std::FILE *out, const std::string &name, int width, int height, const uint8_t *layer_pixels,
                            int spacing, uint8_t flip) {
  // EIO stands in when the failed write left errno at 0.
  auto failed = [] { return abrlayers::Status::failure(std::strerror(errno ? errno : EIO)); };
  std::string header = gbr_header(name, width, height, spacing);
  if (std::fwrite(header.data(), 1, header.size(), out) != header.size()) return failed();
  char piece[1 << 16];
  size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t done = 0; done < pixels;) {
    // 300 x 300 pixels go out as 65536 bytes, then 24464.
    size_t n = std::min(pixels - done, sizeof piece);
    invert(layer_pixels + done, n, flip, piece);
    if (std::fwrite(piece, 1, n, out) != n) return failed();
    done += n;
  }
  // The stream is neither flushed nor closed here, so buffered bytes can still fail to reach the
  // disk after this success.
  return {};
}

std::string gih_header(const std::string &name, int cells, int cell_width, int cell_height) {
  std::string n = std::to_string(cells);
  // A line break left in the name would push the count off the second line.
  return one_line_utf8(name) + "\n" + n + " ncells:" + n + " cellwidth:" + std::to_string(cell_width) +
         " cellheight:" + std::to_string(cell_height) + " step:100 dim:1 cols:1 rows:1 placement:constant rank0:" + n +
         " sel0:random\n";
}

}  // namespace abrlayers::gimp_brush
