// Big-endian numbers, as brush files, their descriptors and patterns, and
// GIMP's brush and pattern files store every number of more than a byte:
// read from bytes the caller has checked are there, and appended to bytes
// being written.
#pragma once

#include <cstdint>

namespace byte_order {

inline uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Appends `v` to `out` (a string or a vector of bytes), the most
// significant byte first.
template <class Bytes>
void put_be16(Bytes &out, uint16_t v) {
  out.push_back(typename Bytes::value_type(v >> 8));
  out.push_back(typename Bytes::value_type(v & 0xFF));
}
template <class Bytes>
void put_be32(Bytes &out, uint32_t v) {
  put_be16(out, uint16_t(v >> 16));
  put_be16(out, uint16_t(v & 0xFFFF));
}

}  // namespace byte_order
