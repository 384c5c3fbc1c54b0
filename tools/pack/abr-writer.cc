// The writer of brush files (see abr-writer.h).
#include "pack/abr-writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <random>

#include "abr-descriptor.h"
#include "abr-patterns.h"
#include "abr-raster.h"
#include "abr-report.h"
#include "abr-settings.h"
#include "base/limits.h"
#include "byte-order.h"

namespace abrlayers::abr_writer {

// Keeps the low 8 bits of `v`. Each method returns the Out itself, so the bytes of a chain stand
// in the order of its calls.
Out &Out::u8(unsigned v) {
  bytes.push_back(uint8_t(v));
  return *this;
}
Out &Out::be16(unsigned v) {
  byte_order::put_be16(bytes, uint16_t(v));
  return *this;
}
Out &Out::be32(uint32_t v) {
  byte_order::put_be32(bytes, v);
  return *this;
}
Out &Out::raw(std::span<const uint8_t> b) {
  bytes.insert(bytes.end(), b.begin(), b.end());
  return *this;
}
Out &Out::chars(std::string_view s) {
  bytes.insert(bytes.end(), s.begin(), s.end());
  return *this;
}

// Works greedily from the left: 5 5 5 7 8 becomes 254 5 (three copies), then 1 7 8 (two literal
// bytes). An empty row gives no bytes.
Bytes packbits_row(std::span<const uint8_t> row) {
  Bytes out;
  size_t i = 0;
  const size_t n = row.size();
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) run++;
    if (run >= 2) {
      // Runs of 2 to 128 give the bytes 255 down to 129. 128 is never written, as PackBits gives
      // it no data.
      out.push_back(uint8_t(257 - run));  // -(run - 1)
      out.push_back(row[i]);
      i += run;
      continue;
    }
    // A literal run up to the next pair of equal bytes.
    size_t start = i, len = 0;
    // The literal stops before a byte that equals its successor, so that the next round can code
    // the pair as a run.
    while (i < n && len < 128 && !(i + 1 < n && row[i + 1] == row[i])) {
      i++;
      len++;
    }
    if (len == 0) continue;
    // One less than the length is stored, so literals of 1 to 128 bytes take the values 0 to 127.
    out.push_back(uint8_t(len - 1));
    out.insert(out.end(), row.begin() + long(start), row.begin() + long(start + len));
  }
  return out;
}

Bytes pixel_data(const Tip &tip) {
  Out coded;
  coded.u8(1);
  std::vector<Bytes> rows(tip.height);
  // The size of the coded form, before any row: the compression byte and a 16-bit length for each
  // row.
  size_t total = 1 + 2 * size_t(tip.height);
  const size_t row_bytes = size_t(tip.width) * (tip.depth / 8);
  bool fits = true;
  // All rows are coded before anything is put out, as the table of their lengths comes first. A
  // single row past 32767 coded bytes ends the loop and makes the whole tip raw.
  for (uint32_t y = 0; y < tip.height && fits; y++) {
    rows[y] = packbits_row(std::span(tip.pixels).subspan(size_t(y) * row_bytes, row_bytes));
    fits = rows[y].size() <= 0x7FFF;
    total += rows[y].size();
  }
  // Raw also wins a tie. One pixel would take 1 + 2 + 2 = 5 bytes coded against 2 raw; a row of
  // 100 equal pixels takes 5 against 101.
  if (!fits || total >= 1 + tip.pixels.size()) {
    Out plain;
    plain.u8(0).raw(tip.pixels);
    return plain.bytes;
  }
  for (const Bytes &r : rows) coded.be16(unsigned(r.size()));
  for (const Bytes &r : rows) coded.raw(r);
  return coded.bytes;
}

std::string new_identifier() {
  // Seeded once from the system's randomness, which is slow to ask (a pack
  // of thousands of tips spent most of its time there).
  static std::mt19937_64 random = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  uint8_t b[16];
  // Two 64-bit draws fill the 16 bytes. Their byte order does not matter, since every bit is
  // random.
  for (size_t i = 0; i < sizeof b; i += 8) {
    uint64_t v = random();
    memcpy(b + i, &v, 8);
  }
  // These two lines fix six bits, so the third group of the text starts with 4 and the fourth with
  // 8, 9, a or b.
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 16; i++) {
    // Dashes before bytes 4, 6, 8 and 10 make 32 digits and 4 dashes, the 36 characters that
    // identifier() has room for.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[b[i] >> 4];
    id += kHex[b[i] & 15];
  }
  return id;
}

namespace {

// The first 37 bytes of a sample: the identifier as a Pascal string,
// zero-filled.
void identifier(Out &o, const std::string &id) {
  // A longer identifier is cut and a shorter one filled up, so the field keeps its fixed width, on
  // which the lengths and offsets of a sample rest.
  const size_t n = std::min<size_t>(id.size(), kAbrSampleIdBytes - 1);
  o.u8(unsigned(n)).chars(std::string_view(id).substr(0, n));
  for (size_t i = n; i < kAbrSampleIdBytes - 1; i++) o.u8(0);
}

}  // namespace

// Takes 64-bit sides, so that a caller can ask before narrowing a size to the 32 bits of a Tip.
Status check_tip_size(uint64_t width, uint64_t height) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width == 0 || height == 0) return Status::failure("a tip of " + size + " is empty");
  if (width > abrlayers::kToolLimits.max_tip_side || height > abrlayers::kToolLimits.max_tip_side)
    return Status::failure("a tip of " + size + " is larger than Photoshop's largest brush (" +
                           std::to_string(abrlayers::kToolLimits.max_tip_side) + " px a side)");
  return {};
}

Status check_tip(const Tip &tip) {
  const std::string size = std::to_string(tip.width) + " x " + std::to_string(tip.height);
  if (Status s = check_tip_size(tip.width, tip.height); !s.ok()) return s;
  // Depth comes before the pixel count, which relies on depth / 8 being 1 or 2.
  if (tip.depth != 8 && tip.depth != 16) return Status::failure("a tip of depth " + std::to_string(tip.depth));
  if (tip.pixels.size() != size_t(tip.width) * tip.height * (tip.depth / 8))
    return Status::failure("a tip's pixels do not fit its size (" + size + ")");
  // The bounds are 32-bit.
  if (int64_t(tip.top) + tip.height > INT32_MAX || int64_t(tip.left) + tip.width > INT32_MAX)
    return Status::failure("a tip of " + size + " placed past the bounds a brush file stores");
  return {};
}

Result<Bytes> v6_sample_body(const std::string &id, const Tip &tip) {
  if (Status s = check_tip(tip); !s.ok()) return s;
  const Bytes pixels = pixel_data(tip);  // the compression byte, then the data
  // These sums cannot overflow, as check_tip has refused a tip whose bottom or right edge passes
  // INT32_MAX.
  const int32_t bottom = tip.top + int32_t(tip.height), right = tip.left + int32_t(tip.width);
  // The identifier, the 66 words, the geometry and depth, the compression
  // byte and pixel data, and the two empty mask slots.
  const uint32_t length = uint32_t(kAbrSampleIdBytes + 66 * 4 + 18 + pixels.size() + 8);
  Out o;
  identifier(o, id);
  // Both inner lengths are the body's length less what stands around them. The list's leaves out
  // the identifier and these three words, 37 + 12 = 49 bytes. A raw tip of one pixel has a body of
  // 37 + 264 + 18 + 2 + 8 = 329 bytes, so 280 is written here.
  o.be32(0x00010000).be32(3).be32(length - 49);
  o.be32(uint32_t(tip.top)).be32(uint32_t(tip.left)).be32(uint32_t(bottom)).be32(uint32_t(right));
  o.be32(56);
  // 8 to 62 inclusive makes the 55 empty slots; another count would move the geometry that the
  // loader looks for at a fixed offset.
  for (int i = 8; i <= 62; i++) o.be32(0);
  // 305 is the 297 bytes up to the end of this length word and the 8 of the mask slots after the
  // pixels. For the body of 329 bytes this gives 24: depth 4, bounds 16, depth again 2,
  // compression 1 and one pixel.
  o.be32(1).be32(length - 305).be32(tip.depth);
  o.be32(uint32_t(tip.top)).be32(uint32_t(tip.left)).be32(uint32_t(bottom)).be32(uint32_t(right));
  o.be16(tip.depth).raw(pixels);
  o.be32(0).be32(0);  // no user mask, no sheet mask
  // A return does not move a member of a local by itself; std::move spares a copy of the pixels.
  return std::move(o.bytes);
}

Bytes with_identifier(std::span<const uint8_t> body, const std::string &id) {
  Out o;
  identifier(o, id);
  // A body no longer than the identifier field has nothing to keep, and the result is the new
  // identifier alone.
  if (body.size() > kAbrSampleIdBytes) o.raw(body.subspan(kAbrSampleIdBytes));
  return o.bytes;
}

Bytes sample_entry(std::span<const uint8_t> body) {
  Out o;
  // The length is that of the body without its padding. A body of 329 bytes makes 333 with this
  // word, and three zeros bring the entry to 336.
  o.be32(uint32_t(body.size())).raw(body);
  while (o.bytes.size() % 4) o.u8(0);
  return o.bytes;
}

namespace desc {

// "Brsh" is written after a 0, "brushPreset" after 11. An empty key must not come here: its length
// 0 would read as the start of a four-character key.
void key(Out &o, std::string_view k) { o.be32(k.size() == 4 ? 0 : uint32_t(k.size())).chars(k); }

void unicode(Out &o, std::u16string_view s) {
  o.be32(uint32_t(s.size()));
  for (char16_t u : s) o.be16(u);
}

void text_item(Out &o, std::string_view k, std::u16string_view s) {
  key(o, k);
  // Unlike in unicode(), the count takes in the closing NUL that is added here: "ab" is stored
  // with count 3.
  o.chars("TEXT").be32(uint32_t(s.size() + 1));
  for (char16_t u : s) o.be16(u);
  o.be16(0);
}

void unit_item(Out &o, std::string_view k, std::string_view unit, double v) {
  key(o, k);
  // The double goes out as its 64 bits, high word first. `unit` must have exactly four characters,
  // as no length is written for it.
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  o.chars("UntF").chars(unit).be32(uint32_t(bits >> 32)).be32(uint32_t(bits));
}

void bool_item(Out &o, std::string_view k, bool v) {
  key(o, k);
  o.chars("bool").u8(v ? 1 : 0);
}

void object_head(Out &o, std::string_view k, std::string_view class_id, uint32_t count) {
  key(o, k);
  o.chars("Objc");
  // The length is given because a view made from the pointer alone would stop at the NUL and be
  // empty.
  unicode(o, std::u16string_view(u"\0", 1));
  key(o, class_id);
  // The caller must write exactly `count` items next; nothing here compares the two.
  o.be32(count);
}

void preset_head(Out &o, std::u16string_view name) {
  // An element of a list has no key, so this does not go through object_head, which would write
  // one.
  o.chars("Objc");
  unicode(o, std::u16string_view(u"\0", 1));
  key(o, "brushPreset");
  // The name written here, the tip, and the 10 items of preset_switches. An item added to a preset
  // must be counted here too.
  o.be32(12);
  text_item(o, "Nm  ", name);
}

void preset_switches(Out &o) {
  bool_item(o, "useTipDynamics", false);
  bool_item(o, "useScatter", false);
  // The switch inside belongs to the nested object, so the pair counts as one of the preset's
  // items; brushGroup is built the same way.
  object_head(o, "dualBrush", "dualBrush", 1);
  bool_item(o, "useDualBrush", false);
  object_head(o, "brushGroup", "brushGroup", 1);
  bool_item(o, "useBrushGroup", false);
  for (const char *k : {"useTexture", "usePaintDynamics", "useColorDynamics", "Wtdg", "Nose", "Rpt "})
    bool_item(o, k, false);
}

}  // namespace desc

Bytes sampled_preset(const NewPreset &p) {
  Out o;
  desc::preset_head(o, p.name);
  // The 9 items are those from Dmtr to sampledData below, and the count must follow any change to
  // them.
  desc::object_head(o, "Brsh", "sampledBrush", 9);
  desc::unit_item(o, "Dmtr", "#Pxl", p.diameter);
  desc::unit_item(o, "Angl", "#Ang", 0);
  desc::unit_item(o, "Rndn", "#Prc", 100);
  desc::text_item(o, "Nm  ", p.name);
  desc::unit_item(o, "Spcn", "#Prc", p.spacing);
  desc::bool_item(o, "Intr", true);
  desc::bool_item(o, "flipX", false);
  desc::bool_item(o, "flipY", false);
  // Each byte becomes one UTF-16 unit. The text has to equal the identifier in the sample's body
  // for the preset to name that sample.
  std::u16string id(p.sample_id.begin(), p.sample_id.end());  // ASCII
  desc::text_item(o, "sampledData", id);
  desc::preset_switches(o);
  return o.bytes;
}

Bytes desc_head(uint32_t count) {
  Out o;
  o.be32(16);
  desc::unicode(o, std::u16string_view(u"\0", 1));
  desc::key(o, "null");
  // The outer descriptor has a single item, the list under "Brsh".
  o.be32(1);
  desc::key(o, "Brsh");
  // The count stands before the elements, so a caller that writes the presets a part at a time
  // must know their number at the start.
  o.chars("VlLs").be32(count);
  return o.bytes;
}

Bytes desc_data(const std::vector<Bytes> &presets) {
  Out o;
  o.raw(desc_head(uint32_t(presets.size())));
  for (const Bytes &p : presets) o.raw(p);
  return o.bytes;
}

Bytes v6_header(int16_t version) {
  Out o;
  o.be16(uint16_t(version)).be16(2);
  return o.bytes;
}

Bytes section_head(std::string_view key, uint32_t size) {
  Out o;
  // `key` must have four characters. `size` is that of the data alone, without these 12 bytes.
  o.chars("8BIM").chars(key).be32(size);
  return o.bytes;
}

namespace {

// The largest size that is still positive as a signed 32-bit number.
constexpr size_t kMaxSection = 0x7FFFFFFF;

Status section(Out &o, std::string_view key, const std::vector<Bytes> &parts, std::string_view what) {
  // The size is added up first because it precedes the data. A section that is too large fails
  // before anything is appended to `o`.
  size_t size = 0;
  for (const Bytes &p : parts) size += p.size();
  if (size > kMaxSection) return Status::failure(std::string("the ") + std::string(what) + " pass 2 GiB");
  o.chars("8BIM").chars(key).be32(uint32_t(size));
  for (const Bytes &p : parts) o.raw(p);
  return {};
}

uint32_t be32_at(std::span<const uint8_t> b, size_t at) { return byte_order::be32(&b[at]); }

// The raster bytes the loader gives a sample entry (length, body, padding),
// from the geometry it reads after the 264 bytes of subversion 2; -1 for
// geometry it refuses (empty or negative, depth below 8, past 31 bits).
int64_t raster_of(std::span<const uint8_t> entry) {
  // The length word, the identifier and the list's words: 4 + 37 + 264 = 305. The 19 bytes asked
  // for beyond it are the bounds (16), the depth (2) and the compression (1).
  constexpr size_t kGeometry = 4 + kAbrSampleIdBytes + 264;
  if (entry.size() < kGeometry + 19) return -1;
  const int64_t top = int32_t(be32_at(entry, kGeometry)), left = int32_t(be32_at(entry, kGeometry + 4));
  // Subtracted in 64 bits, since the difference of two 32-bit bounds can pass 32 bits.
  const int64_t height = int64_t(int32_t(be32_at(entry, kGeometry + 8))) - top;
  const int64_t width = int64_t(int32_t(be32_at(entry, kGeometry + 12))) - left;
  // A depth of 8 gives 1 and 16 gives 2; anything below 8 gives 0 and is refused on the next line.
  const int64_t bytes_per_pixel = int16_t(byte_order::be16(&entry[kGeometry + 16])) >> 3;
  if (width <= 0 || height <= 0 || bytes_per_pixel <= 0 || width > INT32_MAX || height > INT32_MAX) return -1;
  // Dividing keeps the test itself from overflowing. Rows of 32768 bytes, 65536 of them, make
  // 2^31: 2147483647 / 65536 is 32767, so they are refused.
  if (width * bytes_per_pixel > INT32_MAX / height) return -1;
  return width * bytes_per_pixel * height;
}

}  // namespace

Status check_value_count(size_t values);

namespace {

// check_v6_file for the data of the "desc" section, as the presets reader
// takes it: one descriptor, read whole to the end of its section.
Status check_presets(Bytes desc) {
  const abr_descriptor::Result r = abr_descriptor::read_section(std::move(desc));
  // A reading that failed with the tree at its limit is reported as too many values. SIZE_MAX only
  // serves to get that message from check_value_count.
  if (!r.ok() && r.tree.size() >= abr_descriptor::kMaxValues) return check_value_count(SIZE_MAX);
  if (!r.ok())
    return Status::failure("the presets would not read back: " + abr_descriptor::damage_at(r.damage, r.damage_offset));
  return {};
}

size_t parts_size(const std::vector<Bytes> &parts) {
  size_t size = 0;
  for (const Bytes &p : parts) size += p.size();
  return size;
}

uint64_t file_size_of(const V6File &f, const Bytes &desc) {
  // The 4 bytes of the file header and three section headers of 12, as "patt" is written even when
  // empty. This must match what v6_file writes, since the budgets depend on it.
  return 4 + 3 * 12 + uint64_t(parts_size(f.samples)) + parts_size(f.patterns) + desc.size();
}

// The samples and patterns of `f` against the limits of a file of
// `file_size` bytes.
Status check_entries(const V6File &f, uint64_t file_size) {
  V6Limits limits;
  for (const Bytes &sample : f.samples)
    if (Status s = limits.add_sample(sample); !s.ok()) return s;
  for (const Bytes &pattern : f.patterns)
    if (Status s = limits.add_pattern(pattern); !s.ok()) return s;
  return limits.finish(file_size);
}

}  // namespace

// The loader keeps the sample count in the header record's 16 bits.
constexpr size_t kMostSamples = size_t(std::numeric_limits<decltype(AbrInfo::count)>::max());

Status V6Limits::add_sample(std::span<const uint8_t> entry) {
  // Every entry is counted, even past the limit, so that finish can give the full number. Messages
  // number the samples from 0.
  const size_t i = samples_++;
  if (samples_ > kMostSamples) return {};  // said by finish, with the count
  const int64_t raster = raster_of(entry);
  const std::string which = "sample " + std::to_string(i);
  if (raster < 0) return Status::failure(which + " has geometry the loader cannot read");
  if (raster > kAbrMaxBrushRaster)
    return Status::failure(which + " has more raster bytes than the loader gives one brush (" +
                           std::to_string(kAbrMaxBrushRaster) + ")");
  // At most kMostSamples rasters of 31 bits each are added, so the sum stays far within 64 bits.
  rasters_ += raster;
  return {};
}

Status V6Limits::add_pattern(std::span<const uint8_t> e) {
  const size_t i = patterns_++;
  if (patterns_ > abr_patterns::kMaxPatterns) return {};  // said by finish, with the count
  // Length, version, mode, then the height and width in 16 bits.
  if (e.size() < 16) return Status::failure("pattern " + std::to_string(i) + " is cut short");
  // The mode is at byte 8, after the length and version. A pattern whose mode has no colour planes
  // adds no pixels, but still counts as a pattern.
  if (abr_patterns::colour_planes(int32_t(be32_at(e, 8))) == 0) return {};
  const uint32_t height = byte_order::be16(&e[12]), width = byte_order::be16(&e[14]);
  const int64_t pixels = int64_t(width) * height;
  if (pixels > kAbrMaxPatternPixels)
    return Status::failure("pattern " + std::to_string(i) + " (" + std::to_string(width) + " x " +
                           std::to_string(height) + ") has more pixels than the patterns reader reads in one (" +
                           std::to_string(kAbrMaxPatternPixels) + ")");
  pattern_pixels_ += pixels;
  return {};
}

Status V6Limits::finish(uint64_t file_size) const {
  // The count is tested before the budget, because samples past the limit were never added to
  // rasters_. The patterns below follow the same order.
  if (samples_ > kMostSamples)
    return Status::failure(std::to_string(samples_) + " samples, more than the loader reads of one file (" +
                           std::to_string(kMostSamples) + ")");
  // The loader allows a file's rasters, and the patterns reader its
  // patterns' pixels, in proportion to the file's size.
  const int64_t raster_budget = abr_raster_limit(int64_t(std::min<uint64_t>(file_size, INT64_MAX)), kAbrMinRasterLimit);
  if (rasters_ > raster_budget)
    return Status::failure("the samples have more raster bytes than the loader gives a file of " +
                           std::to_string(file_size) + " bytes (" + std::to_string(raster_budget) + ")");
  if (patterns_ > abr_patterns::kMaxPatterns)
    return Status::failure(std::to_string(patterns_) +
                           " patterns, more than the patterns reader reads of one section (" +
                           std::to_string(abr_patterns::kMaxPatterns) + ")");
  // The budget is that of default load settings.
  const int64_t pattern_budget = abr_patterns::pixel_budget(AbrLoadSettings{}, file_size);
  if (pattern_pixels_ > pattern_budget)
    return Status::failure("the patterns have more pixels than the patterns reader reads in a file of " +
                           std::to_string(file_size) + " bytes (" + std::to_string(pattern_budget) + ")");
  return {};
}

Status check_value_count(size_t values) {
  if (values <= abr_descriptor::kMaxValues) return {};
  return Status::failure("the presets hold more values than the presets reader reads in one file (" +
                         std::to_string(abr_descriptor::kMaxValues) + ")");
}

Status check_presets_data(Bytes desc) { return check_presets(std::move(desc)); }

Status check_v6_file(const V6File &f) {
  // Built first because its size is part of the file size, on which the budgets depend; only then
  // are the bytes handed on to be read back.
  Bytes desc = desc_data(f.presets);
  if (Status s = check_entries(f, file_size_of(f, desc)); !s.ok()) return s;
  return check_presets(std::move(desc));
}

Result<Bytes> v6_file(const V6File &f) {
  Bytes presets = desc_data(f.presets);
  const uint64_t file_size = file_size_of(f, presets);
  // Checked before the output is reserved, so refused samples or patterns cost no second buffer.
  if (Status s = check_entries(f, file_size); !s.ok()) return s;
  if (presets.size() > kMaxSection) return Status::failure("the presets pass 2 GiB");
  Out o;
  o.bytes.reserve(size_t(file_size));
  o.be16(uint16_t(f.version)).be16(2);
  if (Status s = section(o, "samp", f.samples, "samples"); !s.ok()) return s;
  if (Status s = section(o, "patt", f.patterns, "patterns"); !s.ok()) return s;
  // Written directly rather than through section(), which takes a list of parts; the size was
  // tested above for that reason.
  o.chars("8BIM").chars("desc").be32(uint32_t(presets.size())).raw(presets);
  // Read back once written, its bytes handed to the reader.
  if (Status s = check_presets(std::move(presets)); !s.ok()) return s;
  return std::move(o.bytes);
}

// The fraction is dropped, so 25.7 gives 25. NaN fails both comparisons and gives 1, and no value
// outside the field's range reaches the cast.
uint16_t v2_spacing(double percent) { return uint16_t(percent >= 999 ? 999 : percent >= 1 ? percent : 1); }

Result<Bytes> v2_record(const V2Brush &b) {
  const Tip &t = b.tip;
  if (Status s = check_tip(t); !s.ok()) return s;
  // check_tip also lets 16-bit tips through, for version 6 samples, so they are refused here.
  if (t.depth != 8)
    return Status::failure("a tip of depth " + std::to_string(t.depth) + ", which version 2 cannot store");
  const int32_t bottom = t.top + int32_t(t.height), right = t.left + int32_t(t.width);
  Out o;
  o.be32(0).be16(b.spacing);
  // The name, its count holding the closing NUL.
  o.be32(uint32_t(b.name.size() + 1));
  for (char16_t u : b.name) o.be16(u);
  o.be16(0);
  o.u8(0);  // no antialiasing
  // Photoshop's 16-bit bounds, then the 32-bit ones the loader reads.
  for (int32_t v : {t.top, t.left, bottom, right}) o.be16(uint16_t(std::clamp(v, -32768, 32767)));
  // These hold the bounds unclamped: a left edge of 40000 is 32767 in the 16-bit set and 40000
  // here.
  for (int32_t v : {t.top, t.left, bottom, right}) o.be32(uint32_t(v));
  o.be16(8).raw(pixel_data(t));
  Out r;
  // The record is built apart because its size comes first. The size leaves out the type and
  // itself.
  r.be16(2).be32(uint32_t(o.bytes.size())).raw(o.bytes);
  return std::move(r.bytes);
}

Result<Bytes> v2_file(const std::vector<Bytes> &records) {
  // 32767 is the most a signed 16-bit count holds.
  if (records.size() > 32767) return Status::failure("a version 2 file holds at most 32767 brushes");
  Out o;
  o.be16(2).be16(uint16_t(records.size()));
  for (const Bytes &r : records) o.raw(r);
  return std::move(o.bytes);
}

Result<Bytes> v2_file(const std::vector<V2Brush> &brushes) {
  std::vector<Bytes> records;
  for (const V2Brush &b : brushes) {
    Result<Bytes> r = v2_record(b);
    // The first brush that cannot be stored ends the work, and no partial file comes back.
    if (!r.ok()) return r.status();
    records.push_back(std::move(*r));
  }
  return v2_file(records);
}

namespace {

// A written slot of one plane: its length, depth, rectangle, depth again,
// compression and data.
void pattern_slot(Out &o, const NewPattern &p, int plane) {
  // The plane is dressed as an 8-bit tip so that pixel_data can choose between PackBits and raw
  // for it.
  Tip t{.top = 0, .left = 0, .width = p.width, .height = p.height, .pixels = {}};
  t.pixels.resize(size_t(p.width) * p.height);
  // Takes one channel out of the interleaved pixels: for plane 3 of RGBA, pixel 2 is at 2 * 4 + 3
  // = 11.
  for (size_t i = 0; i < t.pixels.size(); i++) t.pixels[i] = p.pixels[i * size_t(p.channels) + size_t(plane)];
  const Bytes data = pixel_data(t);  // the compression byte, then the data
  // 22 is the depth (4), the rectangle (16) and the 16-bit depth (2); the compression byte is
  // already in `data`.
  o.be32(1).be32(uint32_t(22 + data.size())).be32(8);
  o.be32(0).be32(0).be32(p.height).be32(p.width);
  o.be16(8).raw(data);
}

}  // namespace

Result<Bytes> pattern_entry(const NewPattern &p) {
  if (p.width == 0 || p.height == 0 || p.width > kMaxPatternSide || p.height > kMaxPatternSide)
    return Status::failure("a pattern of " + std::to_string(p.width) + " x " + std::to_string(p.height) +
                           " cannot be stored");
  if (int64_t(p.width) * p.height > kAbrMaxPatternPixels)
    return Status::failure("a pattern of " + std::to_string(p.width) + " x " + std::to_string(p.height) +
                           " has more pixels than the patterns reader reads in one (" +
                           std::to_string(kAbrMaxPatternPixels) + ")");
  if (p.identifier.size() > 255) return Status::failure("a pattern identifier longer than 255 characters");
  // With this match of size and channels, every index pattern_slot computes stays inside the
  // pixels.
  if (p.channels < 1 || p.channels > 4 || p.pixels.size() != size_t(p.width) * p.height * size_t(p.channels))
    return Status::failure("a pattern's pixels do not fit its size");
  // One or two channels are gray, three or four RGB. Where there is an alpha it is the last
  // channel, hence plane `channels - 1` below.
  const int colours = p.channels >= 3 ? 3 : 1;
  const bool alpha = p.channels == 2 || p.channels == 4;
  Out list;
  list.be32(0).be32(0).be32(p.height).be32(p.width).be32(24);
  // All 24 slots are written, an unused one as a single 0 word, so the masks keep their place
  // after them.
  for (int slot = 0; slot < 24; slot++) {
    if (slot < colours)
      pattern_slot(list, p, slot);
    else
      list.be32(0);
  }
  // The masks: the first empty, the alpha in the last.
  list.be32(0);
  if (alpha)
    pattern_slot(list, p, p.channels - 1);
  else
    list.be32(0);
  Out r;
  r.be32(1).be32(colours == 3 ? 3 : 1).be16(p.height).be16(p.width);
  r.be32(uint32_t(p.name.size() + 1));
  for (char16_t u : p.name) r.be16(u);
  r.be16(0);
  r.u8(unsigned(p.identifier.size())).chars(p.identifier);
  // The list was built apart so that its length can stand before it.
  r.be32(3).be32(uint32_t(list.bytes.size())).raw(list.bytes);
  if (r.bytes.size() > 0x7FFFFFFF) return Status::failure("a pattern passes 2 GiB");
  Out e;
  // As in sample_entry, the length leaves out the zeros that fill the entry to a multiple of 4.
  e.be32(uint32_t(r.bytes.size())).raw(r.bytes);
  while (e.bytes.size() % 4) e.u8(0);
  return std::move(e.bytes);
}

Result<std::u16string> utf16_from_utf8(std::string_view s, bool bmp_only) {
  std::u16string out;
  const Status bad = Status::failure("a name that is no UTF-8");
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = uint8_t(s[i]);
    // `n` is how many bytes follow the lead byte, 0 for ASCII. -1 marks a byte that cannot start a
    // character, such as a stray continuation byte.
    const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // The last byte of the character would lie past the end, so a name cut within a character
    // fails before any read beyond it.
    if (n < 0 || i + size_t(n) >= s.size()) return bad;
    // The mask leaves the lead byte's own bits: 5, 4 or 3 of them for n of 1, 2 or 3. C3 A9 gives
    // 3, then 3 * 64 + 0x29 = U+00E9.
    uint32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (int k = 1; k <= n; k++) {
      const uint8_t cc = uint8_t(s[i + size_t(k)]);
      if ((cc >> 6) != 2) return bad;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // Refuses a character coded in more bytes than it needs (C0 80 gives 0, below 0x80), values
    // past Unicode's end, and surrogates, which would look like halves of a pair in the output.
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return bad;
    if (cp >= 0x10000) {
      if (bmp_only) return Status::failure("a name with characters past U+FFFF, which version 2 cannot store");
      // U+1F600 leaves 0xF600, whose upper ten bits 0x3D and lower ten 0x200 make the pair D83D
      // DE00.
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
    i += size_t(n) + 1;
  }
  return out;
}

}  // namespace abrlayers::abr_writer
