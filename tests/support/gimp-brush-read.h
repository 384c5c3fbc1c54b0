// GIMP brushes read back from the bytes the tool wrote, independently of
// its writer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "abr-builder.h"

namespace gimp_brush_read {

using abr_builder::Bytes;

// A GIMP brush (.gbr version 2) as read back from its bytes, independently
// of the tool's writer: big-endian header size, version, width, height,
// bytes per pixel, "GIMP", spacing; the NUL-terminated name; the pixels.
struct GimpBrush {
  uint32_t version = 0, width = 0, height = 0, bytes = 0, spacing = 0;
  std::string name;
  Bytes pixels;
};

// Reads one brush at `at` and moves `at` past it; throws on anything amiss.
inline GimpBrush read_gbr(const Bytes &b, size_t &at) {
  auto be32 = [&](size_t p) {
    if (p + 4 > b.size()) throw std::runtime_error("short header");
    return uint32_t(b[p]) << 24 | uint32_t(b[p + 1]) << 16 | uint32_t(b[p + 2]) << 8 | uint32_t(b[p + 3]);
  };
  GimpBrush g;
  uint32_t header = be32(at);
  g.version = be32(at + 4);
  g.width = be32(at + 8);
  g.height = be32(at + 12);
  g.bytes = be32(at + 16);
  if (at + 24 > b.size() || std::string(b.begin() + at + 20, b.begin() + at + 24) != "GIMP")
    throw std::runtime_error("no magic");
  g.spacing = be32(at + 24);
  if (header < 29 || at + header > b.size() || b[at + header - 1] != 0) throw std::runtime_error("bad name");
  g.name.assign(b.begin() + at + 28, b.begin() + at + header - 1);
  if (g.name.find('\0') != std::string::npos) throw std::runtime_error("NUL inside the name");
  size_t n = size_t(g.width) * g.height * g.bytes;
  if (at + header + n > b.size()) throw std::runtime_error("short pixels");
  g.pixels.assign(b.begin() + at + header, b.begin() + at + header + n);
  at += header + n;
  return g;
}

}  // namespace gimp_brush_read
