// Writes brush files: the version 6 container as Photoshop writes it
// (subversion 2: the header, then the "samp", "patt" and "desc" sections,
// "patt" of length 0 when there are no patterns), samples in Photoshop's
// layout, the presets' descriptor, and version 2 files of sampled brushes
// with their names. All numbers are big-endian.
//
// A version 6.2 sample as Photoshop writes it: a 32-bit length L of its
// body, the body, zeros to a multiple of 4 (not counted in L). The body is
// the byte 36 and a 36-character identifier (UUID text), then the word
// 0x00010000 and an image list as patterns hold theirs: version 3, its
// length L - 49 (to the end of the body), top, left, bottom, right, the
// slot count 56, 55 empty slots (a 32-bit 0 each), the written last slot
// (1, its length L - 305, depth 8, then the geometry and pixels as the
// loader reads them: top, left, bottom, right, depth again in 16 bits,
// compression in 8 bits, 0 raw or 1 PackBits, and the pixel data), and two
// empty mask slots (8 zero bytes). So the slot's length is 23 + the pixel
// bytes, the PackBits row table included.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "status.h"

namespace abrlayers::abr_writer {

using abrlayers::Result;
using abrlayers::Status;
using Bytes = std::vector<uint8_t>;

// Bytes appended big-endian.
struct Out {
  Bytes bytes;
  Out &u8(unsigned v);
  Out &be16(unsigned v);
  Out &be32(uint32_t v);
  Out &raw(std::span<const uint8_t> b);
  Out &chars(std::string_view s);
};

// One tip: width x height samples, row by row, 255 full paint (as brush
// files store it), of 8 bits (16 only for a version 6 sample kept at the
// depth it was stored at: big-endian, 2 bytes a sample). `top` and `left`
// place it as its source did.
struct Tip {
  int32_t top = 0, left = 0;
  uint32_t width = 0, height = 0;
  Bytes pixels;
  uint16_t depth = 8;
};

// Whether a new tip can be stored: not empty, at most
// abrlayers::kToolLimits.max_tip_side a side (Photoshop's largest brush),
// of depth 8 or 16, its pixels width x height samples.
Status check_tip(const Tip &tip);
// The same of its size alone: not empty, at most max_tip_side a side.
Status check_tip_size(uint64_t width, uint64_t height);

// One scanline PackBits-coded (literal runs up to 128 bytes, repeats of 2
// to 128 copies).
Bytes packbits_row(std::span<const uint8_t> row);

// The pixel data of a tip after its depth: the compression byte, then
// PackBits-coded rows (a 16-bit coded length a row, then the rows, each of
// width x depth / 8 bytes) where that is shorter, else the raw bytes.
Bytes pixel_data(const Tip &tip);

// A new random identifier: UUID text, 8-4-4-4-12 lower-case hex digits.
std::string new_identifier();

// The body of a new version 6.2 sample carrying `id` (at most 36
// characters). Fails for a tip check_tip refuses.
Result<Bytes> v6_sample_body(const std::string &id, const Tip &tip);

// The body of a sample with its identifier (the first 37 bytes) replaced.
Bytes with_identifier(std::span<const uint8_t> body, const std::string &id);

// A sample as the "samp" section holds it: length, body, zeros to a
// multiple of 4.
Bytes sample_entry(std::span<const uint8_t> body);

// Descriptor values, as the "desc" section stores them.
namespace desc {

// A key or class ID: a 32-bit 0 and its 4 characters, or its length and
// its characters.
void key(Out &o, std::string_view k);
// A 32-bit count of UTF-16 units, then the units.
void unicode(Out &o, std::u16string_view s);
// Items: the key, the four-character type, the value.
void text_item(Out &o, std::string_view k, std::u16string_view s);            // TEXT, NUL-terminated
void unit_item(Out &o, std::string_view k, std::string_view unit, double v);  // UntF
void bool_item(Out &o, std::string_view k, bool v);
// The head of an Objc item whose `count` items follow: name NUL, class.
void object_head(Out &o, std::string_view k, std::string_view class_id, uint32_t count);

// A new preset as an element of the preset list: "Objc", the name NUL,
// class brushPreset with 12 items, the first its name (Nm); its tip (Brsh)
// comes next, then preset_switches.
void preset_head(Out &o, std::u16string_view name);
// The preset's 10 items after its tip, each switch off, in Photoshop's
// order: useTipDynamics, useScatter, dualBrush (its useDualBrush),
// brushGroup (its useBrushGroup), useTexture, usePaintDynamics,
// useColorDynamics, Wtdg, Nose and Rpt.
void preset_switches(Out &o);

}  // namespace desc

// A new plain preset of a sampled tip, with Photoshop's items in
// Photoshop's order, as an element of the preset list ("Objc" first).
struct NewPreset {
  std::u16string name;
  double diameter = 0;  // pixels
  double spacing = 25;  // percent
  std::string sample_id;
};
Bytes sampled_preset(const NewPreset &p);

// The data of a "desc" section listing these presets (list elements).
Bytes desc_data(const std::vector<Bytes> &presets);
// Its start, up to the first of `count` presets (written after it).
Bytes desc_head(uint32_t count);

// The start of a version 6 file of `version`, subversion 2, and the header
// of a section of `size` bytes, for files written a part at a time.
Bytes v6_header(int16_t version);
Bytes section_head(std::string_view key, uint32_t size);

// A version 6 file of `version` (6, 9 or 10), subversion 2: samples and
// pattern records as their sections hold them (entries), then the presets.
struct V6File {
  int16_t version = 6;
  std::vector<Bytes> samples, patterns, presets;
};
// Fails, saying why, when a section would pass 2 GiB, which its 32-bit size
// cannot say, or when the file would hold what the loader or the tool's
// readers refuse (check_v6_file).
Result<Bytes> v6_file(const V6File &f);

// What the version 6 file of these parts would hold past the limits of
// the loader (abr-settings.h: more samples than its 16-bit count, a raster
// past one brush's or the file's budget) or of the tool's readers
// (abr-patterns.h, abr-descriptor.h: more patterns than a section holds, a
// pattern of more pixels than one may have or past the file's budget,
// presets that do not read back as one descriptor: too many values,
// nested too deeply). Samples and patterns are entries.
Status check_v6_file(const V6File &f);

// The same limits for a file written a part at a time: each sample entry
// (its length, then its body from the start at least to its geometry)
// and each pattern entry as it is written, then the file's size.
class V6Limits {
 public:
  Status add_sample(std::span<const uint8_t> entry);
  Status add_pattern(std::span<const uint8_t> entry);
  Status finish(uint64_t file_size) const;

 private:
  size_t samples_ = 0, patterns_ = 0;
  int64_t rasters_ = 0, pattern_pixels_ = 0;
};

// Whether the data of a "desc" section reads back as one descriptor, as the
// presets reader takes it (check_v6_file's check of the presets).
Status check_presets_data(Bytes desc);
// Fails as check_presets_data does for presets of more values than the
// presets reader reads in one file.
Status check_value_count(size_t values);

// A sampled brush of a version 2 file.
struct V2Brush {
  std::u16string name;
  uint16_t spacing = 25;  // percent
  Tip tip;
};
// A version 2 record's spacing from a preset's (in percent,
// abr_presets::spacing_of): 1 to 999, as this writer stores it in the
// record's 16-bit field.
uint16_t v2_spacing(double percent);
// At most this many rows a version 2 tip may have (the loader's limit).
constexpr uint32_t kMaxV2Rows = 16384;
// One brush's record: type 2 (sampled), its size, then misc, spacing,
// the name (its count holding the closing NUL), antialiasing, Photoshop's
// 16-bit bounds, the 32-bit bounds, depth 8, compression and the pixels.
// Fails for a tip check_tip refuses, and for one of 16 bits.
Result<Bytes> v2_record(const V2Brush &b);
// The file of these records. Fails for more brushes than the 16-bit count
// holds.
Result<Bytes> v2_file(const std::vector<Bytes> &records);
Result<Bytes> v2_file(const std::vector<V2Brush> &brushes);

// A pattern (texture) as the "patt" section holds it, from 8-bit pixels:
// gray (1 channel), gray and alpha (2), RGB (3) or RGBA (4), interleaved
// row by row. Its record is version 1, of mode gray or RGB, with an image
// list (version 3) of 24 channel slots, the colour planes first, then two
// mask slots, the alpha in the last (slot 25) as Photoshop stores it; each
// written plane PackBits-coded where that is shorter, else raw.
struct NewPattern {
  std::u16string name;
  std::string identifier;  // at most 255 characters
  uint32_t width = 0, height = 0;
  int channels = 1;
  Bytes pixels;
};
// Most rows and columns of a pattern: its record stores them in 16 bits.
constexpr uint32_t kMaxPatternSide = 30000;
// The entry (length, record, padding). Fails for sizes it cannot store and
// for more pixels than the patterns reader reads in one pattern
// (kAbrMaxPatternPixels).
Result<Bytes> pattern_entry(const NewPattern &p);

// UTF-8 to UTF-16; fails on bytes that are no UTF-8. With `bmp_only`
// (version 2 names are UCS-2), also on characters past U+FFFF.
Result<std::u16string> utf16_from_utf8(std::string_view s, bool bmp_only = false);

}  // namespace abrlayers::abr_writer
