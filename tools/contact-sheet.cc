// Drawing the contact sheet with cairo.
#include "contact-sheet.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>

namespace contact_sheet {

namespace {

// cairo objects are reference counted, so this drops one reference; a context made on the surface
// holds its own.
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
  // The cast matters where char is signed: the bytes of a UTF-8 character above 0x7F would be
  // negative there, compare below 0x20 and turn into '?'.
  for (char c : s) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return out;
}

// Cuts `text` (UTF-8) until it fits `room` pixels, ending it with an ellipsis.
std::string fitted(cairo_t *cr, const std::string &text, double room) {
  cairo_text_extents_t ext;
  // Measured with the font now selected in `cr`, so the caller sets face and size first. The
  // advance is compared, not the inked width.
  cairo_text_extents(cr, text.c_str(), &ext);
  if (ext.x_advance <= room) return text;
  std::string cut = text;
  while (!cut.empty()) {
    do cut.pop_back();
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80);
    // The lead byte goes after its continuation bytes, since cairo refuses invalid UTF-8: "aé" (61
    // C3 A9) loses A9, then C3, and leaves "a".
    if (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0xC0) cut.pop_back();
    std::string candidate = cut + "\u2026";
    cairo_text_extents(cr, candidate.c_str(), &ext);
    if (ext.x_advance <= room) return candidate;
  }
  // Returned even when the ellipsis itself is wider than `room`, so the result is not sure to fit.
  return "\u2026";
}

void centered_text(cairo_t *cr, const std::string &text, double cx, double baseline, double room) {
  std::string t = fitted(cr, printable(text), room);
  cairo_text_extents_t ext;
  // Measured again because fitted() may have shortened the text; half of this advance goes left of
  // `cx`.
  cairo_text_extents(cr, t.c_str(), &ext);
  cairo_move_to(cr, cx - ext.x_advance / 2, baseline);
  cairo_show_text(cr, t.c_str());
}

}  // namespace

void Sheet::begin_section(const std::string &title) { sections_.push_back({title, {}}); }

// `pixels` holds height rows of width bytes without padding, 0 for full paint and 255 for none.
// Both sizes must be at least 1, as at least one row and column is read. The pixels are reduced
// here and not kept.
void Sheet::add(const std::string &name, int width, int height, const uint8_t *pixels) {
  if (sections_.empty()) begin_section("");
  Thumb t;
  t.name = name;
  t.width = width;
  t.height = height;
  sheet_layout::fit(width, height, tile_, &t.thumb_width, &t.thumb_height);
  // cairo sets the row alignment of A8 data, so a row may be longer than thumb_width; the extra
  // bytes stay 0.
  t.stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, t.thumb_width);
  t.coverage.assign(static_cast<size_t>(t.stride) * static_cast<size_t>(t.thumb_height), 0);

  // Each thumbnail pixel is the mean of the brush pixels it covers (at
  // least one: enlarged brushes repeat their pixels).
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  const size_t tw = static_cast<size_t>(t.thumb_width), th = static_cast<size_t>(t.thumb_height);
  std::vector<size_t> x0(tw), x1(tw);
  for (size_t tx = 0; tx < tw; tx++) {
    x0[tx] = tx * w / tw;
    // Shrinking 5 pixels to 2 gives the ranges 0-2 and 2-5 (end excluded), without gap or overlap.
    // Enlarging 2 to 4 would give empty ranges; the + 1 makes them 0-1, 0-1, 1-2, 1-2.
    x1[tx] = std::max(x0[tx] + 1, (tx + 1) * w / tw);
  }
  // One running sum per thumbnail column, so that the brush is read row by row.
  std::vector<uint64_t> sums(tw);
  for (size_t ty = 0; ty < th; ty++) {
    size_t y0 = ty * h / th, y1 = std::max(y0 + 1, (ty + 1) * h / th);
    std::fill(sums.begin(), sums.end(), 0);
    for (size_t y = y0; y < y1; y++) {
      const uint8_t *row = pixels + y * w;
      for (size_t tx = 0; tx < tw; tx++) {
        uint64_t s = 0;
        for (size_t x = x0[tx]; x < x1[tx]; x++) s += row[x];
        sums[tx] += s;
      }
    }
    uint8_t *out = t.coverage.data() + ty * static_cast<size_t>(t.stride);
    for (size_t tx = 0; tx < tw; tx++) {
      uint64_t n = (x1[tx] - x0[tx]) * (y1 - y0);
      // Adding n / 2 rounds the mean to nearest, and the subtraction turns dark into high
      // coverage: 255, 255, 255, 0 sum to 765, (765 + 2) / 4 is 191, and 64 is stored.
      out[tx] = static_cast<uint8_t>(255 - (sums[tx] + n / 2) / n);
    }
  }
  sections_.back().thumbs.push_back(std::move(t));
}

sheet_layout::Layout Sheet::layout() const {
  std::vector<size_t> counts;
  // Empty sections are counted too, so that a section's index here is its index in the layout.
  for (const Section &s : sections_) counts.push_back(s.thumbs.size());
  return sheet_layout::make(counts, tile_, columns_);
}

void release_static_data() {
  // cairo goes first because its cached fonts hold fontconfig objects. No cairo object may be
  // alive at this point.
  cairo_debug_reset_static_data();
  FcFini();
}

// Returns an empty string on success, otherwise the reason as text.
std::string Sheet::write(const std::string &path) const {
  using namespace sheet_layout;
  const Layout l = layout();
  // Tested before the sizes are narrowed to int and the image is allocated.
  if (l.width > kMaxSide || l.height > kMaxSide)
    return "the sheet would be " + std::to_string(l.width) + " x " + std::to_string(l.height) + " pixels, more than " +
           std::to_string(kMaxSide) + " on a side; choose a smaller --tile or other --columns";

  SurfacePtr surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(l.width), static_cast<int>(l.height)));
  // cairo reports failure through the status of the object it returns, not through a null pointer.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return cairo_status_to_string(cairo_surface_status(surface.get()));
  // Declared after the surface, so it is destroyed before it.
  ContextPtr context(cairo_create(surface.get()));
  cairo_t *cr = context.get();

  cairo_set_source_rgb(cr, 0.945, 0.937, 0.918);
  cairo_paint(cr);

  for (size_t s = 0; s < sections_.size(); s++) {
    const Section &section = sections_[s];
    // The title: the file and how many brushes it holds.
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 13);
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
    size_t n = section.thumbs.size();
    std::string title = printable(section.title) + "  \u2014  " +
                        (n == 0 ? std::string("no brushes") : std::to_string(n) + (n == 1 ? " brush" : " brushes"));
    cairo_move_to(cr, kMargin + kPad, l.section_top[s] + kTitleHeight - 10);
    cairo_show_text(cr, fitted(cr, title, static_cast<double>(l.width - 2 * (kMargin + kPad))).c_str());

    for (size_t k = 0; k < n; k++) {
      const Thumb &t = section.thumbs[k];
      Rect r = l.tile_rect(s, k);
      // The tile: white paper with a thin edge.
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_rectangle(cr, r.x, r.y, r.width, r.height);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0.82, 0.80, 0.76);
      cairo_set_line_width(cr, 1);
      // A line is centred on its path, so the half pixel puts it on whole pixels just outside the
      // paper: with r.x = 10 the left edge runs at 9.5 and fills 9 to 10.
      cairo_rectangle(cr, r.x - 0.5, r.y - 0.5, r.width + 1, r.height + 1);
      cairo_stroke(cr);

      // The brush, dark on the paper, centred.
      SurfacePtr mask(cairo_image_surface_create_for_data(const_cast<unsigned char *>(t.coverage.data()),
                                                          CAIRO_FORMAT_A8, t.thumb_width, t.thumb_height, t.stride));
      cairo_set_source_rgb(cr, 0.08, 0.08, 0.08);
      // The mask borrows the thumbnail's coverage bytes without copying them, so `t` must outlive
      // it. Coverage acts as opacity: 255 gives the full dark colour, 0 leaves the paper white.
      cairo_mask_surface(cr, mask.get(), r.x + (r.width - t.thumb_width) / 2, r.y + (r.height - t.thumb_height) / 2);

      // Name and size under the tile.
      double cx = r.x + r.width / 2.0, room = r.width + kPad - 2;
      Rect label = l.label_rect(s, k);
      cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, 11);
      cairo_set_source_rgb(cr, 0.12, 0.12, 0.12);
      centered_text(cr, t.name, cx, label.y + kLineHeight - 2, room);
      cairo_set_font_size(cr, 10);
      cairo_set_source_rgb(cr, 0.40, 0.40, 0.40);
      // This is the brush's own size, not the thumbnail's.
      centered_text(cr, std::to_string(t.width) + " \u00d7 " + std::to_string(t.height), cx,
                    label.y + 2 * kLineHeight - 1, room);
    }
  }
  cairo_surface_flush(surface.get());
  cairo_status_t status = cairo_surface_write_to_png(surface.get(), path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) return cairo_status_to_string(status);
  return {};
}

}  // namespace contact_sheet
