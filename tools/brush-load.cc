// The command-line tool's way into the loader: the load procedure, called
// with a prepared parameter array, exactly as the host would call it.
#include "brush-load.h"

#include <map>
#include <utility>

#include "abr.h"

namespace brush_load {

Result load(const std::string &path, const LayerSink &sink) {
  memory_host::Host &h = memory_host::host();
  h.keep_logs = false;
  h.store_pixels = static_cast<bool>(sink);
  memory_host::reset();

  std::vector<LayerInfo> completed;
  std::map<gint32, size_t> index_of;
  h.on_layer_complete = [&](memory_host::Layer &layer) {
    size_t index = completed.size();
    index_of[layer.id] = index;
    completed.push_back({index, layer.name, layer.width, layer.height});
    if (sink) sink(index, layer);
    std::vector<guint8>().swap(layer.pixels);
  };

  std::string filename = path;
  GimpParam params[3];
  params[0].type = GIMP_PDB_INT32;
  params[0].data.d_int32 = GIMP_RUN_NONINTERACTIVE;
  params[1].type = GIMP_PDB_STRING;
  params[1].data.d_string = filename.data();
  params[2].type = GIMP_PDB_STRING;
  params[2].data.d_string = filename.data();

  gint nreturn_vals = 0;
  GimpParam *return_vals = nullptr;
  run("file_abr_load", 3, params, &nreturn_vals, &return_vals);
  h.on_layer_complete = nullptr;

  Result result;
  if (nreturn_vals < 2 || return_vals[0].data.d_status != GIMP_PDB_SUCCESS) {
    memory_host::reset();
    return result;
  }
  gint32 image_id = return_vals[1].data.d_image;
  if (const memory_host::Image *image = memory_host::find_image(image_id)) {
    result.ok = true;
    result.canvas_width = image->width;
    result.canvas_height = image->height;
    // The image's layers, in the order they were added; each was handed out
    // when it was finished.
    for (const memory_host::Layer *layer : memory_host::image_layers(image_id))
      if (index_of.count(layer->id)) result.layers.push_back(completed[index_of[layer->id]]);
  }
  memory_host::reset();
  return result;
}

}  // namespace brush_load
