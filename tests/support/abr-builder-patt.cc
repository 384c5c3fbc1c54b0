// The pattern writer of the builder (see abr-builder.h): "patt" section
// records, their image lists and slots, and textured presets.
#include <zlib.h>

#include <stdexcept>

#include "abr-builder.h"

namespace abr_builder {

namespace patt {

namespace {

Bytes zip(const Bytes &raw) {
  // compressBound gives the largest size the output can reach, so compress does not run out of
  // room. It takes n as the capacity and sets it to the real length, to which the buffer is then
  // trimmed.
  uLongf n = compressBound(uLong(raw.size()));
  Bytes out(n);
  if (compress(out.data(), &n, raw.data(), uLong(raw.size())) != Z_OK) throw std::runtime_error("zlib failed");
  out.resize(n);
  return out;
}

// Each sample of a row as its difference from the one before it (8- and
// 16-bit samples; others as they are).
Bytes predicted(Bytes samples, int32_t w, int32_t h, int32_t depth) {
  if (depth != 8 && depth != 16) return samples;
  size_t row = size_t(w) * size_t(depth / 8);
  for (size_t y = 0; y < size_t(h); y++) {
    uint8_t *r = samples.data() + y * row;
    if (depth == 16) {
      // The row is worked from right to left because each step needs its left neighbour still
      // unchanged. The samples 10 12 15 become 10 2 3; the first of each row stays as it is.
      for (size_t x = size_t(w) - 1; x > 0; x--) {
        // The difference is taken on whole 16-bit values, not byte by byte, and wraps modulo
        // 65536: 0x0100 followed by 0x00FF stores FFFF.
        unsigned v = ((r[2 * x] << 8) | r[2 * x + 1]) - ((r[2 * x - 2] << 8) | r[2 * x - 1]);
        r[2 * x] = uint8_t(v >> 8);
        r[2 * x + 1] = uint8_t(v);
      }
    } else {
      for (size_t x = size_t(w) - 1; x > 0; x--) r[x] = uint8_t(r[x] - r[x - 1]);
    }
  }
  return samples;
}

}  // namespace

Slot plane(int32_t w, int32_t h, Bytes samples, int32_t depth, uint8_t compression) {
  Slot s;
  // Top and left keep their default of 0, so bottom and right are the height and width.
  s.depth = depth;
  s.bottom = h;
  s.right = w;
  s.compression = compression;
  s.samples = std::move(samples);
  return s;
}

Slot unwritten() {
  Slot s;
  s.written = false;
  return s;
}

Bytes coded(const Bytes &samples, int32_t w, int32_t h, int32_t depth, uint8_t compression) {
  // Rows of 1-bit samples are rounded up to whole bytes, so 9 samples take 2 bytes; at 16 bits, 9
  // samples take 18.
  size_t row = depth == 1 ? (size_t(w) + 7) / 8 : size_t(w) * size_t(depth / 8);
  switch (compression) {
    case 0:
      return samples;
    case 1:
      return packbits_data(samples, row, size_t(h));
    case 2:
      return zip(samples);
    default:
      // Prediction works on its own copy, so the caller's samples stay as they were. Values above
      // 3 are coded this way as well, while the stored compression byte keeps the value given.
      return zip(predicted(samples, w, h, depth));
  }
}

Bytes slot(const Slot &s) {
  Writer w;
  w.be32(s.written ? 1 : 0);
  // An unwritten slot is just its zero flag, four bytes, with no length or geometry after it.
  if (!s.written) return w.bytes;
  Bytes data = s.data ? *s.data : coded(s.samples, s.right - s.left, s.bottom - s.top, s.depth, s.compression);
  // The length counts what follows it: 4 bytes of depth, 16 of rectangle, 2 of second depth and 1
  // of compression make 23, then the data. The flag and the length itself are not included.
  w.be32(s.length.value_or(uint32_t(23 + data.size())));
  w.be32(s.depth).be32(s.top).be32(s.left).be32(s.bottom).be32(s.right);
  w.be16(s.depth16.value_or(s.depth)).u8(s.compression).raw(data);
  return w.bytes;
}

Pattern pattern(int32_t mode, int32_t w, int32_t h, std::vector<Slot> channels, const std::u16string &name,
                const std::string &identifier) {
  Pattern p;
  p.mode = mode;
  p.width = w;
  p.height = h;
  p.channels = std::move(channels);
  p.name = name;
  p.identifier = identifier;
  return p;
}

Bytes record(const Pattern &p) {
  // The image list is built apart because its length is stored ahead of it in the record.
  Writer list;
  std::array<int32_t, 4> r = p.rectangle.value_or(std::array<int32_t, 4>{0, 0, p.height, p.width});
  list.be32(r[0]).be32(r[1]).be32(r[2]).be32(r[3]).be32(p.stored_slot_count.value_or(p.slot_count));
  // With three channels and the default count of 24, 21 unwritten slots follow. Channels beyond
  // slot_count are still written, though the stored count does not grow with them.
  for (size_t i = 0; i < p.slot_count || i < p.channels.size(); i++)
    list.raw(slot(i < p.channels.size() ? p.channels[i] : unwritten()));
  // The two masks are always written and are not part of the stored slot count.
  list.raw(slot(p.user_mask)).raw(slot(p.sheet_mask));

  Writer w;
  w.be32(p.version).be32(p.mode).be16(p.height).be16(p.width);
  // The count includes the closing NUL, so an empty name is stored as a count of 1 and one zero
  // unit.
  w.be32(int64_t(p.name.size() + 1));
  for (char16_t u : p.name) w.be16(u);
  w.be16(0);
  // The identifier's length takes a single byte, so it holds at most 255.
  w.u8(int(p.identifier.size())).text(p.identifier).raw(p.colour_table);
  w.be32(p.list_version).be32(p.list_length.value_or(uint32_t(list.size()))).raw(list.bytes);
  return w.bytes;
}

Bytes entry(const Bytes &record, std::optional<uint32_t> length) {
  Writer w;
  // The stored length leaves out the padding. A 17-byte record makes 21 bytes with its length, and
  // three zeros bring the entry to 24.
  w.be32(length.value_or(uint32_t(record.size()))).raw(record);
  while (w.size() % 4 != 0) w.u8(0);
  return w.bytes;
}

Bytes section_data(const std::vector<Pattern> &patterns) {
  Writer w;
  for (const Pattern &p : patterns) w.raw(entry(record(p)));
  return w.bytes;
}

}  // namespace patt

desc::Item texture(const std::u16string &name, const std::string &identifier) {
  std::u16string id(identifier.begin(), identifier.end());
  id.push_back(u'\0');  // Photoshop ends its texts with a NUL unit
  std::u16string nm = name;
  nm.push_back(u'\0');
  return {"Txtr", desc::object(u"", "Ptrn", {{"Nm  ", desc::text(nm)}, {"Idnt", desc::text(id)}})};
}

}  // namespace abr_builder
