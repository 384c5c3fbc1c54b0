// abrlayers pack: brush files written from brush files, taken whole or by
// preset, merged in input order (pack/ takes the inputs apart and writes
// the file).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/brush-selection.h"
#include "load/session.h"

namespace abrlayers {

struct PackRequest {
  std::vector<std::string> inputs;
  std::string out;
  int version = 0;                        // 6 or 2; 0: 6, or the highest of the ABR inputs
  bool force = false;                     // replace a file at `out`
  std::optional<BrushSelection> presets;  // only these presets of the one ABR input; none: all
};

int run_pack(Session &session, const PackRequest &request);

}  // namespace abrlayers
