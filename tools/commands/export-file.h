// The export of one brush file into its folder, as an export plan
// (output/export-plan.h) lays it out: the loader's layers as they come,
// then with --computed the tips drawn from computed presets, the image
// pipe, the patterns and the manifest, all staged in `output` and (unless
// the caller moves it with others) moved into place once complete.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "load/session.h"
#include "output/encode-pool.h"
#include "output/export-folder.h"
#include "output/export-plan.h"

namespace abrlayers {

struct FileExportRequest {
  std::string file;      // "-": standard input
  bool several = false;  // one of several files
  bool force = false;    // the export replaces an earlier one's files
  // false: the files stay staged in `output`, for the caller to commit.
  bool commit = true;
  // By preset: filled with what was written of each chosen preset.
  std::vector<PresetWritten> *written = nullptr;
  // Called with what the file loaded as once its files are written, before
  // they are moved (a failure fails the file).
  std::function<Status(const LoadedFile &loaded)> before_commit = nullptr;
};

// Returns the file's exit status; what failed has been said through the
// session.
int export_file(Session &session, const ExportLayout &layout, encode_pool::Pool &pool, StagedOutput &output,
                const FileExportRequest &request);

}  // namespace abrlayers
