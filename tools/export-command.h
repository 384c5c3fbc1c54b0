// abrlayers export: every layer of each brush file as a file of its own (or
// all of them as one image pipe), with a manifest (image.json, see
// manifest.h).
//
// The target folder must be empty or new, unless `force`: then what an
// earlier export left there is removed first, and nothing else: the files
// layer-NNN.png, layer-NNN.gbr, computed-NNN.png, computed-NNN.gbr,
// image.json and image.gih (and links of those names, which would be
// written through), in the folder and in each of its sub-folders that holds
// an image.json (such a sub-folder goes too once it is empty). With several
// files each goes to a sub-folder of its own, named after it and never one
// that is there already. A file that fails leaves nothing behind, not even
// its folder; only files are removed then, never what stood in their way.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "session.h"

namespace abrlayers {

struct ExportRequest {
  std::vector<std::string> files;
  std::string dir;
  Format format = Format::png;
  bool force = false;
  const BrushSelection *brushes = nullptr;  // null: all
  unsigned threads = 0;                     // PNG encoders; 0: one per usable core
  bool computed = false;                    // draw computed presets from their settings
};

// Returns the exit status.
int run_export(Session &session, const ExportRequest &request);

// True for the names of the files an export writes.
bool is_export_file(const std::string &name);

}  // namespace abrlayers
