// Brush presets next to the loader's layers.
#include "load/file-presets.h"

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

Loaded load_with_presets(Session &session, const std::string &file, const brush_load::LayerSink &sink, bool several,
                         bool scan, const abr_presets::Presets **early, bool report) {
  Loaded l;
  std::optional<abr_presets::Presets> read;
  int version = 0, subversion = 0;
  if (early) *early = nullptr;
  l.result = session.load(
      file, sink, several,
      [&](const std::string &path) {
        std::string error;
        read = abr_presets::read_file(path, &error, &version, &subversion);
        if (early && read) *early = &*read;
      },
      scan);
  if (early) *early = nullptr;
  if (!read) return l;
  if (!read->desc_error.empty()) {
    l.presets_error = "cannot read the brush presets of '" + file + "': " + read->desc_error;
    if (report) session.error(l.presets_error);
  }
  FilePresets f;
  f.presets = std::move(*read);
  f.version = version;
  f.subversion = subversion;
  f.layer_of_sample.assign(f.presets.sample_ids().size(), -1);
  for (size_t i = 0; i < l.result.layers.size(); i++) {
    int b = l.result.layers[i].brush;
    if (b >= 0 && size_t(b) < f.layer_of_sample.size()) f.layer_of_sample[size_t(b)] = int(i);
  }
  l.presets = std::move(f);
  return l;
}

}  // namespace abrlayers
