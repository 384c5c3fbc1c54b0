// Brush presets next to the loader's layers.
#include "load/file-presets.h"

#include <filesystem>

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

bool readable_version(const FilePresets &f, bool newer) {
  if (f.version == 1 || f.version == 2) return true;
  bool layout6 = f.subversion == 1 || f.subversion == 2;
  return layout6 && (f.version == 6 || (newer && (f.version == 9 || f.version == 10)));
}

Loaded load_with_presets(Session &session, const LoadRequest &request, const PresetsLayerSink &sink) {
  std::optional<abr_presets::Presets> read;
  int version = 0, subversion = 0;
  brush_load::Hooks hooks;
  uint64_t file_size = 0;
  hooks.with_file = [&](const std::string &path) {
    std::string error;
    std::error_code ec;
    file_size = std::filesystem::file_size(path, ec);
    if (ec) file_size = 0;
    if (request.with_size) request.with_size(file_size);
    read = abr_presets::read_file(path, &error, &version, &subversion);
  };
  if (sink)
    hooks.on_layer = [&](const brush_load::LayerInfo &info, memory_host::Layer &layer) {
      sink(info, layer, read ? &*read : nullptr);
    };
  Loaded l{session.load(request, hooks), std::nullopt, {}, 0};
  l.file_size = file_size;
  if (!read) return l;
  if (!read->desc_error.empty()) {
    l.presets_read = Status::failure("cannot read the brush presets of '" + request.file + "': " + read->desc_error);
    if (request.report_presets_damage) session.error(l.presets_read.message());
  }
  FilePresets f;
  f.presets = std::move(*read);
  f.version = version;
  f.subversion = subversion;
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
