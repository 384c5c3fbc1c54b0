// The memory host's file name texts beside libgimpbase's own
// gimp_filename_to_utf8, both in this process: the same text for every name
// under the file name encoding and locale the run was started with (CTest
// runs this program under several), and texts that stay valid and unchanged
// for as long as the loader holds them.
#include "display-name.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <libgimp/gimp.h>  // declares libgimpbase's gimp_filename_to_utf8

#include <clocale>
#include <string>
#include <vector>

namespace {

using memory_host::display_name;
using memory_host::DisplayNames;

struct Name {
  const char *what;
  std::string bytes;
};

std::string repeat(const std::string &part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; i++) out += part;
  return out;
}

std::string bytes_from(int first, int last) {
  std::string out;
  for (int b = first; b <= last; b++) out += static_cast<char>(b);
  return out;
}

const std::vector<Name> &names() {
  static const std::vector<Name> table = {
      {"empty", ""},
      {"ASCII", "Leaves.abr"},
      {"ASCII path with spaces", "/home/user/brushes/Dry Media 2.abr"},
      {"control and punctuation bytes", "tab\there\x01\x1f\x7f%s%n'\"\\"},
      {"UTF-8, two-byte sequences", "Pinceaux \xc3\xa9t\xc3\xa9.abr"},
      {"UTF-8, three-byte sequences", "\xe7\xad\x86\xe5\xa2\xa8.abr"},
      {"UTF-8, four-byte sequence", "\xf0\x9f\x96\x8c.abr"},
      {"UTF-8, U+FFFD itself", "\xef\xbf\xbd.abr"},
      {"Latin-1 bytes",
       "Bl\xe4tter \xdc"
       "ber.abr"},
      {"every byte from 0xa0 to 0xff", bytes_from(0xa0, 0xff)},
      {"every byte from 0x80 to 0x9f", bytes_from(0x80, 0x9f)},
      {"lone continuation byte",
       "a\x80"
       "b.abr"},
      {"sequence cut at the end", "a\xe7\xad"},
      {"sequence cut in the middle", "\xe7\xad.abr"},
      {"overlong encoding", "\xc0\xaf\xe0\x80\xaf.abr"},
      {"UTF-16 surrogate", "\xed\xa0\x80.abr"},
      {"above U+10FFFF", "\xf4\x90\x80\x80.abr"},
      {"0xfe and 0xff", "\xfe\xff.abr"},
      {"valid and invalid mixed", "\xc3\xa9\xff\xc3\xa9\x80\xc3"},
      {"Shift JIS bytes", "\x83\x75\x83\x89\x83\x56.abr"},
      {"very long ASCII", std::string(100000, 'a')},
      {"very long, valid and invalid", repeat("Bl\xe4tter/\xc3\xa9\x80", 10000)},
  };
  return table;
}

std::string real_text(const std::string &name) { return gimp_filename_to_utf8(name.c_str()); }

TEST(DisplayName, SameTextAsLibgimpbase) {
  DisplayNames ours;
  for (const Name &n : names()) {
    const char *text = display_name(ours, n.bytes.c_str());
    ASSERT_NE(text, nullptr) << n.what;
    EXPECT_EQ(text, real_text(n.bytes)) << n.what;
  }
}

// Every byte alone and every pair of high bytes: each encoding's lead and
// trail bytes, sequences it takes and ones it refuses.
TEST(DisplayName, EveryByteAndEveryHighPair) {
  DisplayNames ours;
  std::vector<std::string> cases;
  for (int a = 1; a < 256; a++) cases.push_back(std::string(1, static_cast<char>(a)));
  for (int a = 0x80; a < 256; a++)
    for (int b = 0x80; b < 256; b++) cases.push_back({static_cast<char>(a), static_cast<char>(b)});
  for (const std::string &name : cases) {
    std::string text = display_name(ours, name.c_str());
    ASSERT_EQ(text, real_text(name)) << testing::PrintToString(name);
  }
}

TEST(DisplayName, NullGivesNull) {
  DisplayNames ours;
  EXPECT_EQ(display_name(ours, nullptr), nullptr);
  EXPECT_EQ(gimp_filename_to_utf8(nullptr), nullptr);
}

// The loader formats a message with the text right after asking for it;
// two texts in one message must both hold, and a text asked for again is the
// same one, as libgimpbase's is.
TEST(DisplayName, TextsOfOneMessage) {
  DisplayNames ours;
  const std::string a = "Bl\xe4tter.abr", b = "\xc3\xa9t\xc3\xa9\x80.abr";
  auto message = [](const char *first, const char *second, const char *again) {
    char *text = g_strdup_printf("Could not open '%s' for reading: '%s' ('%s')", first, second, again);
    std::string out = text;
    g_free(text);
    return out;
  };
  EXPECT_EQ(
      message(display_name(ours, a.c_str()), display_name(ours, b.c_str()), display_name(ours, a.c_str())),
      message(gimp_filename_to_utf8(a.c_str()), gimp_filename_to_utf8(b.c_str()), gimp_filename_to_utf8(a.c_str())));
  EXPECT_EQ(display_name(ours, a.c_str()), display_name(ours, a.c_str()));
  EXPECT_EQ(gimp_filename_to_utf8(a.c_str()), gimp_filename_to_utf8(a.c_str()));
}

// A text is the name's, not the buffer's: the loader's buffers are freed or
// filled with other names after the call.
TEST(DisplayName, TextOutlivesTheNamesBuffer) {
  DisplayNames ours;
  char buffer[] = "first \xe4.abr";
  const char *first = display_name(ours, buffer);
  const std::string expected_first = real_text(buffer);
  buffer[0] = 'F';
  const char *second = display_name(ours, buffer);
  EXPECT_EQ(second, real_text(buffer));
  EXPECT_EQ(first, expected_first);
  EXPECT_STRNE(first, second);
}

// A text stays valid and unchanged until `kept` other names have been asked
// for after it (a freed one fails under AddressSanitizer); asked for again
// within that time, it is the same text at the same address.
TEST(DisplayName, TextHeldWhileOtherNamesAreAsked) {
  DisplayNames ours;
  const std::string held = "held \xff.abr";
  const char *text = display_name(ours, held.c_str());
  const std::string expected = real_text(held);
  for (size_t i = 1; i < DisplayNames::kept; i++) {
    const std::string other = "brush " + std::to_string(i) + " \xe9.abr";
    EXPECT_EQ(display_name(ours, other.c_str()), real_text(other));
    ASSERT_EQ(text, expected) << "after " << i << " other names";
  }
  EXPECT_EQ(display_name(ours, held.c_str()), text);
}

// A long run over many files: the texts stay right and the cache stays at
// `kept` names, the ones asked for last.
TEST(DisplayName, LongRunKeepsTheNamesAskedForLast) {
  DisplayNames ours;
  std::vector<const char *> last;
  const int files = 20000;
  for (int i = 0; i < files; i++) {
    const std::string name = "/brushes/pack " + std::to_string(i) + (i % 2 ? " \xe4.abr" : ".abr");
    const char *text = display_name(ours, name.c_str());
    ASSERT_EQ(text, real_text(name)) << name;
    ASSERT_LE(ours.recent.size(), DisplayNames::kept);
    if (i >= files - static_cast<int>(DisplayNames::kept)) last.push_back(text);
  }
  for (size_t k = 0; k < last.size(); k++) {
    const int i = files - static_cast<int>(DisplayNames::kept) + static_cast<int>(k);
    const std::string name = "/brushes/pack " + std::to_string(i) + (i % 2 ? " \xe4.abr" : ".abr");
    EXPECT_EQ(last[k], real_text(name)) << name;
  }
}

}  // namespace

// The locale of the environment, as a program that sets it has: with
// G_FILENAME_ENCODING=@locale, file names are in the locale's character set.
int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
