// The brush presets of a version 6 brush file (and of versions 9 and 10,
// laid out alike): the "desc" section's descriptor lists them, each with its
// name and tip settings; a sampled tip names its sample by an identifier
// that also fills the first 37 bytes (a Pascal string) of the sample record
// in the "samp" section. This reads both and matches them up. It is no part
// of the plug-in, which reads the samples alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "abr-descriptor.h"

namespace abr_presets {

// One tip setting as stored: a number (unit float, double or integer) or a
// boolean, or nothing.
struct Setting {
  enum class Kind { none, number, boolean } kind = Kind::none;
  double value = 0;   // number
  std::string unit;   // number: "px", "%", "deg", "" for a plain number, or
                      // the stored four characters of any other unit
  bool flag = false;  // boolean

  bool given() const { return kind != Kind::none; }
  bool is_number() const { return kind == Kind::number; }
};

struct Preset {
  size_t index = 0;         // position in the descriptor's preset list
  std::string stored_name;  // as stored (UTF-8)
  std::string name;         // as shown: see display_name
  std::string brush_class;  // class ID of its tip: sampledBrush, computedBrush, ...
  bool computed = false;    // no sample: not sampledBrush and no sampledData
  std::string sample_id;    // sampledData, "" when none
  int sample = -1;          // index of the matching sample record, -1 when none
  Setting diameter, spacing, angle, roundness, hardness;
};

struct Presets {
  int version = 0, subversion = 0;
  bool has_desc = false;  // the file has a "desc" section
  // Not empty: that section could not be read whole; `presets` then holds
  // the presets read whole before the damage.
  std::string desc_error;
  std::vector<Preset> presets;  // in the descriptor's order
  // The identifier of each sample record, in the order the loader reads
  // them (its brush indices).
  std::vector<std::string> sample_ids;

  // Indices of the samples that no preset names, in order.
  std::vector<int> samples_without_preset() const;
};

// The name shown for a stored name: a localisation key
// "$$$/Path/Key=Default text" shows as the text after the first '='; any
// other name as it is.
std::string display_name(const std::string &stored);

// The presets of a descriptor (the "desc" section's), not yet matched to
// samples: its item "Brsh", a list of preset objects (those read whole).
std::vector<Preset> presets_of(const abr_descriptor::Value &desc);

// Matches presets to samples by identifier (the first sample that carries
// it, when several do).
void match(std::vector<Preset> &presets, const std::vector<std::string> &sample_ids);

// Reads a whole brush file held in memory. Files of versions other than 6,
// 9 and 10 have no sections, hence no presets.
Presets read(std::span<const uint8_t> file);

// Reads a brush file from disk: only section headers, the "desc" section
// and the first bytes of each sample are read. Null when the file cannot be
// read, with the reason in *error.
std::optional<Presets> read_file(const std::string &path, std::string *error);

}  // namespace abr_presets
