// Text from a brush file or the command line as one line of a terminal:
// backslash, control characters, bytes that are not UTF-8 and the
// characters that reorder a line escaped.
#pragma once

#include <string>
#include <string_view>

namespace abrlayers {

// The one rule for every text a file holds (names, units, keys, class IDs,
// identifiers, pattern names) wherever the tool shows it: on standard
// output and error and in the contact sheet's captions. The text is read as
// UTF-8; what it holds is kept except:
//   - a backslash is written \\, a line feed \n, a tab \t;
//   - the other C0 controls (U+0000 to U+001F) and DEL are written \xHH;
//   - each byte that does not begin a valid UTF-8 sequence (a stray
//     continuation byte, a sequence cut short, overlong or naming a
//     surrogate or a code point past U+10FFFF) is written \xHH, and the
//     bytes after it are read afresh;
//   - the C1 controls (U+0080 to U+009F) and the bidirectional overrides
//     and isolates (U+202A to U+202E, U+2066 to U+2069) are written
//     \u{HHHH}, the code point in four hexadecimal digits.
// HH are upper-case hexadecimal digits. The result is valid UTF-8 and
// holds no control character.
std::string escaped(std::string_view s);

// A line that ends in a line feed of its own (the loader's messages, whose
// texts end so): the text before it escaped, that line feed kept.
std::string escaped_line(std::string_view s);

// The same as one word of a line whose words are split at spaces: a space
// is also written \x20, and an empty text "-".
std::string escaped_word(std::string_view s);

}  // namespace abrlayers
