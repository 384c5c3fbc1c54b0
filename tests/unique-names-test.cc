// Brush and pattern names told apart within an export by preset: repeated
// names numbered in order, past the names that are there already.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "counted-heap.h"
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

// Thousands of presets of one name: each repeat goes on from the number
// the name reached, where counting from #2 again made the work grow with
// the square of the repeats. Names past the short-string buffer cost a
// block each time one is tried: the blocks count the tries.
TEST(UniqueNames, RepeatsOfOneNameCostWhatTheyAdd) {
  const std::string name(40, 'a');
  constexpr size_t kRepeats = 4000;
  struct Case {
    const char *what;
    std::function<std::vector<uint32_t>(UniqueNames &)> take;
  } cases[] = {
      {"in one batch", [&](UniqueNames &n) { return n.take_all(kRepeats, [&](size_t) { return name; }); }},
      {"one at a time",
       [&](UniqueNames &n) {
         std::vector<uint32_t> numbers;
         for (size_t i = 0; i < kRepeats; i++) numbers.push_back(n.take_number(name));
         return numbers;
       }},
      {"one, then a batch",
       [&](UniqueNames &n) {
         std::vector<uint32_t> numbers{n.take_number(name)};
         std::vector<uint32_t> more = n.take_all(kRepeats - 1, [&](size_t) { return name; });
         numbers.insert(numbers.end(), more.begin(), more.end());
         return numbers;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    UniqueNames names;
    const size_t before = counted_heap::blocks();
    std::vector<uint32_t> numbers = c.take(names);
    EXPECT_LT(counted_heap::blocks() - before, 32 * kRepeats);
    ASSERT_EQ(numbers.size(), kRepeats);
    EXPECT_EQ(numbers[0], 0u);
    for (size_t i = 1; i < kRepeats; i++) ASSERT_EQ(numbers[i], i + 1);
  }
}

}  // namespace
