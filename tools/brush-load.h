// Runs the brush loader on one file through the plug-in's own load procedure
// against the in-memory host, handing each layer over as soon as its pixels
// are final.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "memory-host.h"

namespace brush_load {

struct LayerInfo {
  size_t index = 0;  // the order it was finished in, from 0
  std::string name;
  int width = 0;
  int height = 0;
};

struct Result {
  bool ok = false;  // the loader made an image
  int canvas_width = 0;
  int canvas_height = 0;
  std::vector<LayerInfo> layers;  // in the order they were created
};

// Called once per finished layer with its index (creation order, from 0).
// The pixels are dropped right after it returns.
using LayerSink = std::function<void(size_t index, const memory_host::Layer &layer)>;

// Loads `path` with "file_abr_load". Messages, printed lines and progress
// reach the host's callbacks, which the caller installs. Without a sink the
// layers get no pixels at all. The host keeps no call or progress log.
Result load(const std::string &path, const LayerSink &sink);

}  // namespace brush_load
