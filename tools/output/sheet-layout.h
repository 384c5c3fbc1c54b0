// Where everything sits on a contact sheet: a margin around the sheet, then
// one section per brush file (a title line, a grid of cells, then note lines:
// why the file failed, or which brushes were skipped). Each cell holds a
// square tile with the brush scaled into it, and two label lines (name, size)
// under the tile.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/limits.h"

namespace abrlayers::sheet_layout {

constexpr int kMargin = 16;
constexpr int kPad = 8;           // around the tile inside its cell
constexpr int kTitleHeight = 28;  // a section's title line
constexpr int kLineHeight = 14;   // one label line
constexpr int kLabelHeight = 2 * kLineHeight + 4;
constexpr int kNoteHeight = 16;  // one note line
constexpr int kDefaultTile = 128;
constexpr int kDefaultColumns = 8;
constexpr int kMaxSide = 32767;  // the largest picture cairo draws
constexpr int kMinTile = 16, kMaxTile = 1024;
constexpr int kMaxColumns = 1000;

// The most pixels a sheet of files of `input_bytes` bytes together may
// have: 128 a byte, at least abrlayers::kToolLimits.min_sheet_pixels.
// Drawing and compressing a sheet takes about 4 ns a pixel, so that a sheet
// costs no more than its files can justify (a sheet of 1024-pixel tiles of
// a few hundred one-pixel brushes would be a gigapixel); the default tiles
// of a file's brushes stay well within it.
inline uint64_t max_sheet_pixels(uint64_t input_bytes) {
  return std::max<uint64_t>(abrlayers::kToolLimits.min_sheet_pixels,
                            std::min<uint64_t>(input_bytes, UINT64_MAX / 128) * 128);
}

// The most bytes the thumbnails of a sheet of files of `input_bytes` bytes
// together may take: abrlayers::kToolLimits.min_thumbnail_bytes and 4 a
// byte. They are held once: by abrlayers
// as the brushes come, then by abrlayers-sheet, which draws them (each is
// given back as it is sent), beside the other's memory and the band being
// drawn. A file of PackBits runs that expand 64 times can ask for far more
// tiles than that: a default tile is made smaller for it, a tile asked for
// is refused as soon as they pass it.
inline uint64_t max_thumbnail_bytes(uint64_t input_bytes) {
  return abrlayers::kToolLimits.min_thumbnail_bytes + std::min<uint64_t>(input_bytes, UINT64_MAX / 8) * 4;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

struct Layout {
  int tile = kDefaultTile;
  int columns = kDefaultColumns;
  long long width = 0, height = 0;
  std::vector<int> section_top;  // y of each section's title line
  std::vector<size_t> counts;    // brushes per section
  std::vector<size_t> notes;     // note lines per section

  int cell_width() const { return tile + 2 * kPad; }
  int cell_height() const { return tile + 2 * kPad + kLabelHeight; }
  static int rows(size_t n, int columns) { return static_cast<int>((n + columns - 1) / columns); }

  // The tile of brush k of section s.
  Rect tile_rect(size_t s, size_t k) const {
    int col = static_cast<int>(k % columns), row = static_cast<int>(k / columns);
    return {kMargin + col * cell_width() + kPad, section_top[s] + kTitleHeight + row * cell_height() + kPad, tile,
            tile};
  }
  // The label lines under it.
  Rect label_rect(size_t s, size_t k) const {
    Rect t = tile_rect(s, k);
    return {t.x - kPad / 2, t.y + t.height + kPad / 2, t.width + kPad, kLabelHeight};
  }
  // Note line i of section s, across the sheet.
  Rect note_rect(size_t s, size_t i) const {
    long long y = section_top[s] + kTitleHeight + static_cast<long long>(rows(counts[s], columns)) * cell_height() +
                  static_cast<long long>(i) * kNoteHeight;
    return {kMargin + kPad, static_cast<int>(std::min<long long>(y, kMaxSide)),
            static_cast<int>(width) - 2 * (kMargin + kPad), kNoteHeight};
  }
};

// The brush's size inside a tile: scaled to fit a tile with a sixteenth of
// its side free at each edge, aspect kept; small brushes are enlarged at most
// 4 times. Never below 1 x 1.
inline void fit(int width, int height, int tile, int *out_width, int *out_height) {
  int room = tile - 2 * (tile / 16);
  double scale = std::min({static_cast<double>(room) / width, static_cast<double>(room) / height, 4.0});
  *out_width = std::clamp(static_cast<int>(std::lround(width * scale)), 1, room);
  *out_height = std::clamp(static_cast<int>(std::lround(height * scale)), 1, room);
}

// Default columns: 8, more for files with very many brushes so that the
// sheet stays roughly twice as high as wide.
inline int default_columns(size_t largest_section, int tile) {
  int cw = tile + 2 * kPad, ch = tile + 2 * kPad + kLabelHeight;
  if (largest_section == 0) return 1;
  int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(largest_section) * ch / (2.0 * cw))));
  columns = std::max(columns, kDefaultColumns);
  return std::min<int>(columns, static_cast<int>(largest_section));
}

// Default tile side for a sheet of `total` brushes: 128, smaller for
// sheets of many brushes so that the picture stays a sensible size.
inline int default_tile(size_t total) {
  if (total <= 256) return kDefaultTile;
  if (total <= 1024) return 96;
  if (total <= 4096) return 64;
  return 48;
}

// Captions are cut to this many characters (both ends kept) before they
// are measured at all: however long a name, fitting it costs the same.
constexpr size_t kMaxCaptionCharacters = 256;

// `text` (UTF-8) with at most `keep` of its characters: when it has more,
// the first half of them (rounded up), an ellipsis, then the last
// ("Drop Shad\u2026ushes 007"); never splits a character. `starts` gets
// where each of the text's characters starts, and its end last.
inline std::string cut_middle(const std::string &text, const std::vector<size_t> &starts, size_t keep) {
  size_t n = starts.size() - 1;
  if (keep >= n) return text;
  size_t head = (keep + 1) / 2, tail = keep - head;
  return text.substr(0, starts[head]) + "\u2026" + text.substr(starts[n - tail]);
}

// Where each character of `text` (UTF-8) starts, and its end last.
inline std::vector<size_t> character_starts(const std::string &text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); i++)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(text.size());
  return starts;
}

// Cuts `text` (UTF-8) in the middle until `fits` accepts it, keeping both
// ends with an ellipsis between them (see cut_middle), as many characters
// as fit; a text of more than `most` characters is cut to `most` - 1 and
// the ellipsis first. A text never grows wider by losing characters, so
// the cut is found by bisection: `fits` is asked about log2 of the length
// times, each time about at most `most` characters.
inline std::string fit_middle(const std::string &text, const std::function<bool(const std::string &)> &fits,
                              size_t most = kMaxCaptionCharacters) {
  const std::vector<size_t> starts = character_starts(text);
  const size_t n = starts.size() - 1;
  most = std::max<size_t>(most, 1);
  if (n <= most && fits(text)) return text;
  // Characters kept: `fitting` fit (none do, beside the ellipsis), and
  // `too_many` do not or are more than may be kept.
  size_t fitting = 0, too_many = n <= most ? n : most;
  if (too_many == 0 || !fits("\u2026")) return "\u2026";
  while (too_many - fitting > 1) {
    size_t keep = fitting + (too_many - fitting) / 2;
    if (fits(cut_middle(text, starts, keep)))
      fitting = keep;
    else
      too_many = keep;
  }
  return cut_middle(text, starts, fitting);
}

inline Layout make_with(const std::vector<size_t> &counts, int tile, int columns, const std::vector<size_t> &notes);

// Lays out sections of the given brush counts and note lines (none when
// `notes` is shorter). columns <= 0: the default. tile <= 0: the default,
// made smaller (down to kMinTile) while the sheet would exceed kMaxSide or
// have more than `max_pixels` pixels.
inline Layout make(const std::vector<size_t> &counts, int tile, int columns, const std::vector<size_t> &notes = {},
                   uint64_t max_pixels = UINT64_MAX) {
  if (tile > 0) return make_with(counts, tile, columns, notes);
  size_t total = 0;
  for (size_t n : counts) total += n;
  Layout l = make_with(counts, default_tile(total), columns, notes);
  while ((l.width > kMaxSide || l.height > kMaxSide || uint64_t(l.width) * uint64_t(l.height) > max_pixels) &&
         l.tile > kMinTile)
    l = make_with(counts, std::max(kMinTile, l.tile * 3 / 4), columns, notes);
  return l;
}

inline Layout make_with(const std::vector<size_t> &counts, int tile, int columns, const std::vector<size_t> &notes) {
  Layout l;
  l.tile = tile;
  size_t largest = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
  l.columns = columns > 0 ? columns : default_columns(largest, tile);
  l.counts = counts;
  l.notes.assign(counts.size(), 0);
  for (size_t s = 0; s < counts.size() && s < notes.size(); s++) l.notes[s] = notes[s];
  l.width = 2LL * kMargin + static_cast<long long>(l.columns) * l.cell_width();
  long long y = kMargin;
  for (size_t s = 0; s < counts.size(); s++) {
    l.section_top.push_back(static_cast<int>(std::min<long long>(y, kMaxSide)));
    y += kTitleHeight + static_cast<long long>(Layout::rows(counts[s], l.columns)) * l.cell_height() +
         static_cast<long long>(l.notes[s]) * kNoteHeight;
  }
  l.height = y + kMargin;
  return l;
}

}  // namespace abrlayers::sheet_layout
