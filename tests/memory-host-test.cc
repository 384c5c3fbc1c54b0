// The memory host's lent pixels: a layer given its whole picture in one
// call reads the loader's buffer where it is, and reads exactly as a copied
// layer would, during its hand-over and after the loan has ended.
#include <cstring>

#include "load-helpers.h"

namespace {

using abr_builder::brush;
using abr_builder::Bytes;
using abr_builder::pattern;
using abr_builder::v12_file;
using abr_builder::v12_sampled;
using abr_builder::v6_samples_file;
using load_helpers::HostTest;
using load_helpers::inverted;
using memory_host::host;

struct Seen {
  std::vector<Bytes> at_completion;  // each layer's bytes as its callback read them
  std::vector<bool> lent;            // whether they were still the loader's buffer then
  std::vector<Bytes> after;          // each layer's bytes once the load is over
};

class MemoryHostTest : public HostTest {
 protected:
  Seen load_seeing(const Bytes &file, bool lend) {
    start_over();
    host().lend_pixels = lend;
    Seen seen;
    memory_host::CallbackGuard guard({.on_layer_complete = [&](memory_host::Layer &layer) {
      memory_host::PixelView v = memory_host::pixels_of(layer);
      Bytes bytes(static_cast<size_t>(layer.width) * static_cast<size_t>(layer.height));
      for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(v.data[i] ^ v.flip);
      seen.at_completion.push_back(bytes);
      seen.lent.push_back(layer.lent != nullptr);
    }});
    gint32 image = load(file);
    for (const memory_host::Layer *l : layers(image)) seen.after.push_back(l->pixels);
    host().lend_pixels = false;
    return seen;
  }
};

TEST_F(MemoryHostTest, LentLayersReadAsCopiedOnes) {
  // Brushes of several sizes, so that the loader's buffer is reused, grows
  // and holds leftovers of a larger brush; raw, PackBits and 16-bit.
  const Bytes px = pattern(64 * 48, 5);
  struct Case {
    const char *what;
    Bytes file;
    std::vector<Bytes> layers;  // as the loader's layers hold them
  };
  const Case cases[] = {
      {"version 1, raw",
       v12_file(1, 2, {v12_sampled(1, brush(8, 6, pattern(48, 1))), v12_sampled(1, brush(3, 2, pattern(6, 2)))}),
       {inverted(pattern(48, 1)), inverted(pattern(6, 2))}},
      {"version 2, PackBits then smaller",
       v12_file(2, 2,
                {v12_sampled(2, brush(64, 48, px, 8, true)), v12_sampled(2, brush(5, 5, pattern(25, 3), 8, true))}),
       {inverted(px), inverted(pattern(25, 3))}},
      {"version 6, 8 and 16 bits",
       v6_samples_file(2, {brush(4, 4, pattern(16, 4)), brush(4, 3, pattern(24, 6), 16), brush(9, 7, pattern(63, 7))}),
       {inverted(pattern(16, 4)), inverted(load_helpers::high_bytes(pattern(24, 6))), inverted(pattern(63, 7))}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Seen copied = load_seeing(c.file, false), lent = load_seeing(c.file, true);
    EXPECT_EQ(copied.at_completion, c.layers);
    EXPECT_EQ(copied.after, c.layers);
    EXPECT_EQ(lent.at_completion, c.layers);
    EXPECT_EQ(lent.after, c.layers);  // each loan ended with a copy
    EXPECT_EQ(lent.lent, std::vector<bool>(c.layers.size(), true));
    EXPECT_EQ(copied.lent, std::vector<bool>(c.layers.size(), false));
  }
}

// The host calls of one layer as the loader makes them, up to the picture.
struct Made {
  gint32 image, layer;
  GimpDrawable *drawable;
  GimpPixelRgn region;
};

Made make_layer(gint width, gint height) {
  Made m;
  m.image = gimp_image_new(10, 10, GIMP_GRAY);
  m.layer = gimp_layer_new(m.image, "tip", width, height, GIMP_GRAY_IMAGE, 100.0, GIMP_NORMAL_MODE);
  gimp_image_add_layer(m.image, m.layer, -1);
  m.drawable = gimp_drawable_get(m.layer);
  gimp_pixel_rgn_init(&m.region, m.drawable, 0, 0, width, height, TRUE, FALSE);
  return m;
}

TEST_F(MemoryHostTest, LoanEndsWithACopyBeforeAnyOtherCall) {
  host().lend_pixels = true;
  Bytes buffer = {1, 2, 3, 4, 5, 6};
  Made m = make_layer(3, 2);
  gimp_pixel_rgn_set_rect(&m.region, buffer.data(), 0, 0, 3, 2);
  gimp_invert(m.layer);
  const memory_host::Layer *layer = memory_host::find_layer(m.layer);
  EXPECT_EQ(layer->lent, buffer.data());
  EXPECT_EQ(layer->lent_flip, 0xFF);
  EXPECT_TRUE(layer->pixels.empty());

  // A call on anything else: the layer gets its own bytes at once, and
  // what becomes of the buffer afterwards no longer matters.
  gimp_progress_update(0.5);
  buffer.assign(6, 0x77);
  EXPECT_EQ(layer->lent, nullptr);
  EXPECT_EQ(layer->pixels, inverted(Bytes{1, 2, 3, 4, 5, 6}));
  gimp_drawable_detach(m.drawable);
  EXPECT_EQ(layer->pixels, inverted(Bytes{1, 2, 3, 4, 5, 6}));
  host().lend_pixels = false;
}

TEST_F(MemoryHostTest, PartsOfAPictureAreCopiedAndUnwrittenLayersAreZero) {
  host().lend_pixels = true;
  // A rectangle that is not the whole layer is copied, over a loan too.
  Bytes whole = {1, 2, 3, 4}, part = {9};
  Made m = make_layer(2, 2);
  gimp_pixel_rgn_set_rect(&m.region, whole.data(), 0, 0, 2, 2);
  gimp_pixel_rgn_set_rect(&m.region, part.data(), 1, 1, 1, 1);
  const memory_host::Layer *layer = memory_host::find_layer(m.layer);
  EXPECT_EQ(layer->lent, nullptr);
  EXPECT_EQ(layer->pixels, (Bytes{1, 2, 3, 9}));
  gimp_drawable_detach(m.drawable);

  // Nothing written: zeros, inverted or not.
  Made blank = make_layer(2, 1), dark = make_layer(1, 2);
  gimp_drawable_detach(blank.drawable);
  gimp_invert(dark.layer);
  gimp_drawable_detach(dark.drawable);
  EXPECT_EQ(memory_host::find_layer(blank.layer)->pixels, (Bytes{0, 0}));
  EXPECT_EQ(memory_host::find_layer(dark.layer)->pixels, (Bytes{255, 255}));
  host().lend_pixels = false;
}

TEST_F(MemoryHostTest, CallbackTakesOrDropsALoan) {
  host().lend_pixels = true;
  Bytes buffer = {10, 20, 30};
  std::vector<Bytes> taken;
  bool drop = false;
  memory_host::CallbackGuard guard({.on_layer_complete = [&](memory_host::Layer &layer) {
    if (drop)
      memory_host::drop_pixels(layer);
    else
      taken.push_back(memory_host::take_pixels(layer));
  }});
  for (bool d : {false, true}) {
    drop = d;
    Made m = make_layer(3, 1);
    gimp_pixel_rgn_set_rect(&m.region, buffer.data(), 0, 0, 3, 1);
    gimp_invert(m.layer);
    gimp_drawable_detach(m.drawable);
    const memory_host::Layer *layer = memory_host::find_layer(m.layer);
    EXPECT_EQ(layer->lent, nullptr);
    EXPECT_TRUE(layer->pixels.empty());  // taken, or dropped without a copy
  }
  EXPECT_EQ(taken, std::vector<Bytes>{inverted(buffer)});
  host().lend_pixels = false;
}

}  // namespace
