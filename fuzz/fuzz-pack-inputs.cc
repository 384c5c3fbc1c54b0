// Fuzz target: the readers of abrlayers pack's inputs that are no brush
// files (not part of the plug-in): PNG, GIMP brushes (.gbr), image pipes
// (.gih), generated brushes (.vbr) and export folders with their
// image.json.
//
// The first byte chooses the input: 0 a PNG, 1 a .gbr, 2 a .gih, 3 a .vbr,
// each the rest of the input; 4 an export folder: the rest up to the first
// NUL is its image.json, then come its files, each a byte naming it (a.png,
// b.gbr, c.gih or d.png), a 16-bit length and its bytes. The files are
// written into a folder of their own and read as pack reads them.
//
// Checked: every tip is within a brush file's sizes and its pixels fill
// it; a tip met again names a sample given before, of the same size; all
// the pixels given (tips and patterns) stay within the loader's raster
// limit for the input's bytes; every computed preset's descriptor reads
// back with exactly its values; and what is given is written as a version
// 6.2 file that the loader reads back pixel for pixel and the presets
// reader preset for preset.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "abr-presets.h"
#include "abr-raster.h"
#include "abr-settings.h"
#include "abr.h"
#include "base/limits.h"
#include "fuzz-file.h"
#include "memory-host.h"
#include "pack/abr-writer.h"
#include "pack/tip-input.h"

using fuzz_support::check;
namespace fs = std::filesystem;
namespace w = abrlayers::abr_writer;

namespace {

// The folder the inputs are written into, made once for the process and
// removed when it ends.
struct WorkDir {
  fs::path path;
  WorkDir() {
    std::string tmpl = (fs::exists("/dev/shm") ? std::string("/dev/shm") : fs::temp_directory_path().string()) +
                       "/abr-fuzz-pack-inputs-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    path = tmpl;
  }
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path &work_dir() {
  static const WorkDir dir;
  return dir.path;
}

void put(const fs::path &path, const uint8_t *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

struct Given {
  std::vector<abrlayers::tip_input::NamedTip> tips;  // in order; repeats without pixels
  std::vector<w::NewPattern> patterns;
  uint64_t pixels = 0;
};

void check_tip(Given &g, abrlayers::tip_input::NamedTip &&t) {
  if (t.computed) {
    check(t.sample_id.empty() && t.tip.pixels.empty(), "a computed preset has no sample");
  } else {
    check(t.tip.width >= 1 && t.tip.height >= 1 && t.tip.width <= abrlayers::kToolLimits.max_tip_side &&
              t.tip.height <= abrlayers::kToolLimits.max_tip_side,
          "a tip is within a brush file's sizes");
    check(uint64_t(t.tip.width) * t.tip.height <= uint64_t(kAbrMaxBrushRaster), "a tip is within the raster cap");
    check(!t.sample_id.empty(), "a sampled preset names a sample");
    if (t.new_sample()) {
      check(t.tip.pixels.size() == size_t(t.tip.width) * t.tip.height, "a tip's pixels fill it");
      for (const abrlayers::tip_input::NamedTip &o : g.tips) check(o.sample_id != t.sample_id, "a new sample is new");
      g.pixels += t.tip.pixels.size();
    } else {
      bool found = false;
      for (const abrlayers::tip_input::NamedTip &o : g.tips)
        found |=
            o.new_sample() && o.sample_id == t.sample_id && o.tip.width == t.tip.width && o.tip.height == t.tip.height;
      check(found, "a tip met again names a sample given before, of its size");
    }
  }
  g.tips.push_back(std::move(t));
}

// What was given, written as pack writes it and read back.
void check_written(const Given &g) {
  w::V6File f;
  std::vector<const abrlayers::tip_input::NamedTip *> presets;
  std::vector<const abrlayers::tip_input::NamedTip *> samples;
  for (const abrlayers::tip_input::NamedTip &t : g.tips) {
    w::Result<std::u16string> name = w::utf16_from_utf8(t.name);
    if (!name.ok()) continue;
    presets.push_back(&t);
    if (t.computed) {
      f.presets.push_back(abrlayers::tip_input::computed_preset(*name, *t.computed, t.spacing));
      continue;
    }
    if (t.new_sample()) {
      w::Result<w::Bytes> body = w::v6_sample_body(t.sample_id, t.tip);
      check(body.ok(), "a tip read is written");
      f.samples.push_back(w::sample_entry(*body));
      samples.push_back(&t);
    }
    f.presets.push_back(w::sampled_preset({.name = *name,
                                           .diameter = double(std::max(t.tip.width, t.tip.height)),
                                           .spacing = t.spacing,
                                           .sample_id = t.sample_id}));
  }
  for (const w::NewPattern &p : g.patterns) {
    w::Result<w::Bytes> entry = w::pattern_entry(p);
    check(entry.ok(), "a pattern read is written");
    f.patterns.push_back(std::move(*entry));
  }
  if (f.presets.empty()) return;
  w::Result<w::Bytes> bytes = w::v6_file(f);
  check(bytes.ok(), "what a small input gives is written");
  if (!samples.empty()) {
    static fuzz_support::MemFile file;
    file.set(bytes->data(), bytes->size());
    memory_host::reset();
    const gint32 image = abr_load_image(file.path().c_str());
    check(image != -1, "the loader opens it");
    std::vector<const memory_host::Layer *> layers = memory_host::image_layers(image);
    check(layers.size() == samples.size(), "a layer for each sample");
    for (size_t i = 0; i < samples.size(); i++) {
      w::Bytes inverted = samples[i]->tip.pixels;
      for (uint8_t &b : inverted) b = uint8_t(255 - b);
      check(layers[i]->pixels == inverted, "the loader gives back the pixels");
    }
    memory_host::reset();
  }
  abr_presets::Presets read = abr_presets::read_desc(w::desc_data(f.presets));
  check(read.damage.ok() && read.size() == presets.size(), "the presets read back whole");
  for (size_t i = 0; i < presets.size(); i++) {
    const abrlayers::tip_input::NamedTip &t = *presets[i];
    abr_presets::Preset p = read.preset(i);
    check(p.stored_name == t.name && p.computed == bool(t.computed), "names and kinds read back");
    check(p.spacing.value == t.spacing, "the spacing reads back");
    if (t.computed) {
      check(p.brush_class == "computedBrush" && p.diameter.value == t.computed->diameter &&
                p.hardness.value == t.computed->hardness && p.angle.value == t.computed->angle &&
                p.roundness.value == t.computed->roundness,
            "a computed preset reads back with its values");
    } else {
      check(p.sample_id == t.sample_id, "a sampled preset names its sample");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  memory_host::Host &host = memory_host::host();
  host.keep_logs = false;
  host.store_pixels = true;
  memory_host::capture_messages();
  if (size == 0) return 0;
  const fs::path &dir = work_dir();
  const fs::path folder = dir / "export";
  std::error_code ec;
  fs::remove_all(folder, ec);
  for (const char *f : {"t.png", "t.gbr", "t.gih", "t.vbr"}) fs::remove(dir / f, ec);
  const int kind = data[0] % 5;
  data++;
  size--;
  std::string input;
  uint64_t bytes = size;
  if (kind < 4) {
    static const char *const kNames[] = {"t.png", "t.gbr", "t.gih", "t.vbr"};
    input = (dir / kNames[kind]).string();
    put(input, data, size);
  } else {
    fs::create_directory(folder);
    const uint8_t *nul = static_cast<const uint8_t *>(memchr(data, 0, size));
    const size_t json = nul ? size_t(nul - data) : size;
    put(folder / "image.json", data, json);
    static const char *const kFiles[] = {"a.png", "b.gbr", "c.gih", "d.png"};
    std::map<std::string, std::vector<uint8_t>> files;
    for (size_t at = json + 1; at + 3 <= size;) {
      const char *name = kFiles[data[at] % 4];
      const size_t n = std::min<size_t>(size_t(data[at + 1]) << 8 | data[at + 2], size - at - 3);
      files[name].assign(data + at + 3, data + at + 3 + n);
      at += 3 + n;
    }
    for (const auto &[name, b] : files) put(folder / name, b.data(), b.size());
    input = folder.string();
  }
  Given g;
  abrlayers::Status s = abrlayers::tip_input::read_tips(input, [&](abrlayers::tip_input::NamedTip &&t) {
    check_tip(g, std::move(t));
    return abrlayers::Status();
  });
  if (s.ok() && kind == 4)
    s = abrlayers::tip_input::read_export_patterns(input, [&](w::NewPattern &&p) {
      check(p.channels >= 1 && p.channels <= 4 && p.width >= 1 && p.height >= 1 &&
                p.pixels.size() == size_t(p.width) * p.height * size_t(p.channels),
            "a pattern's pixels fill it");
      g.pixels += p.pixels.size();
      g.patterns.push_back(std::move(p));
      return abrlayers::Status();
    });
  // Tips and patterns are charged apart, each within the limit.
  check(g.pixels <= 2 * uint64_t(abr_raster_limit(gint64(bytes), kAbrMinRasterLimit)),
        "the pixels stay within what the input's bytes allow");
  if (!s.ok()) {
    check(!s.message().empty(), "a refused input says why");
    return 0;
  }
  check_written(g);
  return 0;
}
