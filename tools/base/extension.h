// The one test of a file name's extension: the tool takes a file by the
// ending of its name whatever its case (LEAVES.PNG as leaves.png).
#pragma once

#include <string_view>

namespace abrlayers {

// Whether `name` ends in `extension` (".png"), letters of any case alike.
inline bool has_extension(std::string_view name, std::string_view extension) {
  if (name.size() < extension.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  const std::string_view tail = name.substr(name.size() - extension.size());
  for (size_t i = 0; i < tail.size(); i++)
    if (lower(tail[i]) != lower(extension[i])) return false;
  return true;
}

}  // namespace abrlayers
