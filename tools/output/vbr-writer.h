// GIMP's generated brushes (.vbr), written from the preset of a round
// computed tip.
//
// A .vbr of version 1.0 is eight lines of text: "GIMP-VBR", "1.0", the
// brush's name (UTF-8), then its spacing (percent of the brush's width),
// radius (pixels), hardness (0 to 1), aspect ratio (1 to 20: the brush's
// width over its height) and angle (degrees, counter-clockwise, 0 to 180),
// each a decimal number with a dot as its decimal separator, whatever the
// locale.
#pragma once

#include <optional>
#include <string>

#include "abr-presets.h"
#include "base/status.h"
#include "output/export-folder.h"

namespace gimp_vbr {

struct Fields {
  std::string name;
  double spacing = 25, radius = 1, hardness = 1, aspect_ratio = 1, angle = 0;
};

// Whether the preset's tip is one GIMP generates: a round computed tip
// (class computedBrush).
bool is_generated(const abr_presets::Preset &p);

// The fields of preset `p` under `name`: spacing its Spcn (1 to 1000, 25
// when not given), radius half its Dmtr (1 to 5000 pixels), hardness its
// Hrdn / 100 (1 when not given), aspect ratio 100 / Rndn kept to [1, 20]
// (a roundness of 5 % or less gives 20; 1 when not given), angle its Angl
// brought into [0, 180). Null when it has no diameter in pixels (or as a
// plain number).
std::optional<Fields> fields(const abr_presets::Preset &p, const std::string &name);

// The file's eight lines.
std::string text(const Fields &f);

// A number as the file holds it: the shortest decimal that reads back as
// `v`, with a dot.
std::string number(double v);

// Writes the .vbr `file` into `output`'s staging folder, made anew.
abrlayers::Status write(const abrlayers::StagedOutput &output, const std::string &file, const Fields &f);

}  // namespace gimp_vbr
