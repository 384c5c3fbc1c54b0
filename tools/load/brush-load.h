// Runs the brush loader on one file through the plug-in's own load procedure
// against the in-memory host, handing each layer over as soon as its pixels
// are final, and telling which brush of the file each layer came from.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "abr-settings.h"
#include "base/status.h"
#include "load/brush-scan.h"
#include "memory-host.h"

namespace brush_load {

struct LayerInfo {
  size_t index = 0;  // the order it was finished in, from 0
  int brush = -1;    // the brush it came from, counted from 0 as the loader's warnings count
  std::string name;
  int width = 0;
  int height = 0;
};

// A brush the loader warned about ("Warning: problem loading brush #N"): it
// gave no layer.
struct Skipped {
  int brush = -1;
  // What the loader said before the warning: "unknown kind" (an unknown
  // record type) or "too tall"; empty when it said nothing more.
  std::string said;
};

// What the loader did with one file.
struct Load {
  bool image = false;  // the loader made an image
  int canvas_width = 0;
  int canvas_height = 0;
  std::vector<LayerInfo> layers;      // in the order they were created
  std::vector<Skipped> skipped;       // in the order of the warnings
  std::string last_message;           // the loader's last message, as shown
  int brush_count = 0;                // brushes the loader went through (its progress steps)
  int version = -1, subversion = -1;  // the file's first two 16-bit numbers, -1 when missing
  brush_scan::Scan scan;              // when asked for

  // The pixels of all the layers.
  uint64_t pixels() const {
    uint64_t n = 0;
    for (const LayerInfo &l : layers) n += uint64_t(l.width) * uint64_t(l.height);
    return n;
  }
};

// Whether the load made an image; if not, why: the tool's own message, or
// the loader's last (without its line feeds at the end; empty when it said
// nothing).
inline bool made_image(const abrlayers::Result<Load> &r) { return r.ok() && r->image; }
std::string why_no_image(const abrlayers::Result<Load> &r);

// Why a brush gave no layer, as far as the tool can tell: "computed",
// "unknown kind" or "failed" (a sampled brush the loader could not use).
std::string skip_reason(const Load &r, const Skipped &s);
// The depth of a brush as its record gives it, or 0 when unknown.
int depth_of(const Load &r, int brush);

// Called just before the loader runs, with the name of the file it will
// read (a copy, for standard input and pipes).
using FileHook = std::function<void(const std::string &readable_path)>;

// Called once per finished layer. It may take the pixels; they are dropped
// right after it returns.
using LayerSink = std::function<void(const LayerInfo &info, memory_host::Layer &layer)>;

// What a load calls on its way.
struct Hooks {
  LayerSink on_layer;  // none: the layers get no pixels at all
  FileHook with_file;
};

// Loads `path` ("-" for standard input) with "file_abr_load". Messages,
// printed lines and progress reach the host's callbacks, which the caller
// installs, naming the file as given. The host keeps no call or progress
// log. With `scan` the file's records are walked too (see brush-scan.h).
// A failure is the tool's own message: the file could not even be given
// to the loader. Whether the loader made an image is the Load's `image`.
abrlayers::Result<Load> load(const std::string &path, const AbrLoadSettings &settings, const Hooks &hooks,
                             bool scan = false);

}  // namespace brush_load
