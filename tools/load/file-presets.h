// The brush presets of a file next to the loader's layers: the "desc"
// section the loader's report lists, its presets matched to the samples the
// loader went through (their identifiers from the report), and to layer
// positions. Shared by the presets command, export and sheet;
// output/preset-text.h writes them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "abr-presets.h"
#include "base/options.h"
#include "base/status.h"
#include "load/brush-load.h"
#include "load/file-patterns.h"
#include "load/session.h"

namespace abrlayers {

struct FilePresets {
  abr_presets::Presets presets;
  // The file's first two 16-bit numbers: its version, then its subversion
  // (version 6 and its layout) or its brush count (versions 1 and 2).
  int version = 0, subversion = 0;
  bool readable = false;  // the loader reads the content (the report's `supported`)
  // Layer position of each sample (index: the loader's brush index), -1
  // for a sample that gave no layer.
  std::vector<int> layer_of_sample;
  // A file without a "desc" section (versions 1 and 2, or 6 without one)
  // stores no presets; pack makes one of each of its sampled brushes, in
  // their order, and those are its presets here too: named as the loader
  // names the brush's layer, the layer's larger side as diameter (neither
  // for a brush that gave no layer), the record's spacing (25 % when it stores none, and for version 6). `sample` is
  // the brush's index; empty for a file with a "desc" section, and unless the load asks for them
  // (LoadRequest::implied).
  std::vector<abr_presets::Preset> implied;
  std::vector<int> implied_layer;  // the layer position of each, -1 for none

  // The layer position of a preset, or -1.
  int layer_of(const abr_presets::Preset &p) const;
  // The first preset naming the sample of layer `brush` (a brush index),
  // or none.
  std::optional<abr_presets::Preset> preset_of_brush(int brush) const;
};

// A file loaded by the loader, and its presets read from the same bytes.
struct LoadedFile {
  Result<brush_load::Load> result;
  // With request.presets, once the loader ran (its version is then 0 and
  // `readable` false when the file could not be opened); without, only
  // those of a file of computed brushes only.
  std::optional<FilePresets> presets{};
  // A failure when its "desc" section is damaged: `presets` then holds
  // those read whole before the damage.
  Status presets_read{};
  // The size of what the loader read (the copy, for standard input).
  uint64_t file_size = 0;
  // With request.patterns, when the loader opened the file.
  std::optional<FilePatterns> patterns{};
};

// Called once per finished layer, as brush_load::LayerSink, with the
// file's presets (null when there are none).
using PresetsLayerSink = std::function<void(const brush_load::LayerInfo &info, memory_host::Layer &layer,
                                            const abr_presets::Presets *presets)>;

// Loads the file through the session (see Session::load) and reads its
// presets, matched to the layers the loader made (it need not have made an
// image). The presets are read once the loader has walked the sections,
// before the first layer reaches the sink, and each layer's sample is
// matched before its layer does. With request.patterns the patterns are read
// once it is done, from the "patt" section the loader's walk found.
LoadedFile load_with_presets(Session &session, const LoadRequest &request, const PresetsLayerSink &sink = nullptr);

// What a command asks of each file. Whether the file gave it decides the
// file's exit status, the same way in every command: list asks for a layer;
// export and sheet for layers (with --brush, of the brushes selected), or
// tips drawn from computed presets (--computed), or patterns (--patterns);
// presets and patterns for a brush file the loader reads.
struct AskedOfFile {
  bool listing = false;                     // presets, patterns
  bool computed = false;                    // tips drawn from computed presets count
  bool patterns = false;                    // patterns read count
  const BrushSelection *brushes = nullptr;  // only layers of these count; null: all
};

// Whether the file loaded as `l` gave what `asks` asks for; `drawn` tips
// were drawn from its computed presets.
bool gave_what_is_asked(const AskedOfFile &asks, const LoadedFile &l, size_t drawn = 0);

// The tool's line after the loader's messages for a file that gave no
// layer but still gave the command something: "'F': drew 44 computed
// brushes" (`drawn`), "and wrote 2 patterns" (`patterns`, with
// `patterns_verb` "wrote" or "drew"); "" for a file that gave a layer, or
// nothing.
std::string gave_instead_text(const std::string &file, const LoadedFile &l, size_t drawn, size_t patterns,
                              const std::string &patterns_verb);
// The patterns of `l` that were read.
size_t patterns_read(const LoadedFile &l);

// What --brush `selection` says of the brushes of `file`: that it selects
// none of them, or which of the brushes it names are past their last; ""
// when it selects some and names none past them.
std::string selection_text(const BrushSelection &selection, const brush_load::Load &load, const std::string &file);

// Why a file that made an image gave nothing with --brush `selection`:
// selection_text when it selects none of its brushes, else that those it
// selects gave no layer.
std::string nothing_selected_text(const BrushSelection &selection, const brush_load::Load &load,
                                  const std::string &file);

// The first preset naming the sample `brush` (a brush index), or none.
std::optional<abr_presets::Preset> preset_of_brush(const abr_presets::Presets &p, int brush);

// The name a brush made from the layer of `brush` goes by, as Photoshop
// shows it: that of the first preset naming its sample (as `presets` shows
// it), or `layer_name` where none does or its name is empty. `p` may be
// null.
std::string brush_name(const abr_presets::Presets *p, int brush, const std::string &layer_name);

}  // namespace abrlayers
