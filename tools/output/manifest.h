// What one brush file gave, as JSON: `list --json` prints it, `export`
// writes it as image.json.
//
//   {"file": PATH, "version": 2, "subversion": 0,
//    "canvas": {"width": W, "height": H},
//    "layers": [{"brush": 0, "name": ..., "width": ..., "height": ..., "depth": 8,
//                "file": "layer-000.png"}, ...],
//    "skipped": [{"brush": 1, "reason": "computed"}, ...]}
//
// "brush" is the brush's index in the file, as the loader's warnings count
// it; "depth" its bits per sample (null when the record cannot tell);
// "reason" is why the loader made no layer (brush_load::skip_reason). All
// three come from the loader's report. "file" (and "cell" in an image pipe)
// say where an export put the layer. A file that gave no image has "error",
// the loader's last message, instead of canvas, layers and skipped. Version
// and subversion are those of the file's header, as the loader read it
// (absent when it could not open the file). Export adds the brush presets
// (output/preset-text.h): "preset" (and "other_presets") in the entry of a
// layer whose sample a stored preset uses, "computed_presets" beside
// "layers", or "presets_error" when the file's presets could not be read.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/brush-selection.h"
#include "load/brush-load.h"
#include "output/json-stream.h"

namespace abrlayers::manifest {

using Json = nlohmann::ordered_json;

// Adds a layer's "file" (and "cell") to its entry.
using Placement = std::function<void(const brush_load::LayerInfo &layer, Json &entry)>;

// Members written at the end of a document.
using More = std::function<void(json_stream::Writer &w)>;

// Members written at the end of a layer's entry, after those of Placement,
// as they are made (a list of any length is never held whole).
using LayerTail = std::function<void(const brush_load::LayerInfo &layer, json_stream::Writer &w)>;

// Writes the document of `file` as it goes, a layer at a time. With
// `selection` only the brushes it holds are given (layers and skipped ones
// alike).
void write(json_stream::Writer &w, const std::string &file, const abrlayers::Result<brush_load::Load> &load,
           const abrlayers::BrushSelection *selection, const Placement &placement = nullptr, const More &more = nullptr,
           const LayerTail &tail = nullptr);

// The document of a file that gave nothing, alike in every command's
// --json: "file", the header's "version" and "subversion" (when it was
// opened), "cut_short", and "error", why it gave no layer
// (brush_load::why_no_layer).
void write_failed(json_stream::Writer &w, const std::string &file, const abrlayers::Result<brush_load::Load> &load);

// Whether the document of a load that made an image has any layer or
// skipped brush with `selection`.
bool selects_any(const brush_load::Load &r, const abrlayers::BrushSelection *selection);

}  // namespace abrlayers::manifest
