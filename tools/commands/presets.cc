// abrlayers presets.
#include "commands/presets.h"

#include <cstdio>

#include "commands/exit-status.h"
#include "commands/list.h"
#include "load/file-presets.h"
#include "output/preset-text.h"

namespace abrlayers {

namespace {

std::string position(int v) { return v < 0 ? "-" : std::to_string(v); }

nlohmann::ordered_json optional_index(int v) { return v < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(v); }

void print_text(const FilePresets &f) {
  for (size_t i = 0; i < f.presets.size(); i++) {
    abr_presets::Preset p = f.presets.preset(i);
    printf("%zu %s %s %s %s %s %s %s %s\n", p.index, p.computed ? "computed" : "sampled",
           position(f.layer_of(p)).c_str(), setting_text(p.diameter).c_str(), setting_text(p.spacing).c_str(),
           setting_text(p.angle).c_str(), setting_text(p.roundness).c_str(), setting_text(p.hardness).c_str(),
           escaped(p.name).c_str());
  }
}

nlohmann::ordered_json document(const std::string &file, const FilePresets &f) {
  nlohmann::ordered_json presets = nlohmann::ordered_json::array();
  for (size_t i = 0; i < f.presets.size(); i++) {
    abr_presets::Preset p = f.presets.preset(i);
    nlohmann::ordered_json j = preset_json(p);
    j["sample"] = optional_index(p.sample);
    j["layer"] = optional_index(f.layer_of(p));
    presets.push_back(std::move(j));
  }
  nlohmann::ordered_json alone = nlohmann::ordered_json::array();
  for (int s : f.presets.samples_without_preset())
    alone.push_back({{"sample", s},
                     {"layer", optional_index(f.layer_of_sample[size_t(s)])},
                     {"id", f.presets.sample_ids()[size_t(s)]}});
  return {{"file", file},
          {"version", f.version},
          {"subversion", f.subversion},
          {"presets", std::move(presets)},
          {"samples_without_preset", std::move(alone)}};
}

}  // namespace

int run_presets(Session &session, const PresetsRequest &request) {
  const std::vector<std::string> &files = request.files;
  const bool json = request.json;
  session.shows_computed = true;  // a file of computed brushes only lists them
  int status = kExitOk;
  bool several = files.size() > 1;
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const std::string &file : files) {
    if (several && !json) {
      printf("file %s\n", escaped(file).c_str());
      fflush(stdout);
    }
    // The loader tells which samples become layers; its messages are
    // printed as ever, and a file without sampled brushes still has its
    // presets.
    Loaded l = load_with_presets(session, {.file = file, .report_presets_damage = true});
    const std::optional<FilePresets> &f = l.presets;
    if (!f || (!brush_load::made_image(l.result) && !f->readable)) {
      if (several) session.error("could not load '" + file + "'");
      status = kExitFailed;
      continue;
    }
    // A damaged "desc" section: what was read before the damage is shown,
    // and the file fails.
    if (!l.presets_read.ok()) status = kExitFailed;
    if (json) {
      all.push_back(document(file, *f));
      if (!l.presets_read.ok()) all.back()["presets_error"] = l.presets_read.message();
    }
    if (!json) print_text(*f);
    fflush(stdout);
  }
  if (json) {
    const nlohmann::ordered_json &doc = several ? all : (all.empty() ? nlohmann::ordered_json() : all[0]);
    if (!all.empty() || several)
      printf("%s\n", doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  }
  return status;
}

}  // namespace abrlayers
