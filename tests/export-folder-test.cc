// The sub-folder names of an export of several files: each file's base
// name made safe, and unique among the names taken, against a plain walk
// over NAME, NAME-2, NAME-3, ...
#include "output/export-folder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "output/format-table.h"
#include "output/pattern-files.h"
#include "output/preset-files.h"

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
      {"case", {}, {"tips.abr", "TIPS.abr", "Tips.abr"}, {"tips", "TIPS-2", "Tips-3"}},
      // ".abr" is cut as the loader cuts it when it names layers: as
      // written, at its last place.
      {"the loader's cut", {}, {"TIPS.ABR", "tips.abr.bak", "a.abr.abr"}, {"TIPS.ABR", "tips", "a.abr"}},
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
      {"dir/\u96f2.abr", "\u96f2"},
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

// Each row of the format table is an accepted --format word with its entry
// in the help, and every file an export of it writes is one --force may
// remove: a format added with a new extension needs nothing else.
TEST(FormatTable, EachRowIsAWordInTheHelpAndFilesForceRemoves) {
  using namespace abrlayers;
  const std::string help = format_help();
  std::string words;
  for (const FormatRow &row : format_rows()) {
    SCOPED_TRACE(row.word);
    EXPECT_EQ(format_named(row.word), &row);
    EXPECT_EQ(&format_row(row.format), &row);
    EXPECT_NE(help.find(std::string(row.word) + " ("), std::string::npos);
    words += std::string(words.empty() ? "" : ", ") + row.word;
    for (const std::string &file : {layer_file(7, row.format), computed_file(1234, row.format),
                                    preset_file(0, row.extension), pattern_file(3, "png")})
      EXPECT_TRUE(is_export_file(file)) << file;
    if (row.generated) {
      EXPECT_TRUE(is_export_file(preset_file(5, row.generated)));
    }
    if (row.gimp_patterns) {
      EXPECT_TRUE(is_export_file(pattern_file(5, "pat")));
    }
    if (row.pipe) {
      EXPECT_TRUE(is_export_file(kPipe));
      EXPECT_TRUE(is_export_file(kPipePart));
    }
    EXPECT_FALSE(is_export_file(std::string("notes.") + row.extension));
    EXPECT_FALSE(is_export_file(std::string("layer-07.") + row.extension));
  }
  // The words, as a wrong one's failure lists them.
  const size_t last = words.rfind(", ");
  EXPECT_EQ(format_words(), words.replace(last, 2, " or "));
  EXPECT_EQ(format_named("GBR"), nullptr);
  EXPECT_FALSE(is_export_file("layer-000.txt"));
  // The help's lines fit the options' column.
  for (size_t start = 0, nl; start <= help.size(); start = nl + 1) {
    nl = help.find('\n', start);
    if (nl == std::string::npos) nl = help.size();
    EXPECT_LE(nl - start, 50u) << help;
  }
}

}  // namespace
