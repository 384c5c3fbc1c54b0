// What the brush loader's files share: the header record, the big-endian
// readers, the record loaders, the PackBits decoder and the layer maker.
#pragma once

#include <glib.h>
#include <libgimp/gimp.h>

#include "abr-raster.h"
#include "abr-report.h"
#include "abr-stream.h"

// Host-facing procedures (registration and the load procedure).
extern const GimpPlugInInfo PLUG_IN_INFO;
void query(void);
void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals, GimpParam **return_vals);
// The load procedure with the given settings (run uses the defaults).
void abr_run_with(const AbrLoadSettings &settings, const gchar *name, gint nparams, const GimpParam *param,
                  gint *nreturn_vals, GimpParam **return_vals);

// Big-endian readers. Bytes missing at the end of the file read as 0 for the
// 16- and 32-bit readers; abr_read_char gives -1 there. abr_read_char's byte
// is signed on every platform (gchar is only where char is).
gint8 abr_read_char(AbrStream *abr);
gint16 abr_read_short(AbrStream *abr);
gint32 abr_read_long(AbrStream *abr);

void abr_read_header(AbrStream *abr, AbrInfo *abr_hdr);
gboolean abr_supported_content(const AbrInfo *abr_hdr);
// Which versions and subversions are read: the one rule. With
// settings.newer_versions, versions 9 and 10 of subversion 1 or 2 too.
gboolean abr_supported_content_with(const AbrInfo *abr_hdr, const AbrLoadSettings &settings);

// How a version's header and records are laid out, as far as the settings
// let it be read: versions 1 and 2, version 6 (and with
// settings.newer_versions 9 and 10), or none the loader reads.
enum class AbrLayout { none, v12, v6 };
AbrLayout abr_layout(gint16 version, const AbrLoadSettings &settings);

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

// Loads a brush file as an image; -1 when none is made. abr_load_image uses
// the default settings, as the plug-in does.
gint32 abr_load_image(const gchar *filename);
gint32 abr_load_image_with(const gchar *filename, const AbrLoadSettings &settings);
gint32 abr_load_brush(AbrStream *abr, const AbrInfo *abr_hdr, const gchar *filename, gint32 image_ID, gint id);
gint32 abr_add_brush_layer(gint32 image_ID, const gchar *name, gint32 width, gint32 height, const guint8 *buffer);

// Brush names.
gchar *abr_v1_brush_name(const gchar *filename, gint id);
// Reads a stored version 2 name; none when it is empty or not convertible.
// *fits is FALSE when its length runs past `limit` (the end of the record or
// of the file), in which case nothing more is read.
gchar *abr_v2_brush_name(AbrStream *abr, gint64 limit, gboolean *fits);

// PackBits scanlines: `height` 16-bit coded lengths, then the coded bytes.
// Decoded bytes go into buffer[0, size); the excess is dropped while the coded
// bytes are still consumed. The buffer arrives zero-filled, as every brush
// raster does, and keeps zeros past the decoded bytes. Returns 0, or -1 for
// a negative height.
gint32 rle_decode(AbrStream *abr, guint8 *buffer, gsize size, gint32 height);
// rle_decode's work, leaving bytes past the decoded output unspecified (up to
// kAbrDecodeOvershoot of them are overwritten): returns how many bytes it
// decoded into buffer[0, size), or -1 for a negative height.
gssize abr_rle_decode_span(AbrStream *abr, guint8 *buffer, gsize size, gint32 height);

gint32 abr_brush_load_v12(AbrStream *abr, const AbrInfo *abr_hdr, const gchar *filename, gint32 image_ID, gint id);

// Version 6.
//
// What reading one section's header found.
enum class AbrSectionStep {
  section,   // a section other than the one sought: key and size read (the size perhaps cut short)
  found,     // the section sought: the stream stands right after its key, before its size
  no_tag,    // fewer than 4 bytes where the tag should be
  not_8bim,  // the tag is not "8BIM"
  no_key,    // fewer than 4 bytes of key
};
// One step of the walk over the "8BIM" sections: reads the header of the
// section at the stream's position into *section (its offset and key, and
// its size unless it is the one named; `name` null names none) and says what
// it found. Prints nothing and moves the stream no further than the header.
AbrSectionStep abr_read_8bim_section(AbrStream *abr, const gchar *name, AbrSection *section);
// Walks the sections from the stream's position up to the one named, which
// the stream then stands in, right after its key. The sections passed go
// into the stream's report.
gboolean abr_seek_8bim_section(AbrStream *abr, const gchar *name);
gint abr_count_samples_v6(AbrStream *abr, const AbrInfo *abr_hdr);
gint32 abr_brush_load_v6(AbrStream *abr, const AbrInfo *abr_hdr, const gchar *filename, gint32 image_ID, gint id);
