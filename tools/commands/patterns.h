// abrlayers patterns: the patterns (textures) stored in each file, and the
// brush presets that use them.
#pragma once

#include <string>
#include <vector>

#include "load/session.h"

namespace abrlayers {

struct PatternsRequest {
  std::vector<std::string> files;
  bool json = false;  // one JSON document instead of the lines
};

// Prints one line per pattern; returns the exit status. The session's
// settings say whether newer versions are read.
int run_patterns(Session &session, const PatternsRequest &request);

}  // namespace abrlayers
