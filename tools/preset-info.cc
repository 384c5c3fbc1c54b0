// Brush presets next to the loader's layers.
#include "preset-info.h"

#include <cmath>
#include <cstdio>

namespace abrlayers {

int FilePresets::layer_of(const abr_presets::Preset &p) const {
  if (p.sample < 0 || size_t(p.sample) >= layer_of_sample.size()) return -1;
  return layer_of_sample[size_t(p.sample)];
}

const abr_presets::Preset *FilePresets::preset_of_brush(int brush) const {
  for (const abr_presets::Preset &p : presets.presets)
    if (p.sample >= 0 && p.sample == brush) return &p;
  return nullptr;
}

Loaded load_with_presets(Session &session, const std::string &file, const brush_load::LayerSink &sink, bool several) {
  Loaded l;
  std::optional<abr_presets::Presets> read;
  l.result = session.load(file, sink, several, [&](const std::string &path) {
    std::string error;
    read = abr_presets::read_file(path, &error);
  });
  if (!read) return l;
  if (!read->desc_error.empty()) {
    session.error("cannot read the brush presets of '" + file + "': " + read->desc_error);
    return l;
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

namespace {

std::string number(double v) {
  char text[64];
  snprintf(text, sizeof text, "%.6g", v);
  return text;
}

}  // namespace

std::string setting_text(const abr_presets::Setting &s) {
  switch (s.kind) {
    case abr_presets::Setting::Kind::number:
      return number(s.value) + s.unit;
    case abr_presets::Setting::Kind::boolean:
      return s.flag ? "on" : "off";
    default:
      return "-";
  }
}

nlohmann::ordered_json setting_json(const abr_presets::Setting &s) {
  if (s.kind == abr_presets::Setting::Kind::boolean) return {{"value", s.flag}};
  // JSON has no infinities or NaN.
  nlohmann::ordered_json v = std::isfinite(s.value) ? nlohmann::ordered_json(s.value) : nlohmann::ordered_json();
  return {{"value", v}, {"unit", s.unit}};
}

nlohmann::ordered_json settings_json(const abr_presets::Preset &p) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  const std::pair<const char *, const abr_presets::Setting *> all[] = {{"diameter", &p.diameter},
                                                                       {"spacing", &p.spacing},
                                                                       {"angle", &p.angle},
                                                                       {"roundness", &p.roundness},
                                                                       {"hardness", &p.hardness}};
  for (const auto &[key, s] : all)
    if (s->given()) out[key] = setting_json(*s);
  return out;
}

nlohmann::ordered_json preset_json(const abr_presets::Preset &p) {
  return {{"index", p.index},
          {"kind", p.computed ? "computed" : "sampled"},
          {"name", p.name},
          {"stored_name", p.stored_name},
          {"settings", settings_json(p)}};
}

double gimp_spacing(const abr_presets::Preset *p, double fallback) {
  if (!p || !p->spacing.is_number() || p->spacing.unit != "%" || !std::isfinite(p->spacing.value)) return fallback;
  return p->spacing.value;
}

}  // namespace abrlayers
