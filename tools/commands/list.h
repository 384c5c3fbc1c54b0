// abrlayers list: what each brush file holds, as lines of text.
#pragma once

#include <string>
#include <vector>

#include "commands/file-listing.h"
#include "load/session.h"

namespace abrlayers {

// Prints the canvas and the layers of each file; returns the exit status.
int run_list(Session &session, const FilesRequest &request);

}  // namespace abrlayers
