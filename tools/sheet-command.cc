// abrlayers sheet, drawn here: one PNG of every brush of the files.
#include "sheet-command.h"

#include <string>

#include "computed-tip.h"
#include "contact-sheet.h"
#include "preset-info.h"
#include "session.h"

namespace abrlayers {

int run_sheet(const SheetRequest &request) {
  Session session(request.progress);
  session.settings.newer_versions = request.newer;
  const std::vector<std::string> &files = request.files;
  int status = kExitOk;
  contact_sheet::Sheet sheet(request.tile, request.columns.value_or(0));
  bool any = false;
  for (const std::string &file : files) {
    sheet.begin_section(file);
    // Captions show a stored preset name where one matches the layer.
    const abr_presets::Presets *presets = nullptr;
    Loaded loaded = load_with_presets(
        session, file,
        [&](const brush_load::LayerInfo &info, memory_host::Layer &layer) {
          if (request.brushes && !request.brushes->contains(info.brush)) return;
          const abr_presets::Preset *p = presets ? preset_of_brush(*presets, info.brush) : nullptr;
          sheet.add(p && !p->name.empty() ? p->name : layer.name, layer.width, layer.height, layer.pixels.data());
        },
        files.size() > 1, false, &presets);
    // With --computed, computed presets follow, drawn from their settings;
    // a file of computed brushes only still gives its section.
    int drawn = 0;
    if (request.computed && loaded.presets &&
        readable_version(loaded.presets->presets, session.settings.newer_versions))
      for (const abr_presets::Preset &p : loaded.presets->presets.presets)
        if (p.computed)
          if (std::optional<computed_tip::Tip> tip = computed_tip::draw(p)) {
            sheet.add(p.name + " (from settings)", tip->width, tip->height, tip->pixels.data());
            drawn++;
          }
    if (!loaded.result.ok && drawn == 0) {
      sheet.drop_section();
      status = kExitFailed;
      continue;
    }
    any = true;
  }
  if (!any) return kExitFailed;
  std::string e = sheet.write(request.png);
  contact_sheet::release_static_data();
  if (!e.empty()) {
    session.error("cannot write '" + request.png + "': " + e);
    return kExitFailed;
  }
  return status;
}

}  // namespace abrlayers
