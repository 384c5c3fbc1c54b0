// File names as text for messages and layer names: the text libgimpbase's
// gimp_filename_to_utf8 gives for a name, with the memory it keeps bounded.
//
// The text of a name is GLib's display name for it (g_filename_display_name),
// as libgimpbase's is: the name itself when the file name encoding
// (G_FILENAME_ENCODING, UTF-8 by default) is UTF-8 and the name is valid
// UTF-8; else the name converted from the first of the listed encodings that
// takes it; else the name with every invalid byte sequence replaced by U+FFFD.
//
// The texts belong to the cache; callers never free them. libgimpbase keeps
// every name it was ever asked for, for the life of the process. This cache
// keeps the `kept` names asked for last: asking again for one of them gives
// the same text at the same address, and a text stays valid until `kept`
// other names have been asked for after it, far more than any one message
// uses. A long run over many files holds at most `kept` names.
#pragma once

#include <cstddef>
#include <list>
#include <string>

namespace memory_host {

struct DisplayName {
  std::string filename;
  std::string text;
};

struct DisplayNames {
  static constexpr std::size_t kept = 64;
  std::list<DisplayName> recent;  // the name asked for last first; entries never move in memory
};

// The text of `filename`, held by `names`; null for a null name.
const char *display_name(DisplayNames &names, const char *filename);

}  // namespace memory_host
