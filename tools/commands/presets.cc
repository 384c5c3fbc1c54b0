// abrlayers presets.
#include "commands/presets.h"

#include <cstdio>

#include "base/escaped.h"
#include "base/exit-status.h"
#include "commands/file-listing.h"
#include "load/file-presets.h"
#include "output/preset-text.h"

namespace abrlayers {

namespace {

std::string position(int v) { return v < 0 ? "-" : std::to_string(v); }

void print_line(const abr_presets::Preset &p, int layer) {
  printf("%zu %s %s %s %s %s %s %s %s\n", p.index, p.computed ? "computed" : "sampled", position(layer).c_str(),
         setting_text(p.diameter).c_str(), setting_text(p.spacing).c_str(), setting_text(p.angle).c_str(),
         setting_text(p.roundness).c_str(), setting_text(p.hardness).c_str(),
         escaped(p.name + texture_text(p.texture)).c_str());
}

void print_text(const FilePresets &f) {
  for (size_t i = 0; i < f.presets.size(); i++) {
    abr_presets::Preset p = f.presets.preset(i);
    print_line(p, f.layer_of(p));
  }
  // A file without presets: those pack makes of its sampled brushes.
  for (size_t i = 0; i < f.implied.size(); i++) print_line(f.implied[i], f.implied_layer[i]);
}

}  // namespace

int run_presets(Session &session, const FilesRequest &request) {
  session.computed_hint = "";  // a file of computed brushes only lists them
  Listing listing{.files = request.files, .json = request.json, .asks = {.listing = true}};
  listing.how.report_presets_damage = true;
  listing.how.implied = true;
  return list_files(session, listing, [](const std::string &file, LoadedFile &l, json_stream::Writer *json) {
    // A damaged "desc" section: what was read before the damage is shown,
    // and the file fails.
    if (json)
      write_presets_json(*json, file, l, l.presets_read);
    else
      print_text(*l.presets);
    return l.presets_read.ok() ? kExitOk : kExitFailed;
  });
}

}  // namespace abrlayers
