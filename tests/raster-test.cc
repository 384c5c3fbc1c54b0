// The brush raster that serves every brush of a file: whatever brushes of
// any sizes wrote into it before, each brush finds it zero past what it
// wrote itself, up to its own size.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "abr-raster.h"

namespace {

TEST(Raster, EveryBrushFindsZerosPastWhatItWrote) {
  std::mt19937 rng(5);
  AbrRaster raster;
  for (int round = 0; round < 2000; round++) {
    SCOPED_TRACE(round);
    gsize size = 1 + rng() % (rng() % 8 == 0 ? 5000 : 300);
    guint8 *block = abr_raster_acquire(raster, size);
    ASSERT_NE(block, nullptr);
    ASSERT_GE(raster.capacity, size);
    // The brush writes its bytes, and perhaps the decoder's overshoot past
    // them (never past the block's size).
    gsize filled = rng() % (size + 1);
    gsize written = std::min(size, filled + (rng() % 2 ? kAbrDecodeOvershoot : 0));
    std::fill(block, block + written, static_cast<guint8>(1 + rng() % 255));
    abr_raster_settle(raster, size, filled);
    ASSERT_TRUE(std::all_of(block + filled, block + size, [](guint8 v) { return v == 0; }));
    // What the next brush may rely on: zero from `dirty` on.
    ASSERT_TRUE(std::all_of(block + std::min(raster.dirty, raster.capacity), block + raster.capacity,
                            [](guint8 v) { return v == 0; }));
  }
}

}  // namespace
