// abrlayers list.
#include "commands/list.h"

#include <cstdio>

#include "base/exit-status.h"
#include "output/escaped.h"
#include "output/manifest.h"

namespace abrlayers {

int run_list(Session &session, const ListRequest &request) {
  const std::vector<std::string> &files = request.files;
  int status = kExitOk;
  for (const std::string &file : files) {
    const bool several = files.size() > 1;
    if (request.json) {
      Result<brush_load::Load> r = session.load({.file = file, .several = several});
      if (!brush_load::made_image(r)) status = kExitFailed;
      {
        json_stream::Writer w(stdout, -1);
        manifest::write(w, file, r, nullptr);
      }
      printf("\n");
      fflush(stdout);
      continue;
    }
    if (several) {
      printf("file %s\n", escaped(file).c_str());
      fflush(stdout);
    }
    Result<brush_load::Load> load = session.load({.file = file, .several = several});
    if (!brush_load::made_image(load)) {
      status = kExitFailed;
      continue;
    }
    const brush_load::Load &r = *load;
    printf("canvas %d %d\n", r.canvas_width, r.canvas_height);
    for (size_t i = 0; i < r.layers.size(); i++)
      printf("%zu %d %d %s\n", i, r.layers[i].width, r.layers[i].height, escaped(r.layers[i].name).c_str());
    fflush(stdout);
  }
  return status;
}

}  // namespace abrlayers
