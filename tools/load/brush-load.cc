// The command-line tool's way into the loader: the load procedure, called
// with a prepared parameter array, exactly as the host would call it.
#include "load/brush-load.h"

#include <cstdio>
#include <map>
#include <utility>

#include "abr.h"
#include "load-params.h"
#include "load/input-file.h"

namespace brush_load {

namespace {

// The version and subversion fields of a brush file's header.
void read_header_fields(const std::string &path, Load *result) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return;
  unsigned char b[4];
  size_t n = fread(b, 1, 4, f);
  fclose(f);
  if (n >= 2) result->version = static_cast<int16_t>((b[0] << 8) | b[1]);
  if (n >= 4) result->subversion = static_cast<int16_t>((b[2] << 8) | b[3]);
}

}  // namespace

std::string why_no_image(const abrlayers::Result<Load> &r) {
  std::string why = r.ok() ? r->last_message : r.message();
  while (!why.empty() && why.back() == '\n') why.pop_back();
  return why;
}

std::string skip_reason(const Load &r, const Skipped &s) {
  if (s.said == "unknown kind") return s.said;
  if (s.brush >= 0 && static_cast<size_t>(s.brush) < r.scan.brushes.size()) {
    brush_scan::Kind kind = r.scan.brushes[static_cast<size_t>(s.brush)].kind;
    if (kind != brush_scan::Kind::sampled) return brush_scan::kind_name(kind);
  }
  return "failed";
}

int depth_of(const Load &r, int brush) {
  if (brush < 0 || static_cast<size_t>(brush) >= r.scan.brushes.size()) return 0;
  return r.scan.brushes[static_cast<size_t>(brush)].depth;
}

abrlayers::Result<Load> load(const std::string &path, const AbrLoadSettings &settings, const Hooks &hooks, bool scan) {
  Load result;
  input_file::Input input;
  if (abrlayers::Status prepared = input.prepare(path); !prepared.ok()) return prepared;
  if (scan) result.scan = brush_scan::scan(input.path());
  const LayerSink &sink = hooks.on_layer;

  memory_host::Host &h = memory_host::host();
  h.keep_logs = false;
  h.store_pixels = static_cast<bool>(sink);
  memory_host::reset();

  // The callbacks installed by the caller, fed from the ones installed
  // here for this load, which go again when it is done.
  const memory_host::Callbacks outer{h.on_layer_complete, h.on_message, h.on_print, h.on_progress};

  // Each brush ends with a progress step, and gives a layer or a warning.
  int brushes_done = 0;
  std::string said;  // what the loader said since the last warning
  std::vector<LayerInfo> completed;
  std::map<gint32, size_t> index_of;
  memory_host::CallbackGuard guard({
      .on_layer_complete =
          [&](memory_host::Layer &layer) {
            size_t index = completed.size();
            index_of[layer.id] = index;
            completed.push_back({index, brushes_done, layer.name, layer.width, layer.height});
            if (sink) sink(completed.back(), layer);
            std::vector<guint8>().swap(layer.pixels);
          },
      .on_message =
          [&](const std::string &text) {
            std::string shown = input.renamed(text);
            int brush = -1;
            if (sscanf(text.c_str(), "Warning: problem loading brush #%d in ", &brush) == 1) {
              result.skipped.push_back({brush, said});
              said.clear();
            } else if (text.rfind("WARNING: unknown brush type", 0) == 0) {
              said = "unknown kind";
            } else if (text.rfind("WARNING: wide brushes not supported", 0) == 0) {
              said = "too tall";
            }
            result.last_message = shown;
            if (outer.on_message) outer.on_message(shown);
          },
      .on_print =
          [&](const std::string &text) {
            if (outer.on_print) outer.on_print(input.renamed(text));
          },
      .on_progress =
          [&](const memory_host::ProgressEvent &e) {
            if (e.kind == memory_host::ProgressEvent::Kind::update) {
              brushes_done++;
              result.brush_count = brushes_done;
            }
            if (!outer.on_progress) return;
            if (e.text.empty() || !input.copied()) return outer.on_progress(e);
            memory_host::ProgressEvent shown = e;
            shown.text = input.renamed(e.text);
            outer.on_progress(shown);
          },
  });

  const std::string &filename = input.path();
  memory_host::LoadParams params(GIMP_RUN_NONINTERACTIVE, filename.c_str(), filename.c_str());

  if (hooks.with_file) hooks.with_file(filename);
  gint nreturn_vals = 0;
  GimpParam *return_vals = nullptr;
  abr_run_with(settings, "file_abr_load", 3, params.params, &nreturn_vals, &return_vals);
  read_header_fields(filename, &result);

  if (nreturn_vals < 2 || return_vals[0].data.d_status != GIMP_PDB_SUCCESS) {
    memory_host::reset();
    return result;
  }
  gint32 image_id = return_vals[1].data.d_image;
  if (const memory_host::Image *image = memory_host::find_image(image_id)) {
    result.image = true;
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
