/*
 * Turns a brush file's descriptor tree into Preset values and pairs them with the file's brush
 * samples by identifier. `read_desc` parses the bytes and `set_desc` notes where each preset lies
 * and indexes the identifiers; `add_samples` and `add_sample` then match samples against that
 * index. Presets are built from the tree on demand, so the Presets object keeps the tree and only
 * positions into it. Descriptor and samples may come in either order, because `set_desc` matches
 * earlier samples again.
 */
#include "abr-presets.h"

#include <algorithm>
#include <cmath>

namespace abr_presets {

namespace {

using abr_descriptor::Kind;
using abr_descriptor::Value;

using abr_descriptor::is_object;

// A missing value, or one of a kind not handled here, gives a default Setting, so callers can pass
// the result of `find` straight in.
Setting setting(const Value &v) {
  Setting s;
  if (!v) return s;
  switch (v.kind()) {
    case Kind::unit_float: {
      s.kind = Setting::Kind::number;
      s.value = v.number();
      std::string_view u = v.unit();
      // Three unit codes are shortened for display; any other is kept as stored.
      s.unit = u == "#Pxl" ? "px" : u == "#Prc" ? "%" : u == "#Ang" ? "deg" : std::string(u);
      break;
    }
    case Kind::real:
    case Kind::integer:
    case Kind::large_integer:
      s.kind = Setting::Kind::number;
      s.value = v.number();
      break;
    case Kind::boolean:
      s.kind = Setting::Kind::boolean;
      s.flag = v.boolean();
      break;
    default:
      break;
  }
  return s;
}

// The list of presets of a descriptor: its item "Brsh" when that is a list.
Value preset_list(const Value &desc) {
  Value list = desc ? desc.find("Brsh") : Value();
  return list && list.kind() == Kind::list ? list : Value();
}

// A list entry that holds a preset: an object read whole.
bool is_preset(const Value &entry) { return is_object(entry) && entry.complete(); }

// The identifier of the sample an entry's tip names, "" when none.
std::string sample_id_of(const Value &entry) {
  Value tip = entry.find("Brsh");
  // Falls back to the entry itself when it has no tip object, as `preset_of` does; the two must
  // agree, or samples would be matched by another identifier than the preset shows.
  Value id = (is_object(tip) ? tip : entry).find("sampledData");
  return id && id.kind() == Kind::text ? id.text() : "";
}

}  // namespace

// The first Txtr object of class Ptrn among an object's items, or in the
// objects they hold (depth first): Photoshop keeps it among the preset's
// own items; nesting is bounded by the reader's.
Value texture_of(const Value &object) {
  Value t = object.find("Txtr");
  if (is_object(t) && t.class_id() == "Ptrn") return t;
  for (Value item : object.children())
    if (is_object(item))
      if (Value found = texture_of(item)) return found;
  return Value();
}

// Builds a preset from its entry alone; the matching sample is not known here and is filled in by
// Presets::preset. Items that are absent or of the wrong kind leave their fields at the defaults.
Preset preset_of(Value entry, size_t index) {
  Preset pr;
  pr.index = index;
  if (Value nm = entry.find("Nm  "); nm && nm.kind() == Kind::text) pr.stored_name = nm.text();
  pr.name = display_name(pr.stored_name);
  Value tip = entry.find("Brsh");
  if (!is_object(tip)) tip = Value();
  const Value &settings = tip ? tip : entry;
  if (tip) pr.brush_class = tip.class_id();
  if (Value id = settings.find("sampledData"); id && id.kind() == Kind::text) pr.sample_id = id.text();
  // Either sign of a sample, the tip's class or an identifier, is enough to make the preset not
  // computed.
  pr.computed = pr.brush_class != "sampledBrush" && pr.sample_id.empty();
  pr.diameter = setting(settings.find("Dmtr"));
  pr.spacing = setting(settings.find("Spcn"));
  pr.angle = setting(settings.find("Angl"));
  pr.roundness = setting(settings.find("Rndn"));
  pr.hardness = setting(settings.find("Hrdn"));
  pr.flip_x = setting(settings.find("flipX"));
  pr.flip_y = setting(settings.find("flipY"));
  // A switch counts as on only when it is stored as a boolean and is true; a number does not
  // count.
  auto on = [&](const char *key) {
    Setting s = setting(entry.find(key));
    return s.kind == Setting::Kind::boolean && s.flag;
  };
  pr.dynamics = on("useTipDynamics") || on("useScatter") || on("useColorDynamics") || on("usePaintDynamics");
  pr.dual_brush = on("useDualBrush");
  if (Value t = texture_of(entry)) {
    if (Value nm = t.find("Nm  "); nm && nm.kind() == Kind::text) pr.texture.stored_name = nm.text();
    pr.texture.name = display_name(pr.texture.stored_name);
    if (Value id = t.find("Idnt"); id && id.kind() == Kind::text) pr.texture.identifier = id.text();
    // The texture is described even when its switch is off, so the switch is kept beside it.
    pr.texture.enabled = setting(entry.find("useTexture"));
  }
  return pr;
}

// Indexes count the presets kept, not the list's entries: if the second of three entries is no
// preset, the others get 0 and 1. `set_desc` numbers them the same way.
std::vector<Preset> presets_of(Value desc) {
  std::vector<Preset> out;
  if (Value list = preset_list(desc))
    for (Value entry : list.children())
      if (is_preset(entry)) out.push_back(preset_of(entry, out.size()));
  return out;
}

// Replaces the descriptor and rebuilds all that depends on it. `entries_`, `same_id_` and
// `sample_of_` run in parallel, one element per preset; `by_id_` leads to the first preset of an
// identifier and `same_id_` from each to the next.
void Presets::set_desc(abr_descriptor::Tree desc) {
  desc_ = std::move(desc);
  Value list = preset_list(desc_.root());
  entries_.clear();
  if (list) {
    auto presets = list.children();
    entries_.reserve(size_t(std::count_if(presets.begin(), presets.end(), is_preset)));
    for (Value entry : presets)
      if (is_preset(entry)) entries_.push_back(entry.position());
  }
  same_id_.assign(entries_.size(), kNone);
  sample_of_.assign(entries_.size(), -1);
  by_id_.clear();
  // The last preset seen of each identifier, to chain the next one to it.
  std::vector<uint32_t> last(entries_.size(), kNone);
  for (uint32_t i = 0; i < entries_.size(); i++) {
    std::string id = sample_id_of(desc_.at(entries_[i]));
    if (id.empty()) continue;
    // For identifiers A, B, A the index holds A at 0 and B at 1, and same_id_[0] becomes 2. `last`
    // is kept under the first preset's number, so a third A would be chained to preset 2.
    auto [it, fresh] = by_id_.try_emplace(std::move(id), i);
    if (!fresh) same_id_[last[it->second]] = i;
    last[it->second] = i;
  }
  // Samples added before are matched again.
  std::vector<std::string> ids;
  // Emptied first because `add_sample` appends; adding them in the old order gives each sample its
  // old number.
  ids.swap(sample_ids_);
  first_of_sample_.clear();
  for (const std::string &id : ids) add_sample(id);
}

// `i` must be below size(); the preset is built anew at each call.
Preset Presets::preset(size_t i) const {
  Preset p = preset_of(desc_.at(entries_[i]), i);
  p.sample = sample_of_[i];
  return p;
}

std::vector<Preset> Presets::all() const {
  std::vector<Preset> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); i++) out.push_back(preset(i));
  return out;
}

// Carries on from `reported_`, so it can be called repeatedly as a report grows without adding a
// brush twice. Brushes without an identifier are passed over and take no sample number.
void Presets::add_samples(const AbrLoadReport &report, size_t end) {
  for (end = std::min(end, report.brushes.size()); reported_ < end; reported_++) {
    const AbrBrushReport &b = report.brushes[reported_];
    if (b.has_sample_id)
      add_sample(sample_identifier(std::span(b.sample_id, std::min(b.sample_id_bytes, kAbrSampleIdBytes))));
  }
}

// Gives the sample the next number even when it matches nothing. The first sample with an
// identifier takes all presets of that identifier; a later one with the same identifier gets none.
int Presets::add_sample(std::string_view id) {
  int sample = int(sample_ids_.size());
  sample_ids_.emplace_back(id);
  first_of_sample_.push_back(-1);
  if (id.empty()) return sample;
  auto it = by_id_.find(id);
  if (it == by_id_.end() || sample_of_[it->second] >= 0) return sample;
  first_of_sample_.back() = int(it->second);
  for (uint32_t p = it->second; p != kNone; p = same_id_[p]) sample_of_[p] = sample;
  return sample;
}

// Follows the chain from the first preset, so the numbers come out in ascending order.
std::vector<size_t> Presets::presets_of_sample(int sample) const {
  std::vector<size_t> out;
  int first = preset_of_sample(sample);
  if (first < 0) return out;
  for (uint32_t p = uint32_t(first); p != kNone; p = same_id_[p]) out.push_back(p);
  return out;
}

int Presets::preset_of_sample(int sample) const {
  if (sample < 0 || size_t(sample) >= first_of_sample_.size()) return -1;
  return first_of_sample_[size_t(sample)];
}

// Includes samples with an empty identifier and those whose identifier an earlier sample already
// claimed.
std::vector<int> Presets::samples_without_preset() const {
  std::vector<int> out;
  for (size_t i = 0; i < first_of_sample_.size(); i++)
    if (first_of_sample_[i] < 0) out.push_back(int(i));
  return out;
}

std::string sample_identifier(std::span<const uint8_t> first_bytes) {
  // A Pascal string of up to 36 characters.
  if (first_bytes.empty()) return "";
  // The stored length is cut to the field and to the bytes given: a length of 36 in a span of 20
  // yields 19 characters. The check for empty input keeps the last term from wrapping.
  size_t n = std::min<size_t>({size_t(first_bytes[0]), kAbrSampleIdBytes - 1, first_bytes.size() - 1});
  return std::string(reinterpret_cast<const char *>(first_bytes.data() + 1), n);
}

// Damage does not discard the tree: whatever the reader returned is still indexed, with the damage
// noted beside it.
Presets read_desc(std::vector<uint8_t> data) {
  Presets p;
  p.has_desc = true;
  abr_descriptor::Result r = abr_descriptor::read_section(std::move(data));
  if (!r.ok()) p.damage = abrlayers::Status::failure(abr_descriptor::damage_at(r.damage, r.damage_offset));
  p.set_desc(std::move(r.tree));
  return p;
}

// Accepts a number in `unit` or without any unit; another unit, another kind or a number that is
// not finite gives the fallback.
double number_in(const Setting &s, std::string_view unit, double fallback) {
  if (!s.is_number() || !std::isfinite(s.value) || (s.unit != unit && !s.unit.empty())) return fallback;
  return s.value;
}

// Stricter than `number_in`: a spacing without a unit also gives the fallback.
double spacing_of(const Preset &p, double fallback) {
  if (!p.spacing.is_number() || p.spacing.unit != "%" || !std::isfinite(p.spacing.value)) return fallback;
  return p.spacing.value;
}

// A spacing of 0 or less counts as not given.
int spacing_of(const AbrBrushReport &brush) { return brush.spacing > 0 ? brush.spacing : int(kDefaultSpacing); }

}  // namespace abr_presets
