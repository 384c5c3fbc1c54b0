// A reader of brush files for the tests that follows the lengths Photoshop
// itself writes, so that what pack writes is held to Photoshop's layout and
// not only to what this project's loader and readers accept. All numbers
// are big-endian.
//
// The file: version 6, 9 or 10, subversion 2, then the sections "samp",
// "patt" and "desc", in that order, each "8BIM", its key, its 32-bit size
// and its data, the last ending with the file.
//
// A sample: its length L, the body of L bytes, zeros to a multiple of 4 not
// counted in L. The body: the byte 36 and a 36-character lower-case UUID,
// the word 0x00010000, then an image list: version 3, its length (L - 49,
// to the end of the body), top, left, bottom, right, the slot count 56,
// 55 empty slots (a 32-bit 0), the last slot written, then the two mask
// slots, empty (8 zero bytes). A written slot: 1, its length (23 + the
// pixel bytes: L - 305 here), depth 8, the bounds again, the depth again
// in 16 bits, the compression (0 raw, 1 PackBits) and the pixel data: raw,
// or a table of 16-bit coded row lengths and the rows, each row decoding
// to exactly its width, and only when that is shorter than raw. (A sample
// may be of 16 bits, both depths saying so: pack keeps a version 6.1
// sample at its depth. Photoshop's own 6.2 samples are all of 8.)
//
// A pattern: its length, the record, zeros to a multiple of 4. The record:
// version 1, mode 1 (gray) or 3 (RGB), height and width in 16 bits, its
// name (a 32-bit count of UTF-16 units, the last a NUL), its identifier (an
// 8-bit length and the characters), then an image list of the pattern's
// bounds and 24 channel slots: the colour planes written first, the other
// channel slots empty, then the two mask slots, the first empty and the
// alpha, when there is one, in the last (slot 25).
//
// The presets: the descriptor version 16 and one descriptor read whole to
// the end of the section, whose item "Brsh" is a list of objects.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "status.h"

namespace photoshop_layout {

using abrlayers::Status;
using Bytes = std::vector<uint8_t>;

// Samples and patterns a pack copies as its inputs stored them: the writer
// did not lay them out, so they are held to the framing of their sections
// only.
struct AsStored {
  std::set<Bytes> samples;   // bodies without their first 37 bytes (a merge may name a sample anew)
  std::set<Bytes> patterns;  // records, without their length and padding
  // The identifiers of the samples, kept by a sample laid out anew (a
  // version 6.1 sample in the 6.2 layout).
  std::set<std::string> identifiers;

  // Those of a brush file: the samples of subversion 2, the identifiers of
  // all, and the patterns of versions 6, 9 and 10. Bytes that are no such
  // file add nothing.
  void add_file(std::span<const uint8_t> file);
};

// One sample body (L bytes) in Photoshop's layout; its identifier a
// lower-case UUID unless `any_identifier`.
Status check_sample(std::span<const uint8_t> body, bool any_identifier = false);
// One pattern record (without its length and padding) in Photoshop's
// layout.
Status check_pattern(std::span<const uint8_t> record);

// A whole file written in Photoshop's layout (what `as_stored` holds is
// only framed).
Status check_layout(std::span<const uint8_t> file, const AsStored &as_stored = {});

// The header's version is the lowest that holds the tips: 10 exactly when
// a preset's tip (its "Brsh" object) has class dTips, else 9 exactly when
// one has class dBrush, else 6.
Status check_version_rule(std::span<const uint8_t> file);

// Nothing named is missing and nothing held is unnamed: every identifier a
// preset names (its tip's sampledData, its dual brush's dualBrush/Brsh/
// sampledData, its texture's Txtr/Idnt) is held in the file, as a sample or
// a pattern, and every sample and pattern is named by some preset.
Status check_reference_rule(std::span<const uint8_t> file);

}  // namespace photoshop_layout
