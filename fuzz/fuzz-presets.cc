// Fuzz target: the brush presets reader (not part of the plug-in).
//
// Every input is read twice over: as the data of a "desc" section (the
// descriptor reader alone, then the presets of it) and as a whole brush
// file, which the loader loads with a report, as the tool does, and whose
// presets are then read from the "desc" section the report lists and matched
// to the samples of the brushes it went through. Checked: errors stay
// inside the input, a descriptor read ends inside it, every field of every
// value read (whole or cut short) can be asked for, the tree is no larger
// than its input allows, the presets read from the file are those of the
// section's bytes, there is one sample for each version 6 brush the loader
// went through, every preset's sample exists and carries its identifier,
// and the samples without a preset are exactly the ones no preset took.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

#include "abr-descriptor.h"
#include "abr-presets.h"
#include "abr.h"
#include "fuzz-file.h"
#include "memory-host.h"

using fuzz_support::check;

namespace {

// Asks every value for every field; returns the number of values.
size_t visit(const abr_descriptor::Value &v, size_t input) {
  size_t n = 1;
  check(v.key().size() <= input && v.class_id().size() <= input && v.id().size() <= input, "IDs inside the input");
  check(v.name().size() <= input * 2 && v.text().size() <= input * 2, "texts no longer than their units allow");
  check(v.unit().size() == 0 || v.unit().size() == 4, "units of four characters");
  check(v.numbers().size() <= input / 8, "numbers inside the input");
  (void)v.number();
  (void)v.count();
  (void)v.boolean();
  check(v.length() <= input, "skipped data inside the input");
  check(v.type().size() == 4, "every value has its type");
  for (abr_descriptor::Value c : v.children()) {
    if (v.complete()) check(c.complete(), "the values of a whole value are whole");
    n += visit(c, input);
  }
  return n;
}

void check_presets(const abr_presets::Presets &p) {
  std::set<int> named;
  for (size_t i = 0; i < p.size(); i++) {
    abr_presets::Preset pr = p.preset(i);
    check(pr.index == i, "presets in order");
    check(pr.sample >= -1 && pr.sample < int(p.sample_ids().size()), "a preset's sample exists");
    if (pr.sample >= 0) {
      check(p.sample_ids()[size_t(pr.sample)] == pr.sample_id, "matched by identifier");
      named.insert(pr.sample);
    }
  }
  std::vector<int> without = p.samples_without_preset();
  check(without.size() + named.size() == p.sample_ids().size(), "every sample has a preset or is listed without");
  for (int s : without) check(!named.count(s) && p.presets_of_sample(s).empty(), "a sample without preset has none");
  for (int s : named) {
    std::vector<size_t> of = p.presets_of_sample(s);
    check(!of.empty() && int(of[0]) == p.preset_of_sample(s), "a sample's own preset comes first");
    for (size_t i : of) check(p.preset(i).sample == s, "a sample's presets took it");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::span<const uint8_t> bytes(data, size);

  abr_descriptor::Result d = abr_descriptor::read_section(bytes);
  if (d.ok())
    check(d.end <= size && d.tree.root().complete(), "a descriptor ends inside its bytes");
  else
    check(!d.damage.ok() && d.damage_offset <= size && !d.tree.root().complete(),
          "a refused descriptor says what and where");
  size_t values = visit(d.tree.root(), size);
  check(values == d.tree.size() && values <= size / 5 + 1, "one node per value, each value of 5 bytes at least");

  abr_presets::Presets from_desc = abr_presets::read_desc(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  check(from_desc.damage.ok() == d.ok(), "the presets' error is the descriptor's");
  check(from_desc.size() == abr_presets::presets_of(d.tree.root()).size(), "the presets of the descriptor");
  // Samples named as the presets name them, and some not.
  for (size_t i = 0; i < from_desc.size() && i < 64; i++) from_desc.add_sample(from_desc.preset(i).sample_id);
  from_desc.add_sample("");
  check_presets(from_desc);

  // The file as the loader reads it: a version 1/2 brush count cut as
  // fuzz_load_image cuts it (past the records a small input holds, every
  // brush fails alike, at the cost of two messages).
  const std::vector<uint8_t> loaded = fuzz_support::with_v12_count_cut(data, size);
  static fuzz_support::MemFile file;
  file.set(loaded.data(), loaded.size());
  // The loader's raster limits lowered, as in fuzz_load_image: no input
  // costs the time of clearing large rasters, and no pixels are kept.
  AbrLoadReport report;
  AbrLoadSettings settings = {.max_brush_raster = 64 * 1024, .min_raster_limit = 256 * 1024};
  settings.newer_versions = size % 2;
  settings.report = &report;
  static const bool host_ready = [] {
    memory_host::Host &host = memory_host::host();
    host.keep_logs = false;
    host.store_pixels = false;
    // Once for the process: GLib keeps every log handler set, so setting
    // one per input would leave a block behind each time (and libFuzzer
    // then looks for a leak after every input).
    memory_host::capture_messages();
    return true;
  }();
  (void)host_ready;
  memory_host::reset();
  abr_load_image_with(file.path().c_str(), settings);
  memory_host::reset();

  auto desc = std::find_if(report.sections.begin(), report.sections.end(),
                           [](const AbrSection &s) { return memcmp(s.key, "desc", 4) == 0; });
  // Listed with its header cut short by the end of the file, it is none;
  // otherwise its data as far as the file holds it.
  bool whole = desc != report.sections.end() && desc->offset >= 0 && uint64_t(desc->data_offset()) <= size;
  abr_presets::Presets q;
  if (whole) {
    size_t at = size_t(desc->data_offset());
    size_t n = desc->size < 0 ? 0 : std::min(size - at, size_t(desc->size));
    q = abr_presets::read_desc(
        std::vector<uint8_t>(loaded.begin() + ptrdiff_t(at), loaded.begin() + ptrdiff_t(at + n)));
  }
  check(q.has_desc == whole, "a desc section where the report lists one");
  // Samples as layers would bring them, then the rest.
  q.add_samples(report, report.brushes.size() / 2);
  q.add_samples(report);
  size_t samples = size_t(std::count_if(report.brushes.begin(), report.brushes.end(),
                                        [](const AbrBrushReport &b) { return b.has_sample_id; }));
  check(q.sample_ids().size() == samples && samples <= 32767, "one sample for each brush that carries one");
  check_presets(q);
  return 0;
}
