// Text from a brush file or the command line as one line of a terminal:
// backslash and control characters escaped.
#pragma once

#include <string>

namespace abrlayers {

// A backslash is written \\, a line feed \n, a tab \t, other control
// characters (and DEL) \xHH.
std::string escaped(const std::string &s);

}  // namespace abrlayers
