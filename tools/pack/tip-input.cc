// Tips read from PNG, GIMP brushes, pipes and generated brushes, and export
// folders (see tip-input.h).
#include "pack/tip-input.h"

#include <fcntl.h>
#include <png.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "abr-raster.h"
#include "abr-settings.h"
#include "base/interrupt.h"
#include "base/unique-fd.h"
#include "output/format-table.h"

namespace tip_input {

namespace {

using abr_writer::Bytes;
using abrlayers::Status;
using abrlayers::UniqueFd;
using Json = nlohmann::json;

bool ends_with(const std::string &s, const char *ending) {
  const size_t n = strlen(ending);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, ending) == 0;
}

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// --- Files -----------------------------------------------------------------

// An open regular file and its size.
struct File {
  UniqueFd fd;
  uint64_t size = 0;
};

// Opens `path` for reading without waiting (a FIFO would block an open
// that waits for a writer), and only when it is a regular file. With
// `no_link`, a symbolic link is refused rather than followed.
Result<File> open_regular(const std::string &path, bool no_link) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (no_link ? O_NOFOLLOW : 0)));
  if (!fd) return Status::failure(no_link && errno == ELOOP ? "it is a symbolic link" : strerror(errno));
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return Status::failure(strerror(errno));
  if (S_ISDIR(st.st_mode)) return Status::failure("it is a folder");
  if (!S_ISREG(st.st_mode)) return Status::failure("it is not a regular file");
  return File{std::move(fd), uint64_t(st.st_size)};
}

// Exactly `out.size()` bytes at `at`; fails when the file ends before.
Status read_at(const File &f, uint64_t at, std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = pread(f.fd.get(), out.data() + got, out.size() - got, off_t(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::failure(strerror(errno));
    if (n == 0) return Status::failure("it ends sooner than its size said");
    got += size_t(n);
  }
  return {};
}

// The pixels one input may bring: as many as the loader allows a brush file
// of the bytes read for it (abr_raster_limit), whatever their kind.
struct Budget {
  uint64_t bytes = 0, pixels = 0;

  void read(uint64_t n) { bytes += n; }
  Status take(uint64_t n) {
    const uint64_t limit = uint64_t(abr_raster_limit(gint64(std::min<uint64_t>(bytes, INT64_MAX)), kAbrMinRasterLimit));
    if (n > limit || pixels > limit - n)
      return Status::failure("its pictures hold more pixels than " + std::to_string(bytes) +
                             " bytes may give (at most " + std::to_string(limit) + ")");
    pixels += n;
    return {};
  }
};

// A tip's size, checked before its pixels are read.
Status check_size(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return Status::failure("a tip is empty");
  if (width > abr_writer::kMaxTipSide || height > abr_writer::kMaxTipSide)
    return Status::failure("a tip of " + std::to_string(width) + " x " + std::to_string(height) +
                           " is larger than Photoshop's largest brush (" +
                           std::to_string(abr_writer::kMaxTipSide) + " px a side)");
  if (width * height > uint64_t(kAbrMaxBrushRaster))
    return Status::failure("a tip of " + std::to_string(width) + " x " + std::to_string(height) +
                           " has more pixels than one brush may have");
  return {};
}

// Rows between two looks at the interrupt.
constexpr uint32_t kRowsPerCheck = 256;

// --- PNG -------------------------------------------------------------------

// Deflate gives at most about 1032 bytes of one; PNG rows add a byte each.
constexpr uint64_t kMostPngExpansion = 1100;

// What libpng reads from and says; kept free of destructors, as libpng
// leaves its calls through longjmp.
struct PngSource {
  int fd = -1;
  uint64_t at = 0;
  char message[160] = "";
};

void png_read_data(png_structp png, png_bytep out, size_t n) {
  auto *src = static_cast<PngSource *>(png_get_io_ptr(png));
  size_t got = 0;
  while (got < n) {
    const ssize_t r = pread(src->fd, out + got, n - got, off_t(src->at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) png_error(png, r == 0 ? "the picture is cut short" : "it cannot be read");
    got += size_t(r);
    src->at += uint64_t(r);
  }
}

void png_on_error(png_structp png, png_const_charp message) {
  auto *src = static_cast<PngSource *>(png_get_error_ptr(png));
  snprintf(src->message, sizeof src->message, "%s", message);
  png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// How a picture is wanted: 0 the paint of a tip (one byte a pixel), or 1
// to 4 channels (gray, gray and alpha, RGB, RGBA) of a pattern.
struct PngShape {
  uint32_t width = 0, height = 0;
  int channels = 0;  // as libpng gives the rows
  bool interlaced = false;
};

// The header, and the transforms to 8 bits a sample (16-bit samples keep
// their high byte, no gamma is applied; a palette and its transparency
// become RGB and alpha).
bool png_start(PngRead &r, int want, PngShape &shape) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_read_info(r.png, r.info);
  const int type = png_get_color_type(r.png, r.info);
  png_set_strip_16(r.png);
  png_set_packing(r.png);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
  if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(r.png, r.info) < 8) png_set_expand_gray_1_2_4_to_8(r.png);
  const bool trns = png_get_valid(r.png, r.info, PNG_INFO_tRNS);
  if (trns) png_set_tRNS_to_alpha(r.png);
  const bool colour = (type & PNG_COLOR_MASK_COLOR) != 0;
  const bool alpha = trns || (type & PNG_COLOR_MASK_ALPHA) != 0;
  // A tip of colour without alpha takes its gray; a pattern keeps the
  // channels it has, which image.json gives.
  if (want == 0 && colour && !alpha) png_set_rgb_to_gray(r.png, PNG_ERROR_ACTION_NONE, -1, -1);
  shape.interlaced = png_set_interlace_handling(r.png) > 1;
  png_read_update_info(r.png, r.info);
  shape.width = png_get_image_width(r.png, r.info);
  shape.height = png_get_image_height(r.png, r.info);
  shape.channels = png_get_channels(r.png, r.info);
  return png_get_bit_depth(r.png, r.info) == 8;
}

// Reads the next `count` rows into `rows`, each `stride` bytes.
bool png_rows(PngRead &r, uint8_t *rows, size_t stride, uint32_t count) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  for (uint32_t y = 0; y < count; y++) png_read_row(r.png, rows + size_t(y) * stride, nullptr);
  return true;
}

// A PNG's pixels: the paint of a tip (`want` 0: one byte a pixel, 255 full
// paint) or `want` channels of a pattern, 8 bits a sample, charged to
// `budget` before they are read.
struct Picture {
  uint32_t width = 0, height = 0;
  int channels = 1;
  Bytes pixels;
};

Result<Picture> read_png(const File &f, int want, Budget &budget, bool tip) {
  PngSource src{.fd = f.fd.get(), .at = 0, .message = ""};
  PngRead r;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, png_on_error, png_on_warning);
  if (!r.png) return Status::failure("out of memory");
  r.info = png_create_info_struct(r.png);
  if (!r.info) return Status::failure("out of memory");
  png_set_read_fn(r.png, &src, png_read_data);
  // Rows and pictures larger than any tip or pattern are refused before
  // libpng allocates for them.
  png_set_user_limits(r.png, 1 << 20, 1 << 20);
  PngShape shape;
  if (!png_start(r, want, shape))
    return Status::failure(std::string("it is not a PNG picture") + (src.message[0] ? ": " : "") + src.message);
  if (tip) {
    if (Status s = check_size(shape.width, shape.height); !s.ok()) return s;
  } else if (shape.width == 0 || shape.height == 0 || shape.width > abr_writer::kMaxPatternSide ||
             shape.height > abr_writer::kMaxPatternSide) {
    return Status::failure("a pattern of " + std::to_string(shape.width) + " x " + std::to_string(shape.height) +
                           " cannot be stored");
  } else if (uint64_t(shape.width) * shape.height > uint64_t(kAbrMaxPatternPixels)) {
    // What the patterns reader would not read back.
    return Status::failure("a pattern of " + std::to_string(shape.width) + " x " + std::to_string(shape.height) +
                           " has more pixels than one pattern may have (" + std::to_string(kAbrMaxPatternPixels) + ")");
  }
  const uint64_t area = uint64_t(shape.width) * shape.height;
  if (area > kMostPngExpansion * std::max<uint64_t>(f.size, 1))
    return Status::failure("it has more pixels than its data can hold");
  const int out_channels = want == 0 ? 1 : want;
  if (want != 0 && shape.channels != want)
    return Status::failure("it has " + std::to_string(shape.channels) +
                           (shape.channels == 1 ? " channel" : " channels") + ", not the " + std::to_string(want) +
                           " its image.json gives");
  // An interlaced picture is put together in a whole raster of the
  // channels read; any other is read a row at a time.
  const uint64_t held = shape.interlaced && want == 0 ? area * uint64_t(shape.channels) : 0;
  if (Status s = budget.take(area * uint64_t(out_channels) + held); !s.ok()) return s;
  Picture p{.width = shape.width, .height = shape.height, .channels = out_channels, .pixels = {}};
  const size_t in_stride = size_t(shape.width) * size_t(shape.channels);
  p.pixels.resize(size_t(area) * size_t(out_channels));
  if (want != 0 || shape.interlaced) {
    Bytes whole;
    uint8_t *target = p.pixels.data();
    if (want == 0) {
      whole.resize(size_t(held));
      target = whole.data();
    }
    const int passes = shape.interlaced ? 7 : 1;
    for (int pass = 0; pass < passes; pass++)
      for (uint32_t y = 0; y < shape.height; y += kRowsPerCheck) {
        interrupt::check();
        const uint32_t n = std::min(kRowsPerCheck, shape.height - y);
        if (!png_rows(r, target + size_t(y) * in_stride, in_stride, n))
          return Status::failure(std::string("its pixels cannot be read: ") + src.message);
      }
    if (want == 0) {
      const bool alpha = shape.channels == 2 || shape.channels == 4;
      for (size_t i = 0; i < size_t(area); i++)
        p.pixels[i] = alpha ? whole[i * size_t(shape.channels) + size_t(shape.channels) - 1] : uint8_t(255 - whole[i]);
    }
    return p;
  }
  // A tip a row at a time: the alpha when there is one, else 255 - gray.
  Bytes row(in_stride);
  const bool alpha = shape.channels == 2 || shape.channels == 4;
  for (uint32_t y = 0; y < shape.height; y++) {
    if (y % kRowsPerCheck == 0) interrupt::check();
    if (!png_rows(r, row.data(), in_stride, 1))
      return Status::failure(std::string("its pixels cannot be read: ") + src.message);
    uint8_t *out = p.pixels.data() + size_t(y) * shape.width;
    for (size_t x = 0; x < shape.width; x++)
      out[x] = alpha ? row[x * size_t(shape.channels) + size_t(shape.channels) - 1] : uint8_t(255 - row[x]);
  }
  return p;
}

// --- GIMP brushes and pipes --------------------------------------------------

// The header of the .gbr at `at` of `f`, checked against the file: its end
// lies past its start, so that a walk from one to the next always moves.
struct GbrHeader {
  uint64_t at = 0, header = 0, end = 0;
  uint32_t version = 0, width = 0, height = 0, depth = 0, spacing = 0;
  std::string name;
};

Result<GbrHeader> gbr_header(const File &f, uint64_t at) {
  uint8_t h[28];
  if (f.size < at || f.size - at < 20) return Status::failure("a GIMP brush header is cut short");
  const size_t fixed_read = size_t(std::min<uint64_t>(28, f.size - at));
  if (Status s = read_at(f, at, std::span(h, fixed_read)); !s.ok()) return s;
  GbrHeader g;
  g.at = at;
  g.header = be32(h);
  g.version = be32(h + 4);
  g.width = be32(h + 8);
  g.height = be32(h + 12);
  g.depth = be32(h + 16);
  const uint64_t fixed = g.version == 1 ? 20 : 28;
  if ((g.version != 1 && g.version != 2) || g.header < fixed || g.header > f.size - at)
    return Status::failure("it is not a GIMP brush (version 1 or 2)");
  if (g.version == 2 && memcmp(h + 20, "GIMP", 4) != 0) return Status::failure("a GIMP brush without its magic");
  if (g.depth != 1 && g.depth != 4)
    return Status::failure("a GIMP brush of " + std::to_string(g.depth) + " bytes a pixel");
  if (Status s = check_size(g.width, g.height); !s.ok()) return s;
  const uint64_t size = uint64_t(g.width) * g.height * g.depth;
  if (size > f.size - at - g.header) return Status::failure("a GIMP brush is cut short");
  g.end = at + g.header + size;
  g.spacing = g.version == 2 ? be32(h + 24) : 0;
  // Names are short: what fits in 1 KiB is kept.
  Bytes name(size_t(std::min<uint64_t>(g.header - fixed, 1024)));
  if (Status s = read_at(f, at + fixed, name); !s.ok()) return s;
  g.name.assign(name.begin(), std::find(name.begin(), name.end(), 0));
  return g;
}

// The tip of the brush whose header is `g`.
Result<NamedTip> gbr_tip(const File &f, const GbrHeader &g, const std::string &fallback, Budget &budget) {
  if (Status s = budget.take(uint64_t(g.width) * g.height); !s.ok()) return s;
  NamedTip t;
  t.spacing = g.spacing >= 1 && g.spacing <= 1000 ? g.spacing : 25;
  t.name = g.name.empty() ? fallback : g.name;
  t.tip.width = g.width;
  t.tip.height = g.height;
  t.tip.pixels.resize(size_t(g.width) * g.height);
  // A band of rows at a time.
  const size_t row = size_t(g.width) * g.depth;
  const uint32_t band = uint32_t(std::max<size_t>(1, std::min<size_t>(kRowsPerCheck, (1 << 20) / row)));
  Bytes data;
  for (uint32_t y = 0; y < g.height; y += band) {
    interrupt::check();
    const uint32_t n = std::min(band, g.height - y);
    data.resize(row * n);
    if (Status s = read_at(f, g.at + g.header + row * y, data); !s.ok()) return s;
    uint8_t *out = t.tip.pixels.data() + size_t(y) * g.width;
    for (size_t i = 0; i < size_t(n) * g.width; i++) out[i] = g.depth == 1 ? data[i] : data[4 * i + 3];
  }
  return t;
}

// Where the cells of a .gih start, after its name and parameter lines (the
// parameter line's first word is the cell count); `name` takes the pipe's
// name when it has one.
Result<std::vector<uint64_t>> pipe_cells(const File &f, std::string &name) {
  // The two lines are short: they are looked for in the first 4 KiB.
  Bytes head(size_t(std::min<uint64_t>(f.size, 4096)));
  if (Status s = read_at(f, 0, head); !s.ok()) return s;
  const auto nl = std::find(head.begin(), head.end(), '\n');
  const auto nl2 = nl == head.end() ? head.end() : std::find(nl + 1, head.end(), '\n');
  if (nl2 == head.end()) return Status::failure("it is not a GIMP image pipe");
  if (nl != head.begin()) name = std::string(head.begin(), nl);
  const uint64_t cells = strtoull(std::string(nl + 1, nl2).c_str(), nullptr, 10);
  if (cells == 0) return Status::failure("an image pipe without cells");
  std::vector<uint64_t> out;
  uint64_t at = uint64_t(nl2 - head.begin()) + 1;
  // Each cell takes at least a header's bytes: the count is bounded by them.
  for (uint64_t i = 0; i < cells; i++) {
    if (i % kRowsPerCheck == 0) interrupt::check();
    Result<GbrHeader> g = gbr_header(f, at);
    if (!g.ok()) return g.status();
    out.push_back(at);
    at = g->end;
  }
  return out;
}

// --- GIMP generated brushes ---------------------------------------------------

// The shape GIMP names, and its spikes, that a round computed tip is.
constexpr const char *kRoundShape = "circle";
constexpr long kRoundSpikes = 2;
// Most bytes of a .vbr: its lines are short.
constexpr uint64_t kMaxVbrBytes = 64 << 10;
// Photoshop's largest tip, in pixels across.
constexpr double kMaxDiameter = 5000;

Result<double> vbr_number(const std::string &line, const char *what) {
  double v = 0;
  const char *end = line.data() + line.size();
  auto [p, ec] = std::from_chars(line.data(), end, v);
  if (ec != std::errc() || p != end || !std::isfinite(v))
    return Status::failure("its " + std::string(what) + " is no number: '" + line + "'");
  return v;
}

Result<NamedTip> read_vbr(const File &f, const std::string &path, Budget &budget) {
  if (f.size > kMaxVbrBytes) return Status::failure("it is longer than a GIMP generated brush");
  budget.read(f.size);
  Bytes bytes(size_t(f.size));
  if (Status s = read_at(f, 0, bytes); !s.ok()) return s;
  std::vector<std::string> lines;
  std::string text(bytes.begin(), bytes.end());
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = nl + 1;
  }
  if (lines.size() < 2 || lines[0] != "GIMP-VBR" || (lines[1] != "1.0" && lines[1] != "1.5"))
    return Status::failure("it is not a GIMP generated brush (GIMP-VBR 1.0 or 1.5)");
  const bool v15 = lines[1] == "1.5";
  if (lines.size() < (v15 ? 10u : 8u)) return Status::failure("a GIMP generated brush cut short");
  size_t at = 3;
  if (v15) {
    const std::string &shape = lines[at++];
    long spikes = 0;
    auto [p, ec] = std::from_chars(lines[6].data(), lines[6].data() + lines[6].size(), spikes);
    const bool spikes_ok = ec == std::errc() && p == lines[6].data() + lines[6].size();
    if (shape != kRoundShape || !spikes_ok || spikes != kRoundSpikes)
      return Status::failure("it is a generated brush of shape '" + shape + "' with " + lines[6] +
                             " spikes; the computed tips of a brush file are round (a circle of 2 spikes)");
  }
  NamedTip t;
  t.name = lines[2].empty() ? base_name(path) : lines[2];
  Result<double> spacing = vbr_number(lines[at++], "spacing");
  Result<double> radius = vbr_number(lines[at++], "radius");
  if (v15) at++;  // the spikes
  Result<double> hardness = vbr_number(lines[at++], "hardness");
  Result<double> aspect = vbr_number(lines[at++], "aspect ratio");
  Result<double> angle = vbr_number(lines[at++], "angle");
  for (const Result<double> *r : {&spacing, &radius, &hardness, &aspect, &angle})
    if (!r->ok()) return r->status();
  if (*spacing <= 0) return Status::failure("its spacing is not above 0");
  if (*radius <= 0 || 2 * *radius > kMaxDiameter)
    return Status::failure("its radius of " + lines[v15 ? 5 : 4] + " is out of a brush file's range (0 to 2500)");
  if (*hardness < 0 || *hardness > 1) return Status::failure("its hardness is out of 0 to 1");
  if (*aspect < 1) return Status::failure("its aspect ratio is below 1");
  t.spacing = *spacing;
  t.computed =
      ComputedTip{.diameter = 2 * *radius, .hardness = *hardness * 100, .angle = *angle, .roundness = 100 / *aspect};
  return t;
}

// --- Export folders ------------------------------------------------------------

// The lists of an export's image.json that pack reads, and the members of
// their entries it looks at; the rest is passed over unread.
bool is_list(const std::string &k) {
  return k == "layers" || k == "presets" || k == "computed_presets" || k == "patterns";
}
bool is_wanted(const std::string &k) {
  return k == "file" || k == "cell" || k == "name" || k == "preset" || k == "stored_name" || k == "settings" ||
         k == "kind" || k == "channels" || k == "id";
}

// Most values kept of one entry, and their nesting: an export writes a few
// dozen.
constexpr size_t kMaxEntryValues = 4096, kMaxEntryDepth = 16;

// image.json read an entry of a list at a time: each entry of the lists
// above, with the members it looks at, is handed to `each` as soon as it
// is read, and nothing else is held.
class EntryReader final : public nlohmann::json_sax<Json> {
 public:
  using Each = std::function<Status(const std::string &list, size_t index, Json &&entry)>;
  explicit EntryReader(Each each) : each_(std::move(each)) {}

  Status status;
  bool document = false;                  // the document was an object
  std::unordered_set<std::string> lists;  // of those above, the ones read

  bool null() override { return scalar(nullptr); }
  bool boolean(bool v) override { return scalar(v); }
  bool number_integer(number_integer_t v) override { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
  bool number_float(number_float_t v, const string_t &) override { return scalar(v); }
  bool string(string_t &v) override { return scalar(std::move(v)); }
  bool binary(binary_t &) override { return scalar(nullptr); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t &k) override {
    if (skip_ > 0) return true;
    if (!stack_.empty()) {
      if (stack_.size() == 1 && !is_wanted(k)) skip_next_ = true;
      key_ = std::move(k);
    } else if (depth_ == 1) {
      key_ = std::move(k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override {
    if (status.ok()) status = Status::failure("its image.json is no export's");
    return false;
  }

 private:
  bool scalar(Json v) {
    if (skip_ > 0) return true;
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    if (!stack_.empty()) return put(std::move(v)) != nullptr;
    if (in_list_) {
      entry_ = std::move(v);
      return deliver();
    }
    if (depth_ == 0) return no_export();
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0 && !object) return no_export();
    depth_++;
    if (skip_ > 0) {
      skip_++;
      return true;
    }
    if (skip_next_) {
      skip_next_ = false;
      skip_ = 1;
      return true;
    }
    if (!stack_.empty()) {
      if (stack_.size() >= kMaxEntryDepth) return too_large();
      Json *child = put(object ? Json::object() : Json::array());
      if (!child) return false;
      stack_.push_back(child);
      return true;
    }
    if (in_list_) {
      entry_ = object ? Json::object() : Json::array();
      values_ = 0;
      stack_.push_back(&entry_);
      return true;
    }
    if (depth_ == 1) {
      document = true;
      return true;
    }
    if (depth_ == 2 && !object && is_list(key_)) {
      in_list_ = true;
      list_ = key_;
      index_ = 0;
      lists.insert(list_);
      return true;
    }
    skip_ = 1;
    return true;
  }
  bool close() {
    depth_--;
    if (skip_ > 0) {
      skip_--;
      return true;
    }
    if (!stack_.empty()) {
      stack_.pop_back();
      return stack_.empty() ? deliver() : true;
    }
    in_list_ = false;
    return true;
  }
  Json *put(Json v) {
    if (++values_ > kMaxEntryValues) {
      too_large();
      return nullptr;
    }
    Json &parent = *stack_.back();
    if (parent.is_object()) {
      Json &slot = parent[key_];
      slot = std::move(v);
      return &slot;
    }
    parent.push_back(std::move(v));
    return &parent.back();
  }
  bool deliver() {
    interrupt::check();
    status = each_(list_, index_++, std::move(entry_));
    entry_ = Json();
    return status.ok();
  }
  bool no_export() {
    status = Status::failure("its image.json is no export's");
    return false;
  }
  bool too_large() {
    status = Status::failure("its image.json holds an entry larger than an export writes (in \"" + list_ + "\")");
    return false;
  }

  Each each_;
  size_t depth_ = 0, skip_ = 0, index_ = 0, values_ = 0;
  bool skip_next_ = false, in_list_ = false;
  std::string key_, list_;
  std::vector<Json *> stack_;
  Json entry_;
};

// Most bytes of an image.json, as of any input.
constexpr uint64_t kMaxManifestBytes = uint64_t(1) << 30;

// Reads the image.json of `folder` an entry at a time; fails when it is
// none, or when it holds none of the lists.
Status read_manifest(const std::string &folder, Budget &budget, const EntryReader::Each &each) {
  Result<File> f = open_regular(folder + "/image.json", true);
  if (!f.ok()) return Status::failure("it is a folder without an export's image.json (" + f.message() + ")");
  if (f->size > kMaxManifestBytes) return Status::failure("its image.json holds more than 1 GiB");
  budget.read(f->size);
  const int fd = dup(f->fd.get());
  std::unique_ptr<FILE, int (*)(FILE *)> stream(fd >= 0 ? fdopen(fd, "rb") : nullptr, fclose);
  if (!stream) {
    if (fd >= 0) close(fd);
    return Status::failure(strerror(errno));
  }
  EntryReader reader(each);
  Json::sax_parse(stream.get(), &reader);
  if (!reader.status.ok()) return reader.status;
  if (!reader.document || reader.lists.empty()) return Status::failure("its image.json is no export's");
  return {};
}

// What is wrong with a value of image.json, naming its key.
Status bad_value(const std::string &where, const std::string &key, const char *want) {
  return Status::failure("its image.json gives " + where + " a \"" + key + "\" that is not " + want);
}

// Member `key` of `o`, or null.
const Json *member(const Json &o, const char *key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// A text member, when there is one.
Status text_of(const Json &o, const char *key, const std::string &where, std::optional<std::string> &out) {
  const Json *v = member(o, key);
  if (!v) return {};
  if (!v->is_string()) return bad_value(where, key, "a text");
  out = v->get<std::string>();
  return {};
}

// An object member, null when there is none.
Status object_of(const Json &o, const char *key, const std::string &where, const Json *&out) {
  out = member(o, key);
  if (out && !out->is_object()) return bad_value(where, key, "an object");
  return {};
}

// A setting of `settings` ({"value": V, "unit": U}): its value when it is a
// number in `unit`; none when it is absent, another unit or a boolean.
Status setting_of(const Json *settings, const char *key, const char *unit, const std::string &where,
                  std::optional<double> &out) {
  out.reset();
  if (!settings) return {};
  const Json *s = member(*settings, key);
  if (!s) return {};
  if (!s->is_object()) return bad_value(where, key, "an object");
  const Json *v = member(*s, "value");
  if (!v) return Status::failure("its image.json gives " + where + " a \"" + key + "\" without \"value\"");
  if (!v->is_number() && !v->is_boolean()) return bad_value(where, std::string(key) + "\" \"value", "a number");
  std::optional<std::string> u;
  if (Status st = text_of(*s, "unit", where + "'s \"" + key + "\"", u); !st.ok()) return st;
  if (v->is_number() && u.value_or("") == unit && std::isfinite(v->get<double>())) out = v->get<double>();
  return {};
}

// The file an entry names: a plain name inside the folder.
Status file_of(const Json &entry, const std::string &where, std::optional<std::string> &out) {
  if (Status s = text_of(entry, "file", where, out); !s.ok() || !out) return s;
  const std::string &name = *out;
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.')
    return Status::failure("its image.json names a file outside the folder: '" + name + "'");
  return {};
}

// The cell an entry names, -1 when none.
Status cell_of(const Json &entry, const std::string &where, int64_t &out) {
  out = -1;
  const Json *c = member(entry, "cell");
  if (!c) return {};
  if (!c->is_number_unsigned() || c->get<uint64_t>() > uint64_t(INT32_MAX))
    return bad_value(where, "cell", "a cell number");
  out = c->get<int64_t>();
  return {};
}

// The tips of one export folder: each file read once, each tip given once.
struct ExportTips {
  std::string folder;
  Budget &budget;
  struct Given {
    std::string id;
    uint32_t width, height;
  };
  std::unordered_map<std::string, Given> given;  // by file and cell
  std::map<std::string, std::vector<uint64_t>> pipes;
  std::unordered_set<std::string> counted;  // files whose bytes the budget has

  // The file `name` of the folder, its bytes counted once.
  Result<File> open(const std::string &name) {
    Result<File> f = open_regular(folder + "/" + name, true);
    if (f.ok() && counted.insert(name).second) budget.read(f->size);
    return f;
  }

  // The tip in file `name` (cell `cell` of a pipe, or -1).
  Result<NamedTip> tip(const std::string &name, int64_t cell) {
    const std::string path = folder + "/" + name;
    const std::string key = name + '\n' + std::to_string(cell);
    if (auto it = given.find(key); it != given.end()) {
      NamedTip t;
      t.sample_id = it->second.id;
      t.tip.width = it->second.width;
      t.tip.height = it->second.height;
      t.name = base_name(path);
      return t;
    }
    // A layer's own file is in one of the export's formats (format-table.h).
    const size_t dot = name.rfind('.');
    if (cell < 0 && (dot == std::string::npos || !abrlayers::is_tip_extension(std::string_view(name).substr(dot + 1))))
      return Status::failure("its image.json names a layer file that is no PNG or .gbr: '" + path + "'");
    Result<NamedTip> t = read(name, cell);
    if (!t.ok()) return Status::failure("'" + path + "': " + t.message());
    t->sample_id = abr_writer::new_identifier();
    given[key] = {t->sample_id, t->tip.width, t->tip.height};
    return t;
  }

 private:
  Result<NamedTip> read(const std::string &name, int64_t cell) {
    const std::string path = folder + "/" + name;
    Result<File> f = open(name);
    if (!f.ok()) return f.status();
    if (cell >= 0) {
      std::string pipe_name = base_name(path);
      auto it = pipes.find(name);
      if (it == pipes.end()) {
        Result<std::vector<uint64_t>> cells = pipe_cells(*f, pipe_name);
        if (!cells.ok()) return cells.status();
        it = pipes.emplace(name, std::move(*cells)).first;
      }
      if (uint64_t(cell) >= it->second.size())
        return Status::failure("its image.json names a cell the pipe does not hold");
      Result<GbrHeader> g = gbr_header(*f, it->second[size_t(cell)]);
      if (!g.ok()) return g.status();
      return gbr_tip(*f, *g, pipe_name, budget);
    }
    if (ends_with(name, ".gbr")) {
      Result<GbrHeader> g = gbr_header(*f, 0);
      if (!g.ok()) return g.status();
      return gbr_tip(*f, *g, base_name(path), budget);
    }
    Result<Picture> p = read_png(*f, 0, budget, true);
    if (!p.ok()) return p.status();
    NamedTip t{.name = base_name(path), .spacing = 25, .computed = {}, .sample_id = {}, .tip = {}};
    t.tip.width = p->width;
    t.tip.height = p->height;
    t.tip.pixels = std::move(p->pixels);
    return t;
  }
};

// The spacing of a sampled preset's settings, when in percent.
Status spacing_of(const Json *settings, const std::string &where, NamedTip &t) {
  std::optional<double> spacing;
  if (Status s = setting_of(settings, "spacing", "%", where, spacing); !s.ok()) return s;
  if (spacing && *spacing > 0) t.spacing = *spacing;
  return {};
}

// A computed preset from its entry: its stored name and settings.
Result<NamedTip> computed_entry(const Json &entry, const std::string &where) {
  std::optional<std::string> name;
  if (Status s = text_of(entry, "stored_name", where, name); !s.ok()) return s;
  if (!name) return Status::failure("its image.json gives " + where + " no \"stored_name\"");
  const Json *settings = nullptr;
  if (Status s = object_of(entry, "settings", where, settings); !s.ok()) return s;
  std::optional<double> diameter, hardness, angle, roundness;
  NamedTip t;
  t.name = *name;
  if (Status s = setting_of(settings, "diameter", "px", where, diameter); !s.ok()) return s;
  if (Status s = setting_of(settings, "hardness", "%", where, hardness); !s.ok()) return s;
  if (Status s = setting_of(settings, "angle", "deg", where, angle); !s.ok()) return s;
  if (Status s = setting_of(settings, "roundness", "%", where, roundness); !s.ok()) return s;
  if (Status s = spacing_of(settings, where, t); !s.ok()) return s;
  if (!diameter) return Status::failure("its image.json gives " + where + " no \"diameter\" in pixels");
  t.computed = ComputedTip{.diameter = *diameter,
                           .hardness = hardness.value_or(100),
                           .angle = angle.value_or(0),
                           .roundness = roundness.value_or(100)};
  return t;
}

// What one entry of image.json gives: a preset, or none (nullopt).
Result<std::optional<NamedTip>> export_entry(ExportTips &tips, const std::string &list, size_t index,
                                             const Json &entry) {
  const std::string where = (list == "layers"             ? "layer "
                             : list == "computed_presets" ? "computed preset "
                                                          : "preset ") +
                            std::to_string(index);
  if (!entry.is_object()) return Status::failure("its image.json gives " + where + " as no object");
  if (list == "computed_presets") {
    Result<NamedTip> t = computed_entry(entry, where);
    if (!t.ok()) return t.status();
    return std::optional<NamedTip>(std::move(*t));
  }
  std::optional<std::string> kind;
  if (list == "presets") {
    if (Status s = text_of(entry, "kind", where, kind); !s.ok()) return s;
    if (kind != "sampled" && kind != "computed") return bad_value(where, "kind", "\"sampled\" or \"computed\"");
    if (kind == "computed") {
      Result<NamedTip> t = computed_entry(entry, where);
      if (!t.ok()) return t.status();
      return std::optional<NamedTip>(std::move(*t));
    }
  }
  std::optional<std::string> file;
  int64_t cell = -1;
  if (Status s = file_of(entry, where, file); !s.ok()) return s;
  if (Status s = cell_of(entry, where, cell); !s.ok()) return s;
  // A layer or preset the export wrote no file for.
  if (!file) return std::optional<NamedTip>();
  // Its name and spacing: a layer's from its preset, when it has one.
  std::optional<std::string> name, stored_name;
  const Json *preset = &entry, *settings = nullptr;
  std::string at = where;
  if (Status s = text_of(entry, "name", where, name); !s.ok()) return s;
  if (list == "layers") {
    if (Status s = object_of(entry, "preset", where, preset); !s.ok()) return s;
  }
  if (preset) {
    if (preset != &entry) at = where + "'s \"preset\"";
    if (Status s = text_of(*preset, "stored_name", at, stored_name); !s.ok()) return s;
    if (Status s = object_of(*preset, "settings", at, settings); !s.ok()) return s;
  }
  Result<NamedTip> t = tips.tip(*file, cell);
  if (!t.ok()) return t.status();
  if (name && list == "layers") t->name = *name;
  if (stored_name) t->name = *stored_name;
  if (Status s = spacing_of(settings, at, *t); !s.ok()) return s;
  return std::optional<NamedTip>(std::move(*t));
}

Status read_export(const std::string &folder, const std::function<Status(NamedTip &&)> &each) {
  Budget budget;
  ExportTips tips{.folder = folder, .budget = budget, .given = {}, .pipes = {}, .counted = {}};
  return read_manifest(folder, budget, [&](const std::string &list, size_t index, Json &&entry) -> Status {
    if (list == "patterns") return {};
    Result<std::optional<NamedTip>> t = export_entry(tips, list, index, entry);
    if (!t.ok()) return t.status();
    return *t ? each(std::move(**t)) : Status();
  });
}

// A pattern listed in an export's image.json, from its PNG; none for one
// the export could not write.
Result<std::optional<abr_writer::NewPattern>> export_pattern(const std::string &folder, size_t index, const Json &entry,
                                                             Budget &budget) {
  const std::string where = "pattern " + std::to_string(index);
  if (!entry.is_object()) return Status::failure("its image.json gives " + where + " as no object");
  std::optional<std::string> file, name, stored_name, id;
  if (Status s = file_of(entry, where, file); !s.ok()) return s;
  if (!file) return std::optional<abr_writer::NewPattern>();  // one the export could not write
  for (auto [key, out] : {std::pair{"name", &name}, {"stored_name", &stored_name}, {"id", &id}})
    if (Status s = text_of(entry, key, where, *out); !s.ok()) return s;
  const Json *c = member(entry, "channels");
  if (!c) return Status::failure("its image.json gives " + where + " no \"channels\"");
  if (!c->is_number_unsigned() || c->get<uint64_t>() < 1 || c->get<uint64_t>() > 4)
    return bad_value(where, "channels", "1 to 4");
  const int channels = c->get<int>();
  const std::string path = folder + "/" + *file;
  Result<File> f = open_regular(path, true);
  if (!f.ok()) return Status::failure("'" + path + "': " + f.message());
  budget.read(f->size);
  Result<Picture> p = read_png(*f, channels, budget, false);
  if (!p.ok()) return Status::failure("'" + path + "': " + p.message());
  std::string shown = stored_name.value_or(name.value_or(""));
  shown.resize(strnlen(shown.c_str(), shown.size()));
  Result<std::u16string> units = abr_writer::utf16_from_utf8(shown);
  if (!units.ok()) return Status::failure("the pattern name '" + shown + "' cannot be stored: " + units.message());
  return std::optional<abr_writer::NewPattern>(abr_writer::NewPattern{.name = *units,
                                                                      .identifier = id.value_or(""),
                                                                      .width = p->width,
                                                                      .height = p->height,
                                                                      .channels = channels,
                                                                      .pixels = std::move(p->pixels)});
}

// The folders of an export into `folder`: the folder itself when it holds
// an image.json, else its sub-folders that do (an export of several
// files), in the order of their names. Links are not followed.
Result<std::vector<std::string>> export_folders(const std::string &folder) {
  struct stat st;
  if (lstat((folder + "/image.json").c_str(), &st) == 0) return std::vector<std::string>{folder};
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string sub = e.path().string();
    if (!e.is_symlink() && e.is_directory() && lstat((sub + "/image.json").c_str(), &st) == 0 && S_ISREG(st.st_mode))
      out.push_back(sub);
  }
  if (ec) return Status::failure(ec.message());
  if (out.empty()) return Status::failure("it is a folder without an export's image.json");
  std::sort(out.begin(), out.end());
  return out;
}

Status patterns_of_export(const std::string &folder, const std::function<Status(abr_writer::NewPattern &&)> &each) {
  Budget budget;
  return read_manifest(folder, budget, [&](const std::string &list, size_t index, Json &&entry) -> Status {
    if (list != "patterns") return {};
    Result<std::optional<abr_writer::NewPattern>> p = export_pattern(folder, index, entry, budget);
    if (!p.ok()) return p.status();
    return *p ? each(std::move(**p)) : Status();
  });
}

bool is_folder(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Status read_export_patterns(const std::string &folder, const std::function<Status(abr_writer::NewPattern &&)> &each) {
  Result<std::vector<std::string>> folders = export_folders(folder);
  if (!folders.ok()) return folders.status();
  for (const std::string &f : *folders)
    if (Status s = patterns_of_export(f, each); !s.ok()) return s;
  return {};
}

abr_writer::Bytes computed_preset(const std::u16string &name, const ComputedTip &tip, double spacing) {
  namespace desc = abr_writer::desc;
  abr_writer::Out o;
  o.chars("Objc");
  desc::unicode(o, std::u16string_view(u"\0", 1));
  desc::key(o, "brushPreset");
  o.be32(12);
  desc::text_item(o, "Nm  ", name);
  desc::object_head(o, "Brsh", "computedBrush", 8);
  desc::unit_item(o, "Dmtr", "#Pxl", tip.diameter);
  desc::unit_item(o, "Hrdn", "#Prc", tip.hardness);
  desc::unit_item(o, "Angl", "#Ang", tip.angle);
  desc::unit_item(o, "Rndn", "#Prc", tip.roundness);
  desc::unit_item(o, "Spcn", "#Prc", spacing);
  desc::bool_item(o, "Intr", true);
  desc::bool_item(o, "flipX", false);
  desc::bool_item(o, "flipY", false);
  desc::bool_item(o, "useTipDynamics", false);
  desc::bool_item(o, "useScatter", false);
  desc::object_head(o, "dualBrush", "dualBrush", 1);
  desc::bool_item(o, "useDualBrush", false);
  desc::object_head(o, "brushGroup", "brushGroup", 1);
  desc::bool_item(o, "useBrushGroup", false);
  for (const char *k : {"useTexture", "usePaintDynamics", "useColorDynamics", "Wtdg", "Nose", "Rpt "})
    desc::bool_item(o, k, false);
  return std::move(o.bytes);
}

std::string base_name(const std::string &path) {
  std::string base = std::filesystem::path(path).filename().string();
  if (base.empty()) base = std::filesystem::path(path).parent_path().filename().string();
  if (size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
  return base;
}

bool is_tip_input(const std::string &path) {
  return is_folder(path) || ends_with(path, ".png") || ends_with(path, ".gbr") || ends_with(path, ".gih") ||
         ends_with(path, ".vbr");
}

Status read_tips(const std::string &path, const std::function<Status(NamedTip &&)> &given) {
  // A stored name ends at its first NUL, as a brush file's texts do.
  auto each = [&](NamedTip &&t) {
    t.name.resize(strnlen(t.name.c_str(), t.name.size()));
    return given(std::move(t));
  };
  if (is_folder(path)) {
    Result<std::vector<std::string>> folders = export_folders(path);
    if (!folders.ok()) return folders.status();
    for (const std::string &f : *folders)
      if (Status s = read_export(f, each); !s.ok()) return s;
    return {};
  }
  // A file named by the user may be a link; it must still be a regular file.
  Result<File> f = open_regular(path, false);
  if (!f.ok()) return f.status();
  Budget budget;
  budget.read(f->size);
  auto give = [&](Result<NamedTip> t) {
    if (!t.ok()) return t.status();
    if (!t->computed) t->sample_id = abr_writer::new_identifier();
    return each(std::move(*t));
  };
  if (ends_with(path, ".vbr")) return give(read_vbr(*f, path, budget));
  if (ends_with(path, ".png")) {
    Result<Picture> p = read_png(*f, 0, budget, true);
    if (!p.ok()) return p.status();
    NamedTip t{.name = base_name(path), .spacing = 25, .computed = {}, .sample_id = {}, .tip = {}};
    t.tip.width = p->width;
    t.tip.height = p->height;
    t.tip.pixels = std::move(p->pixels);
    return give(std::move(t));
  }
  if (ends_with(path, ".gih")) {
    std::string name = base_name(path);
    Result<std::vector<uint64_t>> cells = pipe_cells(*f, name);
    if (!cells.ok()) return cells.status();
    for (uint64_t at : *cells) {
      Result<GbrHeader> g = gbr_header(*f, at);
      if (!g.ok()) return g.status();
      if (Status s = give(gbr_tip(*f, *g, name, budget)); !s.ok()) return s;
    }
    return {};
  }
  Result<GbrHeader> g = gbr_header(*f, 0);
  if (!g.ok()) return g.status();
  return give(gbr_tip(*f, *g, base_name(path), budget));
}

}  // namespace tip_input
