#include "abr-raster.h"

#include <algorithm>
#include <cstring>

AbrBrushGeometry abr_read_brush_geometry(AbrStream *abr) {
  // A braced list is evaluated in order: the fields are read as stored.
  return {abr_read_long(abr), abr_read_long(abr),  abr_read_long(abr),
          abr_read_long(abr), abr_read_short(abr), abr_read_char(abr)};
}

gint64 abr_raster_limit(gint64 file_size, gint64 min_limit) {
  gint64 scaled = file_size > G_MAXINT64 / 64 ? G_MAXINT64 : file_size * 64;
  return scaled > min_limit ? scaled : min_limit;
}

gsize abr_brush_raster_size(const AbrBrushGeometry &g, const AbrStream *abr, AbrBrushOutcome *why) {
  AbrBrushOutcome unused;
  if (!why) why = &unused;
  *why = AbrBrushOutcome::bad_geometry;
  gint64 width = gint64(g.right) - g.left;
  gint64 height = gint64(g.bottom) - g.top;
  gint64 bytes_per_pixel = g.depth >> 3;
  if (width <= 0 || height <= 0 || bytes_per_pixel <= 0) return 0;
  if (width > G_MAXINT32 || height > G_MAXINT32) return 0;

  // A row fits 43 bits (31 for the width, 12 for the bytes per pixel); the
  // whole raster is only multiplied out once it is known to fit 31 bits.
  gint64 row = width * bytes_per_pixel;
  if (row > G_MAXINT32 / height) return 0;
  gint64 size = row * height;
  const AbrLoadSettings &limits = abr->settings;
  *why = AbrBrushOutcome::over_brush_limit;
  if (size > limits.max_brush_raster) return 0;
  *why = AbrBrushOutcome::over_file_budget;
  if (size > abr_raster_limit(abr->file_size, limits.min_raster_limit) - abr->raster.charged) return 0;
  return static_cast<gsize>(size);
}

guint8 *abr_raster_acquire(AbrRaster &raster, gsize size) {
  if (size > raster.capacity) {
    g_free(raster.data);
    raster.data = static_cast<guint8 *>(g_try_malloc0(size));
    raster.capacity = raster.data ? size : 0;
    raster.dirty = 0;
  }
  return raster.data;
}

void abr_raster_settle(AbrRaster &raster, gsize size, gsize filled) {
  // Past `filled` the block holds zeros, once what earlier brushes and the
  // decoder's overshoot left there is cleared.
  gsize dirty = std::min(size, std::max(raster.dirty, filled + kAbrDecodeOvershoot));
  if (dirty > filled) memset(raster.data + filled, 0, dirty - filled);
  // What an earlier, larger brush wrote past this block's end is still there.
  if (raster.dirty <= size) raster.dirty = filled;
}

const guint8 *abr_load_pixels(AbrStream *abr, const AbrBrushGeometry &g, gsize size) {
  gint32 width = g.right - g.left;
  gint32 height = g.bottom - g.top;

  abr->raster.charged += static_cast<gint64>(size);
  // The pixels go straight from the stream into the raster.
  guint8 *buffer = abr_raster_acquire(abr->raster, size);
  if (!buffer) return nullptr;
  gsize filled;
  if (g.compression == 0)
    filled = abr_stream_read(abr, buffer, size);
  else
    filled = static_cast<gsize>(abr_rle_decode_span(abr, buffer, size, height));  // height > 0 here
  abr_raster_settle(abr->raster, size, filled);

  // Two bytes a sample: each big-endian sample shows as its high byte.
  if ((g.depth >> 3) == 2) {
    // Past `filled` everything is zero already.
    gsize pixels = std::min(gsize(width) * gsize(height), filled);
    for (gsize k = 0; k < pixels; k++) buffer[k] = buffer[2 * k];
  }
  return buffer;
}
