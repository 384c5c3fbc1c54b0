// The patterns of a brush file as the export writes them, beside the
// layers:
//
//   pattern-NNN.png  gray, gray and alpha, RGB or RGBA as the pattern holds
//                    its pixels (NNN: its index in the file)
//   pattern-NNN.pat  with --format gbr or gih also a GIMP pattern
//                    (gimp-pattern.h), named after it
//
// A pattern that was not read gets no file.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "base/status.h"
#include "load/file-patterns.h"
#include "output/export-folder.h"
#include "output/json-stream.h"

namespace abrlayers {

// pattern-NNN.EXTENSION.
std::string pattern_file(size_t index, const char *extension);

// Writes the patterns into `output`'s staging folder: each pattern read
// as pattern-NNN.png, and with `gimp` as pattern-NNN.pat too.
Status write_patterns(const Output &output, const FilePatterns &patterns, bool gimp);

// image.json's "patterns", written a pattern at a time (never held whole):
// each pattern's JSON (pattern-text.h) with the "file" (and "pat") that
// write_patterns wrote it to.
void write_pattern_list(json_stream::Writer &w, const FilePatterns &patterns, bool gimp);

}  // namespace abrlayers
