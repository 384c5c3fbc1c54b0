// The brushes of an export by preset.
#include "output/preset-files.h"

#include <cstdio>

#include "output/export-folder.h"
#include "output/preset-text.h"

namespace abrlayers {

std::string preset_file(size_t preset, const char *extension) {
  char name[48];
  snprintf(name, sizeof name, "preset-%03zu.%s", preset, extension);
  return name;
}

std::string UniqueNames::take(const std::string &name) {
  if (given_.insert(name).second) return name;
  int &n = last_.try_emplace(name, 1).first->second;
  std::string numbered;
  do numbered = name + " #" + std::to_string(++n);
  while (!given_.insert(numbered).second);
  return numbered;
}

std::vector<std::string> preset_names(const abr_presets::Presets &presets, const std::string &file, UniqueNames &names,
                                      size_t from) {
  std::vector<std::string> out;
  for (size_t i = from; i < presets.size(); i++) {
    std::string name = presets.preset(i).name;
    if (name.empty()) {
      char index[24];
      snprintf(index, sizeof index, " %03zu", i);
      name = pipe_name(file) + index;
    }
    out.push_back(names.take(name));
  }
  return out;
}

namespace {

bool given_number(const abr_presets::Setting &s) { return s.is_number(); }

// What of `p` its brush holds: the settings it stores that went into the
// brush.
nlohmann::ordered_json carried(const abr_presets::Preset &p, const PresetBrush &b) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (b.file.empty()) return list;
  const bool shaped = !b.unchanged || b.drawn || b.generated;
  if (given_number(p.diameter)) list.push_back("diameter");
  if (shaped && given_number(p.angle)) list.push_back("angle");
  if (shaped && given_number(p.roundness)) list.push_back("roundness");
  if (!p.computed && (p.flip_x.given() || p.flip_y.given())) list.push_back("flips");
  if (given_number(p.spacing)) list.push_back("spacing");
  if (p.computed && given_number(p.hardness)) list.push_back("hardness");
  return list;
}

nlohmann::ordered_json not_carried(const abr_presets::Preset &p) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (p.dynamics) list.push_back("dynamics");
  const bool textured = p.texture.given() && !(p.texture.enabled.given() && !p.texture.enabled.flag);
  if (textured) list.push_back("texture");
  if (p.dual_brush) list.push_back("dual brush");
  return list;
}

}  // namespace

nlohmann::ordered_json preset_brush_json(const abr_presets::Preset &p, const std::string &brush_name,
                                         const PresetBrush &b, const FilePatterns *patterns) {
  nlohmann::ordered_json j = preset_json(p, patterns);
  j["brush_name"] = brush_name;
  if (!b.file.empty()) {
    j["file"] = b.file;
    if (b.cell >= 0) j["cell"] = b.cell;
    if (!b.generated) {
      j["width"] = b.width;
      j["height"] = b.height;
    }
    if (b.unchanged) j["unchanged"] = true;
    if (b.generated) j["generated"] = true;
  }
  if (p.computed && (b.drawn || !b.reason.empty())) j["drawn_from_settings"] = b.drawn;
  if (!b.reason.empty()) j["reason"] = b.reason;
  j["carried"] = carried(p, b);
  j["not_carried"] = not_carried(p);
  return j;
}

}  // namespace abrlayers
