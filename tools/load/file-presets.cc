// Brush presets next to the loader's layers.
#include "load/file-presets.h"

namespace abrlayers {

int FilePresets::layer_of(const abr_presets::Preset &p) const {
  if (p.sample < 0 || size_t(p.sample) >= layer_of_sample.size()) return -1;
  return layer_of_sample[size_t(p.sample)];
}

const abr_presets::Preset *FilePresets::preset_of_brush(int brush) const {
  return abrlayers::preset_of_brush(presets, brush);
}

const abr_presets::Preset *preset_of_brush(const abr_presets::Presets &p, int brush) {
  for (const abr_presets::Preset &pr : p.presets)
    if (pr.sample >= 0 && pr.sample == brush) return &pr;
  return nullptr;
}

bool readable_version(const abr_presets::Presets &p, bool newer) {
  if (p.version == 1 || p.version == 2) return true;
  bool layout6 = p.subversion == 1 || p.subversion == 2;
  return layout6 && (p.version == 6 || (newer && (p.version == 9 || p.version == 10)));
}

Loaded load_with_presets(Session &session, const std::string &file, const brush_load::LayerSink &sink, bool several,
                         bool scan, const abr_presets::Presets **early, bool report) {
  Loaded l;
  std::optional<abr_presets::Presets> read;
  if (early) *early = nullptr;
  l.result = session.load(
      file, sink, several,
      [&](const std::string &path) {
        std::string error;
        read = abr_presets::read_file(path, &error);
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
  f.layer_of_sample.assign(f.presets.sample_ids.size(), -1);
  for (size_t i = 0; i < l.result.layers.size(); i++) {
    int b = l.result.layers[i].brush;
    if (b >= 0 && size_t(b) < f.layer_of_sample.size()) f.layer_of_sample[size_t(b)] = int(i);
  }
  l.presets = std::move(f);
  return l;
}

}  // namespace abrlayers
