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
#include "output/preset-files.h"

namespace abrlayers {

// pattern-NNN.EXTENSION.
std::string pattern_file(size_t index, const char *extension);

// Writes the patterns into `output`'s staging folder: each pattern read
// as pattern-NNN.png, and with `gimp` as pattern-NNN.pat too. With
// `names`, each .pat's name is told apart from the export's brushes: the
// number it took (UniqueNames::numbered) comes back for each pattern, in
// their order.
Result<std::vector<uint32_t>> write_patterns(const StagedOutput &output, const FilePatterns &patterns, bool gimp,
                                             UniqueNames *names = nullptr);

// image.json's "patterns", written a pattern at a time (never held whole):
// each pattern's JSON (pattern-text.h) with the "file" (and "pat") that
// write_patterns wrote it to, and with `pat_numbers` (what it gave back)
// the "pat_name" its .pat took.
void write_pattern_list(json_stream::Writer &w, const FilePatterns &patterns, bool gimp,
                        const std::vector<uint32_t> *pat_numbers = nullptr);

}  // namespace abrlayers
