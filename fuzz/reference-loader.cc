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
      : s_(bytes), bytes_(bytes), filename_(filename), settings_(settings) {}

  Result load() {
    Result r;
    gint16 version = s_.read_short(), subversion = 0, count = 0;
    // Versions 9 and 10 are laid out as 6, and read only when asked to.
    bool as6 = version == 6 || version == 9 || version == 10;
    bool layout6 = version == 6 || (settings_.newer_versions && as6);
    // The report reads the subversion field of those laid out as 6 even
    // when the loader does not.
    if (as6) r.stored_subversion = be16_at(2);
    bool readable_subversion = r.stored_subversion == 1 || r.stored_subversion == 2;
    if (version == 1 || version == 2) {
      count = s_.read_short();
    } else if (layout6) {
      subversion = s_.read_short();
      if (subversion == 1 || subversion == 2) count = gint16(count_samples(r));
    }
    bool supported = version == 1 || version == 2 || (layout6 && (subversion == 1 || subversion == 2));
    r.header = {version, subversion, count};
    r.supported = supported;
    r.supported_when_newer = version == 1 || version == 2 || (as6 && readable_subversion);
    if (!supported || count <= 0) return r;  // a negative count is no brush either
    r.image = true;
    for (gint i = 0; i < count; i++) {
      r.brushes.emplace_back();
      if (layout6)
        brush_v6(subversion, i, r);
      else
        brush_v12(version, i, r);
    }
    r.raster_charged = raster_bytes_;
    return r;
  }

 private:
  // A 16-bit or 32-bit number at an offset of the file; missing bytes are 0.
  gint64 byte_at(gint64 at) const { return at >= 0 && at < s_.size() ? bytes_[size_t(at)] : 0; }
  gint16 be16_at(gint64 at) const { return gint16((byte_at(at) << 8) | byte_at(at + 1)); }
  gint32 be32_at(gint64 at) const {
    return gint32(guint32(byte_at(at) << 24 | byte_at(at + 1) << 16 | byte_at(at + 2) << 8 | byte_at(at + 3)));
  }
  bool bytes_are(gint64 at, const char *text) const {
    for (int k = 0; k < 4; k++)
      if (at + k >= s_.size() || byte_at(at + k) != guint8(text[k])) return false;
    return true;
  }

  // Walks the sections by their offsets from `at` until one keyed `key`
  // (none when null), listing the others; returns the offset of the key
  // found, or -1 once the chain ends (and says how).
  gint64 walk(gint64 at, const char *key, Result &r) {
    for (;;) {
      if (at + 4 > s_.size()) {
        bool clean = at == s_.size();
        if (clean && !r.sections.empty()) {
          const Section &last = r.sections.back();
          clean = last.size >= 0 && last.offset + 12 + last.size == s_.size();
        }
        r.sections_end = clean ? AbrSectionsEnd::end_of_file : AbrSectionsEnd::truncated;
        return -1;
      }
      if (!bytes_are(at, "8BIM")) {
        r.sections_end = AbrSectionsEnd::not_8bim;
        return -1;
      }
      if (at + 8 > s_.size()) {
        r.sections_end = AbrSectionsEnd::truncated;
        return -1;
      }
      std::string name(reinterpret_cast<const char *>(&bytes_[size_t(at + 4)]), 4);
      if (key && name == key) return at + 4;
      Section section{name, at, be32_at(at + 8)};
      r.sections.push_back(section);
      if (section.size < 0) {
        r.sections_end = AbrSectionsEnd::negative_size;
        return -1;
      }
      at += 12 + gint64(section.size);
    }
  }

  static gint64 padded(gint32 length) { return (gint64(length) + 3) & ~gint64(3); }

  gint count_samples(Result &r) {
    gint64 origin = s_.tell();
    gint64 key_at = walk(origin, "samp", r);
    if (key_at < 0) {
      s_.seek_set(origin);
      return 0;
    }
    s_.seek_set(key_at + 4);
    gint32 section = s_.read_long();
    gint64 start = s_.tell(), end = start + section;
    gint samples = 0;
    while (!s_.eof() && s_.tell() < end) {
      gint32 length = s_.read_long();
      if (s_.eof() || length < 0) break;
      s_.seek_cur(padded(length));
      samples++;
    }
    // The report lists "samp" and the sections after it.
    r.sections.push_back({"samp", key_at - 4, section});
    if (key_at + 8 > s_.size())
      r.sections_end = AbrSectionsEnd::truncated;
    else if (section < 0)
      r.sections_end = AbrSectionsEnd::negative_size;
    else
      walk(key_at + 8 + section, nullptr, r);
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

  // The raster size the loader allows, or 0 with the reason in *why.
  gint64 raster_size(const AbrBrushGeometry &g, AbrBrushOutcome *why) const {
    gint64 w = gint64(g.right) - g.left, h = gint64(g.bottom) - g.top, bpp = g.depth >> 3;
    *why = AbrBrushOutcome::bad_geometry;
    if (w <= 0 || h <= 0 || bpp <= 0 || w > G_MAXINT32 || h > G_MAXINT32) return 0;
    if (w * bpp > G_MAXINT32 / h) return 0;
    gint64 size = w * bpp * h;
    // Files here are small: 64 times their size cannot overflow.
    gint64 budget = std::max<gint64>(64 * s_.size(), settings_.min_raster_limit);
    *why = size > settings_.max_brush_raster ? AbrBrushOutcome::over_brush_limit : AbrBrushOutcome::over_file_budget;
    if (size > settings_.max_brush_raster || raster_bytes_ + size > budget) return 0;
    return size;
  }

  // The geometry as the report gives it.
  static void note(const AbrBrushGeometry &g, Brush &b) {
    b.depth = g.depth;
    b.width = gint64(g.right) - g.left;
    b.height = gint64(g.bottom) - g.top;
  }

  void pixels(const AbrBrushGeometry &g, gint64 size, const std::string &name, Result &r) {
    raster_bytes_ += size;
    gint32 w = g.right - g.left, h = g.bottom - g.top;
    std::vector<guint8> raster(size_t(size), 0);
    Brush &b = r.brushes.back();
    if (g.compression == 0) {
      b.short_data = s_.read(raster.data(), raster.size()) < raster.size();
    } else {
      s_.packbits(raster, h);
      b.short_data = s_.eof();
    }
    if ((g.depth >> 3) == 2)
      for (size_t k = 0; k < size_t(w) * size_t(h); k++) raster[k] = raster[2 * k];
    // The host refuses layers larger than it can hold, and names that are
    // not text.
    if (w > GIMP_MAX_IMAGE_SIZE || h > GIMP_MAX_IMAGE_SIZE || !g_utf8_validate(name.c_str(), -1, nullptr)) {
      b.outcome = AbrBrushOutcome::refused;
      return;
    }
    b.outcome = AbrBrushOutcome::layer;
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
    Brush &b = r.brushes.back();
    bool type_in_file = s_.tell() + 2 <= s_.size();
    gint16 type = s_.read_short();
    gint32 brush_size = s_.read_long();
    gint64 next = s_.tell() + std::max(brush_size, 0);
    b.kind = type == 1 ? AbrBrushKind::computed : type == 2 ? AbrBrushKind::sampled : AbrBrushKind::unknown;
    if (type != 2) {
      s_.seek_set(next);
      b.outcome = type == 1      ? AbrBrushOutcome::computed
                  : type_in_file ? AbrBrushOutcome::unknown_kind
                                 : AbrBrushOutcome::damaged;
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
          b.outcome = AbrBrushOutcome::damaged;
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
    bool geometry_in_file = s_.tell() + 19 <= s_.size();
    AbrBrushGeometry g = geometry();
    note(g, b);
    AbrBrushOutcome why = AbrBrushOutcome::too_tall;
    gint64 size = gint64(g.bottom) - g.top > 16384 ? 0 : raster_size(g, &why);
    if (size == 0) {
      s_.seek_set(next);
      b.outcome = geometry_in_file ? why : AbrBrushOutcome::damaged;
      return;
    }
    pixels(g, size, name, r);
  }

  void brush_v6(gint16 subversion, gint id, Result &r) {
    Brush &b = r.brushes.back();
    b.kind = AbrBrushKind::sampled;
    gint64 length = padded(s_.read_long());
    gint64 next = s_.tell() + length;
    b.has_sample_id = true;
    for (gint64 k = 0; k < gint64(kAbrSampleIdBytes); k++) b.sample_id.push_back(guint8(byte_at(s_.tell() + k)));
    s_.seek_cur(37);
    s_.seek_cur(subversion == 1 ? 10 : 264);
    bool geometry_in_file = s_.tell() + 19 <= s_.size();
    AbrBrushGeometry g = geometry();
    note(g, b);
    AbrBrushOutcome why;
    if (gint64 size = raster_size(g, &why))
      pixels(g, size, v1_name(id), r);
    else
      b.outcome = geometry_in_file ? why : AbrBrushOutcome::damaged;
    s_.seek_set(next);
  }

  Stream s_;
  const std::vector<uint8_t> &bytes_;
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
