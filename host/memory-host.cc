// The libgimp calls of the brush loader, answered in memory.
#include "memory-host.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "display-name.h"

namespace memory_host {

// Built on the first call and never moved: reset() assigns into the same object, so a reference to
// the host stays good, while pointers to its images and layers do not survive a reset.
Host &host() {
  static Host h;
  return h;
}

// Swaps the host's callbacks with the set `c`.
static void exchange(Host &h, Callbacks &c) {
  std::swap(h.on_layer_complete, c.on_layer_complete);
  std::swap(h.on_message, c.on_message);
  std::swap(h.on_print, c.on_print);
  std::swap(h.on_progress, c.on_progress);
}

// After the swap other_ holds the replaced set, and the same swap in the destructor puts it back.
// Nested guards must therefore end in the reverse order of their making, as scopes do.
CallbackGuard::CallbackGuard(Callbacks callbacks) : other_(std::move(callbacks)) { exchange(host(), other_); }

CallbackGuard::~CallbackGuard() { exchange(host(), other_); }

void reset() {
  Host &h = host();
  Callbacks kept;
  // The callbacks are moved out first, because assigning the fresh host over the old one would
  // destroy them. The ID counters start again too, so IDs from before a reset can come back for
  // new images and layers.
  exchange(h, kept);
  Host fresh;
  fresh.keep_logs = h.keep_logs;
  fresh.store_pixels = h.store_pixels;
  fresh.lend_pixels = h.lend_pixels;
  h = std::move(fresh);
  exchange(h, kept);
}

// Keeps a text in `log` (when logs are kept) and hands it to `callback`.
static void note_text(std::vector<std::string> &log, const std::function<void(const std::string &)> &callback,
                      const gchar *text) {
  // With logs kept, the callback gets the stored string itself; that reference is good only during
  // the call, since a later entry may move the vector's storage. Without logs a temporary string
  // is made, and only when someone listens.
  if (host().keep_logs) {
    log.emplace_back(text);
    if (callback) callback(log.back());
  } else if (callback) {
    callback(text);
  }
}

static void log_handler(const gchar * /*domain*/, GLogLevelFlags /*level*/, const gchar *message, gpointer) {
  note_text(host().messages, host().on_message, message);
}

static void print_handler(const gchar *text) { note_text(host().printed, host().on_print, text); }

void capture_messages() {
  // The null domain is GLib's default one, so messages logged under a named domain do not come
  // here. The fatal and recursion flags must be in the mask, or messages carrying them would miss
  // the handler.
  g_log_set_handler(nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                    log_handler, nullptr);
  g_set_print_handler(print_handler);
}

// The one search of the host's maps: the entry for `id`, or null.
template <typename Map>
static typename Map::mapped_type *entry(Map &map, gint32 id) {
  // A std::map keeps its entries in place, so the pointer returned stays valid while other entries
  // are added.
  auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

static Image *image_of(gint32 id) { return entry(host().images, id); }

// The loader works on the newest layer, which has the highest ID: that one
// is found without a search.
static Layer *layer_of(gint32 id) {
  auto &layers = host().layers;
  // An empty map has no last entry to step back to, so std::prev must not be reached then.
  if (!layers.empty()) {
    auto last = std::prev(layers.end());
    if (last->first == id) return &last->second;
  }
  return entry(layers, id);
}

const Image *find_image(gint32 id) { return image_of(id); }

const Layer *find_layer(gint32 id) { return layer_of(id); }

std::vector<const Layer *> image_layers(gint32 image_id) {
  std::vector<const Layer *> out;
  if (const Image *image = find_image(image_id))
    for (gint32 id : image->layers)
      if (const Layer *layer = find_layer(id)) out.push_back(layer);
  return out;
}

static void progress(ProgressEvent event) {
  Host &h = host();
  // Without logs the event goes straight to the callback and is dropped; with logs it is moved
  // into the list first, so the callback must read it from there.
  if (!h.keep_logs) {
    if (h.on_progress) h.on_progress(event);
    return;
  }
  h.progress.push_back(std::move(event));
  if (h.on_progress) h.on_progress(h.progress.back());
}

// Gives a layer on loan, or one whose zeros are still pending, pixels of
// its own.
static void own_pixels(Layer &layer) {
  // Widened before multiplying, since the product of two large sides would overflow a gint.
  const size_t n = static_cast<size_t>(layer.width) * static_cast<size_t>(layer.height);
  if (layer.lent) {
    layer.pixels.resize(n);
    const guint8 *src = layer.lent, flip = layer.lent_flip;
    guint8 *dst = layer.pixels.data();
    // The xor with 0xFF is the inversion put off by gimp_invert: 10 becomes 245, the same as 255 -
    // 10. With a flip of 0 this is a plain copy.
    for (size_t i = 0; i < n; i++) dst[i] = static_cast<guint8>(src[i] ^ flip);
  } else if (layer.zero_pending) {
    layer.pixels.assign(n, 0);
  }
  // A layer with neither a loan nor pending zeros comes through unchanged, so calling this again
  // does no harm, and a layer without pixels stays without.
  layer.lent = nullptr;
  layer.lent_flip = 0;
  layer.zero_pending = false;
  if (host().lent_layer == layer.id) host().lent_layer = -1;
}

// Every host call starts here: a loan ends before any call that is not on
// the layer lent (`on`), so that a buffer is only ever read while the
// loader is still handing it over.
static void note_call(const char *name, gint32 on = -1) {
  Host &h = host();
  // The default `on` of -1 matches no layer, so calls that name no layer end any loan. This must
  // run before the call does its work, while the borrowed buffer can still be read.
  if (h.lent_layer >= 0 && h.lent_layer != on) {
    if (Layer *lent = layer_of(h.lent_layer)) own_pixels(*lent);
    h.lent_layer = -1;
  }
  if (h.keep_logs) h.calls.emplace_back(name);
}

PixelView pixels_of(const Layer &layer) {
  // The loan comes first because the layer's own vector is empty while it lasts. A layer whose
  // zeros are still pending has no bytes to show and gives null.
  if (layer.lent) return {layer.lent, layer.lent_flip};
  return {layer.pixels.empty() ? nullptr : layer.pixels.data(), 0};
}

std::vector<guint8> take_pixels(Layer &layer) {
  // Settles a loan or pending zeros first, so the swap hands over real bytes. Afterwards the layer
  // counts as keeping no pixels, and gimp_pixel_rgn_set_rect ignores further writes to it.
  own_pixels(layer);
  std::vector<guint8> out;
  out.swap(layer.pixels);
  return out;
}

void drop_pixels(Layer &layer) {
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<guint8>().swap(layer.pixels);
  layer.lent = nullptr;
  layer.lent_flip = 0;
  layer.zero_pending = false;
  if (host().lent_layer == layer.id) host().lent_layer = -1;
}

// A std::string must not be made from a null pointer, so null becomes empty text.
static std::string text_or_empty(const gchar *s) { return s ? s : ""; }

static std::vector<ParamDef> copy_params(gint n, const GimpParamDef *defs) {
  std::vector<ParamDef> out;
  // A null `defs` gives an empty list whatever `n` says.
  for (gint i = 0; i < n && defs; i++)
    out.push_back({defs[i].type, text_or_empty(defs[i].name), text_or_empty(defs[i].description)});
  return out;
}

}  // namespace memory_host

using memory_host::host;

// --- Registration ----------------------------------------------------------------

extern "C" {

void gimp_install_procedure(const gchar *name, const gchar *blurb, const gchar *help, const gchar *author,
                            const gchar *copyright, const gchar *date, const gchar *menu_label,
                            const gchar *image_types, GimpPDBProcType type, gint n_params, gint n_return_vals,
                            const GimpParamDef *params, const GimpParamDef *return_vals) {
  using memory_host::text_or_empty;
  memory_host::note_call("gimp_install_procedure");
  memory_host::Procedure p;
  p.name = text_or_empty(name);
  p.blurb = text_or_empty(blurb);
  p.help = text_or_empty(help);
  p.author = text_or_empty(author);
  p.copyright = text_or_empty(copyright);
  p.date = text_or_empty(date);
  p.menu_label = text_or_empty(menu_label);
  // Noted apart from the text, because text_or_empty makes null and "" look the same.
  p.image_types_null = image_types == nullptr;
  p.image_types = text_or_empty(image_types);
  p.type = type;
  p.params = memory_host::copy_params(n_params, params);
  p.return_vals = memory_host::copy_params(n_return_vals, return_vals);
  host().procedures.push_back(std::move(p));
}

gboolean gimp_register_file_handler_mime(const gchar *procedure_name, const gchar *mime_types) {
  memory_host::note_call("gimp_register_file_handler_mime");
  host().mime_handlers.emplace_back(memory_host::text_or_empty(procedure_name), memory_host::text_or_empty(mime_types));
  return TRUE;
}

gboolean gimp_register_magic_load_handler(const gchar *procedure_name, const gchar *extensions, const gchar *prefixes,
                                          const gchar *magics) {
  using memory_host::text_or_empty;
  memory_host::note_call("gimp_register_magic_load_handler");
  host().magic_handlers.push_back(
      {text_or_empty(procedure_name), text_or_empty(extensions), text_or_empty(prefixes), text_or_empty(magics)});
  return TRUE;
}

// --- File names -------------------------------------------------------------------

// Not a call to the host: libgimpbase's own, which needs no editor.
const gchar *gimp_filename_to_utf8(const gchar *filename) {
  // Lives outside the Host, so reset() leaves it alone and names handed out earlier stay valid
  // across a reset.
  static memory_host::DisplayNames names;
  return memory_host::display_name(names, filename);
}

// --- Progress ----------------------------------------------------------------------

gboolean gimp_progress_init(const gchar *message) {
  memory_host::note_call("gimp_progress_init");
  memory_host::progress({memory_host::ProgressEvent::Kind::init, 0, memory_host::text_or_empty(message)});
  return TRUE;
}

gboolean gimp_progress_update(gdouble percentage) {
  memory_host::note_call("gimp_progress_update");
  // The fraction is recorded as given, without clamping it to 0 to 1, so that a reader sees
  // exactly what the loader sent.
  memory_host::progress({memory_host::ProgressEvent::Kind::update, percentage, {}});
  return TRUE;
}

gboolean gimp_progress_set_text(const gchar *message) {
  memory_host::note_call("gimp_progress_set_text");
  memory_host::progress({memory_host::ProgressEvent::Kind::text, 0, memory_host::text_or_empty(message)});
  return TRUE;
}

// --- Images --------------------------------------------------------------------------

gint32 gimp_image_new(gint width, gint height, GimpImageBaseType type) {
  memory_host::note_call("gimp_image_new");
  // Refused before an ID is taken, so a failed call leaves no gap in the numbering.
  if (width < 1 || height < 1 || width > GIMP_MAX_IMAGE_SIZE || height > GIMP_MAX_IMAGE_SIZE) return -1;
  memory_host::Image image;
  image.id = host().next_image_id++;
  image.width = width;
  image.height = height;
  image.base_type = type;
  gint32 id = image.id;
  host().images.emplace(id, std::move(image));
  return id;
}

gboolean gimp_image_set_filename(gint32 image_ID, const gchar *filename) {
  memory_host::note_call("gimp_image_set_filename");
  memory_host::Image *image = memory_host::image_of(image_ID);
  if (!image || !filename) return FALSE;
  image->filename = filename;
  return TRUE;
}

gboolean gimp_image_add_layer(gint32 image_ID, gint32 layer_ID, gint position) {
  memory_host::note_call("gimp_image_add_layer");
  memory_host::Image *image = memory_host::image_of(image_ID);
  memory_host::Layer *layer = memory_host::layer_of(layer_ID);
  // A layer can be added once, and only to the image it was made for. A refused call changes
  // nothing, so an image's list holds no layer twice.
  if (!image || !layer || layer->added || layer->image_id != image_ID) return FALSE;
  layer->added = true;
  layer->position = position;
  image->layers.push_back(layer_ID);
  return TRUE;
}

gboolean gimp_image_resize_to_layers(gint32 image_ID) {
  memory_host::note_call("gimp_image_resize_to_layers");
  memory_host::Image *image = memory_host::image_of(image_ID);
  if (!image) return FALSE;
  // Counts each call on a known image, even one that leaves the size as it is.
  image->resizes_to_layers++;
  // Every layer sits at the origin: the bounding box is the largest extent.
  // An image without layers keeps its size.
  if (image->layers.empty()) return TRUE;
  // Starting from 0 rather than the image's own size lets the canvas shrink as well as grow:
  // layers of 30 x 50 and 40 x 20 give 40 x 50.
  gint width = 0, height = 0;
  for (gint32 id : image->layers) {
    const memory_host::Layer *layer = memory_host::find_layer(id);
    width = std::max(width, layer->width);
    height = std::max(height, layer->height);
  }
  image->width = width;
  image->height = height;
  return TRUE;
}

// --- Layers and drawables ----------------------------------------------------------

gint32 gimp_layer_new(gint32 image_ID, const gchar *name, gint width, gint height, GimpImageType type, gdouble opacity,
                      GimpLayerMode mode) {
  // Names no layer, so starting a new layer ends a loan still open on an earlier one.
  memory_host::note_call("gimp_layer_new");
  if (!memory_host::image_of(image_ID)) return -1;
  if (width < 1 || height < 1 || width > GIMP_MAX_IMAGE_SIZE || height > GIMP_MAX_IMAGE_SIZE) return -1;
  // The -1 makes GLib check up to the terminating zero. Invalid UTF-8 gives no layer, so a caller
  // has to convert names first.
  if (!name || !g_utf8_validate(name, -1, nullptr)) return -1;

  memory_host::Layer layer;
  layer.id = host().next_item_id++;
  layer.image_id = image_ID;
  layer.name = name;
  layer.width = width;
  layer.height = height;
  layer.type = type;
  layer.opacity = opacity;
  layer.mode = mode;
  // A new layer starts in one of three states: zeros pending when lending is on, zeros written
  // when pixels are only stored, or no pixels at all when store_pixels is off.
  if (host().store_pixels && host().lend_pixels)
    layer.zero_pending = true;  // a whole picture may come on loan: no zeros to write first
  else if (host().store_pixels)
    layer.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  gint32 id = layer.id;
  host().layers.emplace_hint(host().layers.end(), id, std::move(layer));  // IDs only grow
  return id;
}

GimpDrawable *gimp_drawable_get(gint32 drawable_ID) {
  memory_host::note_call("gimp_drawable_get", drawable_ID);
  const memory_host::Layer *layer = memory_host::find_layer(drawable_ID);
  if (!layer) return nullptr;
  // The caller owns this struct until gimp_drawable_detach frees it; open_drawables counts those
  // not yet given back, so a value above 0 at the end shows a leak. One byte per pixel matches the
  // gray bytes layers keep.
  GimpDrawable *drawable = g_new0(GimpDrawable, 1);
  drawable->drawable_id = drawable_ID;
  drawable->width = static_cast<guint>(layer->width);
  drawable->height = static_cast<guint>(layer->height);
  drawable->bpp = 1;
  host().open_drawables++;
  return drawable;
}

void gimp_drawable_flush(GimpDrawable *drawable) {
  // Passing the layer's own ID keeps its loan open: flushing only counts and needs no copy.
  memory_host::note_call("gimp_drawable_flush", drawable ? drawable->drawable_id : -1);
  if (!drawable) return;
  if (memory_host::Layer *layer = memory_host::layer_of(drawable->drawable_id)) layer->flushes++;
}

void gimp_drawable_detach(GimpDrawable *drawable) {
  memory_host::note_call("gimp_drawable_detach", drawable ? drawable->drawable_id : -1);
  if (!drawable) return;
  // Read before the struct is freed, as the layer is looked up by it afterwards.
  gint32 id = drawable->drawable_id;
  g_free(drawable);
  host().open_drawables--;
  if (memory_host::Layer *layer = memory_host::layer_of(id)) {
    layer->drawables_released++;
    // Zeros never written over are written now; a loan lasts through the
    // callback and ends with it.
    if (layer->zero_pending) memory_host::own_pixels(*layer);
    // The layer is used again after the callback, so the callback may empty it but must not remove
    // it from the host, as reset() would.
    if (host().on_layer_complete) host().on_layer_complete(*layer);
    // Copies a loan the callback left in place, since the loader may reuse its buffer once this
    // call returns. If the callback took or dropped the pixels, nothing is left to copy.
    memory_host::own_pixels(*layer);
  }
}

void gimp_pixel_rgn_init(GimpPixelRgn *pr, GimpDrawable *drawable, gint x, gint y, gint width, gint height, gint dirty,
                         gint shadow) {
  memory_host::note_call("gimp_pixel_rgn_init", drawable ? drawable->drawable_id : -1);
  // `pr` must not be null, though `drawable` may be: then bpp and rowstride are 0, and
  // gimp_pixel_rgn_set_rect does nothing with the region.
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

void gimp_pixel_rgn_set_rect(GimpPixelRgn *pr, const guchar *buf, gint x, gint y, gint width, gint height) {
  memory_host::note_call("gimp_pixel_rgn_set_rect", pr && pr->drawable ? pr->drawable->drawable_id : -1);
  if (!pr || !pr->drawable || !buf) return;
  memory_host::Layer *layer = memory_host::layer_of(pr->drawable->drawable_id);
  // No pixels, loan or pending zeros means the layer keeps none, because store_pixels is off or
  // they were taken or dropped: the write is ignored.
  if (!layer || (layer->pixels.empty() && !layer->lent && !layer->zero_pending)) return;
  if (host().lend_pixels && x == 0 && y == 0 && width == layer->width && height == layer->height) {
    // The whole picture: read where it is until the loan ends.
    std::vector<guint8>().swap(layer->pixels);
    // From here `buf` must stay alive and unchanged until the loan ends. A second whole picture
    // simply replaces the first, and the flip starts at 0 because earlier inversions do not apply
    // to new bytes.
    layer->lent = buf;
    layer->lent_flip = 0;
    layer->zero_pending = false;
    host().lent_layer = layer->id;
    return;
  }
  // A partial write changes only some bytes, so the rest must exist first, copied from the loan or
  // written as zeros.
  memory_host::own_pixels(*layer);
  // buf holds width * height pixels; only the part inside the layer lands.
  gint x0 = std::max(x, 0), y0 = std::max(y, 0);
  // Clips to the layer: for x = -2 and width 5 on a layer 10 wide, x0 is 0 and x1 is 3, so three
  // pixels of each row land.
  gint x1 = std::min(x + width, layer->width), y1 = std::min(y + height, layer->height);
  if (x0 >= x1 || y0 >= y1) return;
  size_t span = static_cast<size_t>(x1 - x0);
  // One copy works only when rows follow each other without gaps in both buffer and layer, so both
  // must be exactly `span` wide. Rows above the layer are skipped by y0 - y.
  if (x0 == 0 && x == 0 && span == static_cast<size_t>(width) && span == static_cast<size_t>(layer->width)) {
    // Whole rows on both sides: one copy.
    memcpy(layer->pixels.data() + static_cast<size_t>(y0) * span, buf + static_cast<size_t>(y0 - y) * span,
           span * static_cast<size_t>(y1 - y0));
    return;
  }
  for (gint row = y0; row < y1; row++) {
    // Rows in buf are `width` apart, those in the layer layer->width apart. x0 - x skips what was
    // clipped on the left: 2 bytes for x = -2.
    const guchar *src = buf + static_cast<size_t>(row - y) * static_cast<size_t>(width) + (x0 - x);
    guint8 *dst = layer->pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(layer->width) + x0;
    memcpy(dst, src, span);
  }
}

gboolean gimp_invert(gint32 drawable_ID) {
  memory_host::note_call("gimp_invert", drawable_ID);
  memory_host::Layer *layer = memory_host::layer_of(drawable_ID);
  if (!layer) return FALSE;
  layer->inverts++;
  if (layer->lent) {
    // The loader's buffer is const and is not touched; a second inversion brings the flip back to
    // 0.
    layer->lent_flip ^= 0xFF;
    return TRUE;
  }
  // Pending zeros must become real bytes before they can turn into 255. A layer without pixels
  // stays empty, and both loops below then do nothing.
  memory_host::own_pixels(*layer);
  // In blocks of a fixed size, which the compiler turns into vector code.
  guint8 *p = layer->pixels.data();
  size_t n = layer->pixels.size(), k = 0;
  for (; k + 64 <= n; k += 64)
    for (size_t i = 0; i < 64; i++) p[k + i] = static_cast<guint8>(255 - p[k + i]);
  // The rest that fills no block: of 130 bytes, two blocks take 128 and this loop the last 2.
  for (; k < n; k++) p[k] = static_cast<guint8>(255 - p[k]);
  return TRUE;
}

}  // extern "C"
