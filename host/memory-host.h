// An in-memory stand-in for the host side of libgimp 2.
//
// It implements the few libgimp calls the brush loader makes (registration,
// images, layers, pixel regions, invert, flush and release, canvas resize,
// progress) and keeps what they do in memory, so that tests can read back
// every image, layer, pixel and progress call, and the command-line tool can
// run the loader without the editor. The one libgimpbase function the loader
// calls, gimp_filename_to_utf8, is answered here too (see display-name.h), so
// that nothing linking the memory host needs libgimpbase; GLib stays the real
// one.
// Messages (g_message) and printed lines (g_print) are caught through GLib's
// handlers once capture_messages() has been called.
#pragma once

#include <glib.h>
#include <libgimp/gimp.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace memory_host {

struct Layer {
  gint32 id = -1;
  gint32 image_id = -1;
  std::string name;
  gint width = 0;
  gint height = 0;
  GimpImageType type = GIMP_GRAY_IMAGE;
  gdouble opacity = 0;
  GimpLayerMode mode = GIMP_LAYER_MODE_NORMAL_LEGACY;
  std::vector<guint8> pixels;  // width * height gray bytes, rows top to bottom
  // With Host::lend_pixels: the layer's bytes may instead be those of the
  // buffer the loader gave gimp_pixel_rgn_set_rect, each xor'ed with
  // `lent_flip` (0xFF after an odd number of inversions), read where they
  // are rather than copied (see pixels_of).
  const guint8 *lent = nullptr;
  guint8 lent_flip = 0;
  bool zero_pending = false;  // all zero, not yet allocated (lend_pixels)
  bool added = false;         // gimp_image_add_layer was called for it
  gint position = 0;          // the position it was added with
  int flushes = 0;
  int inverts = 0;
  int drawables_released = 0;
};

struct Image {
  gint32 id = -1;
  gint width = 0;
  gint height = 0;
  GimpImageBaseType base_type = GIMP_RGB;
  std::string filename;
  std::vector<gint32> layers;  // in the order they were added
  int resizes_to_layers = 0;
};

struct ParamDef {
  GimpPDBArgType type;
  std::string name;
  std::string description;
};

struct Procedure {
  std::string name, blurb, help, author, copyright, date, menu_label;
  bool image_types_null = true;
  std::string image_types;
  GimpPDBProcType type = GIMP_PLUGIN;
  std::vector<ParamDef> params;
  std::vector<ParamDef> return_vals;
};

struct MagicHandler {
  std::string procedure, extensions, prefixes, magics;
};

struct ProgressEvent {
  enum class Kind { init, update, text } kind;
  gdouble fraction = 0;  // for update
  std::string text;      // for init and text
};

struct Host {
  std::vector<std::string> calls;  // every host call by name, in order
  // False: `calls`, `progress`, `messages` and `printed` are not kept (the
  // callbacks still fire), so that a long run's memory does not grow with
  // the brush count.
  bool keep_logs = true;
  std::vector<Procedure> procedures;
  std::vector<std::pair<std::string, std::string>> mime_handlers;
  std::vector<MagicHandler> magic_handlers;
  std::map<gint32, Image> images;
  std::map<gint32, Layer> layers;
  std::vector<ProgressEvent> progress;
  std::vector<std::string> messages;  // g_message texts, exactly as logged
  std::vector<std::string> printed;   // g_print texts, exactly as printed
  int open_drawables = 0;

  // When false, layers keep their size and name but no pixels: writing and
  // inverting them costs nothing (for callers that only list layers).
  bool store_pixels = true;
  // When true (and store_pixels), a layer given its whole picture in one
  // gimp_pixel_rgn_set_rect keeps no copy of it: it borrows the loader's
  // buffer, and gimp_invert only notes the inversion. The loan lasts until
  // the layer's drawable is released, after on_layer_complete has run (which
  // may take the pixels, or drop them with drop_pixels); any other host call
  // made before then ends it first. A loan that ends is copied into the
  // layer's own pixels, so the layer reads the same either way. This saves
  // a second copy of each layer while it is being handed over, for callers
  // that use the pixels at once.
  bool lend_pixels = false;
  gint32 lent_layer = -1;  // the layer on loan, if any

  // Called when the loader releases a layer's drawable, i.e. when the
  // layer's pixels are final. It may take or drop the pixels.
  std::function<void(Layer &)> on_layer_complete;
  // Called for each message or printed text as it arrives.
  std::function<void(const std::string &)> on_message;
  std::function<void(const std::string &)> on_print;
  // Called for every progress call.
  std::function<void(const ProgressEvent &)> on_progress;

  gint32 next_image_id = 1;
  gint32 next_item_id = 2;
};

// The one host of this process, as the libgimp calls see it.
Host &host();

// The host's four callbacks as one set (each may be left empty).
struct Callbacks {
  std::function<void(Layer &)> on_layer_complete = nullptr;
  std::function<void(const std::string &)> on_message = nullptr;
  std::function<void(const std::string &)> on_print = nullptr;
  std::function<void(const ProgressEvent &)> on_progress = nullptr;
};

// Installs a set of callbacks (those left empty are removed) for as long as
// it lives, then puts back the ones it replaced.
class CallbackGuard {
 public:
  explicit CallbackGuard(Callbacks callbacks);
  ~CallbackGuard();
  CallbackGuard(const CallbackGuard &) = delete;
  CallbackGuard &operator=(const CallbackGuard &) = delete;

 private:
  Callbacks other_;  // the set not installed now
};

// A layer's pixels where they are: `data` holds width * height bytes, rows
// top to bottom, and the layer's bytes are those xor'ed with `flip` (0 or
// 0xFF); null when the layer keeps no pixels.
struct PixelView {
  const guint8 *data = nullptr;
  guint8 flip = 0;
};
PixelView pixels_of(const Layer &layer);
// The layer's pixels as a vector of their own, moved out of the layer or
// copied from a loan, which ends; the layer keeps none.
std::vector<guint8> take_pixels(Layer &layer);
// Drops the layer's pixels and ends its loan, without a copy.
void drop_pixels(Layer &layer);

// Forgets every image, layer, call and message; keeps the callbacks,
// keep_logs, store_pixels and lend_pixels.
void reset();

// Installs GLib handlers that record g_message and g_print texts.
void capture_messages();

const Image *find_image(gint32 id);
const Layer *find_layer(gint32 id);

// Layers of an image in the order they were added.
std::vector<const Layer *> image_layers(gint32 image_id);

}  // namespace memory_host
