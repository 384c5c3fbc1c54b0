// Drawing the contact sheet with cairo.
#include "output/contact-sheet.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>

#include "cli/interrupt.h"
#include "output/png-writer.h"
#include "output/safe-output.h"

namespace contact_sheet {

namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t *c) const { cairo_destroy(c); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

// Control characters would draw as boxes or not at all.
std::string printable(const std::string &s) {
  std::string out;
  for (char c : s) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return out;
}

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

void Sheet::begin_section(const std::string &title, bool patterns) {
  sections_.push_back({title, {}, {}, false, patterns});
}

void Sheet::note(const std::string &line) {
  if (sections_.empty()) begin_section("");
  sections_.back().notes.push_back(line);
}

namespace {

// Each output pixel is the mean of the source pixels it covers (at least
// one: enlarged pictures repeat their pixels); `invert` turns layer values
// (0 full paint) into coverage (255 full paint).
void resample(const uint8_t *src, size_t w, size_t h, size_t src_stride, uint8_t *dst, size_t tw, size_t th,
              size_t dst_stride, bool invert) {
  std::vector<size_t> x0(tw), x1(tw);
  for (size_t tx = 0; tx < tw; tx++) {
    x0[tx] = tx * w / tw;
    x1[tx] = std::max(x0[tx] + 1, (tx + 1) * w / tw);
  }
  std::vector<uint64_t> sums(tw);
  for (size_t ty = 0; ty < th; ty++) {
    size_t y0 = ty * h / th, y1 = std::max(y0 + 1, (ty + 1) * h / th);
    std::fill(sums.begin(), sums.end(), 0);
    for (size_t y = y0; y < y1; y++) {
      const uint8_t *row = src + y * src_stride;
      for (size_t tx = 0; tx < tw; tx++) {
        uint64_t s = 0;
        for (size_t x = x0[tx]; x < x1[tx]; x++) s += row[x];
        sums[tx] += s;
      }
    }
    uint8_t *out = dst + ty * dst_stride;
    for (size_t tx = 0; tx < tw; tx++) {
      uint64_t n = (x1[tx] - x0[tx]) * (y1 - y0);
      auto mean = static_cast<uint8_t>((sums[tx] + n / 2) / n);
      out[tx] = invert ? static_cast<uint8_t>(255 - mean) : mean;
    }
  }
}

}  // namespace

void Sheet::Thumb::make(const uint8_t *src, size_t w, size_t h, size_t src_stride, int tile, bool invert) {
  int tw, th;
  sheet_layout::fit(width, height, tile, &tw, &th);
  int new_stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, tw);
  std::vector<uint8_t> out(static_cast<size_t>(new_stride) * static_cast<size_t>(th), 0);
  resample(src, w, h, src_stride, out.data(), static_cast<size_t>(tw), static_cast<size_t>(th),
           static_cast<size_t>(new_stride), invert);
  thumb_width = tw;
  thumb_height = th;
  stride = new_stride;
  coverage = std::move(out);
}

void Sheet::add(const std::string &name, int width, int height, const uint8_t *pixels) {
  if (sections_.empty()) begin_section("");
  Thumb t;
  // Only as much of the name as a caption ever measures (the same result,
  // without holding a long name).
  t.name =
      sheet_layout::cut_middle(name, sheet_layout::character_starts(name), sheet_layout::kMaxCaptionCharacters - 1);
  t.width = width;
  t.height = height;
  t.make(pixels, static_cast<size_t>(width), static_cast<size_t>(height), static_cast<size_t>(width), thumb_tile_,
         true);
  sections_.back().thumbs.push_back(std::move(t));
  total_++;

  // Without a tile asked for, sheets of many brushes get smaller tiles: the
  // thumbnails made so far shrink with them, so that they never take more
  // memory than the sheet needs.
  if (tile_ <= 0 && sheet_layout::default_tile(total_) < thumb_tile_) {
    thumb_tile_ = sheet_layout::default_tile(total_);
    for (Section &section : sections_)
      for (Thumb &old : section.thumbs) {
        std::vector<uint8_t> src = std::move(old.coverage);
        old.make(src.data(), static_cast<size_t>(old.thumb_width), static_cast<size_t>(old.thumb_height),
                 static_cast<size_t>(old.stride), thumb_tile_, false);
      }
  }
}

sheet_layout::Layout Sheet::layout() const {
  std::vector<size_t> counts, notes;
  for (const Section &s : sections_) counts.push_back(s.thumbs.size()), notes.push_back(s.notes.size());
  return sheet_layout::make(counts, tile_, columns_, notes);
}

void release_static_data() {
  cairo_debug_reset_static_data();
  FcFini();
}

void Sheet::draw_band(cairo_t *cr, const sheet_layout::Layout &l, int first, int rows) const {
  using namespace sheet_layout;
  cairo_identity_matrix(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  ink(cr, 0.94);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_translate(cr, 0, -first);
  // What is drawn near the band, as far as ink may reach past its place
  // (a tile's edge, text below its base line): the band clips the rest.
  const long long from = first - kPad, to = static_cast<long long>(first) + rows + kPad;
  auto near = [&](long long top, long long bottom) { return bottom > from && top < to; };

  for (size_t s = 0; s < sections_.size(); s++) {
    const Section &section = sections_[s];
    const long long top = l.section_top[s];
    const long long bottom = s + 1 < sections_.size() ? l.section_top[s + 1] : l.height;
    if (!near(top, bottom)) continue;
    size_t n = section.thumbs.size();
    if (near(top, top + kTitleHeight)) {
      // The title: the file and how many brushes (or patterns) it holds.
      cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
      cairo_set_font_size(cr, 13);
      ink(cr, 0.15);
      const std::string one = section.patterns ? " pattern" : " brush",
                        many = section.patterns ? " patterns" : " brushes";
      std::string title = printable(section.title) + "  \u2014  " +
                          (section.failed ? std::string("not loaded")
                           : n == 0       ? "no" + many
                                          : std::to_string(n) + (n == 1 ? one : many));
      cairo_move_to(cr, kMargin + kPad, top + kTitleHeight - 10);
      cairo_show_text(cr, fitted_line(cr, title, static_cast<double>(l.width - 2 * (kMargin + kPad))).c_str());
    }

    // The rows of tiles near the band.
    const long long grid = top + kTitleHeight, cell = l.cell_height();
    const size_t columns = static_cast<size_t>(l.columns);
    const size_t first_row = from <= grid ? 0 : static_cast<size_t>((from - grid) / cell);
    const size_t end_row = to <= grid ? 0 : static_cast<size_t>((to - grid) / cell + 1);
    for (size_t k = first_row * columns; k < n && k < end_row * columns; k++) {
      const Thumb &t = section.thumbs[k];
      Rect r = l.tile_rect(s, k);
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
        cairo_mask_surface(cr, mask.get(), r.x + (r.width - t.thumb_width) / 2, r.y + (r.height - t.thumb_height) / 2);
      } else {
        // A default tile made smaller for a sheet of many brushes.
        double scale = static_cast<double>(l.tile) / thumb_tile_;
        cairo_save(cr);
        cairo_translate(cr, r.x + (r.width - t.thumb_width * scale) / 2, r.y + (r.height - t.thumb_height * scale) / 2);
        cairo_scale(cr, scale, scale);
        cairo_pattern_t *pattern = cairo_pattern_create_for_surface(mask.get());
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
        cairo_mask(cr, pattern);
        cairo_pattern_destroy(pattern);
        cairo_restore(cr);
      }

      // Name and size under the tile.
      double cx = r.x + r.width / 2.0, room = r.width + kPad - 2;
      Rect label = l.label_rect(s, k);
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
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_ITALIC, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 11);
    ink(cr, 0.25);
    for (size_t i = 0; i < section.notes.size(); i++) {
      Rect r = l.note_rect(s, i);
      if (!near(r.y, r.y + r.height)) continue;
      cairo_move_to(cr, r.x, r.y + kNoteHeight - 4);
      cairo_show_text(cr, fitted_line(cr, printable(section.notes[i]), r.width).c_str());
    }
  }
}

abrlayers::Status Sheet::write(const std::string &path, int band_rows) const {
  using namespace sheet_layout;
  using abrlayers::Status;
  const Layout l = layout();
  if (l.width > kMaxSide || l.height > kMaxSide)
    return Status::failure("the sheet would be " + std::to_string(l.width) + " x " + std::to_string(l.height) +
                           " pixels, more than " + std::to_string(kMaxSide) +
                           " on a side; choose a smaller --tile "
                           "or other --columns");
  const int width = static_cast<int>(l.width), height = static_cast<int>(l.height);
  band_rows = std::clamp(band_rows, 1, height);

  // One band of the sheet, drawn as ink on an A8 surface (alpha is how dark
  // a pixel is), then turned to gray in place for the PNG.
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_A8, width, band_rows));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return Status::failure(cairo_status_to_string(cairo_surface_status(surface.get())));
  ContextPtr context(cairo_create(surface.get()));
  const int stride = cairo_image_surface_get_stride(surface.get());
  auto band = [&](int first, int rows, std::string *why) -> const uint8_t * {
    cairo_surface_mark_dirty(surface.get());
    draw_band(context.get(), l, first, rows);
    cairo_surface_flush(surface.get());
    if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) {
      *why = cairo_status_to_string(cairo_status(context.get()));
      return nullptr;
    }
    unsigned char *data = cairo_image_surface_get_data(surface.get());
    for (int y = 0; y < rows; y++) {
      unsigned char *row = data + static_cast<size_t>(y) * static_cast<size_t>(stride);
      for (int x = 0; x < width; x++) row[x] = static_cast<unsigned char>(255 - row[x]);
    }
    return data;
  };
  png_writer::Compression c;
  c.level = 6;
  if (path == "-")
    return png_writer::write_bands(stdout, width, height, band_rows, stride, png_writer::Form::gray, c, band);
  // Written beside its destination under a temporary name and renamed onto
  // it once whole; an interruption before that removes it.
  safe_output::TempFile out;
  Status s = out.open(path);
  if (s.ok())
    s = png_writer::write_bands(out.stream(), width, height, band_rows, stride, png_writer::Form::gray, c, band);
  if (!s.ok()) return s;
  interrupt::check();
  return out.commit();
}

}  // namespace contact_sheet
