// abrlayers list.
#include "commands/list.h"

#include <cstdio>

#include "base/escaped.h"
#include "base/exit-status.h"
#include "commands/file-listing.h"
#include "output/manifest.h"

namespace abrlayers {

// Passes list_files a callback that reports one loaded file per call: as a manifest when it is
// given a JSON writer, else as a canvas line followed by a line for each layer.
int run_list(Session &session, const FilesRequest &request) {
  Listing listing{.files = request.files, .json = request.json, .compact = true};
  // The presets are read only to tell a file of computed brushes only.
  listing.how.presets = false;
  return list_files(session, listing, [](const std::string &file, LoadedFile &l, json_stream::Writer *json) {
    if (json) {
      manifest::write(*json, file, l.result, nullptr);
      return kExitOk;
    }
    const brush_load::Load &r = *l.result;
    printf("canvas %d %d\n", r.canvas_width, r.canvas_height);
    // The name comes last, so the index, width and height can be split off at the first three
    // spaces even when a name holds spaces.
    for (size_t i = 0; i < r.layers.size(); i++)
      printf("%zu %d %d %s\n", i, r.layers[i].width, r.layers[i].height, escaped(r.layers[i].name).c_str());
    return kExitOk;
  });
}

}  // namespace abrlayers
