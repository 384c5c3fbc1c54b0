// Fuzz target: the whole load path, abr_load_image on a file holding the
// input, against the in-memory host. Layer pixels are dropped as soon as a
// layer is complete so that memory stays that of one brush.
#include <cstdint>
#include <vector>

#include "abr.h"
#include "fuzz-file.h"
#include "memory-host.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  memory_host::capture_messages();  // no sinks: messages are kept per input only
  memory_host::host().on_layer_complete = [](memory_host::Layer &layer) { std::vector<guint8>().swap(layer.pixels); };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fuzz_support::MemFile file;
  file.set(data, size);
  memory_host::reset();

  gint32 image_ID = abr_load_image(file.path().c_str());

  const memory_host::Host &h = memory_host::host();
  check(h.open_drawables == 0, "every drawable is released");
  check(h.images.size() == (image_ID == -1 ? 0u : 1u), "an image exactly when one is returned");
  if (image_ID != -1) {
    const memory_host::Image *image = memory_host::find_image(image_ID);
    check(image != nullptr, "the returned image exists");
    check(image->resizes_to_layers == 1, "the canvas is fitted once");
    gint64 pixels = 0;
    for (const memory_host::Layer *layer : memory_host::image_layers(image_ID)) {
      check(layer->flushes == 1 && layer->inverts == 1 && layer->drawables_released == 1, "each layer is finished");
      pixels += gint64(layer->width) * layer->height;
      check(gint64(layer->width) * layer->height <= kAbrMaxBrushRaster, "a layer stays within the brush bound");
    }
    check(pixels <= abr_raster_limit(static_cast<gint64>(size)), "the layers stay within the file's raster bound");
  }

  memory_host::reset();
  return 0;
}
