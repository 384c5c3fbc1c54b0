// abrlayers list: what each brush file holds, as lines of text.
#pragma once

#include <string>
#include <vector>

#include "load/session.h"

namespace abrlayers {

struct ListRequest {
  std::vector<std::string> files;
  bool json = false;  // each file's document (manifest.h) on one line instead
};

// Prints the canvas and the layers of each file; returns the exit status.
int run_list(Session &session, const ListRequest &request);

}  // namespace abrlayers
