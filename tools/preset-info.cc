// Brush presets next to the loader's layers.
#include "preset-info.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace abrlayers {

// Ties the presets read from a brush file to the layers loaded from it, and renders them as text
// or JSON. load_with_presets() builds the sample-to-layer table that layer_of() reads, while
// lookups the other way scan the presets for a sample index. A negative sample matches no layer in
// either direction. The spacing helpers share the first-match lookup, so a brush takes its spacing
// from the first preset in file order that names it.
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

// Versions 1 and 2 pass whatever their subversion; the others need subversion 1 or 2. So 9 with
// subversion 2 passes only with `newer`, and 6 with subversion 3 never does.
bool readable_version(const abr_presets::Presets &p, bool newer) {
  if (p.version == 1 || p.version == 2) return true;
  bool layout6 = p.subversion == 1 || p.subversion == 2;
  return layout6 && (p.version == 6 || (newer && (p.version == 9 || p.version == 10)));
}

// Scans in the same order as preset_of_brush(), so "preset" is the one that function returns. With
// no match `entry` stays untouched.
void add_layer_presets(const FilePresets &f, int brush, nlohmann::ordered_json &entry) {
  nlohmann::ordered_json others = nlohmann::ordered_json::array();
  bool first = true;
  for (const abr_presets::Preset &p : f.presets.presets) {
    if (p.sample < 0 || p.sample != brush) continue;
    if (first)
      entry["preset"] = preset_json(p);
    else
      others.push_back(preset_json(p));
    first = false;
  }
  if (!others.empty()) entry["other_presets"] = std::move(others);
}

int gbr_spacing(const abr_presets::Presets *p, int brush, int fallback) {
  double s = gimp_spacing(p ? preset_of_brush(*p, brush) : nullptr, fallback);
  // The fallback is clamped too. Clamping comes before rounding, which keeps the value within int:
  // 0.3 gives 1, 12.5 gives 13, 5000 gives 1000.
  return int(std::lround(std::clamp(s, 1.0, 1000.0)));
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
        // Points into the local `read`, so the pointer is good only while session.load() runs.
        if (early && read) *early = &*read;
      },
      scan);
  // Cleared before `read` is moved from and destroyed, so the caller is not left with a dangling
  // pointer.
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
    // If two layers carry the same brush index, the later position wins.
    if (b >= 0 && size_t(b) < f.layer_of_sample.size()) f.layer_of_sample[size_t(b)] = int(i);
  }
  l.presets = std::move(f);
  return l;
}

namespace {

std::string number(double v) {
  char text[64];
  // Drops trailing zeros: 45.0 becomes "45", 12.5 stays "12.5".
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
  // The order here is the key order of the output, as ordered_json keeps insertion order.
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
  // Only a finite percentage counts: 25 "%" gives 25, while 25 "px" gives the fallback.
  if (!p || !p->spacing.is_number() || p->spacing.unit != "%" || !std::isfinite(p->spacing.value)) return fallback;
  return p->spacing.value;
}

}  // namespace abrlayers
