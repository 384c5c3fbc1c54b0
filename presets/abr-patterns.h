// The patterns (textures) of a brush file: the "patt" section of version 6
// files (and of versions 9 and 10, laid out alike). Textured brush presets
// name their pattern by its identifier. It is no part of the plug-in.
//
// The section is a run of records, each a 32-bit length (counting neither
// itself nor the pad), the record, and 0-3 zero bytes padding it to a
// multiple of 4. All integers are big-endian. A record:
//
//   version        32 bits, 1
//   mode           32 bits, Photoshop's image mode (see Mode)
//   height, width  16 bits each
//   name           32-bit count of UTF-16 units (with a closing NUL), units
//   identifier     8-bit length, ASCII
//   colour table   indexed mode only: 256 entries of red, green, blue
//   image          a virtual memory array list:
//     version      32 bits, 3
//     length       32 bits, to the end of the list
//     rectangle    top, left, bottom, right, 32 bits each
//     slot count   32 bits: the channel slots; two more follow, the user
//                  mask and the sheet mask
//     slots        each a 32-bit "written" flag; when not 0:
//       length       32 bits, from the next field to the end of the data
//       depth        32 bits
//       rectangle    32 bits each
//       depth        16 bits, the same
//       compression  8 bits: 0 raw, 1 PackBits (a 16-bit coded length per
//                    row, then the rows), 2 zip, 3 zip with prediction
//                    (each row coded as differences of its samples)
//       data
//
// The colour planes are the first written channel slots, as many as the
// mode has; further written channel slots are passed over. A written user
// or sheet mask is the pattern's transparency (both: their product).
//
// What is read: bitmap (1-bit: a set bit is black), grayscale, duotone
// (its one plane, as gray: the record holds no inks), indexed (through its
// colour table, as RGB) and RGB, at 8 or 16 bits (of 16-bit samples the high
// byte, as the loader keeps of brush samples). CMYK, multichannel and Lab
// patterns, 32-bit planes and unknown compressions are listed with what
// their header says and the reason they were not read, and reading goes on
// with the next record.
//
// The bytes are untrusted. Every length and count is checked against the
// record, the image list and the section before it is used; the raster
// sizes are bounded by AbrLoadSettings: max_pattern_pixels for one pattern,
// and max(min_pattern_budget, kAbrPatternPixelsPerByte x the file's size)
// pixels for all the patterns of a file, so that what is held stays in
// proportion to the file. A section holds at most kMaxPatterns records (a
// record listed but not read takes a few bytes, and what the tool makes of
// each pattern many times that). A record that breaks the layout, or one
// past that count, ends the reading: the patterns read before it are kept,
// and the result says what is wrong and where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "abr-settings.h"
#include "status.h"

namespace abr_patterns {

// Most patterns of one section, far more than Photoshop's pattern sets hold.
constexpr size_t kMaxPatterns = 32768;

// Photoshop's image modes, as records store them.
enum Mode : int32_t {
  kBitmap = 0,
  kGrayscale = 1,
  kIndexed = 2,
  kRGB = 3,
  kCMYK = 4,
  kMultichannel = 7,
  kDuotone = 8,
  kLab = 9,
};

// "bitmap", "gray", "indexed", "RGB", "CMYK", "multichannel", "duotone",
// "Lab", or "mode N" for any other value.
std::string mode_name(int32_t mode);

// The colour planes the pixels of a pattern of `mode` are read from: 1
// (bitmap, gray, indexed, duotone) or 3 (RGB); 0 for the modes whose
// pixels are not read.
int colour_planes(int32_t mode);

// One slot whose data was read, as stored.
struct Plane {
  uint32_t slot = 0;        // its position among the slots
  int32_t depth = 0;        // bits per sample: 1, 8 or 16
  uint8_t compression = 0;  // 0 raw, 1 PackBits, 2 zip, 3 zip with prediction
  bool mask = false;        // the user or the sheet mask
};

struct Pattern {
  size_t index = 0;   // position in the section
  size_t offset = 0;  // of its record's length field, in the section
  int32_t mode = 0;   // as stored
  uint32_t width = 0, height = 0;
  std::string stored_name;  // UTF-8, up to the first NUL unit
  std::string name;         // as shown: abr_descriptor::display_name
  std::string identifier;   // as stored
  // Why its pixels were not read (an unsupported mode, depth or
  // compression, or too many pixels); empty when they were.
  std::string not_read;
  // Read: the colour planes, then the masks, as stored.
  std::vector<Plane> planes;
  // Read: 1 gray, 2 gray and alpha, 3 RGB, 4 RGBA; 0 when not read.
  int channels = 0;
  // width * height * channels samples of 8 bits, row by row.
  std::vector<uint8_t> pixels;

  bool read() const { return channels != 0; }
};

struct Patterns {
  std::vector<Pattern> patterns;  // in the section's order
  // Failed when the reading stopped at a damaged record (or at something
  // after the last record that is no record): what is wrong, found at
  // `damage_offset`. `patterns` holds those before it.
  abrlayers::Status damage;
  size_t damage_offset = 0;  // in the section, where the damage was found
};

// Reads the data of a "patt" section (after its "8BIM" header) of a brush
// file of `file_size` bytes, with the pixel caps of `settings`.
Patterns read(std::span<const uint8_t> section, const AbrLoadSettings &settings, uint64_t file_size);

// Most pixels the patterns of a file of `file_size` bytes may hold.
int64_t pixel_budget(const AbrLoadSettings &settings, uint64_t file_size);

}  // namespace abr_patterns
