// A sampled tip drawn as its preset paints it, with pixman.
#include "output/preset-tip.h"

#include <dlfcn.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

namespace preset_tip {

namespace {

using abrlayers::Result;
using abrlayers::Status;

double number_or(const abr_presets::Setting &s, const char *unit, double fallback) {
  if (!s.is_number() || !std::isfinite(s.value) || (s.unit != unit && !s.unit.empty())) return fallback;
  return s.value;
}

bool on(const abr_presets::Setting &s) { return s.kind == abr_presets::Setting::Kind::boolean && s.flag; }

// The cosine and sine of `degrees`, exact at multiples of 90, so that a
// quarter turn has the canvas of its tip's sides swapped.
void turn(double degrees, double *c, double *s) {
  const double d = std::fmod(degrees, 360);  // first: 1e308 degrees would overflow in radians
  if (std::fmod(d, 90) == 0) {
    const int quarter = (int(d / 90) % 4 + 4) % 4;
    constexpr double kCos[] = {1, 0, -1, 0}, kSin[] = {0, 1, 0, -1};
    *c = kCos[quarter];
    *s = kSin[quarter];
    return;
  }
  *c = std::cos(d * M_PI / 180);
  *s = std::sin(d * M_PI / 180);
}

// A canvas side holding `extent` pixels: rounding's dust ignored, at least 1.
int side(double extent) { return std::max(1, int(std::ceil(extent - 1e-6))); }

// pixman, loaded on first use: linked, its loading and set-up would add
// about a sixth to every start of the tool (165 us measured), for the one
// export that draws tips as their presets paint them.
struct Pixman {
  decltype(&::pixman_image_create_bits) create_bits = nullptr;
  decltype(&::pixman_image_unref) unref = nullptr;
  decltype(&::pixman_image_set_filter) set_filter = nullptr;
  decltype(&::pixman_filter_create_separable_convolution) separable_convolution = nullptr;
  decltype(&::pixman_transform_from_pixman_f_transform) from_f_transform = nullptr;
  decltype(&::pixman_image_set_transform) set_transform = nullptr;
  decltype(&::pixman_image_composite32) composite32 = nullptr;
  abrlayers::Status loaded;  // failed: why it could not be loaded
};

constexpr char kPixmanLibrary[] = "libpixman-1.so.0";

Pixman load_pixman() {
  Pixman p;
  // Never closed: the functions are used until the program ends.
  void *library = dlopen(kPixmanLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char *why = dlerror();
    p.loaded = abrlayers::Status::failure(why ? why : kPixmanLibrary);
    return p;
  }
  auto find = [&](auto &function, const char *name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
    if (!function && p.loaded.ok())
      p.loaded = abrlayers::Status::failure(std::string(kPixmanLibrary) + " has no " + name);
  };
  find(p.create_bits, "pixman_image_create_bits");
  find(p.unref, "pixman_image_unref");
  find(p.set_filter, "pixman_image_set_filter");
  find(p.separable_convolution, "pixman_filter_create_separable_convolution");
  find(p.from_f_transform, "pixman_transform_from_pixman_f_transform");
  find(p.set_transform, "pixman_image_set_transform");
  find(p.composite32, "pixman_image_composite32");
  return p;
}

// Loaded once, by the first thread that asks.
const Pixman &pixman() {
  static const Pixman loaded = load_pixman();
  return loaded;
}

struct ImageDeleter {
  void operator()(pixman_image_t *image) const { pixman().unref(image); }
};
using Image = std::unique_ptr<pixman_image_t, ImageDeleter>;

struct FilterDeleter {
  void operator()(pixman_fixed_t *params) const { free(params); }
};

// A row of an a8 picture as pixman wants it: a multiple of 4 bytes.
int a8_stride(int width) { return (width + 3) & ~3; }

// The canvas-to-tip transform of `p`: pixman maps each canvas pixel's
// centre back into the tip.
pixman_f_transform inverse_of(const Plan &p) {
  const double fx = p.flip_x ? -1 : 1, fy = p.flip_y ? -1 : 1;
  // Tip point t, centred: c = t - tip/2; mirrored, scaled, then turned
  // counter-clockwise on screen (y down): d = (cx cos + cy sin, -cx sin +
  // cy cos); canvas point d + canvas/2. Backwards here.
  pixman_f_transform m{};
  m.m[0][0] = fx * p.cos / p.scale_x;
  m.m[0][1] = -fx * p.sin / p.scale_x;
  m.m[1][0] = fy * p.sin / p.scale_y;
  m.m[1][1] = fy * p.cos / p.scale_y;
  m.m[0][2] = p.source_width / 2.0 - m.m[0][0] * p.width / 2.0 - m.m[0][1] * p.height / 2.0;
  m.m[1][2] = p.source_height / 2.0 - m.m[1][0] * p.width / 2.0 - m.m[1][1] * p.height / 2.0;
  m.m[2][2] = 1;
  return m;
}

// Sets the filter for tip pixels per canvas pixel `kx`, `ky` along the
// tip's axes: bilinear interpolation where neither shrinks (exact where
// canvas pixels fall on tip pixels: mirrors and quarter turns); where one
// does, a separable convolution, area-averaging boxes along it and linear
// interpolation along the other.
bool set_filter(pixman_image_t *source, double kx, double ky) {
  const Pixman &px = pixman();
  if (kx <= 1 && ky <= 1) return px.set_filter(source, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  auto reconstruct = [](double k) { return k > 1 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_LINEAR; };
  auto sample = [](double k) { return k > 1 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE; };
  int n = 0;
  std::unique_ptr<pixman_fixed_t, FilterDeleter> params(
      px.separable_convolution(&n, pixman_double_to_fixed(kx), pixman_double_to_fixed(ky), reconstruct(kx),
                               reconstruct(ky), sample(kx), sample(ky), 4, 4));
  return params && px.set_filter(source, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params.get(), n);
}

}  // namespace

Result<Plan> plan(const abr_presets::Preset &p, int width, int height) {
  Plan out;
  out.source_width = out.width = width;
  out.source_height = out.height = height;
  const int larger = std::max(width, height);
  const double diameter = std::clamp(number_or(p.diameter, "px", larger), 1.0, kMaxDiameter);
  const double roundness = std::clamp(number_or(p.roundness, "%", 100), 0.0, 100.0);
  const double angle = number_or(p.angle, "deg", 0);
  out.flip_x = on(p.flip_x);
  out.flip_y = on(p.flip_y);
  turn(angle, &out.cos, &out.sin);
  out.unchanged = std::lround(diameter) == larger && roundness == 100 && out.cos == 1 && !out.flip_x && !out.flip_y;
  if (out.unchanged) return out;
  if (larger > kMaxSide)
    return Status::failure("its tip is " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels, more than " + std::to_string(kMaxSide) + " on a side to transform");
  // Squashed to no less than a pixel's height.
  out.scale_x = diameter / larger;
  out.scale_y = std::max(out.scale_x * roundness / 100, 1.0 / height);
  const double w = width * out.scale_x, h = height * out.scale_y;
  out.width = side(std::abs(w * out.cos) + std::abs(h * out.sin));
  out.height = side(std::abs(w * out.sin) + std::abs(h * out.cos));
  return out;
}

Result<std::vector<uint8_t>> draw(const Plan &plan, const uint8_t *pixels, uint8_t flip) try {
  const size_t source_pixels = size_t(plan.source_width) * size_t(plan.source_height);
  if (plan.unchanged) {
    std::vector<uint8_t> out(pixels, pixels + source_pixels);
    if (flip)
      for (uint8_t &b : out) b ^= flip;
    return out;
  }
  const Pixman &px = pixman();
  if (!px.loaded.ok()) return Status::failure("cannot load pixman: " + px.loaded.message());
  // pixman's pictures here are of paint (255 full): outside the tip is none.
  const int in_stride = a8_stride(plan.source_width), out_stride = a8_stride(plan.width);
  std::vector<uint32_t> in(size_t(in_stride / 4) * size_t(plan.source_height));
  std::vector<uint32_t> out(size_t(out_stride / 4) * size_t(plan.height));
  uint8_t *in_bytes = reinterpret_cast<uint8_t *>(in.data());
  const uint8_t to_paint = uint8_t(flip ^ 0xFF);
  for (int y = 0; y < plan.source_height; y++) {
    const uint8_t *row = pixels + size_t(y) * size_t(plan.source_width);
    uint8_t *to = in_bytes + size_t(y) * size_t(in_stride);
    for (int x = 0; x < plan.source_width; x++) to[x] = row[x] ^ to_paint;
  }
  Image source(px.create_bits(PIXMAN_a8, plan.source_width, plan.source_height, in.data(), in_stride));
  Image canvas(px.create_bits(PIXMAN_a8, plan.width, plan.height, out.data(), out_stride));
  pixman_f_transform inverse = inverse_of(plan);
  pixman_transform fixed;
  if (!source || !canvas || !px.from_f_transform(&fixed, &inverse) || !px.set_transform(source.get(), &fixed) ||
      !set_filter(source.get(), 1 / plan.scale_x, 1 / plan.scale_y))
    return Status::failure("out of memory");
  px.composite32(PIXMAN_OP_SRC, source.get(), nullptr, canvas.get(), 0, 0, 0, 0, 0, 0, plan.width, plan.height);
  std::vector<uint8_t> tip(plan.pixels());
  const uint8_t *out_bytes = reinterpret_cast<const uint8_t *>(out.data());
  for (int y = 0; y < plan.height; y++) {
    const uint8_t *row = out_bytes + size_t(y) * size_t(out_stride);
    uint8_t *to = tip.data() + size_t(y) * size_t(plan.width);
    for (int x = 0; x < plan.width; x++) to[x] = uint8_t(255 - row[x]);
  }
  return tip;
} catch (const std::bad_alloc &) {
  return Status::failure("out of memory");
}

}  // namespace preset_tip
