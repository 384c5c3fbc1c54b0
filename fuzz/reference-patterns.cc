/*
 * Turns a section of length-prefixed, big-endian pattern records into interleaved 8-bit pixels.
 * read() walks the records in order and hands them to record(), which parses the fields through a
 * Cursor, has decode() uncode the planes it needs, and then merges them. A record ends in one of
 * three ways: read with pixels, kept without pixels because its mode, size, depth or compression
 * is not handled, or damaged at a reported offset, which stops the walk. The pixel budget is
 * passed by reference from record to record, so what earlier patterns used up decides whether
 * later ones are read.
 */
#include "reference-patterns.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

#include "abr-descriptor.h"
#include "abr-patterns.h"

namespace reference_patterns {

namespace {

// Reads fields up to `limit`; a field that does not fit leaves the position
// where it starts.
struct Cursor {
  const std::vector<uint8_t> &bytes;
  // Counts from the start of the section, in the nested list cursor too, so a position can be
  // reported as a damage offset unchanged.
  size_t pos;
  size_t limit;

  // Compares n with the room left instead of adding it to pos, so a huge n cannot wrap around.
  bool fits(uint64_t n) const { return pos <= limit && n <= limit - pos; }
  std::optional<uint64_t> number(int n) {
    if (!fits(uint64_t(n))) return std::nullopt;
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = v * 256 + bytes[pos++];
    return v;
  }
};

struct Damage {
  size_t offset;
};

// What one record gave: a pattern, or damage.
struct Outcome {
  std::optional<Pattern> pattern;
  std::optional<Damage> damage;
};

Outcome damaged(size_t at) { return {std::nullopt, Damage{at}}; }

// Colour planes a mode needs; 0 marks a mode whose pixels are not read, which is not damage.
int colour_planes(int32_t mode) {
  if (mode == 0 || mode == 1 || mode == 2 || mode == 8) return 1;
  if (mode == 3) return 3;
  return 0;
}

// Rows are padded to whole bytes: 10 samples of 1 bit take (10 + 7) / 8 = 2 bytes.
size_t row_bytes(uint32_t width, int32_t depth) { return (size_t(width) * size_t(depth) + 7) / 8; }

// Sample x of a row of `depth`-bit samples, as 8 bits.
uint8_t sample(const uint8_t *row, uint32_t x, int32_t depth) {
  // The high byte comes first, so taking it alone reduces 16 bits to 8.
  if (depth == 16) return row[2 * x];
  if (depth == 8) return row[x];
  // The leftmost sample is the top bit, and a set bit is black: x = 10 tests 0x20 of byte 1.
  bool set = row[x / 8] & (0x80 >> (x % 8));
  return set ? 0 : 255;
}

// Inflates exactly `want` bytes, one output byte at a time.
std::optional<std::vector<uint8_t>> inflate_bytes(const uint8_t *data, size_t n, size_t want) {
  std::vector<uint8_t> out(want);
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef *>(data);
  z.avail_in = uInt(n);
  size_t got = 0;
  while (got < want) {
    z.next_out = &out[got];
    z.avail_out = 1;
    int rc = inflate(&z, Z_NO_FLUSH);
    // Counted before rc is looked at, because the call that yields the last byte may also return
    // Z_STREAM_END.
    if (z.avail_out == 0) got++;
    if (rc != Z_OK) break;
  }
  inflateEnd(&z);
  if (got < want) return std::nullopt;
  return out;
}

// One plane's samples as 8-bit values, or nothing when its data breaks the
// layout.
std::optional<std::vector<uint8_t>> decode(const std::vector<uint8_t> &bytes, size_t from, size_t to, uint32_t width,
                                           uint32_t height, int32_t depth, int compression) {
  const size_t rb = row_bytes(width, depth);
  const uint8_t *data = bytes.data() + from;
  const size_t n = to - from;
  std::vector<uint8_t> rows;  // the stored rows, uncoded
  if (compression == 0) {
    if (uint64_t(rb) * height > n) return std::nullopt;
    rows.assign(data, data + rb * height);
  } else if (compression == 1) {
    // The data opens with a 16-bit coded length for each row. The table and the sum of its lengths
    // must both fit, which keeps the reads of the row loop within the slot.
    if (uint64_t(height) * 2 > n) return std::nullopt;
    uint64_t total = 0;
    for (uint32_t y = 0; y < height; y++) total += data[2 * y] * 256u + data[2 * y + 1];
    if (total > n - uint64_t(height) * 2) return std::nullopt;
    size_t at = size_t(height) * 2;
    for (uint32_t y = 0; y < height; y++) {
      size_t end = at + data[2 * y] * 256u + data[2 * y + 1];
      std::vector<uint8_t> row;
      while (at < end) {
        // A code h of 0 or more copies h + 1 bytes, cut off at the row's end; a negative one
        // repeats the next byte 1 - h times, so -2 gives three copies. -128 does nothing.
        int h = int8_t(data[at++]);
        if (h >= 0) {
          for (int k = 0; k <= h && at < end; k++) row.push_back(data[at++]);
        } else if (h != -128 && at < end) {
          uint8_t v = data[at++];
          for (int k = 0; k < 1 - h; k++) row.push_back(v);
        }
      }
      // A row that uncodes short is filled with zeros and a long one is cut, so row y starts at y
      // * rb.
      row.resize(rb, 0);
      rows.insert(rows.end(), row.begin(), row.end());
    }
  } else {
    std::optional<std::vector<uint8_t>> inflated = inflate_bytes(data, n, rb * height);
    if (!inflated) return std::nullopt;
    rows = *inflated;
    // Compression 3 stores differences from the sample to the left, restarting at each row. They
    // are undone on stored samples, before the reduction to 8 bits.
    if (compression == 3) {
      for (uint32_t y = 0; y < height; y++) {
        uint8_t *r = &rows[y * rb];
        if (depth == 8) {
          for (uint32_t x = 1; x < width; x++) r[x] = uint8_t(r[x - 1] + r[x]);
        } else {
          for (uint32_t x = 1; x < width; x++) {
            // Adds whole 16-bit values so that the low byte carries: 00 FF followed by 00 02
            // becomes 01 01.
            unsigned v = unsigned(r[2 * x - 2] * 256 + r[2 * x - 1]) + unsigned(r[2 * x] * 256 + r[2 * x + 1]);
            r[2 * x] = uint8_t((v >> 8) & 0xFF);
            r[2 * x + 1] = uint8_t(v & 0xFF);
          }
        }
      }
    }
  }
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < height; y++)
    for (uint32_t x = 0; x < width; x++) out.push_back(sample(&rows[y * rb], x, depth));
  return out;
}

bool depth_is_read(int32_t mode, bool mask, int32_t depth) {
  if (mask) return depth == 8 || depth == 16;
  if (mode == 0) return depth == 1;
  if (mode == 2) return depth == 8;
  return depth == 8 || depth == 16;
}

// Widened to 64 bits so that the difference of two rectangle edges cannot overflow.
int64_t signed32(uint64_t v) { return int64_t(int32_t(uint32_t(v))); }

Outcome record(const std::vector<uint8_t> &bytes, size_t start, size_t end, const AbrLoadSettings &settings,
               int64_t &budget) {
  Cursor c{bytes, start, end};
  Pattern p;
  // A field with a wrong value has already moved the cursor, so its start is saved for the report.
  // A field that does not fit leaves c.pos there by itself.
  size_t at = c.pos;
  auto version = c.number(4);
  if (!version || *version != 1) return damaged(at);
  auto mode = c.number(4);
  if (!mode) return damaged(c.pos);
  p.mode = int32_t(uint32_t(*mode));
  const size_t size_at = c.pos;
  auto height = c.number(2);
  if (!height) return damaged(c.pos);
  auto width = c.number(2);
  if (!width) return damaged(c.pos);
  p.height = uint32_t(*height);
  p.width = uint32_t(*width);
  at = c.pos;
  auto units = c.number(4);
  if (!units || !c.fits(*units * 2)) return damaged(at);
  p.stored_name = abr_descriptor::utf8_from_utf16be({bytes.data() + c.pos, size_t(*units) * 2});
  p.name = shown_name(p.stored_name);
  c.pos += size_t(*units) * 2;
  auto id_length = c.number(1);
  if (!id_length || !c.fits(*id_length)) return damaged(c.pos);
  p.identifier.assign(bytes.begin() + ptrdiff_t(c.pos), bytes.begin() + ptrdiff_t(c.pos + *id_length));
  c.pos += *id_length;
  // Tested only after the name and identifier, so damage in those is reported first, though the
  // offset given is that of the size.
  if (p.width == 0 || p.height == 0) return damaged(size_at);

  const int needed = colour_planes(p.mode);
  if (needed == 0) return {p, std::nullopt};
  int64_t pixels = int64_t(p.width) * int64_t(p.height);
  if (pixels > settings.max_pattern_pixels || pixels > budget) return {p, std::nullopt};
  // Charged before the planes are looked at, and not given back if the record turns out to be
  // unreadable further on.
  budget -= pixels;

  std::vector<uint8_t> table;
  if (p.mode == 2) {
    if (!c.fits(768)) return damaged(c.pos);
    table.assign(bytes.begin() + ptrdiff_t(c.pos), bytes.begin() + ptrdiff_t(c.pos + 768));
    c.pos += 768;
  }

  at = c.pos;
  auto list_version = c.number(4);
  if (!list_version || *list_version != 3) return damaged(at);
  at = c.pos;
  auto list_length = c.number(4);
  if (!list_length || !c.fits(*list_length)) return damaged(at);
  // Bounded by the list's own length, so a plane cannot run into the rest of the record.
  Cursor list{bytes, c.pos, c.pos + size_t(*list_length)};
  at = list.pos;
  std::optional<uint64_t> r[4];
  for (auto &v : r)
    if (!(v = list.number(4))) return damaged(list.pos);
  if (signed32(*r[2]) - signed32(*r[0]) != int64_t(p.height) || signed32(*r[3]) - signed32(*r[1]) != int64_t(p.width))
    return damaged(at);
  at = list.pos;
  auto slots = list.number(4);
  // Every slot takes at least its 4-byte written flag, so this also bounds the loop below by the
  // size of the list.
  if (!slots || !list.fits((*slots + 2) * 4)) return damaged(at);

  std::vector<std::vector<uint8_t>> colour, masks;
  for (uint64_t s = 0; s < *slots + 2; s++) {
    auto written = list.number(4);
    if (!written) return damaged(list.pos);
    if (*written == 0) continue;
    at = list.pos;
    auto length = list.number(4);
    // 23 is the fixed part of a slot: depth 4, rectangle 16, depth again 2, compression 1. With it
    // known to fit, the reads below have values and are used untested.
    if (!length || *length < 23 || !list.fits(*length)) return damaged(at);
    const size_t slot_end = list.pos + size_t(*length);
    auto depth = list.number(4);
    const size_t rect_at = list.pos;
    std::optional<uint64_t> sr[4];
    for (auto &v : sr) v = list.number(4);
    const size_t depth16_at = list.pos;
    auto depth16 = list.number(2);
    auto compression = list.number(1);
    if (signed32(*depth) != int64_t(int16_t(uint16_t(*depth16)))) return damaged(depth16_at);
    // The two slots after the counted ones hold masks.
    const bool mask = s >= *slots;
    // Surplus colour planes are skipped by length; their rectangle and compression are not
    // checked.
    if (!mask && colour.size() >= size_t(needed)) {
      list.pos = slot_end;
      continue;
    }
    if (signed32(*sr[2]) - signed32(*sr[0]) != int64_t(p.height) ||
        signed32(*sr[3]) - signed32(*sr[1]) != int64_t(p.width))
      return damaged(rect_at);
    const int32_t d = int32_t(uint32_t(*depth));
    const int comp = int(*compression);
    if (!depth_is_read(p.mode, mask, d) || comp > 3 || (comp == 3 && d == 1)) return {p, std::nullopt};
    auto plane = decode(bytes, list.pos, slot_end, p.width, p.height, d, comp);
    if (!plane) return damaged(list.pos);
    (mask ? masks : colour).push_back(*plane);
    p.planes.push_back({uint32_t(s), d, comp, mask});
    // The stored length places the next slot, whatever part of the data decode() used.
    list.pos = slot_end;
  }
  if (colour.size() < size_t(needed)) return damaged(list.pos);

  const int colours = (p.mode == 2 || p.mode == 3) ? 3 : 1;
  p.channels = colours + (masks.empty() ? 0 : 1);
  for (size_t i = 0; i < size_t(pixels); i++) {
    if (p.mode == 2) {
      // The table holds red, green and blue together for each index: index 5 reads bytes 15 to 17.
      for (int k = 0; k < 3; k++) p.pixels.push_back(table[colour[0][i] * 3u + unsigned(k)]);
    } else {
      for (int k = 0; k < colours; k++) p.pixels.push_back(colour[size_t(k)][i]);
    }
    if (!masks.empty()) {
      unsigned alpha = 255;
      // Masks multiply, rounded to nearest: two samples of 128 give 128, then (128 * 128 + 127) /
      // 255 = 64.
      for (const auto &m : masks) alpha = (alpha * m[i] + 127) / 255;
      p.pixels.push_back(uint8_t(alpha));
    }
  }
  p.read = true;
  return {p, std::nullopt};
}

}  // namespace

Result read(const std::vector<uint8_t> &section, const AbrLoadSettings &settings, uint64_t file_size) {
  Result result;
  if (section.size() > file_size) {
    result.damaged = true;
    return result;
  }
  // One file's pattern pixels: kAbrPatternPixelsPerByte a byte of the file,
  // at least min_pattern_budget.
  int64_t per_byte = kAbrPatternPixelsPerByte;
  // The product is capped at INT64_MAX where it would overflow.
  int64_t budget =
      std::max<int64_t>(file_size > uint64_t(INT64_MAX / per_byte) ? INT64_MAX : int64_t(file_size) * per_byte,
                        settings.min_pattern_budget);
  size_t at = 0;
  while (at < section.size()) {
    Cursor c{section, at, section.size()};
    // Fewer than four bytes left count as length 0, so a tail of zeros ends the section cleanly
    // and anything else is damage.
    uint64_t length = c.number(4).value_or(0);
    if (length == 0) {
      bool zeros = std::all_of(section.begin() + ptrdiff_t(at), section.end(), [](uint8_t b) { return b == 0; });
      if (!zeros) {
        result.damaged = true;
        result.damage_offset = at;
      }
      break;
    }
    // Comes after the zero test, so a full list followed only by padding is not damaged.
    if (result.patterns.size() == abr_patterns::kMaxPatterns) {
      result.damaged = true;
      result.damage_offset = at;
      break;
    }
    if (!c.fits(length)) {
      result.damaged = true;
      result.damage_offset = at;
      break;
    }
    size_t end = c.pos + size_t(length);
    Outcome o = record(section, c.pos, end, settings, budget);
    if (o.damage) {
      result.damaged = true;
      result.damage_offset = o.damage->offset;
      break;
    }
    Pattern p = *o.pattern;
    p.offset = at;
    // record() may give up after some planes were noted; an unread pattern keeps its header fields
    // only.
    if (!p.read) {
      p.planes.clear();
      p.channels = 0;
      p.pixels.clear();
    }
    result.patterns.push_back(p);
    // Records are padded to a multiple of 4 by their length: 5 skips 3 bytes, 8 none. The last one
    // may lack its padding, hence the min.
    at = std::min(section.size(), end + (4 - length % 4) % 4);
  }
  return result;
}

// Drops a leading key up to the first equals sign: "$$$/a/b=Name" gives "Name", and "$$$/a=b=c"
// gives "b=c". Without an equals sign the stored name is kept whole.
std::string shown_name(const std::string &stored) {
  const std::string lead = "$$$/";
  if (stored.size() < lead.size() || stored.compare(0, lead.size(), lead) != 0) return stored;
  std::string shown;
  bool past_key = false;
  for (char c : stored) {
    if (past_key)
      shown += c;
    else if (c == '=')
      past_key = true;
  }
  return past_key ? shown : stored;
}

}  // namespace reference_patterns
