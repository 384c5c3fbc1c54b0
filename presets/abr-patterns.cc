/*
 * Decodes a section of pattern records into 8-bit pixels, keeping what it has when a record turns
 * out to be damaged. `read` works out the pixel budget and hands the bytes to one Reader, whose
 * `run` walks the records; for each, `record` takes the header, `image` the slot list and `plane`
 * one slot's samples, and `interleave` then joins the planes into pixels. These steps share a
 * position, an end that is narrowed from section to record to image list, the remaining budget and
 * the first error. A pattern that is merely unsupported stays listed with its reason, while damage
 * ends the walk.
 */
#include "abr-patterns.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "abr-descriptor.h"
#include "byte-order.h"

namespace abr_patterns {

namespace {

// Bytes of the table, three for each sample value: value 255 uses bytes 765 to 767, so an 8-bit
// sample cannot index past it.
constexpr size_t kColourTable = 256 * 3;
// A written slot's length covers at least its depth, rectangle, second
// depth and compression.
constexpr uint32_t kSlotHead = 4 + 16 + 2 + 1;

// The reading of one section. Every read goes through `at` and `take`,
// which never pass `end_`, the end of what is being read (the section, a
// record, the image list or a slot).
class Reader {
 public:
  // One Reader serves one section: the budget is spent across all its records, and neither it nor
  // the error is reset between them.
  Reader(std::span<const uint8_t> bytes, int64_t budget) : bytes_(bytes), end_(bytes.size()), budget_(budget) {}

  Patterns run(const AbrLoadSettings &settings);

 private:
  // `not_read` goes with a reason in Pattern::not_read and lets the walk go on; `damaged` goes
  // with a call of `fail` and ends it.
  enum class Outcome { read, not_read, damaged };

  // Relies on `pos_` not passing `end_`; otherwise the unsigned difference would wrap and let
  // reads through.
  size_t left() const { return end_ - pos_; }

  // Keeps only the first error, at the position held when it is called, so callers move `pos_`
  // back to the offending field first. The false it returns lets the bool readers pass it straight
  // on.
  bool fail(const std::string &what) {
    if (error_.empty()) {
      error_ = what;
      error_offset_ = pos_;
    }
    return false;
  }

  // Compares `n` with what is left instead of adding it to `pos_`, so a huge length cannot
  // overflow the check. On failure neither `pos_` nor `*p` changes.
  bool take(size_t n, const char *what, const uint8_t **p) {
    if (n > left()) return fail(std::string(what) + " runs past the end of its record");
    *p = bytes_.data() + pos_;
    pos_ += n;
    return true;
  }
  bool u8(const char *what, uint32_t *v) {
    const uint8_t *p;
    if (!take(1, what, &p)) return false;
    *v = p[0];
    return true;
  }
  bool u16(const char *what, uint32_t *v) {
    const uint8_t *p;
    if (!take(2, what, &p)) return false;
    *v = byte_order::be16(p);
    return true;
  }
  bool u32(const char *what, uint32_t *v) {
    const uint8_t *p;
    if (!take(4, what, &p)) return false;
    *v = byte_order::be32(p);
    return true;
  }
  // The corners are signed 32-bit values, widened before subtracting so that extremes cannot
  // overflow: top -10 and bottom 20 give a height of 30. The result may be negative; `image` turns
  // that away by comparing it with the pattern's size.
  bool rectangle(const char *what, int64_t *height, int64_t *width) {
    uint32_t top, left, bottom, right;
    if (!u32(what, &top) || !u32(what, &left) || !u32(what, &bottom) || !u32(what, &right)) return false;
    *height = int64_t(int32_t(bottom)) - int32_t(top);
    *width = int64_t(int32_t(right)) - int32_t(left);
    return true;
  }

  Outcome record(Pattern &p, const AbrLoadSettings &settings);
  Outcome image(Pattern &p, const std::vector<uint8_t> &colour_table);
  // Decodes from `pos_` up to `data_end` without moving `pos_`; the caller steps to the end of the
  // slot itself.
  bool plane(const Pattern &p, int32_t depth, uint32_t compression, size_t data_end, std::vector<uint8_t> &out);

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  size_t end_;
  // Pixels the remaining patterns may still have; `record` lowers it before it reads an image.
  int64_t budget_;
  std::string error_;
  size_t error_offset_ = 0;
};

// Colour planes of the modes that are read; 0 for the others.
int planes_of(int32_t mode) {
  switch (mode) {
    case kBitmap:
    case kGrayscale:
    case kIndexed:
    case kDuotone:
      return 1;
    case kRGB:
      return 3;
    default:
      return 0;
  }
}

// One row of samples as stored to 8-bit values: of 16-bit samples the high
// byte; of 1-bit samples 0 for a set bit (black) and 255 for a clear one.
void row_to_gray(const uint8_t *row, int32_t depth, uint32_t width, uint8_t *out) {
  if (depth == 8) {
    std::copy(row, row + width, out);
  } else if (depth == 16) {
    // Samples are big-endian, so the high byte is the first of each pair.
    for (uint32_t x = 0; x < width; x++) out[x] = row[2 * x];
  } else {
    // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1, shifted down by 5.
    for (uint32_t x = 0; x < width; x++) out[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
  }
}

// Undoes the prediction of zip-with-prediction data: each sample of a row
// was stored as its difference from the one before it.
void unpredict(uint8_t *row, int32_t depth, uint32_t width) {
  if (depth == 8) {
    // Works left to right on values already restored, modulo 256: stored 250 then 10 gives 250, 4.
    for (uint32_t x = 1; x < width; x++) row[x] = uint8_t(row[x] + row[x - 1]);
  } else {
    // Adds whole 16-bit samples, not separate bytes, so that a carry reaches the high byte: 0x00FF
    // followed by a difference of 1 gives 0x0100.
    for (uint32_t x = 1; x < width; x++) {
      uint32_t prev = byte_order::be16(&row[2 * x - 2]);
      uint32_t v = byte_order::be16(&row[2 * x]) + prev;
      row[2 * x] = uint8_t(v >> 8);
      row[2 * x + 1] = uint8_t(v);
    }
  }
}

// Decodes one PackBits row of `coded` bytes into `out` (`row_bytes` long,
// zero-filled first): runs cut short by the row's end give what they hold,
// bytes past the row's width are dropped.
void packbits_row(const uint8_t *coded, size_t n, uint8_t *out, size_t row_bytes) {
  size_t i = 0, o = 0;
  while (i < n) {
    // As a signed byte, 0 to 127 announces that many plus one literal bytes, -1 to -127 repeats
    // the next byte 1 - count times, and -128 does nothing. 0xFE is -2: three copies.
    int count = int8_t(coded[i++]);
    if (count >= 0) {
      size_t run = std::min<size_t>(size_t(count) + 1, n - i);
      size_t w = std::min(run, row_bytes - o);
      std::copy(coded + i, coded + i + w, out + o);
      o += w;
      // Moves past the whole literal run, even the bytes dropped at the row's end, so that the
      // next count byte is found in the right place.
      i += run;
    } else if (count != -128) {
      // A repeat code at the very end of the data has no byte to repeat.
      if (i >= n) break;
      size_t w = std::min<size_t>(size_t(1 - count), row_bytes - o);
      std::fill(out + o, out + o + w, coded[i++]);
      o += w;
    }
  }
}

// Inflates zlib data into exactly out.size() bytes; false when the data is
// damaged or holds fewer.
bool inflate_into(const uint8_t *data, size_t n, std::vector<uint8_t> &out) {
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_out = out.data();
  size_t produced = 0;
  int rc = Z_OK;
  // A stream that ends early, is damaged or runs out of input makes inflate return something other
  // than Z_OK, which ends the loop with `produced` short.
  while (produced < out.size() && rc == Z_OK) {
    // zlib counts in uInt, which can be narrower than size_t, so input and output are both handed
    // over in pieces of at most UINT_MAX bytes.
    if (z.avail_in == 0 && n > 0) {
      z.next_in = const_cast<Bytef *>(data);
      z.avail_in = uInt(std::min<size_t>(n, UINT_MAX));
      data += z.avail_in;
      n -= z.avail_in;
    }
    z.avail_out = uInt(std::min<size_t>(out.size() - produced, UINT_MAX));
    uInt before = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    produced += before - z.avail_out;
  }
  inflateEnd(&z);
  return produced == out.size();
}

// Turns one slot's data into `out`, one byte per pixel whatever the stored depth. The depth and
// compression must have passed `unread_slot`, and the width must not be 0, since the raw check
// divides by the row's bytes.
bool Reader::plane(const Pattern &p, int32_t depth, uint32_t compression, size_t data_end, std::vector<uint8_t> &out) {
  const uint8_t *data = bytes_.data() + pos_;
  size_t n = data_end - pos_;
  // Rows of 1-bit samples fill whole bytes: a width of 10 takes 2.
  size_t row_bytes = depth == 1 ? (size_t(p.width) + 7) / 8 : size_t(p.width) * size_t(depth / 8);
  size_t rows = p.height;
  out.assign(size_t(p.width) * rows, 0);
  if (compression == 0) {
    // Dividing avoids a product that might overflow: 100 bytes at 30 a row hold 3 full rows, so 4
    // rows fail.
    if (n / row_bytes < rows) return fail("raw data shorter than its rectangle");
    for (size_t y = 0; y < rows; y++) row_to_gray(data + y * row_bytes, depth, p.width, &out[y * p.width]);
  } else if (compression == 1) {
    if (n / 2 < rows) return fail("the table of coded row lengths runs past its slot");
    size_t coded = 0;
    // All coded lengths are added up and checked before any row is decoded, so the loop below can
    // advance `run` without a check of its own.
    for (size_t y = 0; y < rows; y++) coded += byte_order::be16(&data[2 * y]);
    if (coded > n - 2 * rows) return fail("the coded rows run past their slot");
    std::vector<uint8_t> row(row_bytes);
    const uint8_t *run = data + 2 * rows;
    for (size_t y = 0; y < rows; y++) {
      size_t length = byte_order::be16(&data[2 * y]);
      // `packbits_row` may stop before the row is full; without this the tail would show samples
      // of the row before.
      std::fill(row.begin(), row.end(), 0);
      packbits_row(run, length, row.data(), row_bytes);
      run += length;
      row_to_gray(row.data(), depth, p.width, &out[y * p.width]);
    }
  } else {
    // Only compressions 2 and 3 get here; both inflate the whole image at once.
    std::vector<uint8_t> samples(row_bytes * rows);
    if (!inflate_into(data, n, samples)) return fail("zip data damaged or shorter than its rectangle");
    for (size_t y = 0; y < rows; y++) {
      // Prediction is undone on the stored samples, before 16-bit ones lose their low byte, and
      // starts afresh with each row.
      if (compression == 3) unpredict(&samples[y * row_bytes], depth, p.width);
      row_to_gray(&samples[y * row_bytes], depth, p.width, &out[y * p.width]);
    }
  }
  return true;
}

// Why a slot of a `mode` pattern (a mask when `mask`) with `depth`-bit
// samples and `compression` is not read: " holds N-bit samples", " has
// compression N", " has 1-bit samples coded with prediction"; empty when it
// is read.
std::string unread_slot(uint32_t mode, bool mask, int32_t depth, uint32_t compression) {
  // A mask's depth does not depend on the mode: a bitmap pattern has a 1-bit colour plane but may
  // carry an 8-bit mask.
  bool depth_read = mask               ? depth == 8 || depth == 16
                    : mode == kBitmap  ? depth == 1
                    : mode == kIndexed ? depth == 8
                                       : depth == 8 || depth == 16;
  if (!depth_read) return " holds " + std::to_string(depth) + "-bit samples";
  if (compression > 3) return " has compression " + std::to_string(compression);
  if (compression == 3 && depth == 1) return " has 1-bit samples coded with prediction";
  return "";
}

// The planes of `p`, each width x height gray samples, interleaved into its
// pixels: gray or RGB (an indexed pattern's through its colour table), then
// the alpha of the masks.
void interleave(Pattern &p, const std::vector<std::vector<uint8_t>> &colour,
                const std::vector<std::vector<uint8_t>> &masks, const std::vector<uint8_t> &colour_table) {
  // An indexed pattern has one plane of table indexes but three output channels.
  const bool rgb = p.mode == kIndexed || p.mode == kRGB;
  const int colours = rgb ? 3 : 1;
  p.channels = colours + (masks.empty() ? 0 : 1);
  const size_t pixels = size_t(p.width) * p.height;
  p.pixels.resize(pixels * size_t(p.channels));
  for (size_t i = 0; i < pixels; i++) {
    uint8_t *out = &p.pixels[i * size_t(p.channels)];
    if (p.mode == kIndexed) {
      const uint8_t *entry = &colour_table[size_t(colour[0][i]) * 3];
      std::copy(entry, entry + 3, out);
    } else {
      for (int c = 0; c < colours; c++) out[c] = colour[size_t(c)][i];
    }
    if (!masks.empty()) {
      uint32_t alpha = 255;
      // Multiplies the masks on a 0 to 255 scale, rounding to nearest: 200 and 128 give (25600 +
      // 127) / 255 = 100. Starting from 255 leaves a single mask's values unchanged.
      for (const std::vector<uint8_t> &m : masks) alpha = (alpha * m[i] + 127) / 255;
      out[colours] = uint8_t(alpha);
    }
  }
}

// Reads the image list that follows the header: checks its version, length and rectangle, decodes
// the slots it needs, then interleaves them. Expects `p` to have its mode and a non-zero size, and
// leaves `end_` at the list's end, which `run` sets again for the next record.
Reader::Outcome Reader::image(Pattern &p, const std::vector<uint8_t> &colour_table) {
  uint32_t version, length, slots;
  int64_t height, width;
  if (!u32("the image list", &version)) return Outcome::damaged;
  if (version != 3) {
    // Back to the start of the field just read, so that the damage offset points at it; the other
    // steps back here do the same.
    pos_ -= 4;
    fail("image list version " + std::to_string(version) + ", not 3");
    return Outcome::damaged;
  }
  if (!u32("the image list", &length)) return Outcome::damaged;
  if (length > left()) {
    pos_ -= 4;
    fail("the image list's length runs past the end of its record");
    return Outcome::damaged;
  }
  end_ = pos_ + length;
  size_t rect_at = pos_;
  if (!rectangle("the image list", &height, &width)) return Outcome::damaged;
  if (height != p.height || width != p.width) {
    pos_ = rect_at;
    fail("the image's rectangle (" + std::to_string(width) + " x " + std::to_string(height) +
         ") disagrees with the pattern's " + std::to_string(p.width) + " x " + std::to_string(p.height));
    return Outcome::damaged;
  }
  if (!u32("the image list", &slots)) return Outcome::damaged;
  // Every slot takes at least its 4-byte flag, which bounds the count by the bytes left. The sum
  // is made in 64 bits so that a count near 2^32 does not wrap.
  if (uint64_t(slots) + 2 > left() / 4) {
    pos_ -= 4;
    fail("the slot count runs past the end of the image list");
    return Outcome::damaged;
  }

  const size_t colour_planes = size_t(planes_of(p.mode));
  std::vector<std::vector<uint8_t>> colour, masks;
  for (uint64_t s = 0; s < uint64_t(slots) + 2; s++) {
    uint32_t written, slot_length, depth, depth16, compression;
    if (!u32("a slot", &written)) return Outcome::damaged;
    // An unwritten slot consists of its flag alone.
    if (written == 0) continue;
    if (!u32("a slot", &slot_length)) return Outcome::damaged;
    if (slot_length < kSlotHead || slot_length > left()) {
      pos_ -= 4;
      fail(slot_length < kSlotHead ? "a slot's length is shorter than its header"
                                   : "a slot's length runs past the end of the image list");
      return Outcome::damaged;
    }
    size_t slot_end = pos_ + slot_length;
    size_t rect_at = pos_ + 4;
    int64_t h, w;
    if (!u32("a slot", &depth) || !rectangle("a slot", &h, &w) || !u16("a slot", &depth16) ||
        !u8("a slot", &compression))
      return Outcome::damaged;
    if (int32_t(depth) != int16_t(depth16)) {
      // The second depth and the compression, 2 + 1 bytes, lie behind `pos_`; this returns to the
      // second depth.
      pos_ -= 3;
      fail("a slot's two depths (" + std::to_string(int32_t(depth)) + ", " + std::to_string(int16_t(depth16)) +
           ") disagree");
      return Outcome::damaged;
    }
    bool mask = s >= slots;
    // Extra channels are skipped before their rectangle and format are checked, so an unusual one
    // does not cost the pattern its pixels.
    if (!mask && colour.size() >= colour_planes) {  // a channel past the mode's planes
      pos_ = slot_end;
      continue;
    }
    std::string slot = "slot " + std::to_string(s);
    if (h != p.height || w != p.width) {
      pos_ = rect_at;
      fail(slot + "'s rectangle (" + std::to_string(w) + " x " + std::to_string(h) + ") disagrees with the pattern's " +
           std::to_string(p.width) + " x " + std::to_string(p.height));
      return Outcome::damaged;
    }
    int32_t d = int32_t(depth);
    // One unsupported slot is enough to leave the whole pattern unread; planes decoded before it
    // are dropped in `run`.
    if (std::string why = unread_slot(p.mode, mask, d, compression); !why.empty()) {
      p.not_read = slot + why;
      return Outcome::not_read;
    }
    std::vector<uint8_t> gray;
    if (!plane(p, d, compression, slot_end, gray)) return Outcome::damaged;
    (mask ? masks : colour).push_back(std::move(gray));
    p.planes.push_back({uint32_t(s), d, uint8_t(compression), mask});
    // The data may end before its slot does, so the next slot is found from the stored length.
    pos_ = slot_end;
  }
  // `interleave` indexes every colour plane of the mode, so all must be present: an RGB pattern
  // with two written channels stops here.
  if (colour.size() < colour_planes) {
    fail("the image holds " + std::to_string(colour.size()) + " of the " + std::to_string(colour_planes) +
         " colour planes of a " + mode_name(p.mode) + " pattern");
    return Outcome::damaged;
  }

  interleave(p, colour, masks, colour_table);
  return Outcome::read;
}

// Reads one record's header into `p`, then its image. Name, identifier, mode and size are stored
// before the checks on mode and pixel count, so that a pattern left unread is still listed with
// them.
Reader::Outcome Reader::record(Pattern &p, const AbrLoadSettings &settings) {
  uint32_t version, mode, height, width, units, id_length;
  const uint8_t *b;
  if (!u32("the version", &version)) return Outcome::damaged;
  if (version != 1) {
    pos_ -= 4;
    fail("pattern version " + std::to_string(version) + ", not 1");
    return Outcome::damaged;
  }
  if (!u32("the mode", &mode)) return Outcome::damaged;
  const size_t size_at = pos_;
  if (!u16("the height", &height) || !u16("the width", &width) || !u32("the name", &units)) return Outcome::damaged;
  if (units > left() / 2) {
    pos_ -= 4;
    fail("the name runs past the end of its record");
    return Outcome::damaged;
  }
  // Cannot fail: the check above has compared the count with half the bytes left, which also keeps
  // the doubling in range.
  take(size_t(units) * 2, "the name", &b);
  p.stored_name = abr_descriptor::utf8_from_utf16be({b, size_t(units) * 2});
  p.name = abr_descriptor::display_name(p.stored_name);
  if (!u8("the identifier", &id_length) || !take(id_length, "the identifier", &b)) return Outcome::damaged;
  p.identifier.assign(reinterpret_cast<const char *>(b), id_length);
  p.mode = int32_t(mode);
  p.width = width;
  p.height = height;
  if (width == 0 || height == 0) {
    pos_ = size_at;
    fail("an empty pattern (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    return Outcome::damaged;
  }

  if (planes_of(p.mode) == 0) {
    p.not_read = mode_name(p.mode) + " patterns are not read";
    return Outcome::not_read;
  }
  // Two 16-bit sizes can multiply to more than 32 bits hold, hence the 64-bit product.
  int64_t pixels = int64_t(width) * height;
  if (pixels > settings.max_pattern_pixels) {
    p.not_read = "more pixels than one pattern may have (" + std::to_string(settings.max_pattern_pixels) + ")";
    return Outcome::not_read;
  }
  if (pixels > budget_) {
    p.not_read = "more pixels than the file's patterns may have";
    return Outcome::not_read;
  }
  // Charged before the image is read and not given back if a slot then proves unsupported.
  budget_ -= pixels;

  std::vector<uint8_t> colour_table;
  if (p.mode == kIndexed) {
    if (!take(kColourTable, "the colour table", &b)) return Outcome::damaged;
    colour_table.assign(b, b + kColourTable);
  }
  return image(p, colour_table);
}

// Walks the section record by record, stopping at its end, at padding or at the first damage. Each
// record's start comes from the stored length of the one before, not from where its reading
// stopped, so a pattern left unread partway does not disturb the next.
Patterns Reader::run(const AbrLoadSettings &settings) {
  Patterns out;
  const size_t size = bytes_.size();
  size_t at = 0;
  while (at < size) {
    pos_ = at;
    end_ = size;
    uint32_t length = 0;
    // With fewer than 4 bytes left the length stays 0, and the rest is judged as padding.
    if (size - at >= 4) u32("a record's length", &length);
    if (length == 0) {
      // Zeros to the end of the section are padding, anything else is no
      // record.
      if (std::any_of(bytes_.begin() + ptrdiff_t(at), bytes_.end(), [](uint8_t c) { return c != 0; })) {
        pos_ = at;
        fail("a record of no bytes");
      }
      break;
    }
    if (out.patterns.size() == kMaxPatterns) {
      pos_ = at;
      fail("more patterns than a section may hold (" + std::to_string(kMaxPatterns) + ")");
      break;
    }
    if (length > left()) {
      pos_ = at;
      fail("a record's length runs past the end of the section");
      break;
    }
    const size_t record_end = pos_ + length;
    end_ = record_end;
    Pattern p;
    p.index = out.patterns.size();
    p.offset = at;
    // A damaged record is dropped with whatever was filled in; those pushed before it stay.
    if (record(p, settings) == Outcome::damaged) break;
    if (!p.read()) {
      p.planes.clear();
      p.pixels.clear();
    }
    // The next record begins after a pad to a multiple of 4: a length of 10 is followed by 2
    // bytes, a length of 8 by none.
    out.patterns.push_back(std::move(p));
    // The pad of the last record may be missing.
    at = record_end + std::min<size_t>((4 - length % 4) % 4, size - record_end);
  }
  if (!error_.empty()) {
    out.damage = abrlayers::Status::failure(error_);
    out.damage_offset = error_offset_;
  }
  return out;
}

}  // namespace

std::string mode_name(int32_t mode) {
  switch (mode) {
    case kBitmap:
      return "bitmap";
    case kGrayscale:
      return "gray";
    case kIndexed:
      return "indexed";
    case kRGB:
      return "RGB";
    case kCMYK:
      return "CMYK";
    case kMultichannel:
      return "multichannel";
    case kDuotone:
      return "duotone";
    case kLab:
      return "Lab";
    default:
      return "mode " + std::to_string(mode);
  }
}

int colour_planes(int32_t mode) { return planes_of(mode); }

int64_t pixel_budget(const AbrLoadSettings &settings, uint64_t file_size) {
  constexpr int64_t kPerByte = kAbrPatternPixelsPerByte;
  // Saturates at INT64_MAX where the product would overflow.
  int64_t scaled = file_size > uint64_t(INT64_MAX / kPerByte) ? INT64_MAX : int64_t(file_size) * kPerByte;
  return std::max<int64_t>(scaled, settings.min_pattern_budget);
}

// Refuses a section larger than its file before reading any of it, since the pixel budget is
// derived from `file_size`.
Patterns read(std::span<const uint8_t> section, const AbrLoadSettings &settings, uint64_t file_size) {
  if (section.size() > file_size) {
    Patterns out;
    out.damage = abrlayers::Status::failure("the section is larger than its file");
    return out;
  }
  Reader r(section, pixel_budget(settings, file_size));
  return r.run(settings);
}

}  // namespace abr_patterns
