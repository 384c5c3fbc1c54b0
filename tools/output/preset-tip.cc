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

namespace abrlayers::preset_tip {

namespace {

using abrlayers::Result;
using abrlayers::Status;

using abr_presets::number_in;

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

// An a8 picture of paint (255 full), in words as pixman wants its rows.
struct Picture {
  int width = 0, height = 0, stride = 0;
  std::vector<uint32_t> words;
  Picture(int w, int h) : width(w), height(h), stride(a8_stride(w)), words(size_t(stride / 4) * size_t(h)) {}
  uint8_t *row(int y) { return reinterpret_cast<uint8_t *>(words.data()) + size_t(y) * size_t(stride); }
};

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

// The tip pixels pixman's filter reads along an axis for each canvas pixel,
// `k` tip pixels a canvas pixel: a box of k pixels over pixel squares where
// the tip shrinks, two pixels of linear interpolation where it does not.
double taps(double k) { return k > 1 ? std::ceil(1 + k) : 2; }

// pixman keeps coordinates in 16.16 fixed point, and its filters reach
// half their width past the point they are centred on.
constexpr double kFixedRange = 32767;

// Whether pixman can take `p` in one pass at a cost within the tip's and
// the canvas's pixels: its transform, with the tip points the canvas's
// corners map to and the filter's reach about them, within fixed point; and
// the filter's taps over the canvas within kWorkPerPixel times those
// pixels, about what the two steps below take (every plain shrink, growth,
// flip and turn is within). A tip that shrinks to less than a pixel
// across, or a steep squash turned, has a filter far wider than the tip it
// reads.
constexpr double kWorkPerPixel = 4;
bool in_one_pass(const Plan &p) {
  const double kx = 1 / p.scale_x, ky = 1 / p.scale_y;
  const double source = double(p.source_width) * double(p.source_height);
  if (double(p.pixels()) * taps(kx) * taps(ky) > kWorkPerPixel * (source + double(p.pixels()))) return false;
  const pixman_f_transform m = inverse_of(p);
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 3; c++)
      if (!(std::abs(m.m[r][c]) < kFixedRange)) return false;
  const double reach[2] = {taps(kx) / 2 + 2, taps(ky) / 2 + 2};
  for (double x : {0.0, double(p.width)})
    for (double y : {0.0, double(p.height)})
      for (int r = 0; r < 2; r++)
        if (!(std::abs(m.m[r][0] * x + m.m[r][1] * y + m.m[r][2]) + reach[r] < kFixedRange)) return false;
  return true;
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

// One axis of a shrink by `scale` (at most 1) onto `to` pixels, the tip's
// `from` pixels centred in them: each pixel the average of the tip over
// its footprint, its weights those of the tip pixels it covers (the part
// of each in it, times the scale). A tip pixel falls in at most two
// footprints: the weights number at most from + to.
struct Axis {
  struct Span {
    int first = 0;                // the tip pixel of the first weight
    uint32_t begin = 0, end = 0;  // its weights
  };
  std::vector<Span> spans;  // by pixel shrunk to
  std::vector<float> weights;
};

Axis shrink_axis(int from, int to, double scale) {
  Axis a;
  a.spans.resize(size_t(to));
  const double offset = (to - from * scale) / 2;
  for (int j = 0; j < to; j++) {
    const double lo = (j - offset) / scale, hi = (j + 1 - offset) / scale;
    const int first = std::max(0, int(std::floor(lo))), last = std::min(from, int(std::ceil(hi)));
    Axis::Span &span = a.spans[size_t(j)];
    span.first = first;
    span.begin = uint32_t(a.weights.size());
    for (int i = first; i < last; i++)
      a.weights.push_back(float((std::min(hi, double(i + 1)) - std::max(lo, double(i))) * scale));
    span.end = uint32_t(a.weights.size());
  }
  return a;
}

// The first of two steps for a tip pixman cannot take in one pass: the tip
// shrunk along its own axes by the plan's scales, where they shrink, each
// pixel the average of the tip over its footprint, in time within the
// tip's pixels and those shrunk to (rows of the tip shrunk across one at a
// time, each once, added into the shrunk row they fall in). `rest` is
// left to turn, flip and grow it.
Picture shrunk(const Plan &plan, const uint8_t *pixels, uint8_t flip, Plan *rest) {
  const double sx = std::min(plan.scale_x, 1.0), sy = std::min(plan.scale_y, 1.0);
  const int width = side(plan.source_width * sx), height = side(plan.source_height * sy);
  *rest = plan;
  rest->source_width = width;
  rest->source_height = height;
  rest->scale_x = plan.scale_x / sx;
  rest->scale_y = plan.scale_y / sy;
  const Axis across = shrink_axis(plan.source_width, width, sx), down = shrink_axis(plan.source_height, height, sy);
  Picture out(width, height);
  std::vector<float> row(static_cast<size_t>(width)), sum(static_cast<size_t>(width));
  const uint8_t to_paint = uint8_t(flip ^ 0xFF);
  int cached = -1;
  for (int j = 0; j < height; j++) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    const Axis::Span &rows = down.spans[size_t(j)];
    for (uint32_t k = rows.begin; k < rows.end; k++) {
      const int y = rows.first + int(k - rows.begin);
      if (y != cached) {
        const uint8_t *tip = pixels + size_t(y) * size_t(plan.source_width);
        for (int x = 0; x < width; x++) {
          const Axis::Span &cols = across.spans[size_t(x)];
          float paint = 0;
          for (uint32_t c = cols.begin; c < cols.end; c++)
            paint += across.weights[c] * float(tip[cols.first + int(c - cols.begin)] ^ to_paint);
          row[size_t(x)] = paint;
        }
        cached = y;
      }
      const float w = down.weights[k];
      for (int x = 0; x < width; x++) sum[size_t(x)] += w * row[size_t(x)];
    }
    uint8_t *to = out.row(j);
    for (int x = 0; x < width; x++) to[x] = uint8_t(std::clamp(std::lround(sum[size_t(x)]), 0L, 255L));
  }
  return out;
}

// The canvas of `plan` drawn by pixman from `source` (its source size),
// in the layers' convention.
Result<std::vector<uint8_t>> composite(const Plan &plan, Picture &source) {
  const Pixman &px = pixman();
  Picture canvas(plan.width, plan.height);
  Image in(px.create_bits(PIXMAN_a8, source.width, source.height, source.words.data(), source.stride));
  Image out(px.create_bits(PIXMAN_a8, canvas.width, canvas.height, canvas.words.data(), canvas.stride));
  pixman_f_transform inverse = inverse_of(plan);
  pixman_transform fixed;
  if (!in || !out || !px.from_f_transform(&fixed, &inverse) || !px.set_transform(in.get(), &fixed) ||
      !set_filter(in.get(), 1 / plan.scale_x, 1 / plan.scale_y))
    return Status::failure("out of memory");
  px.composite32(PIXMAN_OP_SRC, in.get(), nullptr, out.get(), 0, 0, 0, 0, 0, 0, plan.width, plan.height);
  std::vector<uint8_t> tip(plan.pixels());
  for (int y = 0; y < plan.height; y++) {
    const uint8_t *row = canvas.row(y);
    uint8_t *to = tip.data() + size_t(y) * size_t(plan.width);
    for (int x = 0; x < plan.width; x++) to[x] = uint8_t(255 - row[x]);
  }
  return tip;
}

}  // namespace

Result<Plan> plan(const abr_presets::Preset &p, int width, int height) {
  Plan out;
  out.source_width = out.width = width;
  out.source_height = out.height = height;
  const int larger = std::max(width, height);
  const double diameter =
      std::clamp(number_in(p.diameter, "px", larger), 1.0, double(abrlayers::kToolLimits.max_tip_side));
  const double roundness = std::clamp(number_in(p.roundness, "%", 100), 0.0, 100.0);
  const double angle = number_in(p.angle, "deg", 0);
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
  if (!in_one_pass(plan)) {
    // Shrunk first, then turned: pixman's filter no wider than two pixels.
    Plan rest;
    Picture small = shrunk(plan, pixels, flip, &rest);
    return composite(rest, small);
  }
  // pixman's pictures here are of paint (255 full): outside the tip is none.
  Picture in(plan.source_width, plan.source_height);
  const uint8_t to_paint = uint8_t(flip ^ 0xFF);
  for (int y = 0; y < plan.source_height; y++) {
    const uint8_t *row = pixels + size_t(y) * size_t(plan.source_width);
    uint8_t *to = in.row(y);
    for (int x = 0; x < plan.source_width; x++) to[x] = row[x] ^ to_paint;
  }
  return composite(plan, in);
} catch (const std::bad_alloc &) {
  return Status::failure("out of memory");
}

}  // namespace abrlayers::preset_tip
