// abrlayers sheet, drawn here: one PNG of every brush of the files.
#include "sheet-command.h"

#include <string>

#include "contact-sheet.h"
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
    brush_load::Result r = session.load(
        file,
        [&](const brush_load::LayerInfo &info, memory_host::Layer &layer) {
          if (request.brushes && !request.brushes->contains(info.brush)) return;
          sheet.add(layer.name, layer.width, layer.height, layer.pixels.data());
        },
        files.size() > 1);
    if (!r.ok) {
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
