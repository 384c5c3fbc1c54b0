// The byte layer both wire codecs share: every number big-endian, an 8-bit
// value one byte, a double its 8 bytes, a string a 32-bit length that
// counts its closing NUL (0 for no string) followed by its bytes and the
// NUL. Each codec's Encoder and Decoder add its protocol's parameters and
// messages on top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "wire-process.h"

namespace wire_common {

// Largest string, block or array a peer accepts: more is a layout mismatch.
constexpr size_t kMaxLength = size_t(1) << 28;

// Appends to `bytes`; each call returns the codec's own Encoder (`Self`),
// so that its protocol's fields chain with these.
template <class Self>
class ByteEncoder {
 public:
  Self &u32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return raw(b, 4);
  }
  Self &i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  Self &u64(uint64_t v) {
    u32(uint32_t(v >> 32));
    return u32(uint32_t(v));
  }
  Self &i16(int16_t v) {
    uint8_t b[2] = {uint8_t(uint16_t(v) >> 8), uint8_t(v)};
    return raw(b, 2);
  }
  Self &i8(int8_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    return self();
  }
  Self &f64(double v) {
    uint64_t bits;
    memcpy(&bits, &v, 8);
    return u64(bits);
  }
  Self &str(const std::optional<std::string> &s) {
    if (!s) return u32(0);
    u32(static_cast<uint32_t>(s->size() + 1));
    raw(reinterpret_cast<const uint8_t *>(s->data()), s->size());
    return i8(0);
  }
  Self &raw(const uint8_t *p, size_t n) {
    if (n) bytes.insert(bytes.end(), p, p + n);
    return self();
  }

  std::vector<uint8_t> bytes;

 private:
  Self &self() { return static_cast<Self &>(*this); }
};

// Reads from a Source, which throws WireError when the bytes cannot be had.
class ByteDecoder {
 public:
  explicit ByteDecoder(Source &src) : src_(src) {}
  uint32_t u32() {
    uint8_t b[4];
    src_.read(b, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint64_t u64() {
    uint64_t hi = u32();
    return (hi << 32) | u32();
  }
  int16_t i16() {
    uint8_t b[2];
    src_.read(b, 2);
    return static_cast<int16_t>((b[0] << 8) | b[1]);
  }
  int8_t i8() {
    uint8_t b;
    src_.read(&b, 1);
    return static_cast<int8_t>(b);
  }
  double f64() {
    uint64_t bits = u64();
    double v;
    memcpy(&v, &bits, 8);
    return v;
  }
  std::optional<std::string> str() {
    uint32_t n = u32();
    if (n == 0) return std::nullopt;
    if (n > kMaxLength) throw WireError("string of " + std::to_string(n) + " bytes");
    std::vector<uint8_t> b = raw(n);
    if (b.back() != 0) throw WireError("string without its closing NUL");
    return std::string(b.begin(), b.end() - 1);
  }
  // `n` bytes as they stand (the caller has bounded `n`).
  std::vector<uint8_t> raw(size_t n) {
    std::vector<uint8_t> b(n);
    if (n) src_.read(b.data(), n);
    return b;
  }

 protected:
  Source &src_;
};

}  // namespace wire_common
