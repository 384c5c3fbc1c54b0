// abrlayers presets: the brush presets stored in each file (names, kinds,
// tip settings) and the layers they match.
#pragma once

#include <string>
#include <vector>

#include "commands/file-listing.h"
#include "load/session.h"

namespace abrlayers {

// Prints one line per preset; returns the exit status. The session's
// settings say whether newer versions are read.
int run_presets(Session &session, const FilesRequest &request);

}  // namespace abrlayers
