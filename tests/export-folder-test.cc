// The sub-folder names of an export of several files: each file's base
// name made safe, and unique among the names taken, against a plain walk
// over NAME, NAME-2, NAME-3, ...
#include "output/export-folder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace {

using abrlayers::folder_name;

std::string lower(std::string s) {
  for (char &c : s) c = char(tolower((unsigned char)c));
  return s;
}

// The first of safe, safe-2, safe-3, ... that no earlier name took.
std::string plain_walk(const std::string &safe, std::set<std::string> &seen) {
  std::string name = safe;
  for (int n = 2; seen.count(lower(name)); n++) name = safe + "-" + std::to_string(n);
  seen.insert(lower(name));
  return name;
}

TEST(FolderName, FirstFreeNumberOfItsBase) {
  struct Case {
    const char *what;
    std::vector<std::string> there;  // folders in the target before the export
    std::vector<std::string> paths;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"one name", {}, {"a/Tips.abr", "b/Tips.abr", "Tips.abr"}, {"Tips", "Tips-2", "Tips-3"}},
      {"case", {}, {"tips.abr", "TIPS.ABR", "Tips.abr"}, {"tips", "TIPS-2", "Tips-3"}},
      {"holes left by folders there",
       {"tips-2", "tips-4"},
       {"Tips.abr", "Tips.abr", "Tips.abr"},
       {"Tips", "Tips-3", "Tips-5"}},
      {"a name like a made one",
       {},
       {"Tips.abr", "Tips-2.abr", "Tips.abr", "Tips-2.abr"},
       {"Tips", "Tips-2", "Tips-3", "Tips-2-2"}},
      {"made one first", {}, {"Tips-2.abr", "Tips.abr", "Tips.abr"}, {"Tips-2", "Tips", "Tips-3"}},
      {"made alike", {}, {"a b.abr", "a_b.abr", "a\tb.abr", "a\nb.abr"}, {"a b", "a_b", "a_b-2", "a_b-3"}},
      {"standard input and empty names",
       {"stdin"},
       {"-", "-", ".abr", ".abr"},
       {"stdin-2", "stdin-3", "brushes", "brushes-2"}},
  };
  for (const Case &c : cases) {
    std::set<std::string> taken(c.there.begin(), c.there.end());
    std::vector<std::string> got;
    for (const std::string &p : c.paths) got.push_back(folder_name(p, taken));
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// A name keeps every character of any script; only what cannot stand in a
// file name, or would hide it, is replaced.
TEST(FolderName, KeepsTheNameInAnyScript) {
  const std::string hundred_a(99, 'a');
  const struct {
    std::string path, want;
  } cases[] = {
      {"\u041e\u0431\u043b\u0430\u043a\u0430.abr", "\u041e\u0431\u043b\u0430\u043a\u0430"},
      {"dir/\u96f2.ABR", "\u96f2"},
      {"Mes pinceaux \u2605.abr", "Mes pinceaux \u2605"},
      {"Caf\u00e9 (2) + 'x'.abr", "Caf\u00e9 (2) + 'x'"},
      {"\U0001F331 emoji.abr", "\U0001F331 emoji"},
      {".hidden.abr", "_hidden"},
      {"..abr", "_"},
      {"tab\tline\nesc\x1b del\x7f.abr", "tab_line_esc_ del_"},
      {"c1 \u0085\u009b.abr", "c1 __"},
      {"bad \xff\xc3( \xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80.abr", "bad __( ___ __ ____"},
      {"cut \xe2\x98.abr", "cut __"},
      // Cut to 100 bytes, never inside a character.
      {hundred_a + "\u00e9\u00e9.abr", hundred_a + "_"},
      {std::string(100, 'b') + "c.abr", std::string(100, 'b')},
  };
  for (const auto &c : cases) {
    std::set<std::string> taken;
    EXPECT_EQ(folder_name(c.path, taken), c.want) << c.path;
  }
  std::string with_nul("a\0b", 3);
  EXPECT_EQ(abrlayers::safe_file_name(with_nul), "a_b");
  EXPECT_EQ(abrlayers::safe_file_name("a/b"), "a_b");
  EXPECT_EQ(abrlayers::safe_file_name(""), "brushes");
}

TEST(FolderName, ManyFilesOfFewNamesAsThePlainWalk) {
  // Bases that share a prefix, names that look like made ones, folders
  // there, over thousands of files.
  const std::vector<std::string> bases = {"a", "a-2", "A", "a-", "a-10", "b", "a-2-2"};
  std::set<std::string> taken = {"a-7", "a-300", "b-2"};
  std::set<std::string> seen = taken;
  for (size_t i = 0; i < 6000; i++) {
    const std::string &base = bases[(i * 7 + i / 5) % bases.size()];
    ASSERT_EQ(folder_name("dir/" + base + ".abr", taken), plain_walk(base, seen)) << i;
  }
}

}  // namespace
