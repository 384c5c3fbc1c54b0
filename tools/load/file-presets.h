// The brush presets of a file next to the loader's layers: read from the
// same bytes as the loader reads, and matched to layer positions. Shared by
// the presets command, export and sheet; output/preset-text.h writes them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "abr-presets.h"
#include "load/brush-load.h"
#include "load/session.h"

namespace abrlayers {

struct FilePresets {
  abr_presets::Presets presets;
  int version = 0, subversion = 0;  // the file's header
  // Layer position of each sample (index: the loader's brush index), -1
  // for a sample that gave no layer.
  std::vector<int> layer_of_sample;

  // The layer position of a preset, or -1.
  int layer_of(const abr_presets::Preset &p) const;
  // The first preset naming the sample of layer `brush` (a brush index),
  // or none.
  std::optional<abr_presets::Preset> preset_of_brush(int brush) const;
};

// A file loaded by the loader, and its presets read from the same bytes.
struct Loaded {
  brush_load::Result result;
  // Null when the file could not be read (the loader has said so).
  std::optional<FilePresets> presets;
  // Not empty when its "desc" section is damaged: `presets` then holds
  // those read whole before the damage.
  std::string presets_error;
};

// Loads `file` through the session (see Session::load, with `scan`) and
// reads its presets, matched to the layers the loader made (it need not
// have made an image). The presets are read before the loader runs: the
// sink may consult `*early` (null when there are none). A damaged "desc"
// section is reported through the session only with `report`.
Loaded load_with_presets(Session &session, const std::string &file, const brush_load::LayerSink &sink, bool several,
                         bool scan = false, const abr_presets::Presets **early = nullptr, bool report = false);

// The first preset naming the sample `brush` (a brush index), or none.
std::optional<abr_presets::Preset> preset_of_brush(const abr_presets::Presets &p, int brush);

// Whether the loader reads this version at all (with `newer`: versions 9
// and 10 too), whatever else is wrong with the file.
bool readable_version(const FilePresets &f, bool newer);

}  // namespace abrlayers
