// The layer made of each brush, and the report's entry of the brush being
// loaded.
#include "abr-layers.h"

#include <libgimp/gimp.h>

// --- The report ------------------------------------------------------------------

AbrBrushReport *abr_brush_report(AbrStream *abr) {
  AbrLoadReport *report = abr->settings.report;
  // The last entry belongs to the brush being loaded, so it must be added before its record is
  // read. The pointer goes stale once another entry is added to the vector.
  return report && !report->brushes.empty() ? &report->brushes.back() : nullptr;
}

void abr_report_geometry(AbrStream *abr, const AbrBrushGeometry &g) {
  if (AbrBrushReport *r = abr_brush_report(abr)) {
    r->depth = g.depth;
    // Widened before subtracting, since the stored bounds may span more than 32 bits: right
    // 2147483647 and left -1 give 2147483648.
    r->width = gint64(g.right) - g.left;
    r->height = gint64(g.bottom) - g.top;
    // Counts back from the stream position, so this must run straight after the geometry is read:
    // a stream standing at 119 gives 100.
    r->geometry_offset = abr_stream_tell(abr) - kAbrGeometryBytes;
  }
}

void abr_report_outcome(AbrStream *abr, AbrBrushOutcome outcome, gint32 layer_ID) {
  if (AbrBrushReport *r = abr_brush_report(abr)) {
    r->outcome = outcome;
    // Callers with no layer to name leave the default, which puts -1 here.
    r->layer_ID = layer_ID;
  }
}

gint32 abr_report_layer(AbrStream *abr, gint32 layer_ID) {
  abr_report_outcome(abr, layer_ID == -1 ? AbrBrushOutcome::refused : AbrBrushOutcome::layer, layer_ID);
  return layer_ID;
}

const char *abr_brush_outcome_name(AbrBrushOutcome outcome) {
  switch (outcome) {
    case AbrBrushOutcome::loading:
      return "loading";
    case AbrBrushOutcome::layer:
      return "layer";
    case AbrBrushOutcome::computed:
      return "computed";
    case AbrBrushOutcome::unknown_kind:
      return "unknown kind";
    case AbrBrushOutcome::too_tall:
      return "too tall";
    case AbrBrushOutcome::bad_geometry:
      return "bad geometry";
    case AbrBrushOutcome::over_brush_limit:
      return "over brush limit";
    case AbrBrushOutcome::over_file_budget:
      return "over file budget";
    case AbrBrushOutcome::damaged:
      return "damaged";
    case AbrBrushOutcome::no_memory:
      return "no memory";
    case AbrBrushOutcome::refused:
      return "refused";
  }
  return "";
}

// --- Layers ------------------------------------------------------------------------

gint32 abr_add_brush_layer(gint32 image_ID, const gchar *name, gint32 width, gint32 height, const guint8 *buffer) {
  // A gray layer without alpha takes one byte per pixel, which is why two-byte samples are packed
  // down to width * height bytes beforehand.
  gint32 layer_ID = gimp_layer_new(image_ID, name, width, height, GIMP_GRAY_IMAGE, 100.0, GIMP_NORMAL_MODE);
  if (layer_ID == -1) return -1;  // refused by the host: nothing to write

  gimp_image_add_layer(image_ID, layer_ID, -1);

  GimpDrawable *drawable = gimp_drawable_get(layer_ID);
  GimpPixelRgn pixel_rgn;
  gimp_pixel_rgn_init(&pixel_rgn, drawable, 0, 0, drawable->width, drawable->height, TRUE, FALSE);
  gimp_pixel_rgn_set_rect(&pixel_rgn, buffer, 0, 0, width, height);
  // Stored 0 becomes 255 (white) and 255 becomes 0, so the zeros standing in for absent pixel data
  // end up blank.
  gimp_invert(layer_ID);
  gimp_drawable_flush(drawable);
  gimp_drawable_detach(drawable);

  return layer_ID;
}
