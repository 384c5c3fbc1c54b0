// What the tool holds while the loader runs. Every allocation of this
// program is counted (counted-heap.h); a file's patterns
// (their pixels as much as a byte of the file each, and zip-coded ones far
// more) are read once the loader is done, never held beside its layers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "abr-builder.h"
#include "counted-heap.h"
#include "load-helpers.h"
#include "load/file-presets.h"
#include "load/session.h"

namespace {

using namespace abr_builder;

TEST(ToolMemory, PatternsAreReadOnceTheLayersAreDone) {
  // A 2048 x 2048 RGB pattern with both masks, every plane flat: a few
  // kilobytes coded, 16 MiB of pixels read; then three small samples.
  constexpr int32_t side = 2048;
  const patt::Slot flat = patt::plane(side, side, Bytes(size_t(side) * side, 0x10), 8, 2);
  patt::Pattern p = patt::pattern(3, side, side, {flat, flat, flat}, u"Flat", "flat");
  p.user_mask = p.sheet_mask = flat;
  const Bytes samples = v6_sample(v6_sample_body(1, brush(8, 8, pattern(64))));
  Writer samp;
  for (int i = 0; i < 3; i++) samp.raw(samples);
  load_helpers::TempDir dir;
  const std::string file = dir.file("textured.abr");
  write_file(file, v6_file(1, {section("patt", patt::section_data({p})), section("samp", samp.bytes)}));

  FILE *messages = fopen("/dev/null", "w");
  ASSERT_NE(messages, nullptr);
  {
    abrlayers::Session session(false, messages);
    std::vector<size_t> held;  // beyond what was held before the load, at each layer
    const size_t before = counted_heap::live();
    abrlayers::LoadedFile l = abrlayers::load_with_presets(
        session, {.file = file, .patterns = true},
        [&](const brush_load::LayerInfo &, memory_host::Layer &, const abr_presets::Presets *) {
          held.push_back(counted_heap::live() - before);
        });
    ASSERT_EQ(held.size(), 3u);
    for (size_t h : held) EXPECT_LT(h, size_t(1) << 20);
    ASSERT_TRUE(l.patterns);
    ASSERT_EQ(l.patterns->patterns.patterns.size(), 1u);
    EXPECT_EQ(l.patterns->patterns.patterns[0].pixels.size(), size_t(side) * side * 4);
    abr_presets::Texture texture;
    texture.identifier = "flat";
    EXPECT_EQ(l.patterns->pattern_of(texture), 0);
  }
  fclose(messages);
}

}  // namespace
