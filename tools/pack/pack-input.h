// What one input brings to a pack: its samples (identifier and body bytes,
// in the version 6.2 layout), its presets (each its descriptor's bytes, an
// element of the preset list) and its patterns (their records as the
// "patt" section holds them).
//
// An ABR file of any version the tool reads is taken apart here; its bytes
// are untrusted: every length and count is checked against what holds it
// before it is used, every sample is decoded once to see that it is whole,
// and what is held is a small multiple of the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"
#include "pack/abr-writer.h"

namespace pack_input {

using abr_writer::Bytes;
using abrlayers::Result;
using abrlayers::Status;

struct Sample {
  std::string id;
  Bytes body;  // the version 6.2 layout, the identifier first
};

struct Preset {
  Bytes bytes;  // a list element: "Objc", then the preset's descriptor
  std::string stored_name;
  bool computed = false;
  std::string sample_id;  // sampled presets
  double spacing = 25;    // percent, as stored when it is
  std::string texture_id;
};

struct Pattern {
  Bytes entry;  // length, record, padding
  std::string identifier;
};

struct Input {
  int16_t version = 0;  // as stored: 1, 2, 6, 9 or 10
  std::vector<Sample> samples;
  std::vector<Preset> presets;
  std::vector<Pattern> patterns;
  // Records of versions 1 and 2 that no pack can keep (computed brushes,
  // unknown kinds), for a line of their own.
  size_t left_out = 0;
};

// Most bytes of one input, as the tool reads at most of standard input.
constexpr uint64_t kMaxInputBytes = uint64_t(1) << 30;

// The bytes of a regular file, at most `max`. A failure says why, without
// naming the file.
Result<Bytes> read_whole(const std::string &path, uint64_t max = kMaxInputBytes);

// The samples, presets and patterns of a brush file's bytes; `path` names
// the presets made for samples without one, as the loader names layers
// ("Leaves 007"). A failure says what is wrong, without naming the file.
Result<Input> read_abr(const std::string &path, std::span<const uint8_t> file);

// The tip a sample body (version 6.2 layout) holds: 8 bits (of 16-bit
// samples the high byte, as the loader keeps them).
Result<abr_writer::Tip> decode_sample(std::span<const uint8_t> body);

// The layer name the loader gives brush `index` of `path`: its base name
// up to the last ".abr", then the index in three digits at least.
std::string loader_name(const std::string &path, size_t index);

// The preset with its sample's identifier replaced.
Result<Bytes> with_sample_id(std::span<const uint8_t> preset, const std::string &id);

// A new preset for a tip of this size.
Preset new_preset(const std::u16string &name, const std::string &stored_name, const abr_writer::Tip &tip,
                  double spacing, const std::string &sample_id);

}  // namespace pack_input
