// abrlayers presets: the brush presets stored in each file (names, kinds,
// tip settings) and the layers they match.
#pragma once

#include <string>
#include <vector>

#include "load/session.h"

namespace abrlayers {

// Prints one line per preset (or, with `json`, one JSON document); returns
// the exit status. The session's settings say whether newer versions are
// read.
int run_presets(Session &session, const std::vector<std::string> &files, bool json);

}  // namespace abrlayers
