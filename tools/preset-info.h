// The brush presets of a file as the tool shows them: read next to the
// loader's layers, matched to layer positions, written as text or JSON.
// Shared by the presets command, export and sheet.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "abr-presets.h"
#include "brush-load.h"
#include "session.h"

namespace abrlayers {

struct FilePresets {
  abr_presets::Presets presets;
  // Layer position of each sample (index: the loader's brush index), -1
  // for a sample that gave no layer.
  std::vector<int> layer_of_sample;

  // The layer position of a preset, or -1.
  int layer_of(const abr_presets::Preset &p) const;
  // The first preset naming the sample of layer `brush` (a brush index),
  // or null.
  const abr_presets::Preset *preset_of_brush(int brush) const;
};

// A file loaded by the loader, and its presets read from the same bytes.
struct Loaded {
  brush_load::Result result;
  // Null when the file could not be read (the loader has said so).
  std::optional<FilePresets> presets;
  // Not empty when its "desc" section is damaged: `presets` then holds
  // those read whole before the damage.
  std::string presets_error;
};

// Loads `file` through the session (see Session::load, with `scan`) and
// reads its presets, matched to the layers the loader made (it need not
// have made an image). The presets are read before the loader runs: the
// sink may consult `*early` (null when there are none). A damaged "desc"
// section is reported through the session only with `report`.
Loaded load_with_presets(Session &session, const std::string &file, const brush_load::LayerSink &sink, bool several,
                         bool scan = false, const abr_presets::Presets **early = nullptr, bool report = false);

// The first preset naming the sample `brush` (a brush index), or null.
const abr_presets::Preset *preset_of_brush(const abr_presets::Presets &p, int brush);

// Whether the loader reads this version at all (with `newer`: versions 9
// and 10 too), whatever else is wrong with the file.
bool readable_version(const abr_presets::Presets &p, bool newer);

// A layer's "preset" (and, when more presets use its sample,
// "other_presets") for its manifest entry.
void add_layer_presets(const FilePresets &f, int brush, nlohmann::ordered_json &entry);

// The spacing of a .gbr made from the layer of `brush`: the preset's, or
// `fallback`; 1 to 1000.
int gbr_spacing(const abr_presets::Presets *p, int brush, int fallback);

// "45px", "25%", "30deg", "12.5", "on"/"off", "-" when not given.
std::string setting_text(const abr_presets::Setting &s);

// {"value": 45, "unit": "px"} ("unit" "" for plain numbers), {"value":
// true} for a boolean.
nlohmann::ordered_json setting_json(const abr_presets::Setting &s);

// {"diameter": ..., "spacing": ..., "angle": ..., "roundness": ...,
// "hardness": ...}, only those given.
nlohmann::ordered_json settings_json(const abr_presets::Preset &p);

// {"index", "kind", "name", "stored_name", "settings"}.
nlohmann::ordered_json preset_json(const abr_presets::Preset &p);

// The spacing for a GIMP brush: the stored spacing in percent when it is a
// number, else `fallback`.
double gimp_spacing(const abr_presets::Preset *p, double fallback);

}  // namespace abrlayers
