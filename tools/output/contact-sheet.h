// A contact sheet: every brush of one or more files as a small picture with
// its name and size, drawn with cairo and written as a PNG. Each brush is
// shrunk to its tile as soon as it is loaded, so only the small pictures are
// kept. Collecting the tiles (contact-sheet.cc) needs no cairo; drawing them
// (contact-sheet-draw.cc) does, and may happen in another process, which
// reads the sheet from the stream write_to makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output/safe-output.h"
#include "output/sheet-layout.h"
#include "status.h"

typedef struct _cairo cairo_t;

namespace abrlayers::contact_sheet {

// Bytes of a row of an A8 picture of `width` pixels, as cairo lays it out: a
// multiple of 4.
constexpr int a8_stride(int width) { return (width + 3) & ~3; }

class Sheet {
 public:
  // tile: the tile's side in pixels, <= 0 for the default (which depends on
  // the brush count); columns <= 0: the default.
  Sheet(int tile, int columns)
      : tile_(tile), thumb_tile_(tile > 0 ? tile : sheet_layout::kDefaultTile), columns_(columns) {}

  // Starts the section of one file, titled `title`: of its brushes, or of
  // its patterns (titled "TITLE — N patterns").
  void begin_section(const std::string &title, bool patterns = false);
  // Forgets the current section (its file could not be loaded).
  void drop_section() {
    if (!sections_.empty()) sections_.pop_back();
  }
  // Adds a brush to the current section, with `caption` as its first label
  // line; `pixels` are width * height gray bytes as the layer holds them (0
  // is full paint), each xor'ed with `flip`. Nothing, once refused().
  void add(const std::string &caption, int width, int height, const uint8_t *pixels, uint8_t flip = 0);
  // Adds a note line under the current section's tiles.
  void note(const std::string &line);
  // Marks the current section's file as not loaded, `why` as its note.
  void fail(const std::string &why) {
    note(why);
    if (!sections_.empty()) sections_.back().failed = true;
  }

  // The most pixels the sheet may have (sheet_layout::max_sheet_pixels of
  // its files' size): a default tile is made smaller to stay within them,
  // and a sheet of a tile asked for that would not is not drawn.
  void limit_pixels(uint64_t most) { max_pixels_ = most; }
  // The most bytes the thumbnails may take together
  // (sheet_layout::max_thumbnail_bytes of its files' size): a default tile
  // is made smaller to stay within them. With a tile asked for, a brush
  // whose thumbnail would pass them, or whose cell would take the sheet
  // past its pixels, refuses the sheet: add() does nothing more and
  // refusal() says why, before the files' other brushes are drawn.
  void limit_thumbnails(uint64_t most) { max_thumb_bytes_ = most; }
  bool refused() const { return !refusal_.ok(); }
  const abrlayers::Status &refusal() const { return refusal_; }

  sheet_layout::Layout layout() const;
  // Draws the sheet and writes it to `path` ("-": standard output), through
  // a temporary file renamed onto `path` (safe-output.h), which replaces a
  // file there or, with Existing::keep, fails with EEXIST; a failure says
  // what went wrong. The picture is drawn and written about `band_rows`
  // rows at a time (a band may hold up to a cell's height more), so that
  // only that much of it is ever held, whatever its height; it is the same
  // picture whatever the band.
  abrlayers::Status write(const std::string &path, int band_rows = kBandRows,
                          safe_output::Existing existing = safe_output::Existing::replace) const;

  static constexpr int kBandRows = 256;

  // The sheet as a stream of bytes, handed to `put` a piece at a time; a
  // failure of `put` stops it, and comes back.
  abrlayers::Status write_to(const std::function<abrlayers::Status(const void *data, size_t size)> &put) const;
  // The same stream, each thumbnail's memory given back as soon as it is
  // sent, so that the sheet is held once between the two processes: the
  // thumbnails are gone afterwards.
  abrlayers::Status hand_over(const std::function<abrlayers::Status(const void *data, size_t size)> &put);
  // The sheet that stream holds, read through `get`, which fills exactly the
  // bytes asked for or fails. A stream cut short or not of this build's
  // making is a failure.
  static abrlayers::Result<Sheet> read_from(const std::function<abrlayers::Status(void *data, size_t size)> &get);

 private:
  struct Thumb {
    std::string name;
    int width = 0, height = 0;  // the brush's size
    int thumb_width = 0, thumb_height = 0;
    int stride = 0;
    std::vector<uint8_t> coverage;  // A8 rows: 255 is full paint

    // Fills the thumbnail for `tile` from a w x h picture, each byte xor'ed
    // with `flip`, then inverted when `invert` is set.
    void make(const uint8_t *src, size_t w, size_t h, size_t src_stride, uint8_t flip, int tile, bool invert);
  };
  struct Section {
    std::string title;
    std::vector<Thumb> thumbs;
    std::vector<std::string> notes;
    bool failed = false;
    bool patterns = false;
  };

  // The stream of write_to, from `self` (a const Sheet, or one whose
  // thumbnails go as they are sent).
  template <class Self>
  static abrlayers::Status stream(Self &self,
                                  const std::function<abrlayers::Status(const void *data, size_t size)> &put);
  // Whether a width x height brush may come (see limit_thumbnails), the
  // thumbnails made smaller for it with a default tile: false when it
  // refuses the sheet.
  bool admit(int width, int height);
  // Makes every thumbnail again for a smaller tile.
  void shrink_thumbnails(int tile);

  // Draws rows [top, bottom) of the sheet laid out as `l` onto `cr`, a
  // surface of the sheet's size clipped to those rows.
  void draw_band(cairo_t *cr, const sheet_layout::Layout &l, long long top, long long bottom) const;

  int tile_;        // as asked for
  int thumb_tile_;  // the tile the thumbnails are made for
  int columns_;
  size_t total_ = 0;
  uint64_t max_pixels_ = UINT64_MAX;
  uint64_t max_thumb_bytes_ = UINT64_MAX;
  uint64_t thumb_bytes_ = 0;  // of the thumbnails held
  abrlayers::Status refusal_;
  std::vector<Section> sections_;
};

// Gives back cairo's and fontconfig's caches (font faces, configuration),
// so that leak checkers see a clean exit. Call once, after the last sheet.
void release_static_data();

}  // namespace abrlayers::contact_sheet
