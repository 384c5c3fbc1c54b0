// Runs the brush loader on one file through the plug-in's own load procedure
// against the in-memory host, handing each layer over as soon as its pixels
// are final. The loader's report (abr-report.h) tells the rest: the header,
// the sections, which brush each layer came from and why the others gave
// none.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "abr-report.h"
#include "abr-settings.h"
#include "base/unique-fd.h"
#include "memory-host.h"
#include "status.h"

namespace abrlayers::brush_load {

struct LayerInfo {
  size_t index = 0;  // the order it was finished in, from 0
  int brush = -1;    // the brush it came from, counted from 0 as the loader's warnings count
  // Its brush's place among the sampled brushes the loader went through,
  // from 0: the index of the preset made of it in a file without presets
  // (FilePresets::implied).
  int sampled = -1;
  std::string name;
  int width = 0;
  int height = 0;
  // Bytes of the loader's raster while the layer was made: the largest raster
  // of a brush that became a layer so far (the raster is kept from brush to
  // brush), as the report's geometry gives it.
  uint64_t loader_raster = 0;
};

// A brush that gave no layer, and why (skip_reason).
struct Skipped {
  int brush = -1;
  AbrBrushOutcome outcome = AbrBrushOutcome::loading;
};

// What the loader did with one file.
struct Load {
  bool image = false;  // the loader made an image
  int canvas_width = 0;
  int canvas_height = 0;
  std::vector<LayerInfo> layers;  // in the order they were created
  std::vector<Skipped> skipped;   // in brush order
  std::string last_message;       // the loader's last message, as shown
  AbrLoadReport report;           // what the loader said it did
  uint64_t file_size = 0;         // of the file the loader read, as it saw it (0 when not opened)
  // The file the loader read, still open (file-sections.h reads the rest of
  // it); none when it could not be opened.
  abrlayers::UniqueFd file;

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
// Whether the load gave a layer. A file cut short before its first brush
// ends, or holding only brushes the loader skips, gives an image without
// one: the tool counts it as a file that failed.
inline bool gave_layers(const abrlayers::Result<Load> &r) { return made_image(r) && !r->layers.empty(); }
// Why the load gave no layer: why_no_image for a file that made no image,
// else which brushes it skipped and why ("no layer: its 3 brushes are skipped
// (2 unknown kind, 1 damaged data)").
std::string why_no_layer(const abrlayers::Result<Load> &r);
// The part after why_no_image of why_no_layer: "no layer: its 1 brush is
// skipped (unknown kind)".
std::string skipped_text(const Load &r);
std::string why_no_image(const abrlayers::Result<Load> &r);

// Whether the file ends before what it holds, as the loader's report tells
// it: a brush record or its pixels, or a section, run past the end of a file
// the loader reads. The loader loads what is there.
bool cut_short(const Load &r);
// For a file cut short: "'F' is cut short: 3 of 5 brushes read whole; the
// file ends at byte 1234, inside brush 3" (or inside which section, or a
// section's header); "" for any other.
std::string cut_short_text(const std::string &path, const Load &r);

// Why a brush gave no layer, as list --json and image.json say it:
// "computed", "unknown kind", "too tall", "impossible geometry", "over the
// raster cap", "over the file's budget", "damaged data", "out of memory" or
// "refused by the host".
const char *skip_reason(AbrBrushOutcome outcome);
// The depth of a brush as its record gives it, or 0 when unknown.
int depth_of(const Load &r, int brush);

// Called once per finished layer. Its pixels (memory_host::pixels_of) may be
// the loader's own buffer: they are valid only until it returns, and are
// dropped then; memory_host::take_pixels gives them for keeping.
using LayerSink = std::function<void(const LayerInfo &info, memory_host::Layer &layer)>;

// Called with the name of the file the loader reads and the report as it
// stands: just before each layer reaches the sink, when the report's header,
// file size and sections are final, its open file (report.file) is there to
// read and its last brush is the layer's; and once more after the load.
using ReportHook = std::function<void(const std::string &readable_path, const AbrLoadReport &report)>;

// Called right after the loader ran, with the name of the file it read
// (still there) and what it made of it.
using DoneHook = std::function<void(const std::string &readable_path, const Load &load)>;

// What a load calls on its way.
struct Hooks {
  LayerSink on_layer;  // none: the layers get no pixels at all
  ReportHook on_report;
  DoneHook when_done;
};

// Loads `path` ("-" for standard input) with "file_abr_load". Messages,
// printed lines and progress reach the host's callbacks, which the caller
// installs, naming the file as given. The host keeps no call or progress
// log. A failure is the tool's own message: the file could not even be
// given to the loader. Whether the loader made an image is the Load's
// `image`.
abrlayers::Result<Load> load(const std::string &path, const AbrLoadSettings &settings, const Hooks &hooks);

}  // namespace abrlayers::brush_load
