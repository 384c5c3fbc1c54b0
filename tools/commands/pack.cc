// abrlayers pack (see pack.h): every input is read and checked first, then
// the presets are merged in input order and the file is written under a
// temporary name beside OUT and renamed onto it once whole.
#include "commands/pack.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>

#include "base/interrupt.h"
#include "output/safe-output.h"
#include "pack/abr-writer.h"
#include "pack/pack-input.h"
#include "pack/tip-input.h"

namespace abrlayers {

namespace {

using pack_input::Bytes;
using pack_input::Input;
using pack_input::Preset;

// The presets taken from the inputs, the samples they use and the patterns,
// merged.
struct Pack {
  int16_t version = 6;         // the highest of the ABR inputs, laid out as version 6
  std::vector<Bytes> samples;  // bodies
  std::unordered_map<std::string, size_t> sample_of_id;
  std::vector<Preset> presets;
  std::vector<size_t> input_of_preset;
  std::vector<Bytes> patterns;  // entries
  std::set<Bytes> pattern_set;
};

// The part of `in` that --preset picks: those presets, the samples they
// use and the patterns their textures use.
Status select(Input &in, const BrushSelection &chosen) {
  std::vector<Preset> presets;
  if (std::string past = presets_past_text(chosen, in.presets.size()); !past.empty()) return Status::failure(past);
  for (size_t i = 0; i < in.presets.size(); i++)
    if (chosen.contains(int(i))) presets.push_back(std::move(in.presets[i]));
  std::set<std::string> ids, textures;
  for (const Preset &p : presets) {
    if (!p.computed) ids.insert(p.sample_id);
    if (!p.texture_id.empty()) textures.insert(p.texture_id);
  }
  std::erase_if(in.samples, [&](const pack_input::Sample &s) { return !ids.count(s.id); });
  std::erase_if(in.patterns, [&](const pack_input::Pattern &p) { return !textures.count(p.identifier); });
  in.presets = std::move(presets);
  return {};
}

// Adds the input's samples, presets and patterns: a sample met before with
// the same bytes is stored once; an identifier met before with other pixels
// is given a new one, and the presets that use it follow.
Status merge(Pack &pack, Input &in, size_t input) {
  // The presets of an identifier use the first sample that carries it.
  std::map<std::string, std::string> renamed;
  std::set<std::string> seen;
  for (pack_input::Sample &s : in.samples) {
    const bool first = seen.insert(s.id).second;
    auto it = pack.sample_of_id.find(s.id);
    if (it != pack.sample_of_id.end() && pack.samples[it->second] == s.body) continue;
    if (it != pack.sample_of_id.end() || s.id.empty()) {
      const std::string id = abr_writer::new_identifier();
      if (first) renamed[s.id] = id;
      s.body = abr_writer::with_identifier(s.body, id);
      s.id = id;
    }
    pack.sample_of_id[s.id] = pack.samples.size();
    pack.samples.push_back(std::move(s.body));
  }
  for (Preset &p : in.presets) {
    if (auto it = renamed.find(p.sample_id); !p.computed && it != renamed.end()) {
      Result<Bytes> bytes = pack_input::with_sample_id(p.bytes, it->second);
      if (!bytes.ok()) return bytes.status();
      p.bytes = std::move(*bytes);
      p.sample_id = it->second;
    }
    pack.presets.push_back(std::move(p));
    pack.input_of_preset.push_back(input);
  }
  for (pack_input::Pattern &p : in.patterns)
    if (pack.pattern_set.insert(p.entry).second) pack.patterns.push_back(std::move(p.entry));
  if (in.version == 9 || in.version == 10) pack.version = std::max<int16_t>(pack.version, in.version);
  return {};
}

// "1 pattern", "2 patterns".
std::string counted(size_t n, const std::string &what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

Result<Bytes> version6(const Pack &pack) {
  abr_writer::V6File f;
  f.version = pack.version;
  for (const Bytes &body : pack.samples) f.samples.push_back(abr_writer::sample_entry(body));
  f.patterns = pack.patterns;
  for (const Preset &p : pack.presets) f.presets.push_back(p.bytes);
  return abr_writer::v6_file(f);
}

// A version 2 file: a brush for each sampled preset. What cannot be stored
// there is said in one line.
Result<Bytes> version2(Session &session, const PackRequest &request, const Pack &pack) {
  // Each brush's record made as soon as its tip is decoded.
  std::vector<Bytes> records;
  size_t computed = 0;
  std::string names;  // of the first computed presets
  for (size_t i = 0; i < pack.presets.size(); i++) {
    const Preset &p = pack.presets[i];
    const std::string &input = request.inputs[pack.input_of_preset[i]];
    auto it = pack.sample_of_id.find(p.sample_id);
    if (p.computed || it == pack.sample_of_id.end()) {
      if (++computed <= 5) names += std::string(computed > 1 ? ", " : "") + "'" + p.stored_name + "'";
      continue;
    }
    Result<abr_writer::Tip> tip = pack_input::decode_sample(pack.samples[it->second]);
    if (!tip.ok()) return Status::failure("'" + input + "': " + tip.message());
    if (tip->height > abr_writer::kMaxV2Rows || tip->width > abr_writer::kMaxTipSide)
      return Status::failure("'" + input + "': the tip of '" + p.stored_name + "' is " + std::to_string(tip->width) +
                             " x " + std::to_string(tip->height) + ", larger than version 2 stores (at most " +
                             std::to_string(abr_writer::kMaxV2Rows) + " rows)");
    Result<std::u16string> name = abr_writer::utf16_from_utf8(p.stored_name, true);
    if (!name.ok())
      return Status::failure("'" + input + "': the name '" + p.stored_name + "' cannot be stored: " + name.message());
    Result<Bytes> record = abr_writer::v2_record({*name, uint16_t(std::clamp(p.spacing, 1.0, 999.0)), std::move(*tip)});
    if (!record.ok())
      return Status::failure("'" + input + "': the tip of '" + p.stored_name + "': " + record.message());
    records.push_back(std::move(*record));
  }
  if (computed || !pack.patterns.empty())
    session.error("version 2 stores no computed presets or patterns: left out " + counted(computed, "computed preset") +
                  (computed ? " (" + names + (computed > 5 ? ", ..." : "") + ")" : "") + " and " +
                  counted(pack.patterns.size(), "pattern"));
  if (records.empty()) return Status::failure("nothing to pack: no sampled brush");
  return abr_writer::v2_file(records);
}

// The file written beside OUT and renamed onto it; the folders missing
// above it are made, and go again when nothing is written.
Status write_out(const PackRequest &request, const Bytes &bytes) {
  safe_output::MadeFolders made;
  const std::filesystem::path folder = std::filesystem::path(request.out).parent_path();
  if (!folder.empty())
    if (Status s = made.make(folder.string()); !s.ok()) return s;
  safe_output::TempFile out;
  Status s = out.open(request.out);
  if (s.ok() && fwrite(bytes.data(), 1, bytes.size(), out.stream()) != bytes.size())
    s = Status::failure(strerror(errno));
  interrupt::check();
  if (s.ok()) s = out.commit(request.force ? safe_output::Existing::replace : safe_output::Existing::keep);
  if (!s.ok()) return Status::failure("cannot write '" + request.out + "': " + s.message());
  made.keep();
  return {};
}

// The tips of a PNG, .gbr, .gih, .vbr or export folder as new presets, each
// sampled one with the sample of its tip (given once for a tip file named
// twice).
Result<Input> tips_input(const std::string &path) {
  Input in;
  Status s = tip_input::read_tips(path, [&](tip_input::NamedTip &&t) {
    Result<std::u16string> name = abr_writer::utf16_from_utf8(t.name);
    if (!name.ok()) return Status::failure("the name '" + t.name + "' cannot be stored: " + name.message());
    if (t.computed) {
      in.presets.push_back({.bytes = tip_input::computed_preset(*name, *t.computed, t.spacing),
                            .stored_name = t.name,
                            .computed = true,
                            .sample_id = "",
                            .spacing = t.spacing,
                            .texture_id = ""});
      return Status();
    }
    if (t.new_sample()) {
      Result<Bytes> body = abr_writer::v6_sample_body(t.sample_id, t.tip);
      if (!body.ok()) return body.status();
      in.samples.push_back({t.sample_id, std::move(*body)});
    }
    in.presets.push_back(pack_input::new_preset(*name, t.name, t.tip, t.spacing, t.sample_id));
    return Status();
  });
  struct stat st;
  if (s.ok() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    s = tip_input::read_export_patterns(path, [&](abr_writer::NewPattern &&p) {
      Result<Bytes> entry = abr_writer::pattern_entry(p);
      if (!entry.ok()) return entry.status();
      in.patterns.push_back({std::move(*entry), p.identifier});
      return Status();
    });
  if (!s.ok()) return s;
  return in;
}

// Reads every input; each that cannot be used is said. Null when any failed.
std::optional<std::vector<Input>> read_inputs(Session &session, const PackRequest &request) {
  std::vector<Input> inputs;
  bool failed = false;
  for (const std::string &path : request.inputs) {
    interrupt::check();
    Result<Input> in = Status();
    if (path == "-") {
      in = Status::failure("pack reads no standard input; give the file by name");
    } else if (tip_input::is_tip_input(path)) {
      in = tips_input(path);
    } else {
      Result<Bytes> bytes = pack_input::read_whole(path);
      in = bytes.ok() ? pack_input::read_abr(path, *bytes) : Result<Input>(bytes.status());
    }
    if (!in.ok()) {
      session.error("cannot pack '" + path + "': " + in.message());
      failed = true;
      continue;
    }
    if (in->left_out)
      session.error("'" + path + "': left out " + counted(in->left_out, "brush record") +
                    " of no sampled brush (computed or unknown)");
    inputs.push_back(std::move(*in));
  }
  if (failed) return std::nullopt;
  return inputs;
}

}  // namespace

int run_pack(Session &session, const PackRequest &request) {
  struct stat st;
  if (!request.force && lstat(request.out.c_str(), &st) == 0) {
    session.error("'" + request.out + "' exists; give --force to replace it");
    return kExitFailed;
  }
  const size_t abr_inputs = size_t(std::count_if(request.inputs.begin(), request.inputs.end(),
                                                 [](const std::string &p) { return !tip_input::is_tip_input(p); }));
  if (request.presets && abr_inputs != 1) {
    session.error("--preset picks presets of one brush file, not of " + std::to_string(abr_inputs));
    return kExitFailed;
  }
  std::optional<std::vector<Input>> inputs = read_inputs(session, request);
  if (!inputs) return kExitFailed;
  Pack pack;
  for (size_t i = 0; i < inputs->size(); i++) {
    Input &in = (*inputs)[i];
    const bool abr = !tip_input::is_tip_input(request.inputs[i]);
    Status s = request.presets && abr ? select(in, *request.presets) : Status();
    if (s.ok()) s = merge(pack, in, i);
    if (!s.ok()) {
      session.error("cannot pack '" + request.inputs[i] + "': " + s.message());
      return kExitFailed;
    }
  }
  if (pack.presets.empty() && pack.samples.empty()) {
    session.error("nothing to pack: the inputs hold no brush");
    return kExitFailed;
  }
  if (request.version == 6) pack.version = 6;
  Result<Bytes> bytes = request.version == 2 ? version2(session, request, pack) : version6(pack);
  Status s = bytes.ok() ? write_out(request, *bytes) : bytes.status();
  if (!s.ok()) {
    session.error(s.message());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace abrlayers
