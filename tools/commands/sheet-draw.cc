// abrlayers sheet, drawn here (abrlayers-sheet): one PNG of every brush of
// the files.
#include <map>
#include <string>

#include "cli/interrupt.h"
#include "commands/exit-status.h"
#include "commands/sheet.h"
#include "load/file-presets.h"
#include "load/session.h"
#include "output/computed-tip.h"
#include "output/contact-sheet.h"

namespace abrlayers {

namespace {

std::string caption(Label label, int brush, const std::string &name) {
  std::string index = "#" + std::to_string(brush);
  switch (label) {
    case Label::index:
      return index;
    case Label::both:
      return index + " " + name;
    case Label::name:
      break;
  }
  return name;
}

// "#2", "#5-7": a sorted list of indices in ranges.
std::string ranges(const std::vector<int> &indices) {
  std::string out;
  for (size_t i = 0; i < indices.size();) {
    size_t j = i;
    while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) j++;
    if (!out.empty()) out += ", ";
    out += "#" + std::to_string(indices[i]);
    if (j > i) out += "-" + std::to_string(indices[j]);
    i = j + 1;
  }
  return out;
}

// One note line per reason: "skipped, computed: #2, #5-7"; none for
// computed brushes when they were drawn from their settings.
void note_skipped(contact_sheet::Sheet &sheet, const brush_load::Load &r, const BrushSelection *selection,
                  bool computed_drawn) {
  std::map<std::string, std::vector<int>> by_reason;
  for (const brush_load::Skipped &s : r.skipped) {
    std::string reason = brush_load::skip_reason(r, s);
    if ((!selection || selection->contains(s.brush)) && !(computed_drawn && reason == "computed"))
      by_reason[reason].push_back(s.brush);
  }
  for (const auto &[reason, indices] : by_reason) sheet.note("skipped, " + reason + ": " + ranges(indices));
}

}  // namespace

int run_sheet(const SheetRequest &request) {
  Session session(request.progress);
  session.settings.newer_versions = request.newer;
  const std::vector<std::string> &files = request.files;
  const BrushSelection *selection = request.brushes ? &*request.brushes : nullptr;
  int status = kExitOk;
  contact_sheet::Sheet sheet(request.tile, request.columns.value_or(0));
  bool any = false;
  for (const std::string &file : files) {
    sheet.begin_section(file);
    // Captions show a stored preset name where one matches the layer.
    Loaded loaded = load_with_presets(
        session, {.file = file, .several = files.size() > 1, .scan = true},
        [&](const brush_load::LayerInfo &info, memory_host::Layer &layer, const abr_presets::Presets *presets) {
          if (selection && !selection->contains(info.brush)) return;
          std::optional<abr_presets::Preset> p;
          if (presets) p = preset_of_brush(*presets, info.brush);
          sheet.add(caption(request.label, info.brush, p && !p->name.empty() ? p->name : layer.name), layer.width,
                    layer.height, layer.pixels.data());
        });
    // With --computed, computed presets follow, drawn from their settings;
    // a file of computed brushes only still gives its section.
    int drawn = 0;
    if (request.computed && loaded.presets && readable_version(*loaded.presets, session.settings.newer_versions))
      for (size_t i = 0; i < loaded.presets->presets.size(); i++)
        if (abr_presets::Preset p = loaded.presets->presets.preset(i); p.computed)
          if (std::optional<computed_tip::Tip> tip = computed_tip::draw(p)) {
            sheet.add(p.name + " (from settings)", tip->width, tip->height, tip->pixels.data());
            drawn++;
          }
    if (!brush_load::made_image(loaded.result) && drawn == 0) {
      // The loader's last message, or the tool's own.
      std::string why = brush_load::why_no_image(loaded.result);
      sheet.fail(why.empty() ? "could not be loaded" : why);
      status = kExitFailed;
      continue;
    }
    // Drawn tips need the loader to have run: its brushes are noted.
    note_skipped(sheet, *loaded.result, selection, drawn > 0);
    any = true;
  }
  if (!any) return kExitFailed;
  interrupt::check();
  Status written = sheet.write(request.png);
  contact_sheet::release_static_data();
  if (!written.ok()) {
    session.error("cannot write " +
                  (request.png == "-" ? std::string("the standard output") : "'" + request.png + "'") + ": " +
                  written.message());
    return kExitFailed;
  }
  return status;
}

}  // namespace abrlayers
