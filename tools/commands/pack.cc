// abrlayers pack (see pack.h): every input is read and checked first (a
// brush file through the loader, holding where its samples and patterns
// lie rather than their bytes), then the presets are merged in input order
// and the file is written a sample at a time under a temporary name beside
// OUT, and renamed onto it once whole.
#include "commands/pack.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>

#include "abr-descriptor.h"
#include "abr-report.h"
#include "base/interrupt.h"
#include "base/limits.h"
#include "output/safe-output.h"
#include "pack/abr-writer.h"
#include "pack/pack-input.h"
#include "pack/tip-input.h"

namespace abrlayers {

namespace {

using pack_input::Bytes;
using pack_input::Input;
using pack_input::Preset;
using pack_input::Renames;

// Where each part of the pack comes from: an input and its sample,
// preset or pattern.
struct Part {
  size_t input = 0, index = 0;
};

// The inputs merged: the samples, presets and patterns the pack holds, and
// the identifiers each input's presets name that were given anew.
struct Pack {
  std::vector<Input> inputs;
  std::vector<Part> samples, presets, patterns;
  std::vector<std::string> pattern_ids;  // as each pattern goes into the pack
  std::unordered_map<std::string, size_t> sample_of_id, pattern_of_id;
  std::vector<Renames> sample_renames, pattern_renames;  // by input
};

// The part of `in` that --preset picks: those presets, the samples they
// (and their dual brushes) use and the patterns their textures use.
Status select(Input &in, const BrushSelection &chosen) {
  if (std::string past = presets_past_text(chosen, in.presets.size()); !past.empty()) return Status::failure(past);
  std::vector<Preset> presets;
  std::set<std::string> ids, textures;
  for (size_t i = 0; i < in.presets.size(); i++) {
    if (!chosen.contains(int(i))) continue;
    presets.push_back(in.presets[i]);
    pack_input::PresetInfo p = pack_input::info(in, in.presets[i]);
    for (const std::string *id : {&p.sample_id, &p.dual_id})
      if (!id->empty()) ids.insert(*id);
    if (!p.texture_id.empty()) textures.insert(p.texture_id);
  }
  std::erase_if(in.samples, [&](const pack_input::Sample &s) { return !ids.count(s.id); });
  std::erase_if(in.patterns, [&](const pack_input::Pattern &p) { return !textures.count(p.identifier); });
  in.presets = std::move(presets);
  return {};
}

// Whether two samples' bodies, or two patterns' entries, are the same
// bytes.
Result<bool> same(const Result<Bytes> &a, const Result<Bytes> &b) {
  if (!a.ok()) return a.status();
  if (!b.ok()) return b.status();
  return *a == *b;
}

// Adds input `k`'s samples, presets and patterns. A sample or pattern met
// before with the same bytes is stored once; an identifier met before with
// other bytes is given anew, and the presets naming it follow (as their
// tip, their dual brush's tip or their texture).
Status merge(Pack &pack, size_t k) {
  Input &in = pack.inputs[k];
  Renames &sample_renames = pack.sample_renames[k], &pattern_renames = pack.pattern_renames[k];
  for (size_t i = 0; i < in.samples.size(); i++) {
    pack_input::Sample &s = in.samples[i];
    if (auto it = pack.sample_of_id.find(s.id); it != pack.sample_of_id.end()) {
      const Part &was = pack.samples[it->second];
      Result<bool> equal =
          same(pack_input::sample_body(pack.inputs[was.input], pack.inputs[was.input].samples[was.index]),
               pack_input::sample_body(in, s));
      if (!equal.ok()) return equal.status();
      if (*equal) continue;
      const std::string id = abr_writer::new_identifier();
      sample_renames[s.id] = id;
      s.id = id;
    }
    pack.sample_of_id[s.id] = pack.samples.size();
    pack.samples.push_back({k, i});
  }
  // The presets of an identifier name the first pattern that carries it;
  // a later one of other bytes is told apart by a new identifier.
  std::map<std::string, size_t> first_here;
  for (size_t i = 0; i < in.patterns.size(); i++) {
    const pack_input::Pattern &p = in.patterns[i];
    std::string id = p.identifier;
    if (auto f = first_here.find(p.identifier); f != first_here.end()) {
      Result<bool> equal =
          same(pack_input::pattern_entry(in, in.patterns[f->second]), pack_input::pattern_entry(in, p));
      if (!equal.ok()) return equal.status();
      if (*equal) continue;
      id = abr_writer::new_identifier();
    } else if (auto it = pack.pattern_of_id.find(p.identifier); it != pack.pattern_of_id.end()) {
      first_here[p.identifier] = i;
      const Part &was = pack.patterns[it->second];
      Result<bool> equal =
          same(pack_input::pattern_entry(pack.inputs[was.input], pack.inputs[was.input].patterns[was.index],
                                         pack.pattern_ids[it->second]),
               pack_input::pattern_entry(in, p));
      if (!equal.ok()) return equal.status();
      if (*equal) continue;
      id = abr_writer::new_identifier();
      pattern_renames[p.identifier] = id;
    } else {
      first_here[p.identifier] = i;
    }
    pack.pattern_of_id.emplace(id, pack.patterns.size());
    pack.patterns.push_back({k, i});
    pack.pattern_ids.push_back(id);
  }
  for (size_t i = 0; i < in.presets.size(); i++) pack.presets.push_back({k, i});
  return {};
}

// "1 pattern", "2 patterns".
std::string counted(size_t n, const std::string &what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

// The lowest version whose file holds the presets' tips: 10 for a tip of
// class dTips, else 9 for one of class dBrush, else 6. `first` is the first
// preset that needs it (when it is above 6).
int16_t lowest_version(const Pack &pack, size_t *first) {
  int16_t version = 6;
  for (size_t i = 0; i < pack.presets.size() && version < 10; i++) {
    const Part &p = pack.presets[i];
    const std::string tip = pack_input::info(pack.inputs[p.input], pack.inputs[p.input].presets[p.index]).brush_class;
    const int16_t needs = tip == "dTips" ? 10 : tip == "dBrush" ? 9 : 6;
    if (needs > version) version = needs, *first = i;
  }
  return version;
}

// The pack's file, written a part at a time; a section's size is written
// once its data is.
class Writer {
 public:
  // `name` names the file in a failure to write it.
  Writer(FILE *out, const std::string &name) : out_(out), name_(name) {}
  Status put(std::span<const uint8_t> bytes) {
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) return failed();
    at_ += bytes.size();
    return {};
  }
  Status begin_section(std::string_view key) {
    section_ = at_;
    return put(abr_writer::section_head(key, 0));
  }
  // `what` names the section's data in a failure.
  Status end_section(const std::string &what) {
    const uint64_t size = at_ - section_ - 12;
    if (size > 0x7FFFFFFF) return Status::failure("the " + what + " pass 2 GiB");
    return patch(section_ + 8, uint32_t(size));
  }
  // Writes `v` big-endian at `offset`, then goes on at the end.
  Status patch(uint64_t offset, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    if (fseeko(out_, off_t(offset), SEEK_SET) != 0 || fwrite(b, 1, 4, out_) != 4 || fseeko(out_, 0, SEEK_END) != 0)
      return failed();
    return {};
  }

  uint64_t size() const { return at_; }

 private:
  Status failed() const { return Status::failure("cannot write '" + name_ + "': " + strerror(errno)); }
  FILE *out_;
  std::string name_;
  uint64_t at_ = 0;
  uint64_t section_ = 0;
};

Status version6(Writer &w, const Pack &pack, int16_t version) {
  // What the loader and the tool's readers would refuse of the file is
  // checked as it is written, and nothing of it is kept then.
  abr_writer::V6Limits limits;
  // The presets' values, at least: a pack whose presets made anew alone
  // pass what the presets reader reads is refused before it is written
  // (each preset of an input counts one value here, its read-back all).
  size_t values = 0;
  for (const Part &p : pack.presets) {
    const Input &in = pack.inputs[p.input];
    const Preset &preset = in.presets[p.index];
    if (preset.position != Preset::kMade) {
      values++;
      continue;
    }
    const Bytes &made = in.made[preset.start].bytes;
    values += made.size() > 4
                  ? std::max<size_t>(abr_descriptor::read_descriptor(std::span(made).subspan(4)).tree.size(), 1)
                  : 1;
  }
  if (Status s = abr_writer::check_value_count(values); !s.ok()) return s;
  if (Status s = w.put(abr_writer::v6_header(version)); !s.ok()) return s;
  if (Status s = w.begin_section("samp"); !s.ok()) return s;
  for (const Part &p : pack.samples) {
    interrupt::check();
    const Input &in = pack.inputs[p.input];
    const pack_input::Sample &sample = in.samples[p.index];
    // A version 1 or 2 record's tip, and a sample laid out as subversion 1,
    // is made into a body first, which says its length; any other is copied
    // as it is read.
    const bool laid_anew = sample.record || sample.subversion1;
    Result<Bytes> made = laid_anew ? pack_input::sample_body(in, sample) : Result<Bytes>(Bytes());
    if (!made.ok()) return Status::failure("'" + in.path + "': " + made.message());
    const uint64_t length = laid_anew ? made->size() : sample.in_file ? sample.length : sample.body.size();
    if (length > 0x7FFFFFFF) return Status::failure("a sample passes 2 GiB");
    // The entry's first bytes, up to its geometry, for the limits.
    constexpr size_t kEntryHead = 4 + kAbrSampleIdBytes + 264 + 19;
    abr_writer::Out head;
    head.be32(uint32_t(length));
    Bytes entry_head = head.bytes;
    auto put = [&](std::span<const uint8_t> b) {
      if (entry_head.size() < kEntryHead)
        entry_head.insert(entry_head.end(), b.begin(), b.begin() + std::min(b.size(), kEntryHead - entry_head.size()));
      return w.put(b);
    };
    if (Status s = w.put(head.bytes); !s.ok()) return s;
    Status s = laid_anew ? put(*made) : pack_input::copy_sample(in, sample, sample.id, put);
    if (!s.ok()) return Status::failure("'" + in.path + "': " + s.message());
    if (Status st = limits.add_sample(entry_head); !st.ok()) return st;
    static const uint8_t kZeros[3] = {0, 0, 0};
    if (Status st = w.put(std::span(kZeros).first(size_t(-length & 3))); !st.ok()) return st;
  }
  if (Status s = w.end_section("samples"); !s.ok()) return s;
  if (Status s = w.begin_section("patt"); !s.ok()) return s;
  for (size_t i = 0; i < pack.patterns.size(); i++) {
    const Part &p = pack.patterns[i];
    const Input &in = pack.inputs[p.input];
    Result<Bytes> entry = pack_input::pattern_entry(in, in.patterns[p.index], pack.pattern_ids[i]);
    if (!entry.ok()) return Status::failure("'" + in.path + "': " + entry.message());
    if (Status s = limits.add_pattern(*entry); !s.ok()) return s;
    if (Status s = w.put(*entry); !s.ok()) return s;
  }
  if (Status s = w.end_section("patterns"); !s.ok()) return s;
  if (Status s = w.begin_section("desc"); !s.ok()) return s;
  // The presets' data is kept to be read back as the presets reader reads
  // it: a small multiple of what the inputs' presets take already.
  Bytes desc = abr_writer::desc_head(uint32_t(pack.presets.size()));
  if (Status s = w.put(desc); !s.ok()) return s;
  for (const Part &p : pack.presets) {
    const Input &in = pack.inputs[p.input];
    Result<Bytes> bytes =
        pack_input::preset_bytes(in, in.presets[p.index], pack.sample_renames[p.input], pack.pattern_renames[p.input]);
    if (!bytes.ok()) return Status::failure("'" + in.path + "': " + bytes.message());
    if (Status s = w.put(*bytes); !s.ok()) return s;
    desc.insert(desc.end(), bytes->begin(), bytes->end());
  }
  if (Status s = w.end_section("presets"); !s.ok()) return s;
  if (Status s = limits.finish(w.size()); !s.ok()) return s;
  return abr_writer::check_presets_data(std::move(desc));
}

// A version 2 file: a brush for each sampled preset, named as presets
// shows it. What cannot be stored there is said in one line.
Status version2(Session &session, Writer &w, const Pack &pack) {
  constexpr size_t kMostBrushes = 32767;
  abr_writer::Out header;
  header.be16(2).be16(0);
  if (Status s = w.put(header.bytes); !s.ok()) return s;
  size_t records = 0, computed = 0;
  std::string names;  // of the first computed presets
  for (const Part &part : pack.presets) {
    interrupt::check();
    const Input &in = pack.inputs[part.input];
    const pack_input::PresetInfo p = pack_input::info(in, in.presets[part.index]);
    const std::string name = abr_descriptor::display_name(p.stored_name);
    const Renames &renames = pack.sample_renames[part.input];
    auto renamed = renames.find(p.sample_id);
    auto it = pack.sample_of_id.find(renamed == renames.end() ? p.sample_id : renamed->second);
    if (p.computed || p.sample_id.empty() || it == pack.sample_of_id.end()) {
      if (++computed <= 5) names += std::string(computed > 1 ? ", " : "") + "'" + name + "'";
      continue;
    }
    const Part &held = pack.samples[it->second];
    const Input &from = pack.inputs[held.input];
    Result<Bytes> body = pack_input::sample_body(from, from.samples[held.index]);
    Result<abr_writer::Tip> tip = body.ok() ? pack_input::decode_sample(*body) : Result<abr_writer::Tip>(body.status());
    if (!tip.ok()) return Status::failure("'" + from.path + "': " + tip.message());
    if (tip->height > abr_writer::kMaxV2Rows || tip->width > abrlayers::kToolLimits.max_tip_side)
      return Status::failure("'" + in.path + "': the tip of '" + name + "' is " + std::to_string(tip->width) + " x " +
                             std::to_string(tip->height) + ", larger than version 2 stores (at most " +
                             std::to_string(abr_writer::kMaxV2Rows) + " rows)");
    Result<std::u16string> units = abr_writer::utf16_from_utf8(name, true);
    if (!units.ok())
      return Status::failure("'" + in.path + "': the name '" + name + "' cannot be stored: " + units.message());
    if (++records > kMostBrushes) return Status::failure("a version 2 file holds at most 32767 brushes");
    Result<Bytes> record = abr_writer::v2_record({*units, abr_writer::v2_spacing(p.spacing), std::move(*tip)});
    if (!record.ok()) return Status::failure("'" + in.path + "': the tip of '" + name + "': " + record.message());
    if (Status s = w.put(*record); !s.ok()) return s;
  }
  if (computed || !pack.patterns.empty())
    session.error("version 2 stores no computed presets or patterns: left out " + counted(computed, "computed preset") +
                  (computed ? " (" + names + (computed > 5 ? ", ..." : "") + ")" : "") + " and " +
                  counted(pack.patterns.size(), "pattern"));
  if (records == 0) return Status::failure("nothing to pack: no sampled brush");
  // The version, then the count.
  return w.patch(0, uint32_t(2) << 16 | uint32_t(records));
}

// The file written beside OUT by `write` and renamed onto it; the folders
// missing above it are made, and go again when nothing is written.
Status write_out(const PackRequest &request, const std::function<Status(Writer &)> &write) {
  safe_output::MadeFolders made;
  const std::filesystem::path folder = std::filesystem::path(request.out).parent_path();
  if (!folder.empty())
    if (Status s = made.make(folder.string()); !s.ok()) return s;
  safe_output::TempFile out;
  Status s = out.open(request.out);
  if (s.ok()) {
    Writer w(out.stream(), request.out);
    s = write(w);
    // A failure while writing says what failed (the file, with its name).
    if (!s.ok()) return s;
    if (fflush(out.stream()) != 0) s = Status::failure(strerror(errno));
  }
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
  in.path = path;
  Status s = tip_input::read_tips(path, [&](tip_input::NamedTip &&t) {
    Result<std::u16string> name = abr_writer::utf16_from_utf8(t.name);
    if (!name.ok()) return Status::failure("the name '" + t.name + "' cannot be stored: " + name.message());
    if (t.computed) {
      in.presets.push_back({Preset::kMade, uint32_t(in.made.size()), 0});
      in.made.push_back({.bytes = tip_input::computed_preset(*name, *t.computed, t.spacing),
                         .stored_name = t.name,
                         .sample_id = "",
                         .spacing = t.spacing,
                         .computed = true});
      return Status();
    }
    if (t.new_sample()) {
      Result<Bytes> body = abr_writer::v6_sample_body(t.sample_id, t.tip);
      if (!body.ok()) return body.status();
      in.samples.push_back({.id = t.sample_id, .width = t.tip.width, .height = t.tip.height, .body = std::move(*body)});
    }
    in.presets.push_back({Preset::kMade, uint32_t(in.made.size()), 0});
    in.made.push_back(pack_input::new_preset(*name, t.name, t.tip, t.spacing, t.sample_id));
    return Status();
  });
  struct stat st;
  if (s.ok() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    s = tip_input::read_export_patterns(path, [&](abr_writer::NewPattern &&p) {
      Result<Bytes> entry = abr_writer::pattern_entry(p);
      if (!entry.ok()) return entry.status();
      in.patterns.push_back({.identifier = p.identifier, .entry = std::move(*entry)});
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
    Result<Input> in = Status::failure("pack reads no standard input; give the file by name");
    if (path != "-") in = tip_input::is_tip_input(path) ? tips_input(path) : pack_input::read_abr(session, path);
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
  // pack reads every version (--newer or not).
  session.settings.newer_versions = TRUE;
  std::optional<std::vector<Input>> inputs = read_inputs(session, request);
  if (!inputs) return kExitFailed;
  Pack pack;
  pack.inputs = std::move(*inputs);
  pack.sample_renames.resize(pack.inputs.size());
  pack.pattern_renames.resize(pack.inputs.size());
  for (size_t i = 0; i < pack.inputs.size(); i++) {
    const bool abr = !tip_input::is_tip_input(request.inputs[i]);
    Status s = request.presets && abr ? select(pack.inputs[i], *request.presets) : Status();
    if (s.ok()) s = merge(pack, i);
    if (!s.ok()) {
      session.error("cannot pack '" + request.inputs[i] + "': " + s.message());
      return kExitFailed;
    }
  }
  if (pack.presets.empty() && pack.samples.empty()) {
    session.error("nothing to pack: the inputs hold no brush");
    return kExitFailed;
  }
  size_t first = 0;
  const int16_t version = lowest_version(pack, &first);
  if (request.version == 6 && version > 6) {
    const Part &p = pack.presets[first];
    const Input &in = pack.inputs[p.input];
    const pack_input::PresetInfo needs = pack_input::info(in, in.presets[p.index]);
    session.error("--version=6 writes version 6.2, which cannot hold the tip of '" +
                  abr_descriptor::display_name(needs.stored_name) + "' of '" + in.path + "' (of class " +
                  needs.brush_class + ", which version " + std::to_string(version) +
                  ".2 holds): leave out --version to write that");
    return kExitFailed;
  }
  Status s = write_out(request, [&](Writer &w) {
    return request.version == 2 ? version2(session, w, pack) : version6(w, pack, version);
  });
  if (!s.ok()) {
    session.error(s.message());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace abrlayers
