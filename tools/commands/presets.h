// abrlayers presets: the brush presets stored in each file (names, kinds,
// tip settings) and the layers they match.
#pragma once

#include <string>
#include <vector>

#include "load/session.h"

namespace abrlayers {

struct PresetsRequest {
  std::vector<std::string> files;
  bool json = false;  // one JSON document instead of the lines
};

// Prints one line per preset; returns the exit status. The session's
// settings say whether newer versions are read.
int run_presets(Session &session, const PresetsRequest &request);

}  // namespace abrlayers
