// The files of presets and patterns, one after another.
#include "commands/file-listing.h"

#include <cstdio>

#include "base/exit-status.h"
#include "output/escaped.h"

namespace abrlayers {

int list_files(Session &session, const std::vector<std::string> &files, bool json, LoadRequest how,
               const ShowFile &show) {
  const bool several = files.size() > 1;
  int status = kExitOk;
  // JSON goes out as it is made: with several files, an array of their
  // documents.
  json_stream::Writer w(stdout, 2);
  if (json && several) w.begin_array();
  for (const std::string &file : files) {
    if (several && !json) {
      printf("file %s\n", escaped(file).c_str());
      fflush(stdout);
    }
    // The loader runs, its messages printed as ever: it tells which samples
    // become layers, and its walk finds the sections; a file without sampled
    // brushes still has its presets and patterns.
    how.file = file;
    Loaded l = load_with_presets(session, how);
    const std::optional<FilePresets> &f = l.presets;
    if (!f || (!brush_load::made_image(l.result) && !f->readable)) {
      if (several) session.error("could not load '" + file + "'");
      status = kExitFailed;
      continue;
    }
    if (!show(file, l, *f, json ? &w : nullptr)) status = kExitFailed;
    if (json) {
      w.flush();
      if (!several) printf("\n");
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
