// Writes the benchmark corpora: brush files shaped like real brush packs.
//
//   v2-raw-1024.abr      version 2, 48 raw 8-bit 1024 x 1024 brushes (~50 MB)
//   v1-raw-1024.abr      the same as version 1 (no stored names)
//   v6-packbits-1000.abr version 6, 120 PackBits soft round 1000 x 1000 tips
//                        with grain (~120 MB of pixels, runs of ~3 bytes)
//   v6-small-30.abr      version 6, 20000 PackBits 30 x 30 tips
//   v6-presets-1000.abr  the tips of v6-packbits-1000 laid out as Photoshop
//                        writes a pack: a preset for each, after them
//   v2-small-30.abr      version 2, 20000 raw 30 x 30 brushes
//
// and `corpus.txt`, one line per file: name, brushes, pixels, PackBits runs,
// largest raster in bytes. Files are written piece by piece, so the
// generator's memory stays near one brush.
//
// Usage: abr-make-corpus DIR
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "abr-builder.h"

using abr_builder::Bytes;
using abr_builder::Writer;

namespace {

struct Stats {
  std::string name;
  int64_t brushes = 0, pixels = 0, runs = 0, largest = 0;
};

// Counts the runs of PackBits-coded rows (a table of 16-bit lengths first).
int64_t count_runs(const Bytes &coded, size_t rows) {
  size_t p = 2 * rows;
  int64_t runs = 0;
  while (p < coded.size()) {
    int8_t n = static_cast<int8_t>(coded[p]);
    p += n >= 0 ? static_cast<size_t>(n) + 2 : (n == -128 ? 1 : 2);
    runs++;
  }
  return runs;
}

class FileOut {
 public:
  explicit FileOut(const std::string &path) : f_(fopen(path.c_str(), "wb")) {
    if (!f_) throw std::runtime_error("cannot write " + path);
  }
  ~FileOut() {
    if (f_) fclose(f_);
  }
  FileOut(const FileOut &) = delete;
  FileOut &operator=(const FileOut &) = delete;

  void put(const Bytes &b) {
    if (fwrite(b.data(), 1, b.size(), f_) != b.size()) throw std::runtime_error("short write");
  }
  // Overwrites 4 bytes at `offset` with a big-endian value, then goes back
  // to the end.
  void patch_be32(long offset, int64_t v) {
    Bytes b = Writer().be32(v).bytes;
    if (fseek(f_, offset, SEEK_SET) != 0 || fwrite(b.data(), 1, 4, f_) != 4 || fseek(f_, 0, SEEK_END) != 0)
      throw std::runtime_error("cannot patch");
  }
  long tell() const { return ftell(f_); }
  void close() {
    if (fclose(f_) != 0) throw std::runtime_error("cannot close");
    f_ = nullptr;
  }

 private:
  FILE *f_;
};

uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// A soft round tip with grain: a smooth radial falloff, broken into short
// segments of equal bytes (1 to 4 long) with grain noise between them, as a
// scanned or textured tip looks after quantisation. Zero outside the disc.
Bytes soft_round_tip(int w, int h, uint32_t seed) {
  Bytes px(static_cast<size_t>(w) * h);
  double cx = w / 2.0, cy = h / 2.0, radius = std::min(w, h) * 0.48;
  uint32_t state = mix(seed + 1);
  for (int y = 0; y < h; y++) {
    int x = 0;
    int last = -1;
    while (x < w) {
      state = mix(state + 0x9e3779b9U);
      static const int kLengths[10] = {1, 1, 1, 2, 2, 2, 3, 3, 4, 4};
      int len = kLengths[state % 10];
      double dx = x - cx, dy = y - cy;
      double r = std::sqrt(dx * dx + dy * dy) / radius;
      int v = 0;
      if (r < 1.0) {
        double falloff = std::pow(1.0 - r * r, 1.5);
        int grain = static_cast<int>((state >> 8) % 41) - 20;
        v = std::clamp(static_cast<int>(falloff * 235.0) + 10 + grain, 1, 255);
        if (v == last) v = v == 255 ? 254 : v + 1;  // keep segments apart
      }
      for (int k = 0; k < len && x < w; k++, x++) px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v);
      last = v;
    }
  }
  return px;
}

// Raw brush content: a smooth gradient with noise, like a scanned stamp.
Bytes raw_brush(int w, int h, uint32_t seed) {
  Bytes px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint32_t n = mix(seed * 1000003U + static_cast<uint32_t>(y * w + x));
      px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(((x + y) >> 3) + (n & 31));
    }
  return px;
}

Stats write_raw(int version, const std::string &dir, const std::string &name, int count, int w, int h) {
  Stats s{name};
  FileOut out(dir + "/" + name);
  out.put(Writer().be16(version).be16(count).bytes);
  for (int i = 0; i < count; i++) {
    Bytes px = w >= 256 ? raw_brush(w, h, static_cast<uint32_t>(i)) : soft_round_tip(w, h, static_cast<uint32_t>(i));
    std::u16string label = u"Brush ";
    for (char c : std::to_string(i)) label += static_cast<char16_t>(c);
    out.put(abr_builder::v12_sampled(version, abr_builder::brush(w, h, std::move(px)), label));
    s.brushes++;
    s.pixels += int64_t(w) * h;
  }
  s.largest = int64_t(w) * h;
  out.close();
  return s;
}

// The identifier of sample i, as long as Photoshop's.
std::string tip_id(int i) {
  char id[40];
  snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
  return id;
}

// With `presets`, laid out as Photoshop writes a pack: the samples carry
// identifiers, then come an empty "patt" section and a "desc" section of a
// preset for each sample; without, a "desc" section of filler comes first.
Stats write_v6_packbits(const std::string &dir, const std::string &name, int count, int w, int h,
                        bool presets = false) {
  Stats s{name};
  FileOut out(dir + "/" + name);
  out.put(Writer().be16(6).be16(2).bytes);
  if (!presets) {
    Writer desc;
    desc.text("brush descriptors").zeros(3);
    out.put(abr_builder::section("desc", desc.bytes));
  }
  out.put(Writer().text("8BIM").text("samp").bytes);
  long size_at = out.tell();
  out.put(Writer().be32(0).bytes);  // the section's size, set at the end

  int64_t section_size = 0;
  for (int i = 0; i < count; i++) {
    Bytes px = soft_round_tip(w, h, static_cast<uint32_t>(i) * 7919U);
    abr_builder::Brush b = abr_builder::brush(w, h, std::move(px), 8, true);
    Bytes coded = abr_builder::pixel_data(b);
    s.runs += count_runs(coded, static_cast<size_t>(h));
    b.coded = std::move(coded);
    Bytes sample = abr_builder::v6_sample(presets ? abr_builder::v6_sample_body_with_id(2, b, tip_id(i))
                                                  : abr_builder::v6_sample_body(2, b));
    section_size += static_cast<int64_t>(sample.size());
    out.put(sample);
    s.brushes++;
    s.pixels += int64_t(w) * h;
  }
  s.largest = int64_t(w) * h;
  out.patch_be32(size_at, section_size);
  if (presets) {
    namespace d = abr_builder::desc;
    std::vector<Bytes> list;
    for (int i = 0; i < count; i++) {
      const std::string n = "Soft round " + std::to_string(i);
      list.push_back(d::preset(std::u16string(n.begin(), n.end()), "sampledBrush",
                               d::tip(double(std::max(w, h)), 25, 0, 100, tip_id(i))));
    }
    const Bytes no_patterns;
    out.put(abr_builder::section("patt", no_patterns));
    out.put(abr_builder::section("desc", d::presets_section(list)));
  }
  out.close();
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  try {
    std::vector<Stats> all;
    all.push_back(write_raw(2, dir, "v2-raw-1024.abr", 48, 1024, 1024));
    all.push_back(write_raw(1, dir, "v1-raw-1024.abr", 48, 1024, 1024));
    all.push_back(write_v6_packbits(dir, "v6-packbits-1000.abr", 120, 1000, 1000));
    all.push_back(write_v6_packbits(dir, "v6-small-30.abr", 20000, 30, 30));
    all.push_back(write_v6_packbits(dir, "v6-presets-1000.abr", 120, 1000, 1000, true));
    all.push_back(write_raw(2, dir, "v2-small-30.abr", 20000, 30, 30));

    std::ofstream manifest(dir + "/corpus.txt");
    for (const Stats &s : all) {
      manifest << s.name << ' ' << s.brushes << ' ' << s.pixels << ' ' << s.runs << ' ' << s.largest << '\n';
      printf("%-22s %6lld brushes %11lld pixels", s.name.c_str(), static_cast<long long>(s.brushes),
             static_cast<long long>(s.pixels));
      if (s.runs) printf(", %.2f bytes a run", double(s.pixels) / double(s.runs));
      printf("\n");
    }
    if (!manifest) throw std::runtime_error("cannot write corpus.txt");
  } catch (const std::exception &e) {
    fprintf(stderr, "abr-make-corpus: %s\n", e.what());
    return 1;
  }
  return 0;
}
