// Fuzz target: abrlayers pack's writer and its reader of brush files (not
// part of the plug-in).
//
// An input whose first byte is odd is a brush file after that byte: the
// pack's reader takes it apart through the loader, and what it gives is
// written as a version 6.2 file (or refused, saying why) and taken apart
// again, giving back the same sample bodies, preset descriptors and pattern
// records; the file is in Photoshop's layout but for what it copied as the
// input stored it. An even first byte makes the rest a recipe of random
// tips (sizes, names, spacing, pixels raw, flat or in runs): they are
// written as a version 6.2 file with a preset each, some with a pattern of
// their pixels, and as a version 2 file; the 6.2 file is in Photoshop's
// layout, the loader gives back their pixels and (version 2) names, the
// presets reader their names, samples and diameters, the patterns reader
// the patterns, and the pack's reader the same bodies.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "abr-patterns.h"
#include "abr-presets.h"
#include "abr.h"
#include "commands/pack.h"
#include "fuzz-file.h"
#include "load/session.h"
#include "memory-host.h"
#include "pack/abr-writer.h"
#include "pack/pack-input.h"
#include "photoshop-layout.h"

using fuzz_support::check;
namespace w = abrlayers::abr_writer;

namespace {

// The input's bytes, one at a time, then zeros.
struct Recipe {
  const uint8_t *data;
  size_t size, at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
  bool done() const { return at >= size; }
};

// The file through pack's reader, as pack reads it.
w::Result<abrlayers::pack_input::Input> read_abr(const std::string &path) {
  abrlayers::Session session(false);
  session.settings.newer_versions = TRUE;
  return abrlayers::pack_input::read_abr(session, path);
}

struct NewTip {
  std::string name;
  std::u16string units;
  uint8_t spacing;
  w::Tip tip;
};

NewTip tip_of(Recipe &r) {
  NewTip t;
  t.tip.width = 1 + r.next() % 48;
  t.tip.height = 1 + r.next() % 48;
  const size_t name_length = r.next() % 12;
  // No NUL (a stored name ends there), and none empty.
  for (size_t i = 0; i < name_length; i++) t.name += char(std::max<uint8_t>(r.next(), 1) | (i == 0 ? 0x40 : 0));
  t.spacing = uint8_t(1 + r.next() % 200);
  const uint8_t how = r.next() % 3;
  t.tip.pixels.resize(size_t(t.tip.width) * t.tip.height);
  uint8_t v = r.next();
  for (size_t i = 0; i < t.tip.pixels.size(); i++) {
    if (how == 0 || (how == 2 && i % 7 == 0)) v = r.next();
    t.tip.pixels[i] = v;
  }
  return t;
}

void check_v6(const std::vector<NewTip> &tips) {
  w::V6File f;
  std::vector<std::string> ids;
  for (const NewTip &t : tips) {
    ids.push_back(w::new_identifier());
    w::Result<w::Bytes> body = w::v6_sample_body(ids.back(), t.tip);
    check(body.ok(), "a small tip is stored");
    f.samples.push_back(w::sample_entry(*body));
    f.presets.push_back(w::sampled_preset({.name = t.units,
                                           .diameter = double(std::max(t.tip.width, t.tip.height)),
                                           .spacing = double(t.spacing),
                                           .sample_id = ids.back()}));
  }
  // A pattern of the pixels of some tips, of 1 to 4 channels.
  std::vector<w::NewPattern> patterns;
  for (const NewTip &t : tips) {
    if (t.spacing % 2 == 0) continue;
    w::NewPattern p{.name = t.units,
                    .identifier = "p" + std::to_string(patterns.size()),
                    .width = t.tip.width,
                    .height = t.tip.height,
                    .channels = 1 + t.spacing / 2 % 4,
                    .pixels = {}};
    for (uint8_t v : t.tip.pixels)
      for (int c = 0; c < p.channels; c++) p.pixels.push_back(uint8_t(v + 40 * c));
    w::Result<w::Bytes> entry = w::pattern_entry(p);
    check(entry.ok(), "a small pattern is stored");
    f.patterns.push_back(*entry);
    patterns.push_back(std::move(p));
  }
  w::Result<w::Bytes> bytes = w::v6_file(f);
  check(bytes.ok(), "a small file is written");
  check(photoshop_layout::check_layout(*bytes).ok(), "it is in Photoshop's layout");
  w::Bytes patt;
  for (const w::Bytes &e : f.patterns) patt.insert(patt.end(), e.begin(), e.end());
  abr_patterns::Patterns read = abr_patterns::read(patt, AbrLoadSettings{}, bytes->size());
  check(read.damage.ok() && read.patterns.size() == patterns.size(), "the patterns read back");
  for (size_t i = 0; i < patterns.size(); i++)
    check(read.patterns[i].pixels == patterns[i].pixels && read.patterns[i].channels == patterns[i].channels,
          "with their pixels");
  static fuzz_support::MemFile file;
  file.set(bytes->data(), bytes->size());
  memory_host::reset();
  const gint32 image = abr_load_image(file.path().c_str());
  check(image != -1, "the loader opens it");
  std::vector<const memory_host::Layer *> layers = memory_host::image_layers(image);
  check(layers.size() == tips.size(), "a layer for each tip");
  for (size_t i = 0; i < tips.size(); i++) {
    w::Bytes inverted = tips[i].tip.pixels;
    for (uint8_t &b : inverted) b = uint8_t(255 - b);
    check(layers[i]->pixels == inverted, "the loader gives back the pixels");
  }
  memory_host::reset();
  abr_presets::Presets presets = abr_presets::read_desc(w::desc_data(f.presets));
  check(presets.damage.ok() && presets.size() == tips.size(), "the presets read back whole");
  for (size_t i = 0; i < tips.size(); i++) {
    abr_presets::Preset p = presets.preset(i);
    check(p.stored_name == tips[i].name && p.sample_id == ids[i], "names and samples read back");
    check(p.diameter.value == double(std::max(tips[i].tip.width, tips[i].tip.height)), "the diameter is the tip's");
    check(p.spacing.value == tips[i].spacing, "the spacing read back");
  }
  w::Result<abrlayers::pack_input::Input> in = read_abr(file.path());
  check(in.ok() && in->samples.size() == tips.size() && in->presets.size() == tips.size(), "the pack reads it");
  for (size_t i = 0; i < tips.size(); i++)
    check(w::sample_entry(abrlayers::pack_input::sample_body(*in, in->samples[i]).value()) == f.samples[i] &&
              abrlayers::pack_input::preset_bytes(*in, in->presets[i], {}, {}).value() == f.presets[i],
          "samples and presets as written");
}

void check_v2(const std::vector<NewTip> &tips) {
  std::vector<w::V2Brush> brushes;
  for (const NewTip &t : tips)
    if (w::utf16_from_utf8(t.name, true).ok()) brushes.push_back({t.units, t.spacing, t.tip});
  if (brushes.empty()) return;
  w::Result<w::Bytes> bytes = w::v2_file(brushes);
  check(bytes.ok(), "a small version 2 file is written");
  static fuzz_support::MemFile file;
  file.set(bytes->data(), bytes->size());
  memory_host::reset();
  const gint32 image = abr_load_image(file.path().c_str());
  check(image != -1, "the loader opens version 2");
  std::vector<const memory_host::Layer *> layers = memory_host::image_layers(image);
  check(layers.size() == brushes.size(), "a layer for each version 2 brush");
  size_t i = 0;
  for (const NewTip &t : tips) {
    if (!w::utf16_from_utf8(t.name, true).ok()) continue;
    check(layers[i]->name == t.name, "version 2 keeps the names");
    check(layers[i]->width == int(t.tip.width) && layers[i]->height == int(t.tip.height), "and the sizes");
    i++;
  }
  memory_host::reset();
}

// What pack's reader gives of a file: its samples' bodies, its presets'
// bytes and its patterns' entries.
struct Parts {
  std::vector<w::Bytes> samples, presets, patterns;
  size_t made = 0;  // presets made for samples no preset named (new identifiers)
};

bool parts_of(const std::string &path, Parts &out) {
  w::Result<abrlayers::pack_input::Input> in = read_abr(path);
  if (!in.ok()) {
    check(!in.message().empty(), "a refused file says why");
    return false;
  }
  out.made = in->made.size();
  for (const abrlayers::pack_input::Sample &s : in->samples) {
    w::Result<w::Bytes> body = abrlayers::pack_input::sample_body(*in, s);
    // A tip laid out anew that the writer cannot store (more than 5000 px
    // a side) is refused when the pack is written.
    if (!body.ok()) {
      check(!body.message().empty(), "a refused sample says why");
      return false;
    }
    out.samples.push_back(std::move(*body));
  }
  for (const abrlayers::pack_input::Preset &p : in->presets) {
    w::Result<w::Bytes> bytes = abrlayers::pack_input::preset_bytes(*in, p, {}, {});
    check(bytes.ok(), "a preset is given back");
    out.presets.push_back(std::move(*bytes));
  }
  for (const abrlayers::pack_input::Pattern &p : in->patterns) {
    w::Result<w::Bytes> entry = abrlayers::pack_input::pattern_entry(*in, p);
    check(entry.ok(), "a pattern is given back");
    out.patterns.push_back(std::move(*entry));
  }
  return true;
}

// The sample identifiers the presets of `in` name that it does not hold.
std::set<std::string> named_not_held(const abrlayers::pack_input::Input &in) {
  std::set<std::string> held, out;
  for (const abrlayers::pack_input::Sample &s : in.samples) held.insert(s.id);
  for (const abrlayers::pack_input::Preset &p : in.presets) {
    const abrlayers::pack_input::PresetInfo i = abrlayers::pack_input::info(in, p);
    for (const std::string *id : {&i.sample_id, &i.dual_id})
      if (!id->empty() && !held.count(*id)) out.insert(*id);
  }
  return out;
}

// Every identifier a preset names is held (unless its input held none of
// it: `missing`), every sample held is named, and the header is the lowest
// version that holds the tips.
void check_references(const abrlayers::pack_input::Input &in, int16_t header, const std::set<std::string> &missing) {
  std::set<std::string> samples, patterns, named;
  for (const abrlayers::pack_input::Sample &s : in.samples) samples.insert(s.id);
  for (const abrlayers::pack_input::Pattern &p : in.patterns) patterns.insert(p.identifier);
  int16_t lowest = 6;
  for (const abrlayers::pack_input::Preset &p : in.presets) {
    const abrlayers::pack_input::PresetInfo i = abrlayers::pack_input::info(in, p);
    for (const std::string *id : {&i.sample_id, &i.dual_id})
      if (!id->empty()) {
        check(samples.count(*id) == 1 || missing.count(*id), "a pack holds each sample its presets name");
        named.insert(*id);
      }
    check(i.texture_id.empty() || patterns.count(i.texture_id) == 1, "a pack holds each pattern its presets name");
    lowest = std::max<int16_t>(lowest, i.brush_class == "dTips" ? 10 : i.brush_class == "dBrush" ? 9 : 6);
  }
  for (const std::string &id : samples) check(named.count(id) == 1, "every sample a pack holds is named by a preset");
  check(header == lowest, "a pack's header is the lowest version that holds its tips");
}

// The file packed whole by the command: its presets and samples as the
// reader gave them, its patterns among the file's.
void check_pack(const std::string &path, const Parts &in) {
  // A folder of its own for the pack, removed with what is in it when the
  // target ends.
  static const struct Folder {
    std::string path;
    Folder() {
      char name[] = "/tmp/fuzz-pack.XXXXXX";
      if (!mkdtemp(name)) abort();
      path = name;
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } folder;
  const std::string out = folder.path + "/out.abr";
  static FILE *quiet = fopen("/dev/null", "w");
  abrlayers::Session session(false, quiet);
  if (abrlayers::run_pack(session, {.inputs = {path}, .out = out, .force = true}) != 0) {
    // Refused only when it holds nothing, or what the readers would refuse.
    w::V6File f;
    for (const w::Bytes &b : in.samples) f.samples.push_back(w::sample_entry(b));
    f.patterns = in.patterns;
    f.presets = in.presets;
    check((in.samples.empty() && in.presets.empty()) || !w::check_v6_file(f).ok(),
          "pack takes what its reader took, unless it holds nothing");
    return;
  }
  w::Result<abrlayers::pack_input::Input> packed = read_abr(out);
  check(packed.ok(), "a pack reads back");
  w::Result<w::Bytes> bytes = abrlayers::pack_input::read_whole(out);
  check(bytes.ok() && bytes->size() >= 4, "a pack has a header");
  {
    photoshop_layout::AsStored as_stored;
    w::Result<w::Bytes> input_bytes = abrlayers::pack_input::read_whole(path);
    check(input_bytes.ok(), "a brush file reads again");
    as_stored.add_file(*input_bytes);
    check(photoshop_layout::check_layout(*bytes, as_stored).ok(), "it is in Photoshop's layout but for what it copied");
  }
  w::Result<abrlayers::pack_input::Input> input = read_abr(path);
  check(input.ok(), "a brush file reads again");
  check_references(*packed, int16_t((*bytes)[0] << 8 | (*bytes)[1]), named_not_held(*input));
  Parts again;
  check(parts_of(out, again), "a pack reads back whole");
  check(again.samples.size() == in.samples.size() && again.presets.size() == in.presets.size(),
        "a pack keeps the samples and presets");
  // Made anew, a sample's identifier is new each time it is read.
  if (in.made == 0) check(again.samples == in.samples && again.presets == in.presets, "byte for byte");
  for (const w::Bytes &p : again.patterns)
    check(std::find(in.patterns.begin(), in.patterns.end(), p) != in.patterns.end(), "a pack keeps the patterns");
}

void check_repack(const uint8_t *data, size_t size) {
  static fuzz_support::MemFile file;
  file.set(data, size);
  Parts in;
  if (!parts_of(file.path(), in)) return;
  check_pack(file.path(), in);
  w::V6File f;
  for (const w::Bytes &s : in.samples) f.samples.push_back(w::sample_entry(s));
  f.patterns = in.patterns;
  f.presets = in.presets;
  w::Result<w::Bytes> bytes = w::v6_file(f);
  // What the readers would refuse (a copied pattern of more pixels than
  // one may have, say) is refused.
  if (!bytes.ok()) {
    check(!bytes.message().empty(), "a refused pack says why");
    return;
  }
  photoshop_layout::AsStored as_stored;
  as_stored.add_file(std::span(data, size));
  check(photoshop_layout::check_layout(*bytes, as_stored).ok(), "it is in Photoshop's layout but for what it copied");
  static fuzz_support::MemFile repacked;
  repacked.set(bytes->data(), bytes->size());
  Parts again;
  check(parts_of(repacked.path(), again), "a pack reads back");
  check(again.samples == in.samples, "the same sample bodies");
  check(again.presets == in.presets, "the same preset descriptors");
  check(again.patterns == in.patterns, "the same pattern records");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  memory_host::Host &host = memory_host::host();
  host.keep_logs = false;
  host.store_pixels = true;
  memory_host::capture_messages();
  if (size == 0) return 0;
  if (data[0] & 1) {
    check_repack(data + 1, size - 1);
    return 0;
  }
  Recipe r{data + 1, size - 1};
  std::vector<NewTip> tips;
  while (!r.done() && tips.size() < 8) {
    NewTip t = tip_of(r);
    w::Result<std::u16string> units = w::utf16_from_utf8(t.name);
    if (!units.ok()) continue;
    t.units = *units;
    tips.push_back(std::move(t));
  }
  if (tips.empty()) return 0;
  check_v6(tips);
  check_v2(tips);
  return 0;
}
