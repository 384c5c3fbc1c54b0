// abrlayers export: every layer of each brush file as a file of its own,
// with a manifest (image.json).
#pragma once

#include <string>
#include <vector>

#include "session.h"

namespace abrlayers {

// Exports `files` into `dir` (with several files, one sub-folder each);
// returns the exit status.
int run_export(Session &session, const std::vector<std::string> &files, const std::string &dir);

}  // namespace abrlayers
