// Fuzz target: the brush presets reader (not part of the plug-in).
//
// Every input is read twice over: as the data of a "desc" section (the
// descriptor reader alone) and as a whole brush file, from memory and from
// a file on disk, which must agree. Checked: errors stay inside the input,
// a descriptor read ends inside it, every preset's sample exists, and the
// samples without a preset are exactly the ones no preset names.
#include <cstdint>
#include <set>

#include "abr-descriptor.h"
#include "abr-presets.h"
#include "fuzz-file.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::span<const uint8_t> bytes(data, size);

  abr_descriptor::Result d = abr_descriptor::read_section(bytes);
  if (d.value)
    check(d.end <= size, "a descriptor ends inside its bytes");
  else
    check(!d.error.empty() && d.error_offset <= size, "a refused descriptor says what and where");

  abr_presets::Presets p = abr_presets::read(bytes);
  check(p.sample_ids.size() <= size / 4, "each sample takes at least its length field");
  std::set<int> named;
  for (const abr_presets::Preset &pr : p.presets) {
    check(pr.sample >= -1 && pr.sample < int(p.sample_ids.size()), "a preset's sample exists");
    if (pr.sample >= 0) {
      check(p.sample_ids[size_t(pr.sample)] == pr.sample_id, "matched by identifier");
      named.insert(pr.sample);
    }
  }
  std::vector<int> without = p.samples_without_preset();
  check(without.size() + named.size() == p.sample_ids.size(), "every sample has a preset or is listed without");
  for (int s : without) check(!named.count(s), "a sample without preset is named by none");

  static fuzz_support::MemFile file;
  file.set(data, size);
  std::string error;
  std::optional<abr_presets::Presets> q = abr_presets::read_file(file.path(), &error);
  check(q.has_value(), "the file can be read");
  check(q->sample_ids == p.sample_ids && q->presets.size() == p.presets.size() && q->desc_error == p.desc_error,
        "the file on disk reads as in memory");
  return 0;
}
