// What one brush file brings to a pack, read as every other command reads:
// the loader goes through its brushes (through the session, as list does),
// and its report says what each record held, where each version 6 sample's
// body lies in the file, which sections the file has and how they end. A
// brush file the loader cannot read whole is refused: a sample or record
// it gave no layer for (computed and unknown version 1 and 2 records
// aside, which are left out and counted), pixel data cut short or running
// past its sample, a chain of sections that does not end with the file.
//
// What is held is about one sample at a time: of a version 6 file, where
// each sample's body lies (the loader's open file stays open, and the
// bodies are read from it again when the pack is written), its presets
// in the "desc" section's tree (a small multiple of the section) and where
// each pattern's record lies; of a version 1 or 2 file, each tip made
// with its name as the loader names its layer and where its pixel data
// lies (decoded again into a new sample body when the pack is written).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "abr-descriptor.h"
#include "base/limits.h"
#include "base/unique-fd.h"
#include "pack/abr-writer.h"
#include "status.h"

namespace abrlayers {
class Session;
}

namespace abrlayers::pack_input {

using abr_writer::Bytes;
using abrlayers::Result;
using abrlayers::Status;

// A sample: its body in the input's file (version 6: the loader's report
// says where), a version 1 or 2 record's geometry and pixel data in it
// (made into a body when it is written), or made anew (`body`, the version
// 6.2 layout).
struct Sample {
  std::string id;  // the identifier it goes by in the pack
  bool in_file = false;
  bool record = false;       // in_file: a version 1 or 2 record's tip
  uint64_t offset = 0;       // in_file: of its body (of a record: its geometry) in the file
  uint32_t length = 0;       // in_file: of its body as stored (of a record: geometry and pixel data)
  bool subversion1 = false;  // in_file: laid out as subversion 1 (written as 6.2)
  uint32_t width = 0, height = 0;
  Bytes body;  // not in_file
};

// A preset made anew, for a tip (a version 1 or 2 record, a sample no
// preset names, a picture or an export's layer).
struct MadePreset {
  Bytes bytes;  // a list element: "Objc", then the preset's descriptor
  std::string stored_name;
  std::string sample_id;  // none for a computed one
  double spacing = 25;
  bool computed = false;  // a computed tip (from an export's settings or a .vbr)
};

// A preset of an input: an entry of its "desc" section's preset list, or
// one made anew.
struct Preset {
  static constexpr uint32_t kMade = UINT32_MAX;
  uint32_t position = kMade;    // of the entry in Input::desc; kMade: made[start]
  uint32_t start = 0, end = 0;  // the entry's bytes in the tree's bytes
};

// A pattern: its entry (length, record, padding) in the input's file, or
// made anew.
struct Pattern {
  std::string identifier;  // as stored
  uint64_t offset = 0;     // of its entry in the file
  uint32_t size = 0;
  Bytes entry;  // made anew (an export's pattern); then `size` is 0
};

struct Input {
  std::string path;
  int16_t version = 0;  // as stored: 1, 2, 6, 9 or 10; 0 for a tip input
  // The loader's open file, which the samples and patterns in it are read
  // from.
  abrlayers::UniqueFd file;
  std::vector<Sample> samples;
  abr_descriptor::Tree desc;  // the "desc" section's, when it has presets
  std::vector<MadePreset> made;
  std::vector<Preset> presets;  // those of the list, then those made anew
  std::vector<Pattern> patterns;
  // Records of versions 1 and 2 that no pack can keep (computed brushes,
  // unknown kinds), for a line of their own.
  size_t left_out = 0;
};

// The bytes of a regular file, at most `max`. A failure says why, without
// naming the file.
Result<Bytes> read_whole(const std::string &path, uint64_t max = abrlayers::kToolLimits.max_input_bytes);

// The brush file `path` through the session's loader. Each sample a
// preset names (as its tip, or its dual brush's tip) keeps its identifier,
// the first sample of an identifier when several carry it; every other
// sample (of an empty identifier, of one an earlier sample carries with
// other bytes, or named by no preset) gets a new identifier and a preset
// of its own, after the file's, named as the loader names its layer; one
// with an identifier and the bytes of an earlier sample is left out. A
// failure says what is wrong, without naming the file.
Result<Input> read_abr(abrlayers::Session &session, const std::string &path);

// What the pack needs of a preset: its names, its tip's class, and the
// identifiers it names.
struct PresetInfo {
  std::string stored_name;
  std::string brush_class;  // of its tip: sampledBrush, computedBrush, dTips, ...
  bool computed = false;    // no sample: not sampledBrush and no sampledData
  std::string sample_id;    // its tip's sampledData
  std::string dual_id;      // its dual brush's tip's sampledData (dualBrush/Brsh)
  std::string texture_id;   // its texture's pattern (Txtr/Idnt)
  double spacing = 25;      // percent (abr_presets::spacing_of)
};
PresetInfo info(const Input &in, const Preset &p);

// Identifiers given anew, by the one they replace.
using Renames = std::unordered_map<std::string, std::string>;

// A preset's bytes (a list element), with the identifiers it names
// replaced as `samples` (its tip's and its dual brush's) and `patterns`
// (its texture's) say.
Result<Bytes> preset_bytes(const Input &in, const Preset &p, const Renames &samples, const Renames &patterns);

// Gives a sample's body to `put` a part at a time, in the version 6.2
// layout, carrying `id` (a version 1 or 2 record's tip decoded and made
// into one whole).
Status copy_sample(const Input &in, const Sample &s, const std::string &id,
                   const std::function<Status(std::span<const uint8_t>)> &put);
// The whole body, as copy_sample gives it (carrying its own identifier).
Result<Bytes> sample_body(const Input &in, const Sample &s);

// A pattern's entry, its identifier replaced by `id` when that is not
// empty.
Result<Bytes> pattern_entry(const Input &in, const Pattern &p, const std::string &id = "");

// The tip a sample body (version 6.2 layout) held in memory holds, 8 bits
// (of 16-bit samples the high byte, as the loader keeps them). The loader
// decodes a file it streams; this decodes bytes already in memory (a version
// 1 or 2 record's tip read again from the file when it is written, a body
// for a version 2 pack, the tests' bodies), within the loader's raster cap.
Result<abr_writer::Tip> decode_sample(std::span<const uint8_t> body);

// The preset with its sample's identifier replaced.
Result<Bytes> with_sample_id(std::span<const uint8_t> preset, const std::string &id);

// A new preset for a tip of this size.
MadePreset new_preset(const std::u16string &name, const std::string &stored_name, const abr_writer::Tip &tip,
                      double spacing, const std::string &sample_id);

}  // namespace abrlayers::pack_input
