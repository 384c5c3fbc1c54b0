// The plain model of the loader (see reference-loader.h).
#include "reference-loader.h"

#include <glib.h>
#include <libgimpbase/gimpbase.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace reference {

namespace {

// The file as a stdio-like stream: short reads set the end-of-file
// indicator, a successful seek clears it, seeks may pass the end.
class Stream {
 public:
  explicit Stream(const std::vector<uint8_t> &bytes) : b_(bytes) {}

  gint64 size() const { return gint64(b_.size()); }
  gint64 tell() const { return pos_; }
  bool eof() const { return eof_; }

  int getc() {
    if (pos_ >= size()) {
      eof_ = true;
      return -1;
    }
    return b_[size_t(pos_++)];
  }
  // Reads up to n bytes into out (which keeps its contents past them).
  size_t read(uint8_t *out, size_t n) {
    size_t got = 0;
    while (got < n && pos_ < size()) out[got++] = b_[size_t(pos_++)];
    if (got < n) eof_ = true;
    return got;
  }
  void seek_set(gint64 target) {
    if (target < 0) return;
    pos_ = target;
    eof_ = false;
  }
  void seek_cur(gint64 offset) { seek_set(pos_ + offset); }

  gint8 read_char() { return gint8(getc()); }
  // PackBits-coded scanlines from the position on, through the plain
  // decoder; bytes past raster.size() are dropped.
  void packbits(std::vector<guint8> &raster, gint32 height) {
    plain_packbits::Input in{b_.data(), b_.size(), size_t(pos_)};
    plain_packbits::decode(in, raster, height);
    pos_ = gint64(in.pos);
    if (in.eof) eof_ = true;
  }
  gint16 read_short() {
    uint8_t v[2] = {0, 0};
    read(v, 2);
    return gint16((v[0] << 8) | v[1]);
  }
  gint32 read_long() {
    uint8_t v[4] = {0, 0, 0, 0};
    read(v, 4);
    return gint32((uint32_t(v[0]) << 24) | (uint32_t(v[1]) << 16) | (uint32_t(v[2]) << 8) | v[3]);
  }

 private:
  const std::vector<uint8_t> &b_;
  gint64 pos_ = 0;
  bool eof_ = false;
};

class Loader {
 public:
  // Loads as the loader does with `settings`.
  Loader(const std::vector<uint8_t> &bytes, const char *filename, const AbrLoadSettings &settings)
      : s_(bytes), filename_(filename), settings_(settings) {}

  Result load() {
    Result r;
    gint16 version = s_.read_short(), subversion = 0, count = 0;
    // Versions 9 and 10 are laid out as 6, and read only when asked to.
    bool layout6 = version == 6 || (settings_.newer_versions && (version == 9 || version == 10));
    if (version == 1 || version == 2) {
      count = s_.read_short();
    } else if (layout6) {
      subversion = s_.read_short();
      if (subversion == 1 || subversion == 2) count = gint16(count_samples());
    }
    bool supported = version == 1 || version == 2 || (layout6 && (subversion == 1 || subversion == 2));
    if (!supported || count <= 0) return r;  // a negative count is no brush either
    r.image = true;
    for (gint i = 0; i < count; i++) {
      if (layout6)
        brush_v6(subversion, i, r);
      else
        brush_v12(version, i, r);
    }
    return r;
  }

 private:
  bool seek_8bim(const char *key) {
    while (!s_.eof()) {
      uint8_t tag[4], name[4];
      if (s_.read(tag, 4) < 4 || memcmp(tag, "8BIM", 4) != 0) return false;
      if (s_.read(name, 4) < 4) return false;
      if (memcmp(name, key, 4) == 0) return true;
      gint32 size = s_.read_long();
      if (size < 0) return false;
      s_.seek_cur(size);
    }
    return false;
  }

  static gint64 padded(gint32 length) { return (gint64(length) + 3) & ~gint64(3); }

  gint count_samples() {
    gint64 origin = s_.tell();
    if (!seek_8bim("samp")) {
      s_.seek_set(origin);
      return 0;
    }
    gint32 section = s_.read_long();
    gint64 start = s_.tell(), end = start + section;
    gint samples = 0;
    while (!s_.eof() && s_.tell() < end) {
      gint32 length = s_.read_long();
      if (s_.eof() || length < 0) break;
      s_.seek_cur(padded(length));
      samples++;
    }
    s_.seek_set(start);
    return samples;
  }

  AbrBrushGeometry geometry() {
    AbrBrushGeometry g;
    g.top = s_.read_long();
    g.left = s_.read_long();
    g.bottom = s_.read_long();
    g.right = s_.read_long();
    g.depth = s_.read_short();
    g.compression = s_.read_char();
    return g;
  }

  // The raster size the loader allows, or 0.
  gint64 raster_size(const AbrBrushGeometry &g) const {
    gint64 w = gint64(g.right) - g.left, h = gint64(g.bottom) - g.top, bpp = g.depth >> 3;
    if (w <= 0 || h <= 0 || bpp <= 0 || w > G_MAXINT32 || h > G_MAXINT32) return 0;
    if (w * bpp > G_MAXINT32 / h) return 0;
    gint64 size = w * bpp * h;
    // Files here are small: 64 times their size cannot overflow.
    gint64 budget = std::max<gint64>(64 * s_.size(), settings_.min_raster_limit);
    if (size > settings_.max_brush_raster || raster_bytes_ + size > budget) return 0;
    return size;
  }

  void pixels(const AbrBrushGeometry &g, gint64 size, const std::string &name, Result &r) {
    raster_bytes_ += size;
    gint32 w = g.right - g.left, h = g.bottom - g.top;
    std::vector<guint8> raster(size_t(size), 0);
    if (g.compression == 0)
      s_.read(raster.data(), raster.size());
    else
      s_.packbits(raster, h);
    if ((g.depth >> 3) == 2)
      for (size_t k = 0; k < size_t(w) * size_t(h); k++) raster[k] = raster[2 * k];
    if (w > GIMP_MAX_IMAGE_SIZE || h > GIMP_MAX_IMAGE_SIZE || !g_utf8_validate(name.c_str(), -1, nullptr)) return;
    Layer layer{name, w, h, std::vector<guint8>(raster.begin(), raster.begin() + size_t(w) * size_t(h))};
    for (auto &v : layer.pixels) v = guint8(255 - v);
    r.layers.push_back(std::move(layer));
  }

  // The file's base name up to its last ".abr", shown as text, then the
  // index in at least three digits.
  std::string v1_name(gint id) const {
    std::string base = filename_;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (size_t slash = base.find_last_of('/'); slash != std::string::npos && base.size() > 1) base.erase(0, slash + 1);
    if (size_t ext = base.rfind(".abr"); ext != std::string::npos) base.erase(ext);
    char index[16];
    snprintf(index, sizeof index, " %03d", id);
    return gimp_filename_to_utf8(base.c_str()) + std::string(index);
  }

  void brush_v12(gint16 version, gint id, Result &r) {
    gint16 type = s_.read_short();
    gint32 brush_size = s_.read_long();
    gint64 next = s_.tell() + std::max(brush_size, 0);
    if (type != 2) {
      s_.seek_set(next);
      return;
    }
    s_.seek_cur(6);
    std::string name;
    bool named = false;
    if (version == 2) {
      guint32 n = guint32(s_.read_long());
      if (n != 0) {
        gint64 bytes = gint64(n) * 2;
        if (bytes > std::min(next, s_.size()) - s_.tell()) {
          s_.seek_set(next);
          return;
        }
        std::vector<uint8_t> units(static_cast<size_t>(bytes));
        for (auto &u : units) u = guint8(s_.read_char());
        gchar *text = g_convert(reinterpret_cast<const gchar *>(units.data()), bytes, "UTF-8", "UCS-2BE", nullptr,
                                nullptr, nullptr);
        if (text) {
          name = text;  // up to its first zero character
          named = true;
          g_free(text);
        }
      }
    }
    if (!named) name = v1_name(id);
    s_.seek_cur(9);
    AbrBrushGeometry g = geometry();
    gint64 size = raster_size(g);
    if (gint64(g.bottom) - g.top > 16384 || size == 0) {
      s_.seek_set(next);
      return;
    }
    pixels(g, size, name, r);
  }

  void brush_v6(gint16 subversion, gint id, Result &r) {
    gint64 length = padded(s_.read_long());
    gint64 next = s_.tell() + length;
    s_.seek_cur(37);
    s_.seek_cur(subversion == 1 ? 10 : 264);
    AbrBrushGeometry g = geometry();
    if (gint64 size = raster_size(g)) pixels(g, size, v1_name(id), r);
    s_.seek_set(next);
  }

  Stream s_;
  const char *filename_;
  AbrLoadSettings settings_;
  gint64 raster_bytes_ = 0;
};

}  // namespace

Result load(const std::vector<uint8_t> &bytes, const char *filename, const AbrLoadSettings &settings) {
  return Loader(bytes, filename, settings).load();
}

size_t packbits(plain_packbits::Input &in, std::vector<uint8_t> &raster, int32_t height) {
  return plain_packbits::decode(in, raster, height);
}

bool all_bytes(const uint8_t *p, size_t n, uint8_t v) {
  // Each byte equals the next, and the first is v.
  return n == 0 || (p[0] == v && memcmp(p, p + 1, n - 1) == 0);
}

}  // namespace reference
