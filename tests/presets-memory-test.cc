// The presets reader's memory against its input. Every allocation of this
// program is counted (counted-heap.h); each hostile "desc" section is read,
// its presets made one at a time and its samples matched, and the peak of
// the bytes held meanwhile must stay within a small multiple of the
// section's size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abr-builder.h"
#include "abr-presets.h"
#include "counted-heap.h"
#include "load-helpers.h"
#include "load/file-sections.h"

namespace {

using namespace abr_builder;
namespace d = abr_builder::desc;

// The most bytes held at once by f beyond those held before it.
template <class F>
size_t peak_of(F f) {
  const size_t before = counted_heap::live();
  counted_heap::reset_peak();
  f();
  return counted_heap::peak() - before;
}

// The count sees what is held: a peak check that saw nothing would pass.
TEST(PresetsMemory, TheCountSeesWhatIsHeld) {
  const size_t held = peak_of([] {
    std::vector<char> block(size_t(1) << 20);
    volatile char *p = block.data();
    p[block.size() - 1] = 1;
  });
  EXPECT_GE(held, size_t(1) << 20);
  EXPECT_LT(held, size_t(2) << 20);
}

// The reader's whole work on one section: read it, make every preset (one
// at a time, as the tool shows them) and match the samples.
size_t reader_peak(const Bytes &section, const std::vector<std::string> &ids) {
  Bytes input = section;  // held before, as the tool holds what it read
  return peak_of([&] {
    abr_presets::Presets p = abr_presets::read_desc(std::move(input));
    for (size_t i = 0; i < p.size(); i++) {
      abr_presets::Preset made = p.preset(i);
      EXPECT_LE(made.name.size(), section.size());
    }
    for (const std::string &id : ids) p.add_sample(id);
  });
}

Bytes list_of(size_t n, const Bytes &element) {
  Writer w;
  w.text("VlLs").be32(int64_t(n));
  for (size_t i = 0; i < n; i++) w.raw(element);
  return w.bytes;
}

// A section whose item Brsh is `list` (a typed value).
Bytes section_with(const Bytes &list) { return d::section_data(d::descriptor(u"", "null", {{"Brsh", list}})); }

// Presets each naming a sample of its own, and the samples.
struct Named {
  Bytes section;
  std::vector<std::string> ids;
};

Named presets_naming_samples(size_t n) {
  Named out;
  Writer w;
  w.text("VlLs").be32(int64_t(n));
  for (size_t i = 0; i < n; i++) {
    std::string id = std::to_string(i);
    w.raw(d::object(u"", "x",
                    {{"Brsh", d::object(u"", "x", {{"sampledData", d::text(std::u16string(id.begin(), id.end()))}})}}));
    if (out.ids.size() < 32767) out.ids.push_back(id);  // as many as a file's samples can be
  }
  out.section = section_with(w.bytes);
  return out;
}

TEST(PresetsMemory, HostileSectionsAreReadWithinThreeTimesTheirSize) {
  Named named = presets_naming_samples(150000);
  std::u16string long_name(1 << 20, u'\u00e9');
  struct Case {
    const char *what;
    Bytes section;
    std::vector<std::string> ids = {};
  } cases[] = {
      {"524,287 empty presets", section_with(list_of(524287, d::object(u"", "x", {}))), {}},
      {"524,287 booleans in one list", section_with(list_of(524287, d::boolean(true)))},
      {"more values than a descriptor may hold", section_with(list_of(600000, d::boolean(true)))},
      {"150,000 presets naming samples of their own", named.section, named.ids},
      {"a preset named by a million characters",
       d::presets_section({d::preset(long_name, "computedBrush", d::tip(5, 25, 0, 100))})},
      {"a text of a million characters in a list", section_with(list_of(1, d::text(long_name)))},
      {"a list of empty lists", section_with(list_of(400000, d::list({})))},
      {"nested objects many times over", section_with(list_of(20000,
                                                              [] {
                                                                Bytes v = d::boolean(true);
                                                                for (int i = 1; i < abr_descriptor::kMaxDepth - 2; i++)
                                                                  v = d::object(u"", "o", {{"in", v}});
                                                                return v;
                                                              }()))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    size_t held = reader_peak(c.section, c.ids);
    double ratio = double(held) / double(c.section.size());
    printf("%-48s %9zu bytes: %10zu held, %.2fx\n", c.what, c.section.size(), held, ratio);
    EXPECT_LE(held, 3 * c.section.size() + (size_t(1) << 20));
  }
}

// From a file, the section's bytes are read too: all within four times the
// file's size.
TEST(PresetsMemory, AFileIsReadWithinFourTimesItsSize) {
  Bytes data = section_with(list_of(524287, d::object(u"", "x", {})));
  Bytes file = v6_file(2, {section("desc", data)});
  load_helpers::TempDir dir;
  std::string path = dir.file("f.abr");
  write_file(path, file);
  AbrLoadReport report;
  report.sections = {{{'d', 'e', 's', 'c'}, 4, gint32(data.size())}};
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_TRUE(f);
  size_t held = peak_of([&] {
    abrlayers::Result<abrlayers::SectionBytes> bytes = abrlayers::read_section(fileno(f), file.size(), report, "desc");
    ASSERT_TRUE(bytes.ok()) << bytes.message();
    abr_presets::Presets p = abr_presets::read_desc(std::move(bytes->bytes));
    EXPECT_EQ(p.size(), 524287u);
    for (size_t i = 0; i < p.size(); i++) p.preset(i);
  });
  fclose(f);
  printf("file of %zu bytes: %zu held, %.2fx\n", file.size(), held, double(held) / double(file.size()));
  EXPECT_LE(held, 4 * file.size() + (size_t(1) << 20));
}

}  // namespace
