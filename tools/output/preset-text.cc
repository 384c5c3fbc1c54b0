// Brush presets as the tool writes them.
#include "output/preset-text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/escaped.h"

namespace abrlayers {

// Turns brush presets into JSON and text and derives the spacing of a GIMP brush. preset_json is
// the core: the layer functions nest its result in a layer's entry, and write_presets_json adds
// the sample and layer to it. A layer's presets can be listed in two ways: add_layer_presets puts
// them all into one entry, while add_layer_preset takes the first and write_other_presets streams
// the rest, never holding them together. An index below 0 stands for none and becomes null in the
// JSON.
void add_layer_preset(const FilePresets &f, int brush, nlohmann::ordered_json &entry, const FilePatterns *patterns) {
  const std::vector<size_t> &used = f.presets.presets_of_sample(brush);
  if (!used.empty()) entry["preset"] = preset_json(f.presets.preset(used.front()), patterns);
}

// Writes a key, so an object must be open in `w`. The first preset is left to add_layer_preset,
// and with fewer than two there is no key at all instead of an empty list.
void write_other_presets(json_stream::Writer &w, const FilePresets &f, int brush, const FilePatterns *patterns) {
  const std::vector<size_t> &used = f.presets.presets_of_sample(brush);
  if (used.size() < 2) return;
  w.key("other_presets");
  w.begin_array();
  for (size_t k = 1; k < used.size(); k++) w.value(preset_json(f.presets.preset(used[k]), patterns));
  w.end_array();
}

// Presets 4, 9 and 12 of a brush give 4 under "preset" and 9 and 12 under "other_presets"; a key
// with nothing to hold is left out.
void add_layer_presets(const FilePresets &f, int brush, nlohmann::ordered_json &entry, const FilePatterns *patterns) {
  nlohmann::ordered_json others = nlohmann::ordered_json::array();
  bool first = true;
  for (size_t i : f.presets.presets_of_sample(brush)) {
    if (first)
      entry["preset"] = preset_json(f.presets.preset(i), patterns);
    else
      others.push_back(preset_json(f.presets.preset(i), patterns));
    first = false;
  }
  if (!others.empty()) entry["other_presets"] = std::move(others);
}

int gbr_spacing(const abr_presets::Presets *p, int brush, int fallback) {
  // Holds the preset for as long as the call below uses the pointer to it; left empty, it becomes
  // null and the fallback applies.
  std::optional<abr_presets::Preset> preset;
  if (p) preset = preset_of_brush(*p, brush);
  return gbr_spacing(preset ? &*preset : nullptr, fallback);
}

int gbr_spacing(const abr_presets::Preset *p, int fallback) {
  double s = gimp_spacing(p, fallback);
  // Clamped before rounding, so the result fits an int: 0.2 gives 1, 24.6 gives 25 and 2500 gives
  // 1000. The fallback goes through the same limits.
  return int(std::lround(std::clamp(s, 1.0, 1000.0)));
}

namespace {

std::string number(double v) {
  char text[64];
  // At most six significant digits, without trailing zeros: 25.0 gives "25" and 33.333333 gives
  // "33.3333".
  snprintf(text, sizeof text, "%.6g", v);
  return text;
}

}  // namespace

std::string setting_text(const abr_presets::Setting &s) {
  switch (s.kind) {
    case abr_presets::Setting::Kind::number:
      return number(s.value) + (s.unit.empty() ? "" : escaped_word(s.unit));
    case abr_presets::Setting::Kind::boolean:
      return s.flag ? "on" : "off";
    default:
      return "-";
  }
}

// Whatever is not a boolean is written as a number, so a caller has to test given() first, as
// settings_json does.
nlohmann::ordered_json setting_json(const abr_presets::Setting &s) {
  if (s.kind == abr_presets::Setting::Kind::boolean) return {{"value", s.flag}};
  // JSON has no infinities or NaN.
  nlohmann::ordered_json v = std::isfinite(s.value) ? nlohmann::ordered_json(s.value) : nlohmann::ordered_json();
  return {{"value", v}, {"unit", s.unit}};
}

nlohmann::ordered_json settings_json(const abr_presets::Preset &p) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The order here is the order of the keys in the output, since ordered_json keeps them as they
  // were added. A setting not given has no key, which sets it apart from one whose value is null.
  const std::pair<const char *, const abr_presets::Setting *> all[] = {{"diameter", &p.diameter},
                                                                       {"spacing", &p.spacing},
                                                                       {"angle", &p.angle},
                                                                       {"roundness", &p.roundness},
                                                                       {"hardness", &p.hardness}};
  for (const auto &[key, s] : all)
    if (s->given()) out[key] = setting_json(*s);
  return out;
}

nlohmann::ordered_json texture_json(const abr_presets::Texture &t, const FilePatterns *patterns) {
  nlohmann::ordered_json j = {{"name", t.name}, {"stored_name", t.stored_name}, {"id", t.identifier}};
  // The key is there only when a boolean was stored, so its absence does not mean off.
  if (t.enabled.kind == abr_presets::Setting::Kind::boolean) j["enabled"] = t.enabled.flag;
  // No "pattern" key means that no patterns were passed in; null means that they were searched and
  // none fits.
  if (patterns) {
    int index = patterns->pattern_of(t);
    j["pattern"] = index < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(index);
  }
  return j;
}

nlohmann::ordered_json preset_json(const abr_presets::Preset &p, const FilePatterns *patterns) {
  nlohmann::ordered_json j = {{"index", p.index},
                              {"kind", p.computed ? "computed" : "sampled"},
                              {"name", p.name},
                              {"stored_name", p.stored_name},
                              {"settings", settings_json(p)}};
  if (p.texture.given()) j["texture"] = texture_json(p.texture, patterns);
  return j;
}

std::string texture_text(const abr_presets::Texture &t) {
  if (!t.given()) return "";
  return " (texture: " + (t.name.empty() ? t.identifier : t.name) + ")";
}

double gimp_spacing(const abr_presets::Preset *p, double fallback) {
  // Only a finite number in percent is used; a spacing in another unit falls back like a missing
  // one. The value is not limited here, which gbr_spacing does for itself.
  if (!p || !p->spacing.is_number() || p->spacing.unit != "%" || !std::isfinite(p->spacing.value)) return fallback;
  return p->spacing.value;
}

namespace {

nlohmann::ordered_json optional_index(int v) { return v < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(v); }

}  // namespace

// Adds to the object the caller has begun. `l.presets` has to be set, while the result is looked
// into only when it is ok, and "cut_short" appears only when true.
void write_file_header(json_stream::Writer &w, const std::string &file, const LoadedFile &l) {
  w.member("file", file);
  w.member("version", l.presets->version);
  w.member("subversion", l.presets->subversion);
  if (l.result.ok() && brush_load::cut_short(*l.result)) w.member("cut_short", true);
}

void write_presets_json(json_stream::Writer &w, const std::string &file, const LoadedFile &l, const Status &read) {
  const FilePresets &f = *l.presets;
  w.begin_object();
  write_file_header(w, file, l);
  w.key("presets");
  w.begin_array();
  for (size_t i = 0; i < f.presets.size(); i++) {
    abr_presets::Preset p = f.presets.preset(i);
    nlohmann::ordered_json j = preset_json(p);
    j["sample"] = optional_index(p.sample);
    j["layer"] = optional_index(f.layer_of(p));
    w.value(j);
  }
  // A file without presets: those made of its sampled brushes, "sample"
  // the brush's index.
  for (size_t i = 0; i < f.implied.size(); i++) {
    nlohmann::ordered_json j = preset_json(f.implied[i]);
    j["sample"] = optional_index(f.implied[i].sample);
    // implied_layer runs beside implied, index for index.
    j["layer"] = optional_index(f.implied_layer[i]);
    j["implied"] = true;
    w.value(j);
  }
  w.end_array();
  w.key("samples_without_preset");
  w.begin_array();
  // Implied presets already stand for the sampled brushes, so the list then stays empty, but its
  // key is still written.
  if (f.implied.empty())
    for (int s : f.presets.samples_without_preset())
      w.value({{"sample", s},
               {"layer", optional_index(f.layer_of_sample[size_t(s)])},
               {"id", f.presets.sample_ids()[size_t(s)]}});
  w.end_array();
  // A failed read adds its message beside the presets listed above and does not replace them.
  if (!read.ok()) w.member("presets_error", read.message());
  w.end_object();
}

}  // namespace abrlayers
