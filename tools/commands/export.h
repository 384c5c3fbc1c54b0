// abrlayers export: every layer of each brush file as a file of its own (or
// all of them as one image pipe), with a manifest (image.json, see
// manifest.h).
//
// The target folder and what is removed from it first: see
// output/export-folder.h.
#pragma once

#include <string>
#include <vector>

#include "base/options.h"
#include "load/session.h"

namespace abrlayers {

struct ExportRequest {
  std::vector<std::string> files;
  std::string dir;
  Format format = Format::png;
  bool force = false;
  const BrushSelection *brushes = nullptr;  // null: all
  unsigned threads = 0;                     // PNG encoders; 0: one per usable core
  bool computed = false;                    // draw computed presets from their settings
  bool patterns = false;                    // write the files' patterns too
  bool by_preset = false;                   // one brush per stored preset, drawn as it paints
  // With by_preset, only these presets (the indices presets prints); null:
  // all. An index past a file's last fails the file.
  const BrushSelection *presets = nullptr;
};

// Returns the exit status.
int run_export(Session &session, const ExportRequest &request);

}  // namespace abrlayers
