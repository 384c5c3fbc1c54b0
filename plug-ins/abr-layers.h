// What the record loaders do with a brush once it is read: the layer made
// of it in the image, and the notes in the report's entry of the brush being
// loaded (when a report is asked for).
#pragma once

#include <glib.h>

#include "abr-raster.h"
#include "abr-report.h"
#include "abr-stream.h"

// The entry of the brush being loaded in the stream's report, or null when
// no report is asked for.
AbrBrushReport *abr_brush_report(AbrStream *abr);
// Note the brush's geometry, or its outcome (with the layer made, if any),
// in the entry of the brush being loaded, when there is one.
void abr_report_geometry(AbrStream *abr, const AbrBrushGeometry &g);
void abr_report_outcome(AbrStream *abr, AbrBrushOutcome outcome, gint32 layer_ID = -1);
// The layer abr_add_brush_layer gave as the brush's outcome: made, or
// refused by the host (-1). Returns layer_ID.
gint32 abr_report_layer(AbrStream *abr, gint32 layer_ID);

gint32 abr_add_brush_layer(gint32 image_ID, const gchar *name, gint32 width, gint32 height, const guint8 *buffer);
