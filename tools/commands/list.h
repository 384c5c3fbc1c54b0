// abrlayers list: what each brush file holds, as lines of text.
#pragma once

#include <string>
#include <vector>

#include "load/session.h"

namespace abrlayers {

// A name as one line of text: backslash and control characters escaped.
std::string escaped(const std::string &s);

// Prints the canvas and the layers of each file, or with `json` each file's
// document (manifest.h) on one line; returns the exit status.
int run_list(Session &session, const std::vector<std::string> &files, bool json);

}  // namespace abrlayers
