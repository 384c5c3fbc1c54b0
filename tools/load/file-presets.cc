// Brush presets next to the loader's layers.
#include "load/file-presets.h"

#include "abr.h"

namespace abrlayers {

int FilePresets::layer_of(const abr_presets::Preset &p) const {
  if (p.sample < 0 || size_t(p.sample) >= layer_of_sample.size()) return -1;
  return layer_of_sample[size_t(p.sample)];
}

std::optional<abr_presets::Preset> FilePresets::preset_of_brush(int brush) const {
  return abrlayers::preset_of_brush(presets, brush);
}

std::optional<abr_presets::Preset> preset_of_brush(const abr_presets::Presets &p, int brush) {
  int i = p.preset_of_sample(brush);
  if (i < 0) return std::nullopt;
  return p.preset(size_t(i));
}

std::string brush_name(const abr_presets::Presets *p, int brush, const std::string &layer_name) {
  std::optional<abr_presets::Preset> preset;
  if (p) preset = preset_of_brush(*p, brush);
  return preset && !preset->name.empty() ? preset->name : layer_name;
}

namespace {

// The presets of the file the loader reads, from the "desc" section its
// report lists, and the samples of the brushes it has gone through so far.
struct PresetsReader {
  bool tried = false;
  std::optional<abr_presets::Presets> read;

  void update(const std::string &path, const AbrLoadReport &report) {
    if (!tried) {
      tried = true;
      std::string error;
      read = abr_presets::read_file(path, report.sections, &error);
    }
    if (read) read->add_samples(report);
  }
};

}  // namespace

Loaded load_with_presets(Session &session, const LoadRequest &request, const PresetsLayerSink &sink) {
  PresetsReader reader;
  std::optional<abr_presets::Presets> &read = reader.read;
  brush_load::Hooks hooks;
  uint64_t file_size = 0;
  hooks.with_file = [&](const std::string &, uint64_t size) {
    file_size = size;
    if (request.with_size) request.with_size(file_size);
  };
  hooks.on_report = [&](const std::string &path, const AbrLoadReport &report) { reader.update(path, report); };
  // The patterns once the loader is done, from the sections its walk
  // found: their pixels (up to a byte of the file each) are not held
  // beside its raster and the layers.
  std::optional<FilePatterns> patterns;
  if (request.patterns)
    hooks.when_done = [&](const std::string &path, const brush_load::Load &done) {
      patterns = read_patterns(path, done.report.sections, session.settings);
    };
  if (sink)
    hooks.on_layer = [&](const brush_load::LayerInfo &info, memory_host::Layer &layer) {
      sink(info, layer, read ? &*read : nullptr);
    };
  Loaded l{session.load(request, hooks), std::nullopt, {}, 0, std::move(patterns)};
  l.file_size = file_size;
  if (!read) return l;
  if (!read->desc_error.empty()) {
    l.presets_read = Status::failure("cannot read the brush presets of '" + request.file + "': " + read->desc_error);
    if (request.report_presets_damage) session.error(l.presets_read.message());
  }
  FilePresets f;
  f.presets = std::move(*read);
  const AbrLoadReport &report = l.result->report;
  f.version = report.header.version;
  f.subversion = abr_layout(report.header.version, session.settings) == AbrLayout::v12 ? report.header.count
                                                                                       : report.stored_subversion;
  f.readable = report.supported;
  // A file too short for the header's two fields is no brush file, whatever
  // the loader made of its first one.
  if (file_size < 4) {
    f.version = f.subversion = 0;
    f.readable = false;
  }
  f.layer_of_sample.assign(f.presets.sample_ids().size(), -1);
  const std::vector<brush_load::LayerInfo> no_layers;
  const std::vector<brush_load::LayerInfo> &layers = l.result.ok() ? l.result->layers : no_layers;
  for (size_t i = 0; i < layers.size(); i++) {
    int b = layers[i].brush;
    if (b >= 0 && size_t(b) < f.layer_of_sample.size()) f.layer_of_sample[size_t(b)] = int(i);
  }
  l.presets = std::move(f);
  return l;
}

}  // namespace abrlayers
