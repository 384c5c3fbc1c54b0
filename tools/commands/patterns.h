// abrlayers patterns: the patterns (textures) stored in each file, and the
// brush presets that use them.
#pragma once

#include <string>
#include <vector>

#include "commands/file-listing.h"
#include "load/session.h"

namespace abrlayers {

// Prints one line per pattern; returns the exit status. The session's
// settings say whether newer versions are read.
int run_patterns(Session &session, const FilesRequest &request);

}  // namespace abrlayers
