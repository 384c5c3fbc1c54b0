// Fuzz target: the whole load path, abr_load_image_with on a file holding
// the input, against the in-memory host.
//
// The raster limits are lowered (kSettings): the loader checks them as it
// checks its defaults, so the limit logic stays fuzzed, while no input
// costs the time of clearing rasters of up to 64 MiB. A version 1/2 brush
// count above fuzz_support::kMaxV12Brushes is cut to it before the file is written.
// Between them they make the target run some twenty times as many inputs a
// second.
//
// A plain model of the loader (reference-loader.h) reads the same bytes
// first; each layer the loader completes must match the model's next one in
// name, size and pixels, and is then dropped, so that memory stays about
// that of one brush. The load fills a report, which must agree with the
// model on the header, the sections and every brush's outcome, and which
// must hold the sections and the brush's entry when its layer arrives.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "abr.h"
#include "fuzz-file.h"
#include "memory-host.h"
#include "reference-loader.h"

using fuzz_support::check;

namespace {

constexpr AbrLoadSettings kSettings = {
    .max_brush_raster = 64 * 1024,
    .min_raster_limit = 256 * 1024,
};

struct Comparison {
  const reference::Result *expected = nullptr;
  const AbrLoadReport *report = nullptr;
  size_t next = 0;
};
Comparison comparison;

void compare_layer(memory_host::Layer &layer) {
  check(comparison.next < comparison.expected->layers.size(), "no more layers than the model makes");
  const AbrLoadReport &report = *comparison.report;
  check(report.sections.size() == comparison.expected->sections.size(), "the sections are listed before any layer");
  check(!report.brushes.empty() && report.brushes.back().outcome == AbrBrushOutcome::loading,
        "the brush of a layer being made is the report's last, still loading");
  check(report.brushes.back().width == layer.width && report.brushes.back().height == layer.height,
        "the report's brush has the layer's size");
  const reference::Layer &want = comparison.expected->layers[comparison.next++];
  check(layer.name == want.name, "layer name as the model's");
  check(layer.width == want.width && layer.height == want.height, "layer size as the model's");
  // Lent or copied, the layer's bytes as its callback reads them.
  const memory_host::PixelView view = memory_host::pixels_of(layer);
  std::vector<guint8> pixels;
  if (view.data) {
    pixels.resize(size_t(layer.width) * size_t(layer.height));
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = guint8(view.data[i] ^ view.flip);
  }
  if (pixels != want.pixels) {
    size_t at = 0;
    while (at < want.pixels.size() && at < pixels.size() && pixels[at] == want.pixels[at]) at++;
    fprintf(stderr, "layer %zu (%d x %d): first difference at byte %zu of %zu\n", comparison.next - 1, want.width,
            want.height, at, want.pixels.size());
    for (size_t k = at; k < at + 8 && k < want.pixels.size() && k < pixels.size(); k++)
      fprintf(stderr, "  byte %zu: loader %02x, model %02x\n", k, pixels[k], want.pixels[k]);
    check(false, "layer pixels as the model's");
  }
  memory_host::drop_pixels(layer);
}

// The report against the model's view of it.
void compare_report(const AbrLoadReport &report, const reference::Result &want) {
  check(report.opened, "the report says the file was opened");
  check(report.header.version == want.header.version && report.header.subversion == want.header.subversion &&
            report.header.count == want.header.count,
        "the report's header as the model reads it");
  check(report.stored_subversion == want.stored_subversion, "the stored subversion as the model reads it");
  check(bool(report.supported) == want.supported, "supported as the model says");
  check(bool(report.supported_when_newer) == want.supported_when_newer,
        "supported with newer versions as the model says");
  check(report.sections.size() == want.sections.size(), "as many sections as the model lists");
  for (size_t i = 0; i < want.sections.size(); i++) {
    const AbrSection &s = report.sections[i];
    check(std::string(s.key, 4) == want.sections[i].key && s.offset == want.sections[i].offset &&
              s.size == want.sections[i].size,
          "each section as the model lists it");
  }
  check(report.sections_end == want.sections_end, "the sections end as the model says");
  check(report.brushes.size() == want.brushes.size(), "as many brushes as the model goes through");
  check(report.raster_charged == want.raster_charged, "the raster bytes charged as the model counts them");
  for (size_t i = 0; i < want.brushes.size(); i++) {
    const AbrBrushReport &b = report.brushes[i];
    const reference::Brush &w = want.brushes[i];
    if (b.outcome != w.outcome)
      fprintf(stderr, "brush %zu: loader %s, model %s\n", i, abr_brush_outcome_name(b.outcome),
              abr_brush_outcome_name(w.outcome));
    check(b.outcome == w.outcome, "each brush's outcome as the model's");
    check(b.kind == w.kind, "each brush's kind as the model's");
    check(b.depth == w.depth && b.width == w.width && b.height == w.height, "each brush's geometry as the model's");
    check(bool(b.short_data) == w.short_data, "short pixel data as the model says");
    check(bool(b.has_sample_id) == w.has_sample_id, "a sample identifier where the model has one");
    check(!w.has_sample_id || memcmp(b.sample_id, w.sample_id.data(), kAbrSampleIdBytes) == 0,
          "the sample identifier as the model reads it");
    bool made = b.outcome == AbrBrushOutcome::layer;
    check(made == (b.layer_ID != -1) && (!made || memory_host::find_layer(b.layer_ID)), "a layer ID for a layer made");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  memory_host::capture_messages();  // no sinks and no logs: a file may fail 32767 brushes
  memory_host::host().keep_logs = false;
  memory_host::host().on_layer_complete = compare_layer;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> bytes = fuzz_support::with_v12_count_cut(data, size);
  static fuzz_support::MemFile file;
  file.set(bytes.data(), bytes.size());
  memory_host::reset();

  // Inputs of odd length are read with newer_versions (versions 9 and 10
  // as 6), the others as the plug-in reads them.
  AbrLoadSettings settings = kSettings;
  settings.newer_versions = size % 2 == 1;
  // Inputs whose length is 2 or 3 modulo 4 have the host lend each layer
  // the loader's buffer, as the tool's host does; the others have it copy.
  memory_host::host().lend_pixels = size % 4 >= 2;
  const reference::Result expected = reference::load(bytes, file.path().c_str(), settings);
  static AbrLoadReport report;
  settings.report = &report;
  comparison = {&expected, &report, 0};

  gint32 image_ID = abr_load_image_with(file.path().c_str(), settings);
  compare_report(report, expected);

  const memory_host::Host &h = memory_host::host();
  check(image_ID != -1 || !expected.image, "an image whenever the model makes one");
  check(image_ID == -1 || expected.image, "no image when the model makes none");
  check(comparison.next == expected.layers.size(), "as many layers as the model makes");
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
      check(gint64(layer->width) * layer->height <= kSettings.max_brush_raster, "a layer stays within the brush bound");
    }
    check(pixels <= std::max<gint64>(64 * gint64(size), kSettings.min_raster_limit),
          "the layers stay within the file's raster bound");
  }

  comparison = {};
  memory_host::reset();
  return 0;
}
