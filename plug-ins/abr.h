// The plug-in's shell and the loader: the procedures registered with the
// host, and the loader that reads a file's header and hands each brush to
// the record loader of its version. Its own files include only what they
// use; whoever loads from outside (the tool, the tests) includes this one
// header and has the whole loader with it.
#pragma once

#include <glib.h>
#include <libgimp/gimp.h>

#include "abr-brush-v12.h"
#include "abr-layers.h"
#include "abr-raster.h"
#include "abr-report.h"
#include "abr-rle.h"
#include "abr-samples-v6.h"
#include "abr-settings.h"
#include "abr-stream.h"
#include "abr-versions.h"

// Host-facing procedures (registration and the load procedure).
extern const GimpPlugInInfo PLUG_IN_INFO;
void query(void);
void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals, GimpParam **return_vals);
// The load procedure with the given settings (run uses the defaults).
void abr_run_with(const AbrLoadSettings &settings, const gchar *name, gint nparams, const GimpParam *param,
                  gint *nreturn_vals, GimpParam **return_vals);

void abr_read_header(AbrStream *abr, AbrInfo *abr_hdr);

// Loads a brush file as an image; -1 when none is made. abr_load_image uses
// the default settings, as the plug-in does.
gint32 abr_load_image(const gchar *filename);
gint32 abr_load_image_with(const gchar *filename, const AbrLoadSettings &settings);
gint32 abr_load_brush(AbrStream *abr, const AbrInfo *abr_hdr, const gchar *filename, gint32 image_ID, gint id);
