// libgimp 2's calls, as the brush loader makes them, carried out on
// libgimp-3.0. Images and layers keep libgimp 2's integer IDs, which are
// libgimp-3.0's item IDs; a drawable's pixels go through the GeglBuffer
// libgimp-3.0 gives for it, in the drawable's own format, so that the bytes
// the loader writes reach the layer unchanged.
#include "gimp3-host.h"

#include <libgimp/gimp.h>

#include <map>

#include "gimp2-api/gimp2-api.h"
// After gimp2-api.h, which gives the loader's declarations libgimp 2's types.
#include "abr.h"

namespace gimp3_host {
namespace {

Registration &record() {
  static Registration r;
  return r;
}

std::string text_or_empty(const gchar *s) { return s ? s : ""; }

// A drawable handed out by gimp2_drawable_get, with its buffer.
struct Drawable {
  Gimp2Drawable base;  // first: the loader holds a pointer to it
  GeglBuffer *buffer;
};

Drawable *of(Gimp2Drawable *drawable) { return reinterpret_cast<Drawable *>(drawable); }

// The buffers of the drawables handed out and not yet released, by ID.
std::map<gint32, GeglBuffer *> &open_buffers() {
  static std::map<gint32, GeglBuffer *> buffers;
  return buffers;
}

GimpImage *image_of(gint32 id) { return gimp_image_get_by_id(id); }

GimpLayer *layer_of(gint32 id) { return gimp_layer_get_by_id(id); }

}  // namespace

const Registration &registration() {
  static bool queried = false;
  if (!queried) {
    queried = true;
    query();
  }
  return record();
}

}  // namespace gimp3_host

using gimp3_host::record;
using gimp3_host::text_or_empty;

extern "C" {

// --- Registration: noted, for the GIMP 3 procedure -------------------------------

void gimp2_install_procedure(const gchar *name, const gchar *blurb, const gchar *help, const gchar *author,
                             const gchar *copyright, const gchar *date, const gchar *menu_label,
                             const gchar * /*image_types*/, GimpPDBProcType /*type*/, gint /*n_params*/,
                             gint /*n_return_vals*/, const GimpParamDef * /*params*/,
                             const GimpParamDef * /*return_vals*/) {
  gimp3_host::Registration &r = record();
  r.name = text_or_empty(name);
  r.blurb = text_or_empty(blurb);
  r.help = text_or_empty(help);
  r.author = text_or_empty(author);
  r.copyright = text_or_empty(copyright);
  r.date = text_or_empty(date);
  r.menu_label = text_or_empty(menu_label);
}

gboolean gimp2_register_file_handler_mime(const gchar * /*procedure_name*/, const gchar *mime_types) {
  record().mime_types = text_or_empty(mime_types);
  return TRUE;
}

gboolean gimp2_register_magic_load_handler(const gchar * /*procedure_name*/, const gchar *extensions,
                                           const gchar *prefixes, const gchar *magics) {
  gimp3_host::Registration &r = record();
  r.extensions = text_or_empty(extensions);
  r.prefixes = text_or_empty(prefixes);
  r.magics = text_or_empty(magics);
  return TRUE;
}

// --- Progress ----------------------------------------------------------------------

gboolean gimp2_progress_init(const gchar *message) { return gimp_progress_init(message); }

gboolean gimp2_progress_update(gdouble percentage) { return gimp_progress_update(percentage); }

gboolean gimp2_progress_set_text(const gchar *message) { return gimp_progress_set_text(message); }

// --- Images --------------------------------------------------------------------------

gint32 gimp2_image_new(gint width, gint height, GimpImageBaseType type) {
  GimpImage *image = gimp_image_new(width, height, type);
  return image ? gimp_image_get_id(image) : -1;
}

gboolean gimp2_image_set_filename(gint32 image_ID, const gchar *filename) {
  GimpImage *image = gimp3_host::image_of(image_ID);
  if (!image || !filename) return FALSE;
  GFile *file = g_file_new_for_path(filename);
  gboolean done = gimp_image_set_file(image, file);
  g_object_unref(file);
  return done;
}

gboolean gimp2_image_add_layer(gint32 image_ID, gint32 layer_ID, gint position) {
  GimpImage *image = gimp3_host::image_of(image_ID);
  GimpLayer *layer = gimp3_host::layer_of(layer_ID);
  if (!image || !layer) return FALSE;
  return gimp_image_insert_layer(image, layer, nullptr, position);
}

gboolean gimp2_image_resize_to_layers(gint32 image_ID) {
  GimpImage *image = gimp3_host::image_of(image_ID);
  return image ? gimp_image_resize_to_layers(image) : FALSE;
}

// --- Layers and drawables ----------------------------------------------------------

gint32 gimp2_layer_new(gint32 image_ID, const gchar *name, gint width, gint height, GimpImageType type, gdouble opacity,
                       GimpLayerMode mode) {
  GimpImage *image = gimp3_host::image_of(image_ID);
  if (!image) return -1;
  GimpLayer *layer = gimp_layer_new(image, name, width, height, type, opacity, mode);
  return layer ? gimp_item_get_id(GIMP_ITEM(layer)) : -1;
}

// As libgimp 2's, never null: a drawable the editor does not give is one of
// no pixels (0 x 0, without a buffer), which takes no writes.
Gimp2Drawable *gimp2_drawable_get(gint32 drawable_ID) {
  auto *d = g_new0(gimp3_host::Drawable, 1);
  d->base.drawable_id = drawable_ID;
  GimpDrawable *drawable = gimp_drawable_get_by_id(drawable_ID);
  GeglBuffer *buffer = drawable ? gimp_drawable_get_buffer(drawable) : nullptr;
  if (buffer) {
    d->base.width = static_cast<guint>(gegl_buffer_get_width(buffer));
    d->base.height = static_cast<guint>(gegl_buffer_get_height(buffer));
    d->base.bpp = static_cast<guint>(babl_format_get_bytes_per_pixel(gegl_buffer_get_format(buffer)));
    d->buffer = buffer;
    gimp3_host::open_buffers()[drawable_ID] = buffer;
  }
  return &d->base;
}

void gimp2_drawable_flush(Gimp2Drawable *drawable) {
  if (drawable && gimp3_host::of(drawable)->buffer) gegl_buffer_flush(gimp3_host::of(drawable)->buffer);
}

void gimp2_drawable_detach(Gimp2Drawable *drawable) {
  if (!drawable) return;
  gimp3_host::Drawable *d = gimp3_host::of(drawable);
  if (d->buffer) {
    gegl_buffer_flush(d->buffer);
    gimp3_host::open_buffers().erase(drawable->drawable_id);
    g_object_unref(d->buffer);
  }
  g_free(d);
}

void gimp2_pixel_rgn_init(GimpPixelRgn *pr, Gimp2Drawable *drawable, gint x, gint y, gint width, gint height,
                          gint dirty, gint shadow) {
  pr->data = nullptr;
  pr->drawable = drawable;
  pr->bpp = drawable ? static_cast<gint>(drawable->bpp) : 0;
  pr->rowstride = pr->bpp * width;
  pr->x = x;
  pr->y = y;
  pr->w = width;
  pr->h = height;
  pr->dirty = dirty ? 1 : 0;
  pr->shadow = shadow ? 1 : 0;
  pr->process_count = 0;
}

void gimp2_pixel_rgn_set_rect(GimpPixelRgn *pr, const guchar *buf, gint x, gint y, gint width, gint height) {
  if (!pr || !pr->drawable || !buf || width <= 0 || height <= 0) return;
  GeglBuffer *buffer = gimp3_host::of(pr->drawable)->buffer;
  if (!buffer) return;
  // The drawable's own format: the loader's bytes are its pixels.
  GeglRectangle rect = {x, y, width, height};
  gegl_buffer_set(buffer, &rect, 0, gegl_buffer_get_format(buffer), buf, GEGL_AUTO_ROWSTRIDE);
}

gboolean gimp2_invert(gint32 drawable_ID) {
  GimpDrawable *drawable = gimp_drawable_get_by_id(drawable_ID);
  if (!drawable) return FALSE;
  // The editor inverts the pixels it holds: the ones written so far go to
  // it first.
  auto open = gimp3_host::open_buffers().find(drawable_ID);
  if (open != gimp3_host::open_buffers().end()) gegl_buffer_flush(open->second);
  // In the image's own (perceptual) space, as libgimp 2's gimp_invert does.
  return gimp_drawable_invert(drawable, FALSE);
}

}  // extern "C"
