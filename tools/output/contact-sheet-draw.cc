// Drawing the contact sheet with cairo.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/escaped.h"
#include "base/interrupt.h"
#include "output/contact-sheet.h"
#include "output/png-writer.h"
#include "output/safe-output.h"

namespace abrlayers::contact_sheet {

namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t *c) const { cairo_destroy(c); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

// Text from a file as the terminal shows it: control characters would draw
// as boxes or not at all, bytes that are not UTF-8 fail cairo's text, and
// the bidirectional overrides would reorder what follows them.
std::string printable(const std::string &s) { return abrlayers::escaped(s); }

// `text` (UTF-8) fitted to `room` pixels, cut in the middle, at most
// `most` characters of it measured.
std::string fitted(cairo_t *cr, const std::string &text, double room, size_t most) {
  return sheet_layout::fit_middle(
      text,
      [&](const std::string &candidate) {
        cairo_text_extents_t ext;
        cairo_text_extents(cr, candidate.c_str(), &ext);
        return ext.x_advance <= room;
      },
      most);
}

// Titles and notes run across the sheet: no more of them is measured than
// the line could show, at 2 pixels a character (narrower than any glyph of
// the sheet's fonts that takes room of its own).
std::string fitted_line(cairo_t *cr, const std::string &text, double room) {
  return fitted(cr, text, room, std::max(sheet_layout::kMaxCaptionCharacters, static_cast<size_t>(room / 2)));
}

// The sheet is drawn as ink on an A8 surface: alpha is how dark a pixel is.
void ink(cairo_t *cr, double gray) { cairo_set_source_rgba(cr, 0, 0, 0, 1 - gray); }

void centered_text(cairo_t *cr, const std::string &text, double cx, double baseline, double room) {
  std::string t = fitted(cr, printable(text), room, sheet_layout::kMaxCaptionCharacters);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, t.c_str(), &ext);
  cairo_move_to(cr, cx - ext.x_advance / 2, baseline);
  cairo_show_text(cr, t.c_str());
}

}  // namespace

void release_static_data() {
  cairo_debug_reset_static_data();
  FcFini();
}

namespace {

// How far a text's ink may reach out of the line it is set in (accents
// above, descenders below); a band draws every text that could reach it.
constexpr int kInkSlack = 32;

// Whether rows [y0, y1) meet rows [top, bottom).
bool meets(long long y0, long long y1, long long top, long long bottom) { return y1 > top && y0 < bottom; }

// Where the band from row `top` ends: `band` rows on, or, when thumbnails
// are scaled (`scaled`), where no tile is cut (a band then reaches past its
// rows by less than a cell's height), never past `band_most` rows.
int band_end(const sheet_layout::Layout &l, int top, int band, int band_most, int height, bool scaled) {
  using namespace sheet_layout;
  int end = std::min(height, top + band);
  if (!scaled || end >= height) return end;
  const int tile_part = l.tile + 2 * kPad;  // a cell's rows above its label
  for (size_t s = 0; s < l.section_top.size(); s++) {
    int grid_top = l.section_top[s] + kTitleHeight;
    int offset = (end - grid_top) % l.cell_height();
    if (end <= grid_top || end >= grid_top + Layout::rows(l.counts[s], l.columns) * l.cell_height() ||
        offset >= tile_part)
      continue;
    end -= offset;
    if (end <= top) end += tile_part;
    break;
  }
  return std::min({height, end, top + band_most});  // never past the memory
}

}  // namespace

void Sheet::draw_band(cairo_t *cr, const sheet_layout::Layout &l, long long top, long long bottom) const {
  using namespace sheet_layout;
  // Every mark is drawn in the sheet's own coordinates, in the same order
  // as on a sheet drawn whole, and one that could touch the band's rows is
  // never left out: each pixel of the band comes out as it would there.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  ink(cr, 0.94);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

  for (size_t s = 0; s < sections_.size(); s++) {
    const Section &section = sections_[s];
    const long long grid_top = static_cast<long long>(l.section_top[s]) + kTitleHeight;
    if (meets(l.section_top[s] - kInkSlack, grid_top + kInkSlack, top, bottom)) {
      // The title: the file and how many brushes (or patterns) it holds.
      cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
      cairo_set_font_size(cr, 13);
      ink(cr, 0.15);
      size_t n = section.thumbs.size();
      const std::string one = section.patterns ? " pattern" : " brush",
                        many = section.patterns ? " patterns" : " brushes";
      std::string title = printable(section.title) + "  \u2014  " +
                          (section.failed ? std::string("not loaded")
                           : n == 0       ? "no" + many
                                          : std::to_string(n) + (n == 1 ? one : many));
      cairo_move_to(cr, kMargin + kPad, l.section_top[s] + kTitleHeight - 10);
      cairo_show_text(cr, fitted_line(cr, title, static_cast<double>(l.width - 2 * (kMargin + kPad))).c_str());
    }

    // The rows of cells that could reach the band, one more each way.
    const long long ch = l.cell_height(), rows = Layout::rows(section.thumbs.size(), l.columns);
    const long long first = std::max(0LL, (top - kInkSlack - grid_top) / ch - 1);
    const long long last = std::min(rows, (bottom + kInkSlack - grid_top) / ch + 2);
    for (size_t k = static_cast<size_t>(first) * l.columns;
         k < section.thumbs.size() && k < static_cast<size_t>(std::max(first, last)) * l.columns; k++) {
      const Thumb &t = section.thumbs[k];
      Rect r = l.tile_rect(s, k);
      if (meets(r.y - 2, r.y + r.height + 2, top, bottom)) {
        // The tile: white paper with a thin edge.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        ink(cr, 1);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        cairo_fill(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        ink(cr, 0.82);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, r.x - 0.5, r.y - 0.5, r.width + 1, r.height + 1);
        cairo_stroke(cr);

        // The brush, dark on the paper, centred.
        SurfacePtr mask(cairo_image_surface_create_for_data(const_cast<unsigned char *>(t.coverage.data()),
                                                            CAIRO_FORMAT_A8, t.thumb_width, t.thumb_height, t.stride));
        ink(cr, 0.08);
        if (l.tile == thumb_tile_) {
          cairo_mask_surface(cr, mask.get(), r.x + (r.width - t.thumb_width) / 2,
                             r.y + (r.height - t.thumb_height) / 2);
        } else {
          // A default tile made smaller for a sheet of many brushes.
          double scale = static_cast<double>(l.tile) / thumb_tile_;
          cairo_save(cr);
          cairo_translate(cr, r.x + (r.width - t.thumb_width * scale) / 2,
                          r.y + (r.height - t.thumb_height * scale) / 2);
          cairo_scale(cr, scale, scale);
          cairo_pattern_t *pattern = cairo_pattern_create_for_surface(mask.get());
          cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
          cairo_mask(cr, pattern);
          cairo_pattern_destroy(pattern);
          cairo_restore(cr);
        }
      }

      // Name and size under the tile.
      Rect label = l.label_rect(s, k);
      if (!meets(label.y - kInkSlack, label.y + label.height + kInkSlack, top, bottom)) continue;
      double cx = r.x + r.width / 2.0, room = r.width + kPad - 2;
      cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, 11);
      ink(cr, 0.12);
      centered_text(cr, t.name, cx, label.y + kLineHeight - 2, room);
      cairo_set_font_size(cr, 10);
      ink(cr, 0.40);
      centered_text(cr, std::to_string(t.width) + " \u00d7 " + std::to_string(t.height), cx,
                    label.y + 2 * kLineHeight - 1, room);
    }

    // Notes: why the file failed, which brushes were skipped.
    for (size_t i = 0; i < section.notes.size(); i++) {
      Rect r = l.note_rect(s, i);
      if (!meets(r.y - kInkSlack, r.y + kNoteHeight + kInkSlack, top, bottom)) continue;
      cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_ITALIC, CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, 11);
      ink(cr, 0.25);
      cairo_move_to(cr, r.x, r.y + kNoteHeight - 4);
      cairo_show_text(cr, fitted_line(cr, printable(section.notes[i]), r.width).c_str());
    }
  }
}

abrlayers::Status Sheet::write(const std::string &path, int band_rows, safe_output::Existing existing) const {
  using namespace sheet_layout;
  using abrlayers::Result;
  using abrlayers::Status;
  const Layout l = layout();
  if (l.width > kMaxSide || l.height > kMaxSide)
    return Status::failure("the sheet would be " + std::to_string(l.width) + " x " + std::to_string(l.height) +
                           " pixels, more than " + std::to_string(kMaxSide) +
                           " on a side; choose a smaller --tile or other --columns");
  if (uint64_t(l.width) * uint64_t(l.height) > max_pixels_)
    return Status::failure("the sheet would be " + std::to_string(l.width) + " x " + std::to_string(l.height) +
                           " pixels, more than the " + std::to_string(max_pixels_) +
                           " its files allow; choose a smaller --tile or other --columns");

  // The sheet is drawn a band of rows at a time, and each band goes to
  // libpng row by row before the next is drawn: the picture is never held
  // whole. The band's memory is seen by cairo as a window on a surface of
  // the whole sheet's size (its first row where the band's top row would
  // be), every drawing clipped to the band's rows, so that no pixel outside
  // them is ever touched. Every mark is thus drawn at the very coordinates
  // of a sheet drawn whole, and comes out the same (pixman samples a scaled
  // thumbnail from where it is on the surface, not from where it is in the
  // band).
  const int width = static_cast<int>(l.width), height = static_cast<int>(l.height);
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
  if (stride <= 0) return Status::failure("the sheet is too wide");
  const int band = std::clamp(band_rows, 1, height);
  // A thumbnail scaled to a tile made smaller is also sampled from where
  // the part of it that is drawn starts: one cut by a band's edge would come
  // out otherwise than drawn whole. Then the bands end only where no tile
  // is (a band reaches past its rows, by less than a cell's height, rather
  // than cut one).
  const bool scaled = l.tile != thumb_tile_;
  const int band_most = scaled ? std::max(band, l.cell_height()) : band;
  auto band_end_from = [&](int top) { return band_end(l, top, band, band_most, height, scaled); };
  // uint32_t: the alignment pixman wants of its rows.
  std::vector<uint32_t> memory((static_cast<size_t>(stride) * static_cast<size_t>(band_most) + 3) / 4);
  auto *data = reinterpret_cast<unsigned char *>(memory.data());
  int band_top = 0, band_end = 0;
  // libpng is given the sheet a row at a time (a band of one row), each
  // drawn band's rows in turn.
  auto row = [&](int y, int) -> Result<const uint8_t *> {
    if (y >= band_end) {
      band_top = y;
      band_end = band_end_from(y);
      // Row 0 of the window: band_top rows before the memory, never used
      // (an address made from an integer, never dereferenced below the band).
      auto *origin = reinterpret_cast<unsigned char *>(reinterpret_cast<uintptr_t>(data) -
                                                       static_cast<uintptr_t>(band_top) * stride);
      SurfacePtr surface(cairo_image_surface_create_for_data(origin, CAIRO_FORMAT_A8, width, height, stride));
      {
        ContextPtr context(cairo_create(surface.get()));
        cairo_rectangle(context.get(), 0, band_top, width, band_end - band_top);
        cairo_clip(context.get());
        draw_band(context.get(), l, band_top, band_end);
        if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) {
          return Status::failure(cairo_status_to_string(cairo_status(context.get())));
        }
      }
      cairo_surface_finish(surface.get());
      // Ink to gray, in place.
      for (long long r = 0; r < band_end - band_top; r++) {
        unsigned char *p = data + r * stride;
        for (int x = 0; x < width; x++) p[x] = static_cast<unsigned char>(255 - p[x]);
      }
    }
    return static_cast<const uint8_t *>(data + static_cast<long long>(y - band_top) * stride);
  };
  // Chosen on sheets of many small tiles (abr-amplification's sheet-many-v1,
  // 200 megapixels) and of a few large ones: zlib's level 3 over the Up
  // filter takes 40 % less time than level 6 unfiltered, and its files are
  // a few per cent smaller on sheets of large tiles, 50 % larger on sheets
  // of thousands of one-pixel brushes.
  png_writer::Compression c;
  c.level = 3;
  c.filters = PNG_FILTER_UP;
  if (path == "-") return png_writer::write_bands(stdout, width, height, 1, stride, png_writer::Form::gray, c, row);
  // Written beside its destination under a temporary name and renamed onto
  // it once whole; an interruption before that removes it.
  safe_output::TempFile out;
  Status s = out.open(path);
  if (s.ok()) s = png_writer::write_bands(out.stream(), width, height, 1, stride, png_writer::Form::gray, c, row);
  if (!s.ok()) return s;
  interrupt::check();
  return out.commit(existing);
}

}  // namespace abrlayers::contact_sheet
