// The part of libgimp 2's plug-in interface that the brush loader uses, for
// builds on libgimp-3.0, which has none of it: the parameter and drawable
// types of libgimp 2 and the calls the loader makes, under names of their own
// (gimp2_*, Gimp2Drawable) that clash with nothing in libgimp-3.0. The enums
// both interfaces share (image and layer types, layer modes, run modes, PDB
// statuses and procedure types) are libgimp-3.0's own, whose values are
// libgimp 2's.
//
// The format code never includes this header: it includes <libgimp/gimp.h>,
// which in these builds is the one beside this file, mapping libgimp 2's
// names onto these. A host includes this header beside libgimp-3.0's and
// defines the calls.
#pragma once

#include <gio/gio.h>  // before libgimpbase, which uses GFile without including it
#include <glib.h>
#include <libgimpbase/gimpbase.h>
// libgimp-3.0's enums (GimpLayerMode among them), without the rest of
// libgimp: the header stands alone.
#include <libgimp/gimpenums.h>

G_BEGIN_DECLS

// Argument types of libgimp 2's procedures, numbered as on its wire.
typedef enum {
  GIMP_PDB_INT32,
  GIMP_PDB_INT16,
  GIMP_PDB_INT8,
  GIMP_PDB_FLOAT,
  GIMP_PDB_STRING,
  GIMP_PDB_INT32ARRAY,
  GIMP_PDB_INT16ARRAY,
  GIMP_PDB_INT8ARRAY,
  GIMP_PDB_FLOATARRAY,
  GIMP_PDB_STRINGARRAY,
  GIMP_PDB_COLOR,
  GIMP_PDB_ITEM,
  GIMP_PDB_DISPLAY,
  GIMP_PDB_IMAGE,
  GIMP_PDB_LAYER,
  GIMP_PDB_CHANNEL,
  GIMP_PDB_DRAWABLE,
  GIMP_PDB_SELECTION,
  GIMP_PDB_COLORARRAY,
  GIMP_PDB_VECTORS,
  GIMP_PDB_PARASITE,
  GIMP_PDB_STATUS,
  GIMP_PDB_END
} GimpPDBArgType;

typedef struct {
  GimpPDBArgType type;
  gchar *name;
  gchar *description;
} GimpParamDef;

// The values the loader and its hosts pass: integers, strings, IDs and the
// status.
typedef union {
  gint32 d_int32;
  gint16 d_int16;
  guint8 d_int8;
  gdouble d_float;
  gchar *d_string;
  gint32 d_display;
  gint32 d_image;
  gint32 d_item;
  gint32 d_layer;
  gint32 d_channel;
  gint32 d_drawable;
  gint32 d_selection;
  gint32 d_vectors;
  GimpPDBStatusType d_status;
} GimpParamData;

typedef struct {
  GimpPDBArgType type;
  GimpParamData data;
} GimpParam;

typedef void (*GimpInitProc)(void);
typedef void (*GimpQuitProc)(void);
typedef void (*GimpQueryProc)(void);
typedef void (*GimpRunProc)(const gchar *name, gint n_params, const GimpParam *param, gint *n_return_vals,
                            GimpParam **return_vals);

typedef struct {
  GimpInitProc init_proc;
  GimpQuitProc quit_proc;
  GimpQueryProc query_proc;
  GimpRunProc run_proc;
} GimpPlugInInfo;

// A drawable as libgimp 2 hands it out: its ID and size (bpp bytes a pixel).
typedef struct {
  gint32 drawable_id;
  guint width;
  guint height;
  guint bpp;
} Gimp2Drawable;

typedef struct {
  guchar *data;
  Gimp2Drawable *drawable;
  gint bpp;
  gint rowstride;
  gint x, y;
  gint w, h;
  guint dirty : 1;
  guint shadow : 1;
  gint process_count;
} GimpPixelRgn;

void gimp2_install_procedure(const gchar *name, const gchar *blurb, const gchar *help, const gchar *author,
                             const gchar *copyright, const gchar *date, const gchar *menu_label,
                             const gchar *image_types, GimpPDBProcType type, gint n_params, gint n_return_vals,
                             const GimpParamDef *params, const GimpParamDef *return_vals);
gboolean gimp2_register_file_handler_mime(const gchar *procedure_name, const gchar *mime_types);
gboolean gimp2_register_magic_load_handler(const gchar *procedure_name, const gchar *extensions, const gchar *prefixes,
                                           const gchar *magics);

gboolean gimp2_progress_init(const gchar *message);
gboolean gimp2_progress_update(gdouble percentage);
gboolean gimp2_progress_set_text(const gchar *message);

gint32 gimp2_image_new(gint width, gint height, GimpImageBaseType type);
gboolean gimp2_image_set_filename(gint32 image_ID, const gchar *filename);
gboolean gimp2_image_add_layer(gint32 image_ID, gint32 layer_ID, gint position);
gboolean gimp2_image_resize_to_layers(gint32 image_ID);

gint32 gimp2_layer_new(gint32 image_ID, const gchar *name, gint width, gint height, GimpImageType type, gdouble opacity,
                       GimpLayerMode mode);
Gimp2Drawable *gimp2_drawable_get(gint32 drawable_ID);
void gimp2_drawable_flush(Gimp2Drawable *drawable);
void gimp2_drawable_detach(Gimp2Drawable *drawable);
void gimp2_pixel_rgn_init(GimpPixelRgn *pr, Gimp2Drawable *drawable, gint x, gint y, gint width, gint height,
                          gint dirty, gint shadow);
void gimp2_pixel_rgn_set_rect(GimpPixelRgn *pr, const guchar *buf, gint x, gint y, gint width, gint height);
gboolean gimp2_invert(gint32 drawable_ID);

G_END_DECLS
