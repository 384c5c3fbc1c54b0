// Version 1 and 2 brush records, and the brush names.
#pragma once

#include <glib.h>

#include "abr-report.h"
#include "abr-stream.h"

// Brush names.
gchar *abr_v1_brush_name(const gchar *filename, gint id);
// Reads a stored version 2 name; none when it is empty or not convertible.
// *fits is FALSE when its length runs past `limit` (the end of the record or
// of the file), in which case nothing more is read.
gchar *abr_v2_brush_name(AbrStream *abr, gint64 limit, gboolean *fits);

gint32 abr_brush_load_v12(AbrStream *abr, const AbrInfo *abr_hdr, const gchar *filename, gint32 image_ID, gint id);
