/*
 * Builds brush files from the inside out: a Writer appends big-endian fields, geometry() adds a
 * brush's rectangle, depth, compression and pixel data, and the body, record, sample, section and
 * file functions wrap the result. Inner parts are finished before they are wrapped, so their
 * lengths are known when the outer part stores them. Sizes and counts passed in by callers are
 * written unchecked, which lets a file contradict its own contents.
 */
#include "abr-builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace abr_builder {

Writer &Writer::u8(int v) {
  bytes.push_back(static_cast<uint8_t>(v));
  return *this;
}

Writer &Writer::be16(int v) {
  bytes.push_back(static_cast<uint8_t>(v >> 8));
  bytes.push_back(static_cast<uint8_t>(v));
  return *this;
}

Writer &Writer::be32(int64_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(u >> shift));
  return *this;
}

Writer &Writer::raw(const Bytes &b) {
  bytes.insert(bytes.end(), b.begin(), b.end());
  return *this;
}

Writer &Writer::raw(const void *p, size_t n) {
  const uint8_t *s = static_cast<const uint8_t *>(p);
  bytes.insert(bytes.end(), s, s + n);
  return *this;
}

Writer &Writer::text(const std::string &s) { return raw(s.data(), s.size()); }

Writer &Writer::zeros(size_t n) {
  bytes.insert(bytes.end(), n, 0);
  return *this;
}

Bytes packbits_row(const uint8_t *row, size_t n) {
  Bytes out;
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) run++;
    if (run >= 2) {
      // The header is 1 - run in two's complement: 3 copies give -2, stored as FE, and the longest
      // run of 128 gives 81, so a repeat never produces 80.
      out.push_back(static_cast<uint8_t>(1 - static_cast<int>(run)));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    // Literal run: up to the next pair of equal bytes.
    size_t start = i;
    size_t len = 0;
    // The literal stops before a byte equal to its successor, so that the outer loop codes the
    // pair as a repeat: 5 5 5 7 8 8 becomes FE 05 00 07 FF 08.
    while (i < n && len < 128) {
      if (i + 1 < n && row[i + 1] == row[i]) break;
      i++;
      len++;
    }
    if (len == 0) {  // a pair starts here but was cut off above: take one byte
      i++;
      len = 1;
    }
    out.push_back(static_cast<uint8_t>(len - 1));
    out.insert(out.end(), row + start, row + start + len);
  }
  return out;
}

// Lengths and runs grow in separate buffers because the whole table precedes the first row. pixels
// must hold at least row_bytes * rows bytes; this is not checked here.
Bytes packbits_data(const Bytes &pixels, size_t row_bytes, size_t rows) {
  Writer table;
  Bytes body;
  for (size_t r = 0; r < rows; r++) {
    Bytes coded = packbits_row(pixels.data() + r * row_bytes, row_bytes);
    if (coded.size() > 32767) throw std::length_error("coded scanline too long for its 16-bit length");
    table.be16(static_cast<int>(coded.size()));
    body.insert(body.end(), coded.begin(), coded.end());
  }
  table.raw(body);
  return table.bytes;
}

Brush brush(int32_t w, int32_t h, Bytes pixels, int16_t depth, bool packbits) {
  Brush b;
  b.bottom = h;
  b.right = w;
  b.depth = depth;
  b.compression = packbits ? 1 : 0;
  b.pixels = std::move(pixels);
  return b;
}

Brush coded_brush(int32_t w, int32_t h, Bytes coded) {
  Brush b = brush(w, h, {}, 8, true);
  b.coded = std::move(coded);
  return b;
}

Brush box(int32_t top, int32_t left, int32_t bottom, int32_t right, int16_t depth) {
  Brush b;
  b.top = top;
  b.left = left;
  b.bottom = bottom;
  b.right = right;
  b.depth = depth;
  return b;
}

Bytes pattern(size_t n, uint32_t seed) {
  Bytes out(n);
  // Unsigned arithmetic wraps, so a seed gives the same bytes on each run, and a shorter pattern
  // is a prefix of a longer one with that seed.
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<uint8_t>(x >> 7);
  }
  return out;
}

Bytes pixel_data(const Brush &b) {
  // Ready-made data wins over both pixels and compression, even when compression is 0.
  if (b.coded) return *b.coded;
  if (b.compression == 0) return b.pixels;
  size_t row_bytes = static_cast<size_t>(b.width()) * static_cast<size_t>(b.depth / 8);
  return packbits_data(b.pixels, row_bytes, static_cast<size_t>(b.height()));
}

static void geometry(Writer &w, const Brush &b) {
  w.be32(b.top).be32(b.left).be32(b.bottom).be32(b.right).be16(b.depth).u8(b.compression);
  w.raw(pixel_data(b));
}

Bytes v2_name(const std::u16string &units) {
  Writer w;
  w.be32(static_cast<int64_t>(units.size()));
  for (char16_t u : units) w.be16(u);
  return w.bytes;
}

Bytes v12_sampled_body(int version, const Brush &b, const Bytes &name) {
  Writer w;
  w.zeros(6);
  // An empty name still becomes a four-byte zero count, so a version 2 body always has its name
  // field; for other versions name is ignored.
  if (version == 2) w.raw(name.empty() ? v2_name(u"") : name);
  w.zeros(9);
  geometry(w, b);
  return w.bytes;
}

Bytes v12_record(int16_t brush_type, const Bytes &body, std::optional<int32_t> brush_size) {
  Writer w;
  w.be16(brush_type).be32(brush_size.value_or(static_cast<int32_t>(body.size()))).raw(body);
  return w.bytes;
}

Bytes v12_sampled(int version, const Brush &b, const std::u16string &name) {
  return v12_record(2, v12_sampled_body(version, b, v2_name(name)));
}

Bytes v12_computed(size_t n) { return v12_record(1, Bytes(n, 0x11)); }

Bytes v12_file(int16_t version, int16_t count, const std::vector<Bytes> &records) {
  Writer w;
  w.be16(version).be16(count);
  for (const Bytes &r : records) w.raw(r);
  return w.bytes;
}

Bytes section(const std::string &key, const Bytes &data, std::optional<int32_t> size) {
  Writer w;
  w.text("8BIM").text(key.substr(0, 4)).be32(size.value_or(static_cast<int32_t>(data.size()))).raw(data);
  return w.bytes;
}

Bytes v6_sample_body(int subversion, const Brush &b, size_t extra) {
  Writer w;
  w.zeros(37);
  w.zeros(subversion == 1 ? 10 : 264);
  geometry(w, b);
  w.zeros(extra);
  return w.bytes;
}

Bytes photoshop_sample_body(const Brush &b, const std::string &id) {
  // Slot and list are built first because their lengths are stored ahead of them; the list's
  // length also counts the 8 closing zero bytes. The geometry starts at byte 301 (49 + 248 + 4),
  // the same offset as in v6_sample_body for a subversion other than 1 (37 + 264).
  Writer slot;
  slot.be32(b.depth);
  geometry(slot, b);
  Writer list;
  list.be32(b.top).be32(b.left).be32(b.bottom).be32(b.right).be32(56).zeros(55 * 4);
  list.be32(1).be32(int64_t(slot.size())).raw(slot.bytes).zeros(8);
  Writer w;
  w.u8(36).text(id.substr(0, 36)).zeros(36 - std::min<size_t>(id.size(), 36));
  w.be32(0x00010000).be32(3).be32(int64_t(list.size())).raw(list.bytes);
  return w.bytes;
}

Bytes v6_sample(const Bytes &body, std::optional<int32_t> length) {
  // The stored length leaves out the padding: a 5-byte body gets length 5 and is followed by 3
  // zeros.
  Writer w;
  w.be32(length.value_or(static_cast<int32_t>(body.size()))).raw(body);
  while ((w.size() - 4) % 4 != 0) w.u8(0);
  return w.bytes;
}

Bytes v6_file(int16_t subversion, const std::vector<Bytes> &sections) {
  Writer w;
  w.be16(6).be16(subversion);
  for (const Bytes &s : sections) w.raw(s);
  return w.bytes;
}

Bytes v6_samples_file(int16_t subversion, const std::vector<Brush> &brushes) {
  Writer samp;
  for (const Brush &b : brushes) samp.raw(v6_sample(v6_sample_body(subversion, b)));
  Writer desc;
  desc.text("brush descriptors").zeros(3);
  return v6_file(subversion, {section("desc", desc.bytes), section("samp", samp.bytes)});
}

void write_file(const std::string &path, const Bytes &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  size_t done = bytes.empty() ? 0 : fwrite(bytes.data(), 1, bytes.size(), f);
  // Buffered bytes may reach the disk only in fclose, so its result counts too. It is tested
  // first, which closes the file even after a short write.
  if (fclose(f) != 0 || done != bytes.size()) throw std::runtime_error("cannot write " + path);
}

}  // namespace abr_builder
