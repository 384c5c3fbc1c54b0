// Version 1 and 2 brush records, and the brush names.
//
// A record is: brush type (16 bits), size of the rest (32 bits), body. Only
// sampled brushes (type 2) become layers; computed brushes (type 1) and any
// other kind are skipped by their size.
#include "abr-brush-v12.h"

#include <libgimp/gimp.h>

#include <cstdio>
#include <cstring>

#include "abr-layers.h"
#include "abr-raster.h"
#include "glib-ptr.h"

namespace {

constexpr gint16 kComputedBrush = 1;
constexpr gint16 kSampledBrush = 2;
constexpr gint64 kMaxBrushHeight = 16384;

// The fields of a sampled body that no layer uses: before the (version 2)
// name, a 32-bit field and the 16-bit spacing; after it, the anti-aliasing
// byte and the bounds in 16 bits (the 32-bit bounds after them are read).
constexpr gint64 kMiscAndSpacingBytes = 4 + 2;
constexpr gint64 kAntiAliasAndShortBoundsBytes = 1 + 4 * 2;

}  // namespace

gchar *abr_v1_brush_name(const gchar *filename, gint id) {
  GCharPtr basename(g_path_get_basename(filename));
  gchar *ext = g_strrstr(basename.get(), ".abr");
  if (ext) *ext = '\0';
  return g_strdup_printf("%s %03d", gimp_filename_to_utf8(basename.get()), id);
}

gchar *abr_v2_brush_name(AbrStream *abr, gint64 limit, gboolean *fits) {
  *fits = TRUE;
  guint32 n = static_cast<guint32>(abr_read_long(abr));
  if (n == 0) return nullptr;

  // The name must lie inside the record and the file.
  gint64 bytes = gint64(n) * 2;
  if (bytes > limit - abr_stream_tell(abr)) {
    *fits = FALSE;
    return nullptr;
  }

  GBytePtr block(static_cast<guint8 *>(g_malloc(static_cast<gsize>(bytes))));
  abr_stream_read(abr, block.get(), static_cast<gsize>(bytes));
  return g_convert(reinterpret_cast<const gchar *>(block.get()), bytes, "UTF-8", "UCS-2BE", nullptr, nullptr, nullptr);
}

gint32 abr_brush_load_v12(AbrStream *abr, const AbrInfo *abr_hdr, const gchar *filename, gint32 image_ID, gint id) {
  g_return_val_if_fail(abr != NULL, -1);
  AbrBrushReport *report = abr_brush_report(abr);

  // A type cut short by the end of the file is none the loader knows.
  gboolean type_whole = abr_stream_remaining(abr) >= 2;
  gint16 brush_type = abr_read_short(abr);
  gint32 brush_size = abr_read_long(abr);
  // A negative size would send the next record back over this one (and the
  // loader round in a loop): such a record ends where its size field ends.
  gint64 next_brush = abr_stream_tell(abr) + (brush_size > 0 ? brush_size : 0);

  if (report) {
    report->kind = brush_type == kComputedBrush  ? AbrBrushKind::computed
                   : brush_type == kSampledBrush ? AbrBrushKind::sampled
                                                 : AbrBrushKind::unknown;
  }

  switch (brush_type) {
    case kComputedBrush:
      abr_stream_seek(abr, next_brush, SEEK_SET);
      abr_report_outcome(abr, AbrBrushOutcome::computed);
      return -1;

    case kSampledBrush: {
      if (report) {
        // The spacing is read where it is otherwise passed over, and the
        // stream then stands where the seek over it leaves it.
        gint64 misc_at = abr_stream_tell(abr);
        abr_stream_seek(abr, kMiscAndSpacingBytes - 2, SEEK_CUR);
        report->spacing = abr_read_short(abr);
        abr_stream_seek(abr, misc_at + kMiscAndSpacingBytes, SEEK_SET);
      } else {
        abr_stream_seek(abr, kMiscAndSpacingBytes, SEEK_CUR);
      }

      GCharPtr name;
      if (abr_hdr->version == 2) {
        gboolean fits;
        gint64 limit = next_brush < abr->file_size ? next_brush : abr->file_size;
        name.reset(abr_v2_brush_name(abr, limit, &fits));
        if (!fits) {
          abr_stream_seek(abr, next_brush, SEEK_SET);
          abr_report_outcome(abr, AbrBrushOutcome::damaged);
          return -1;
        }
      }
      if (!name) name.reset(abr_v1_brush_name(filename, id));

      abr_stream_seek(abr, kAntiAliasAndShortBoundsBytes, SEEK_CUR);

      // Geometry cut short by the end of the file reads as zeros: a brush
      // refused for it is a damaged record.
      gboolean whole = abr_stream_remaining(abr) >= kAbrGeometryBytes;
      AbrBrushGeometry g = abr_read_brush_geometry(abr);
      abr_report_geometry(abr, g);

      if (gint64(g.bottom) - g.top > kMaxBrushHeight) {
        g_message("WARNING: wide brushes not supported\n");
        abr_stream_seek(abr, next_brush, SEEK_SET);
        abr_report_outcome(abr, whole ? AbrBrushOutcome::too_tall : AbrBrushOutcome::damaged);
        return -1;
      }

      AbrBrushOutcome why;
      gsize size = abr_brush_raster_size(g, abr, &why);
      if (size == 0) {
        abr_stream_seek(abr, next_brush, SEEK_SET);
        abr_report_outcome(abr, whole ? why : AbrBrushOutcome::damaged);
        return -1;
      }

      // The next record follows the pixel data, wherever that ends.
      const guint8 *pixels = abr_load_pixels(abr, g, size);
      if (!pixels) {
        abr_report_outcome(abr, AbrBrushOutcome::no_memory);
        return -1;
      }
      if (report) {
        report->short_data = abr_stream_eof(abr);
        report->pixels_end = abr_stream_tell(abr);
      }
      return abr_report_layer(abr,
                              abr_add_brush_layer(image_ID, name.get(), g.right - g.left, g.bottom - g.top, pixels));
    }

    default:
      g_message("WARNING: unknown brush type, skipping.\n");
      abr_stream_seek(abr, next_brush, SEEK_SET);
      abr_report_outcome(abr, type_whole ? AbrBrushOutcome::unknown_kind : AbrBrushOutcome::damaged);
      return -1;
  }
}
