// Brush and pattern names told apart within an export by preset: repeated
// names numbered in order, past the names that are there already.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/preset-files.h"

namespace {

using abrlayers::UniqueNames;

std::vector<std::string> batch(UniqueNames &names, const std::vector<std::string> &in) {
  std::vector<uint32_t> numbers = names.take_all(in.size(), [&](size_t i) { return in[i]; });
  std::vector<std::string> out;
  for (size_t i = 0; i < in.size(); i++) out.push_back(UniqueNames::numbered(in[i], numbers[i]));
  return out;
}

TEST(UniqueNames, RepeatedNamesAreNumberedInOrder) {
  struct Case {
    std::vector<std::string> before, presets, after;
    std::vector<std::string> named_presets, named_after;
  } cases[] = {
      {{}, {"A", "B", "A", "A"}, {}, {"A", "B", "A #2", "A #3"}, {}},
      // A name that looks numbered already keeps its number.
      {{}, {"A #2", "A", "A"}, {}, {"A #2", "A", "A #3"}, {}},
      // Names given before the batch, and after it.
      {{"A"}, {"A", "B"}, {"B", "A", "C"}, {"A #2", "B"}, {"B #2", "A #3", "C"}},
      {{},
       {"Copyright600.psd", "Copyright600.psd", "", ""},
       {"Copyright600.psd #2"},
       {"Copyright600.psd", "Copyright600.psd #2", "", " #2"},
       {"Copyright600.psd #2 #2"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.presets));
    UniqueNames names;
    for (const std::string &n : c.before) names.take(n);
    EXPECT_EQ(batch(names, c.presets), c.named_presets);
    std::vector<std::string> after;
    for (const std::string &n : c.after) after.push_back(names.take(n));
    EXPECT_EQ(after, c.named_after);
  }
}

}  // namespace
