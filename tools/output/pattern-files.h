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
#include "output/preset-files.h"

namespace abrlayers {

// pattern-NNN.EXTENSION.
std::string pattern_file(size_t index, const char *extension);

// Writes the patterns into `output`'s staging folder (with `gimp` the .pat
// files too) and gives image.json's "patterns": each pattern's JSON
// (pattern-text.h) with the "file" (and "pat") it went to. With `names`,
// each .pat's name is taken from them (told apart from the export's
// brushes), "pat_name" then giving it.
Result<nlohmann::ordered_json> write_patterns(const Output &output, const FilePatterns &patterns, bool gimp,
                                              UniqueNames *names = nullptr);

}  // namespace abrlayers
