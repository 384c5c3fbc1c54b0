// Brush rasters: the size a brush's geometry asks for and the budget of one
// file, the one block of memory that serves every brush of a file (an
// AbrRaster, which the stream keeps), and the loading of a brush's pixels
// (raw or PackBits) into it.
#pragma once

#include <glib.h>

#include "abr-report.h"
#include "abr-rle.h"
#include "abr-stream.h"

// Geometry of a sampled brush as the record stores it.
struct AbrBrushGeometry {
  gint32 top, left, bottom, right;
  gint16 depth;
  gint8 compression;
};

// Reads the geometry: top, left, bottom, right (32 bits each), depth (16
// bits), compression (8 bits).
AbrBrushGeometry abr_read_brush_geometry(AbrStream *abr);

// Bytes of the geometry as stored.
constexpr gint64 kAbrGeometryBytes = 4 * 4 + 2 + 1;

// Raster size for a brush: width * (depth >> 3) * height bytes, or 0 when the
// geometry is unusable (empty or negative extent, depth below 8, arithmetic
// overflow) or needs more memory than the file can justify: one raster stays
// within the stream's settings.max_brush_raster and the rasters of one file
// together within abr_raster_limit(file size, settings.min_raster_limit).
// When it gives 0 and `why` is set, *why says which of these it was.
gsize abr_brush_raster_size(const AbrBrushGeometry &g, const AbrStream *abr, AbrBrushOutcome *why = nullptr);

// Most raster bytes one file may yield: 64 times its size, at least
// `min_limit`.
gint64 abr_raster_limit(gint64 file_size, gint64 min_limit);

// A block of at least `size` bytes, valid until the next acquire, zero from
// raster.dirty on; null when there is no memory for it.
guint8 *abr_raster_acquire(AbrRaster &raster, gsize size);

// After the brush wrote `filled` bytes of a `size`-byte acquired block (and
// perhaps up to kAbrDecodeOvershoot bytes past them): makes the block zero
// from `filled` to `size`, and keeps track of what is left to clear later.
void abr_raster_settle(AbrRaster &raster, gsize size, gsize filled);

// Charges `size` bytes (abr_brush_raster_size's answer) to the file's
// budget and reads (raw) or decodes (PackBits) the brush's pixel data into
// the stream's raster, which keeps zeros wherever nothing was read or
// decoded. Returns the raster, whose first width * height bytes are the
// brush's gray values (of two-byte samples, the high byte), valid until the
// next brush; null when there is no memory for it.
const guint8 *abr_load_pixels(AbrStream *abr, const AbrBrushGeometry &g, gsize size);
