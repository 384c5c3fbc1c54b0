// The tests' reader of Photoshop's layout (see photoshop-layout.h). Every
// read is checked against the bytes that hold it.
#include "photoshop-layout.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "abr-descriptor.h"

namespace photoshop_layout {

namespace {

namespace d = abr_descriptor;

// The checks stop at the first departure they meet and return it through this; a default Status
// means success.
Status fail(const std::string &what) { return Status::failure(what); }

// Reads forward through a span; a read past its end sets `cut` and
// gives zeros.
struct Cursor {
  // A view, not a copy: the file's bytes must outlive the cursor.
  std::span<const uint8_t> bytes;
  size_t at = 0;
  // Nothing clears this flag, so a caller can make several reads and test it once at the end.
  bool cut = false;

  // `at` may be set past the end by whoever builds the cursor; the test keeps the unsigned
  // subtraction from wrapping.
  size_t left() const { return at < bytes.size() ? bytes.size() - at : 0; }
  // A read that does not fit takes nothing and moves to the end, so later reads of one byte or
  // more fail too. An empty result alone is no sign of failure, since take(0) also gives one; only
  // `cut` tells.
  std::span<const uint8_t> take(size_t n) {
    if (n > left()) {
      cut = true;
      at = bytes.size();
      return {};
    }
    at += n;
    return bytes.subspan(at - n, n);
  }
  uint32_t u32() {
    std::span<const uint8_t> b = take(4);
    // Big-endian: 00 00 01 2C gives 300. The casts come before the shifts so that a high first
    // byte is not shifted into the sign of an int.
    return b.empty() ? 0 : uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  }
  uint16_t u16() {
    std::span<const uint8_t> b = take(2);
    return b.empty() ? 0 : uint16_t(b[0] << 8 | b[1]);
  }
  uint8_t u8() {
    std::span<const uint8_t> b = take(1);
    return b.empty() ? 0 : b[0];
  }
};

std::string hex(uint32_t v) {
  char s[16];
  snprintf(s, sizeof s, "0x%08X", v);
  return s;
}

// True for an empty span, which entries_of relies on when an entry needs no padding.
bool all_zero(std::span<const uint8_t> b) {
  for (uint8_t c : b)
    if (c != 0) return false;
  return true;
}

// The pixel data of a written slot: `extent` bytes of `compression` for
// width x height samples of `depth` bits.
Status check_pixels(std::span<const uint8_t> data, uint32_t compression, int64_t width, int64_t height, int depth) {
  // Sizes are 64-bit, so the product is not cut to 32 bits. A 100 x 96 plane of 8 bits has 9600
  // raw bytes: uncompressed data must be exactly that long, PackBits data at most 9599.
  const int64_t row_bytes = width * (depth / 8), raw = row_bytes * height;
  if (compression == 0) {
    if (int64_t(data.size()) != raw)
      return fail("raw pixels of " + std::to_string(data.size()) + " bytes for " + std::to_string(raw));
    return {};
  }
  if (compression != 1) return fail("compression " + std::to_string(compression));
  if (int64_t(data.size()) >= raw)
    return fail("PackBits of " + std::to_string(data.size()) + " bytes, no shorter than raw (" + std::to_string(raw) +
                ")");
  // The table needs two bytes per row, so 7 bytes serve 3 rows at most. Passing this test keeps
  // the table reads below in range and `at` no greater than the data's size.
  if (int64_t(data.size()) / 2 < height) return fail("a row table cut short");
  size_t at = size_t(2 * height);
  for (int64_t y = 0; y < height; y++) {
    const size_t length = size_t(data[size_t(2 * y)] << 8 | data[size_t(2 * y + 1)]);
    // A length with its top bit set turns negative when read as a signed 16-bit number.
    if (length > 0x7FFF) return fail("row " + std::to_string(y) + " of a negative coded length");
    // This holds `at` within the data from row to row, so the subtraction cannot wrap.
    if (length > data.size() - at) return fail("row " + std::to_string(y) + " runs past the pixel data");
    std::span<const uint8_t> row = data.subspan(at, length);
    int64_t decoded = 0;
    for (size_t i = 0; i < row.size();) {
      // The header byte is signed. 0 to 127 announces n + 1 literal bytes, -1 to -127 one byte
      // repeated 1 - n times, and -128 does nothing. So 0x02 is followed by three literals, and
      // 0xFE (-2) by one byte that stands for three.
      const int8_t n = int8_t(row[i++]);
      if (n >= 0) {
        if (size_t(n) + 1 > row.size() - i) return fail("row " + std::to_string(y) + ": a literal run past its length");
        i += size_t(n) + 1;
        decoded += n + 1;
      } else if (n != -128) {
        if (i >= row.size()) return fail("row " + std::to_string(y) + ": a repeat run past its length");
        i++;
        decoded += 1 - n;
      }
    }
    // Each row must decode to its exact width; a run cannot carry over into the next row.
    if (decoded != row_bytes)
      return fail("row " + std::to_string(y) + " decodes to " + std::to_string(decoded) + " bytes, not " +
                  std::to_string(row_bytes));
    at += length;
  }
  if (at != data.size()) return fail("the coded rows end " + std::to_string(data.size() - at) + " bytes early");
  return {};
}

// The fields hold 32-bit values in 64 bits, so that bottom - top and right - left cannot overflow,
// even for extreme corners.
struct Bounds {
  int64_t top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const Bounds &) const = default;
};

Bounds bounds(Cursor &c) {
  Bounds b;
  // The cast restores the sign: FF FF FF FF is -1. The four reads are separate statements because
  // their order is the order in the file.
  b.top = int32_t(c.u32());
  b.left = int32_t(c.u32());
  b.bottom = int32_t(c.u32());
  b.right = int32_t(c.u32());
  return b;
}

// Whether Photoshop writes a slot of an image list.
enum class Slot { written, empty, either };

// An image list at `c` up to the end of `c`: version 3, its length to that
// end, bounds (`expected` when given), `slots.size() - 2` channel slots and
// two masks, each written as `slots` says, at depth 8 (or 16 with
// `sixteen_bits_too`).
Status check_image_list(Cursor &c, const Bounds *expected, const std::vector<Slot> &slots, bool sixteen_bits_too) {
  if (uint32_t v = c.u32(); v != 3) return fail("an image list of version " + std::to_string(v) + ", not 3");
  const uint32_t length = c.u32();
  // Compared straight after the length is read, when what is left is exactly what the length must
  // cover. The cursor must therefore end where the list ends.
  if (length != c.left())
    return fail("an image list's length " + std::to_string(length) + " where " + std::to_string(c.left()) +
                " bytes follow");
  const Bounds list = bounds(c);
  if (expected && !(list == *expected)) return fail("an image list's bounds are not the pattern's");
  // Past this point both sides are positive, and as each written slot must repeat these bounds,
  // check_pixels gets a positive width and height.
  if (list.bottom <= list.top || list.right <= list.left) return fail("an image list of empty bounds");
  // The stored count leaves out the two masks: 56 for a sample's 58 slots, 24 for a pattern's 26.
  if (uint32_t n = c.u32(); n != slots.size() - 2)
    return fail("an image list of " + std::to_string(n) + " slots, not " + std::to_string(slots.size() - 2));
  for (size_t s = 0; s < slots.size(); s++) {
    const std::string slot = "slot " + std::to_string(s);
    const uint32_t flag = c.u32();
    // Tested before the flag is used, because a read past the end gives 0 and would pass for an
    // empty slot.
    if (c.cut) return fail(slot + " cut short");
    if (flag > 1) return fail(slot + "'s written flag is " + std::to_string(flag));
    if (flag && slots[s] == Slot::empty) return fail(slot + " is written, where Photoshop writes none");
    if (!flag && slots[s] == Slot::written) return fail(slot + " is empty, where Photoshop writes one");
    // An empty slot is its four flag bytes and nothing more.
    if (!flag) continue;
    const uint32_t length = c.u32();
    // 23 bytes are the fixed fields: depth 4, bounds 16, second depth 2 and compression 1. With at
    // least that many, none of the reads from `in` below can be cut.
    if (length < 23 || length > c.left())
      return fail(slot + "'s length " + std::to_string(length) + " where " + std::to_string(c.left()) +
                  " bytes are left");
    // The slot gets a cursor of its own, which cannot read into the next slot. The outer cursor
    // skips the whole stated length, whatever the slot holds.
    Cursor in{c.bytes.subspan(c.at, length)};
    c.take(length);
    const uint32_t depth = in.u32();
    const Bounds b = bounds(in);
    const uint16_t depth16 = in.u16();
    const uint8_t compression = in.u8();
    if (depth != depth16) return fail(slot + "'s two depths disagree");
    if (depth != 8 && !(depth == 16 && sixteen_bits_too))
      return fail(slot + " of depth " + std::to_string(depth) + ", not 8");
    if (!(b == list)) return fail(slot + "'s bounds are not its list's");
    // The fixed fields have been read, so the rest of the slot is its pixel data.
    if (Status st = check_pixels(in.bytes.subspan(in.at), compression, b.right - b.left, b.bottom - b.top, int(depth));
        !st.ok())
      return fail(slot + ": " + st.message());
  }
  if (c.left() != 0) return fail(std::to_string(c.left()) + " bytes after the image list's last slot");
  return {};
}

// Refers to bytes of the section it was found in, without the length or the padding.
struct Entry {
  std::span<const uint8_t> content;  // the L bytes
};

// The entries of a section: a 32-bit length L, L bytes, zeros to a
// multiple of 4. `tail_zeros` accepts zeros to the section's end in place
// of a further entry.
Status entries_of(std::span<const uint8_t> data, const char *what, std::vector<Entry> &out,
                  const std::function<bool(const std::vector<Entry> &)> &tail_zeros = {}) {
  // Entries are appended to `out` as they are found and stay there when a later one fails;
  // AsStored::add_file uses those.
  size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 4) return fail(std::string(what) + " end inside a length");
    Cursor c{data, at};
    const uint32_t length = c.u32();
    // This must come before the refusal of an empty entry. The callback sees the entries found so
    // far and decides whether a run of zeros up to the section's end is acceptable.
    if (length == 0 && tail_zeros && tail_zeros(out) && all_zero(data.subspan(at))) return {};
    if (length == 0) return fail(std::string(what) + ": an entry of no bytes");
    // Compared with the bytes remaining rather than by adding to `at`, and it is what allows the
    // subspan below.
    if (length > data.size() - at - 4) return fail(std::string(what) + ": an entry runs past its section");
    out.push_back({data.subspan(at + 4, length)});
    // A length of 17 needs 3 bytes of padding and 20 needs none; the outer % 4 turns 4 into 0.
    const size_t pad = (4 - length % 4) % 4;
    at += 4 + length;
    if (pad > data.size() - at) return fail(std::string(what) + ": an entry's padding is cut short");
    if (!all_zero(data.subspan(at, pad))) return fail(std::string(what) + ": padding that is not zeros");
    at += pad;
  }
  return {};
}

// The key is a copy, but `data` points into the file's bytes.
struct Section {
  std::string key;
  std::span<const uint8_t> data;
};

// The sections after the header, which must end with the file.
Status sections_of(std::span<const uint8_t> file, std::vector<Section> &out) {
  // The first section follows the 16-bit version and 16-bit subversion.
  size_t at = 4;
  while (at < file.size()) {
    // A section header has 12 bytes: "8BIM", a four-character key and a 32-bit size.
    if (file.size() - at < 12) return fail("the file ends inside a section header");
    if (memcmp(&file[at], "8BIM", 4) != 0) return fail("a section that does not start with 8BIM");
    Cursor c{file, at + 8};
    const uint32_t size = c.u32();
    if (size > file.size() - at - 12) return fail("a section runs past the end of the file");
    out.push_back({std::string(reinterpret_cast<const char *>(&file[at + 4]), 4), file.subspan(at + 12, size)});
    // Sections follow each other without padding: one at 4 with 10 bytes of data puts the next at
    // 26.
    at += 12 + size;
  }
  return {};
}

std::optional<Section> find(const std::vector<Section> &sections, const char *key) {
  // When a key occurs more than once, the first section counts.
  for (const Section &s : sections)
    if (s.key == key) return s;
  return std::nullopt;
}

// The presets' descriptor of a "desc" section: version 16, one descriptor
// to the end.
Status read_desc(std::span<const uint8_t> data, d::Result &r) {
  // The size is tested first; a shorter section would read as version 0.
  if (data.size() < 4 || Cursor{data}.u32() != 16) return fail("the presets are not of descriptor version 16");
  r = d::read_descriptor(data.subspan(4));
  // The descriptor was read from byte 4 on, so 4 is added to give an offset within the section.
  if (!r.ok()) return fail("the presets do not read: " + d::damage_at(r.damage, r.damage_offset + 4));
  if (r.end != data.size() - 4)
    return fail(std::to_string(data.size() - 4 - r.end) + " bytes after the presets' descriptor");
  // The rule checks below walk this list without testing that it exists or that its members are
  // objects, so both are settled here.
  d::Value list = r.tree.root().find("Brsh");
  if (!list || list.kind() != d::Kind::list) return fail("the presets' descriptor has no preset list (Brsh)");
  for (d::Value p : list.children())
    if (p.kind() != d::Kind::object) return fail("the preset list holds a value that is no object");
  return {};
}

std::string sample_id(std::span<const uint8_t> body) {
  if (body.empty()) return "";
  // The first byte states the identifier's length, limited to 36 and to what the body holds. A
  // stated 200 in a body of 20 bytes gives 19 characters.
  const size_t n = std::min<size_t>({body[0], 36, body.size() - 1});
  return std::string(reinterpret_cast<const char *>(body.data() + 1), n);
}

// A record's identifier (after version, mode, height, width and name), or
// none when it is cut short.
std::optional<std::string> pattern_id(std::span<const uint8_t> record) {
  Cursor c{record};
  // Version and mode take four bytes each, height and width two each.
  c.take(12);
  const uint32_t units = c.u32();
  // Halving what is left, instead of doubling `units`, keeps the comparison clear of overflow.
  if (units > c.left() / 2) return std::nullopt;
  c.take(size_t(units) * 2);
  // The length byte is read before the outer take runs. A length of 0 gives an empty identifier,
  // which differs from none: only a cut record returns nullopt.
  std::span<const uint8_t> id = c.take(c.u8());
  if (c.cut) return std::nullopt;
  return std::string(id.begin(), id.end());
}

}  // namespace

void AsStored::add_file(std::span<const uint8_t> file) {
  // A file that is too short or of another version adds nothing and raises no error. Results from
  // several files gather in the same sets.
  if (file.size() < 4) return;
  Cursor c{file};
  const uint16_t version = c.u16(), subversion = c.u16();
  if (version != 6 && version != 9 && version != 10) return;
  std::vector<Section> sections;
  (void)sections_of(file, sections);  // those before any damage
  for (const Section &s : sections) {
    std::vector<Entry> entries;
    if (s.key == "samp") {
      // The lengths of samples as the loader reads them: padding may hold
      // anything.
      for (size_t at = 0; s.data.size() - at >= 4;) {
        // The loop condition guarantees four bytes here, and the test that follows ends the walk
        // at the first sample that does not fit.
        const uint32_t length = Cursor{s.data, at}.u32();
        if (length > s.data.size() - at - 4) break;
        const std::span<const uint8_t> body = s.data.subspan(at + 4, length);
        identifiers.insert(sample_id(body));
        // Stored without the 37 bytes of identifier, so a sample copied under a new identifier is
        // still recognised. Only subversion 2 bodies qualify, as check_layout accepts no other
        // output.
        if (length > 37 && subversion == 2) samples.insert(Bytes(body.begin() + 37, body.end()));
        // The length is rounded up to a multiple of 4, so 301 becomes 304, but never beyond the
        // section. Otherwise `at` could pass the end and the loop's unsigned subtraction would
        // wrap.
        at += 4 + std::min<size_t>((size_t(length) + 3) & ~size_t(3), s.data.size() - at - 4);
      }
    }
    if (s.key == "patt") {
      (void)entries_of(s.data, "patterns", entries, [](const std::vector<Entry> &) { return true; });
      for (const Entry &e : entries) patterns.insert(Bytes(e.content.begin(), e.content.end()));
    }
  }
}

Status check_sample(std::span<const uint8_t> body, bool any_identifier) {
  const size_t length = body.size();
  // 37 bytes of identifier and 264 more reach beyond word 64, which ends at byte 297, so the fixed
  // positions read below exist.
  if (length < 37 + 264) return fail("a body of " + std::to_string(length) + " bytes");
  if (body[0] != 36 && !any_identifier)
    return fail("an identifier of " + std::to_string(body[0]) + " characters, not 36");
  for (size_t i = 0; i < 36 && !any_identifier; i++) {
    const char ch = char(body[1 + i]);
    // Dashes stand at 8, 13, 18 and 23, which splits the 36 characters into groups of 8, 4, 4, 4
    // and 12.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? ch != '-' : !((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')))
      return fail("an identifier that is no lower-case UUID: '" + sample_id(body) + "'");
  }
  Cursor c{body, 37};
  if (uint32_t w0 = c.u32(); w0 != 0x00010000) return fail("its first word is " + hex(w0) + ", not 0x00010000");
  // Its words 2 and 64 as Photoshop writes them, said plainly first.
  const uint32_t w2 = Cursor{body, 37 + 8}.u32(), w64 = Cursor{body, 37 + 64 * 4}.u32();
  // Word 2 is the image list's length. It ends at byte 49 (37 + 3 x 4), so it must count all that
  // follows: 951 for a body of 1000 bytes.
  if (w2 != length - 49)
    return fail("word 2 is " + std::to_string(w2) + ", not L - 49 = " + std::to_string(length - 49));
  // Word 64 is the length of the written slot. It ends at byte 297 (37 + 65 x 4), and the flags of
  // the two empty masks take the last 8 bytes, which leaves L - 305: 695 for a body of 1000 bytes.
  if (w64 != length - 305)
    return fail("word 64 is " + std::to_string(w64) + ", not L - 305 = " + std::to_string(length - 305));
  // 55 empty channel slots, the written last one, two empty masks; 16
  // bits only for a sample kept at the depth its input stored.
  std::vector<Slot> slots(58, Slot::empty);
  slots[55] = Slot::written;
  // The image list starts after the identifier and the first word, at 37 + 4.
  Cursor list{body, 41};
  return check_image_list(list, nullptr, slots, true);
}

Status check_pattern(std::span<const uint8_t> record) {
  Cursor c{record};
  if (uint32_t v = c.u32(); v != 1) return fail("pattern version " + std::to_string(v));
  const uint32_t mode = c.u32();
  if (mode != 1 && mode != 3) return fail("mode " + std::to_string(mode) + ", not gray or RGB");
  const uint16_t height = c.u16(), width = c.u16();
  if (!height || !width) return fail("an empty pattern");
  const uint32_t units = c.u32();
  // The count includes the closing NUL, so even an empty name has one unit. This also guarantees
  // the two bytes that the NUL test looks at.
  if (units == 0 || units > c.left() / 2) return fail("a name of " + std::to_string(units) + " units");
  std::span<const uint8_t> name = c.take(size_t(units) * 2);
  if (name[name.size() - 2] || name[name.size() - 1]) return fail("a name without its closing NUL");
  c.take(c.u8());
  if (c.cut) return fail("a record cut short before its image");
  // In the order of Bounds: top, left, bottom, right.
  const Bounds expected{0, 0, height, width};
  // The colour planes first, the other channels and the first mask empty,
  // the alpha (when there is one) in the last mask.
  std::vector<Slot> slots(26, Slot::empty);
  // An RGB pattern (mode 3) fills slots 0 to 2, a gray one slot 0 only.
  for (size_t k = 0; k < (mode == 3 ? 3u : 1u); k++) slots[k] = Slot::written;
  slots[25] = Slot::either;
  Cursor list{record, c.at};
  return check_image_list(list, &expected, slots, false);
}

Status check_layout(std::span<const uint8_t> file, const AsStored &as_stored) {
  if (file.size() < 4) return fail("no header");
  Cursor c{file};
  const uint16_t version = c.u16(), subversion = c.u16();
  if (version != 6 && version != 9 && version != 10) return fail("version " + std::to_string(version));
  if (subversion != 2) return fail("subversion " + std::to_string(subversion) + ", not 2");
  std::vector<Section> sections;
  if (Status s = sections_of(file, sections); !s.ok()) return s;
  std::string keys;
  // Comparing the joined keys settles the number of sections, their order and the absence of
  // repeats at once, so the indexes 0 to 2 used below exist.
  for (const Section &s : sections) keys += (keys.empty() ? "" : " ") + s.key;
  if (keys != "samp patt desc") return fail("sections " + keys + ", not samp patt desc");

  std::vector<Entry> samples;
  if (Status s = entries_of(sections[0].data, "samples", samples); !s.ok()) return s;
  for (size_t i = 0; i < samples.size(); i++) {
    std::span<const uint8_t> body = samples[i].content;
    // A sample whose bytes after the identifier match an input's is accepted as it stands,
    // whatever its layout.
    if (body.size() > 37 && as_stored.samples.count(Bytes(body.begin() + 37, body.end()))) continue;
    // An identifier that an input already used may have any form; the rest of the body is checked
    // all the same.
    if (Status s = check_sample(body, as_stored.identifiers.count(sample_id(body)) != 0); !s.ok())
      return fail("sample " + std::to_string(i) + ": " + s.message());
  }

  std::vector<Entry> patterns;
  // Zeros after a pattern copied as stored came with it.
  Status framed = entries_of(sections[1].data, "patterns", patterns, [&](const std::vector<Entry> &before) {
    // The empty test must come first, as back() needs an entry. Only the last entry before the
    // zeros matters.
    return !before.empty() &&
           as_stored.patterns.count(Bytes(before.back().content.begin(), before.back().content.end())) != 0;
  });
  if (!framed.ok()) return framed;
  for (size_t i = 0; i < patterns.size(); i++) {
    std::span<const uint8_t> record = patterns[i].content;
    // Patterns are compared as whole records, identifier included, unlike samples.
    if (as_stored.patterns.count(Bytes(record.begin(), record.end()))) continue;
    if (Status s = check_pattern(record); !s.ok()) return fail("pattern " + std::to_string(i) + ": " + s.message());
  }

  d::Result r;
  return read_desc(sections[2].data, r);
}

namespace {

// The presets' descriptor of a whole file (its first "desc" section).
Status file_desc(std::span<const uint8_t> file, std::vector<Section> &sections, d::Result &r) {
  // On success `sections` holds views into `file`, which the caller can search for other sections.
  if (file.size() < 4) return fail("no header");
  if (Status s = sections_of(file, sections); !s.ok()) return s;
  std::optional<Section> desc = find(sections, "desc");
  if (!desc) return fail("no presets (desc section)");
  return read_desc(desc->data, r);
}

std::string preset_name(d::Value preset, size_t i) {
  d::Value name = preset.find("Nm  ");
  return "preset " + std::to_string(i) + (name ? " ('" + name.text() + "')" : "");
}

}  // namespace

Status check_version_rule(std::span<const uint8_t> file) {
  std::vector<Section> sections;
  d::Result r;
  if (Status s = file_desc(file, sections, r); !s.ok()) return s;
  // file_desc has succeeded, so the file has its four header bytes.
  const int header = Cursor{file}.u16();
  int lowest = 6;
  std::string why = "no preset's tip has class dBrush or dTips";
  size_t i = 0;
  for (d::Value preset : r.tree.root().find("Brsh").children()) {
    // Within a preset "Brsh" is the tip, while in the root it is the list of presets. A missing
    // tip, or one that is no object, counts as needing version 6.
    d::Value tip = preset.find("Brsh");
    const std::string_view cls = tip && tip.kind() == d::Kind::object ? tip.class_id() : "";
    const int needs = cls == "dTips" ? 10 : cls == "dBrush" ? 9 : 6;
    // Only a higher need replaces the reason, so the message names the first preset that calls for
    // the final version. With a dBrush tip and then two dTips ones, that is the first of the
    // dTips.
    if (needs > lowest) {
      lowest = needs;
      why = preset_name(preset, i) + " has a tip of class " + std::string(cls);
    }
    i++;
  }
  if (header != lowest)
    return fail("the header says version " + std::to_string(header) + ", where the lowest that holds the tips is " +
                std::to_string(lowest) + ": " + why);
  return {};
}

Status check_reference_rule(std::span<const uint8_t> file) {
  std::vector<Section> sections;
  d::Result r;
  if (Status s = file_desc(file, sections, r); !s.ok()) return s;
  std::set<std::string> samples, patterns;
  // Without the section the set stays empty, and any preset that names a sample fails below.
  if (std::optional<Section> samp = find(sections, "samp")) {
    std::vector<Entry> entries;
    if (Status s = entries_of(samp->data, "samples", entries); !s.ok()) return s;
    for (const Entry &e : entries) samples.insert(sample_id(e.content));
  }
  if (std::optional<Section> patt = find(sections, "patt")) {
    std::vector<Entry> entries;
    if (Status s = entries_of(patt->data, "patterns", entries, [](const std::vector<Entry> &) { return true; });
        !s.ok())
      return s;
    for (const Entry &e : entries) {
      std::optional<std::string> id = pattern_id(e.content);
      if (!id) return fail("a pattern record cut short before its identifier");
      patterns.insert(*id);
    }
  }
  std::set<std::string> named_samples, named_patterns;
  size_t i = 0;
  for (d::Value preset : r.tree.root().find("Brsh").children()) {
    // Pairs one reference of a preset with the identifiers the file holds and the set that
    // collects those in use; the sets are references, so inserting through `named` fills the ones
    // declared above.
    struct Name {
      const char *what;
      d::Value value;
      std::set<std::string> &held, &named;
    };
    d::Value tip = preset.find("Brsh"), dual = preset.find("dualBrush"), texture = preset.find("Txtr");
    d::Value dual_tip = dual ? dual.find("Brsh") : d::Value();
    const Name names[] = {
        {"its tip's sample", tip ? tip.find("sampledData") : d::Value(), samples, named_samples},
        {"its dual brush's sample", dual_tip ? dual_tip.find("sampledData") : d::Value(), samples, named_samples},
        {"its texture's pattern", texture ? texture.find("Idnt") : d::Value(), patterns, named_patterns},
    };
    for (const Name &n : names) {
      // A missing, non-text or empty reference names nothing and is passed over.
      if (!n.value || n.value.kind() != d::Kind::text || n.value.text().empty()) continue;
      const std::string id = n.value.text();
      if (!n.held.count(id))
        return fail(preset_name(preset, i) + " names " + n.what + " '" + id + "', which the file does not hold");
      n.named.insert(id);
    }
    i++;
  }
  // The opposite direction: whatever the file holds must be used. As empty references were passed
  // over, a sample or pattern with an empty identifier fails here.
  for (const std::string &id : samples)
    if (!named_samples.count(id)) return fail("the sample '" + id + "' is named by no preset");
  for (const std::string &id : patterns)
    if (!named_patterns.count(id)) return fail("the pattern '" + id + "' is named by no preset");
  return {};
}

}  // namespace photoshop_layout
