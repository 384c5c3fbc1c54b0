// Brush presets as the tool writes them: each setting as text or JSON, a
// preset's JSON, the presets of a layer's manifest entry, and the spacing a
// GIMP brush takes from its preset.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "abr-presets.h"
#include "load/file-patterns.h"
#include "load/file-presets.h"
#include "output/json-stream.h"

namespace abrlayers {

// A layer's "preset" for its manifest entry: the first preset that uses
// its sample. With `patterns`, each texture gives its pattern's index
// (texture_json).
void add_layer_preset(const FilePresets &f, int brush, nlohmann::ordered_json &entry, const FilePatterns *patterns);

// Its "other_presets", when more presets use its sample, written a preset
// at a time (a sample may be used by hundreds of thousands).
void write_other_presets(json_stream::Writer &w, const FilePresets &f, int brush, const FilePatterns *patterns);

// Both into `entry`, held whole.
void add_layer_presets(const FilePresets &f, int brush, nlohmann::ordered_json &entry,
                       const FilePatterns *patterns = nullptr);

// The spacing of a .gbr made from the layer of `brush`: the preset's, or
// `fallback`; 1 to 1000.
int gbr_spacing(const abr_presets::Presets *p, int brush, int fallback);
// The same for a tip of preset `p` (null: none).
int gbr_spacing(const abr_presets::Preset *p, int fallback);

// "45px", "25%", "30deg", "12.5", "on"/"off", "-" when not given; any
// other unit as stored, escaped as one word (base/escaped.h).
std::string setting_text(const abr_presets::Setting &s);

// {"value": 45, "unit": "px"} ("unit" "" for plain numbers), {"value":
// true} for a boolean.
nlohmann::ordered_json setting_json(const abr_presets::Setting &s);

// {"diameter": ..., "spacing": ..., "angle": ..., "roundness": ...,
// "hardness": ...}, only those given.
nlohmann::ordered_json settings_json(const abr_presets::Preset &p);

// {"name" (as shown), "stored_name", "id"} of the pattern a textured
// preset uses, "enabled" when the preset stores useTexture, and with
// `patterns` "pattern": the index of that pattern in the file (null when
// the file holds none with its identifier).
nlohmann::ordered_json texture_json(const abr_presets::Texture &t, const FilePatterns *patterns = nullptr);

// {"index", "kind", "name", "stored_name", "settings"}, and "texture"
// (texture_json) for a textured preset.
nlohmann::ordered_json preset_json(const abr_presets::Preset &p, const FilePatterns *patterns = nullptr);

// How the presets command shows a preset's texture: " (texture: NAME)",
// the identifier for a texture without a name; "" for none.
std::string texture_text(const abr_presets::Texture &t);

// The spacing for a GIMP brush: the stored spacing in percent when it is a
// number, else `fallback`.
double gimp_spacing(const abr_presets::Preset *p, double fallback);

// The members that start the presets and patterns documents of `file`:
// "file", "version", "subversion" (of its presets), and "cut_short": true
// for a file cut short.
void write_file_header(json_stream::Writer &w, const std::string &file, const LoadedFile &l);

// Writes the JSON document of the presets of `file` (presets --json), a
// preset and a sample at a time: the header, "presets" (preset_json with
// "sample" and "layer"), "samples_without_preset" and, when `read` failed,
// "presets_error".
void write_presets_json(json_stream::Writer &w, const std::string &file, const LoadedFile &l, const Status &read);

}  // namespace abrlayers
