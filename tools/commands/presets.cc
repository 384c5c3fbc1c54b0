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

void print_text(const FilePresets &f) {
  for (size_t i = 0; i < f.presets.size(); i++) {
    abr_presets::Preset p = f.presets.preset(i);
    printf("%zu %s %s %s %s %s %s %s %s\n", p.index, p.computed ? "computed" : "sampled",
           position(f.layer_of(p)).c_str(), setting_text(p.diameter).c_str(), setting_text(p.spacing).c_str(),
           setting_text(p.angle).c_str(), setting_text(p.roundness).c_str(), setting_text(p.hardness).c_str(),
           escaped(p.name + texture_text(p.texture)).c_str());
  }
}

}  // namespace

int run_presets(Session &session, const PresetsRequest &request) {
  const std::vector<std::string> &files = request.files;
  const bool json = request.json;
  session.shows_computed = true;  // a file of computed brushes only lists them
  int status = kExitOk;
  bool several = files.size() > 1;
  // JSON goes out as it is made: with several files, an array of their
  // documents.
  json_stream::Writer w(stdout, 2);
  if (json && several) w.begin_array();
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
      write_presets_json(w, file, *f, l.presets_read);
      w.flush();
      if (!several) printf("\n");
    } else {
      print_text(*f);
    }
    fflush(stdout);
  }
  if (json && several) {
    w.end_array();
    w.flush();
    printf("\n");
  }
  return status;
}

}  // namespace abrlayers
