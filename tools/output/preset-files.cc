// The brushes of an export by preset.
#include "output/preset-files.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "output/export-folder.h"
#include "output/preset-text.h"

namespace abrlayers {

// Names the brushes made from presets and describes each in JSON. A name starts as
// preset_base_name gives it, and UniqueNames tells repeats apart by a number that numbered() turns
// back into text, so a caller can keep the number alone. Names given are held as hashes in two
// places, a sorted vector for batches and a set for the others, and a name is free only if neither
// has it. preset_brush_json then joins the preset's own JSON with what became of its brush.
std::string preset_file(size_t preset, const char *extension) { return numbered_file(kPresetStem, preset, extension); }

namespace {

uint64_t hash_of(const std::string &name) { return std::hash<std::string>()(name); }

}  // namespace

std::string UniqueNames::numbered(const std::string &name, uint32_t number) {
  return number == 0 ? name : name + " #" + std::to_string(number);
}

bool UniqueNames::given(uint64_t hash) const {
  return others_.contains(hash) || std::binary_search(batch_.begin(), batch_.end(), hash);
}

uint32_t UniqueNames::next_free(const std::string &name) {
  // Names are only ever added: the numbers skipped before stay given.
  uint32_t &reached = reached_.try_emplace(hash_of(name), 2).first->second;
  // With "Leaf #2" already given, a first repeat of "Leaf" starts at 2, finds it taken, gets 3 and
  // leaves 4 as the start for the next.
  uint32_t n = reached;
  while (given(hash_of(numbered(name, n)))) n++;
  others_.insert(hash_of(numbered(name, n)));
  reached = n + 1;
  return n;
}

// Finds the brushes that need a number, records all names of the batch, and only then hands
// numbers out. `base` is called again for each of those brushes, so it must give the same text for
// the same index.
std::vector<uint32_t> UniqueNames::take_all(size_t count, const std::function<std::string(size_t)> &base) {
  std::vector<uint64_t> hashes(count);
  for (size_t i = 0; i < count; i++) hashes[i] = hash_of(base(i));
  // Those of one name, in order: the first keeps it, the others are
  // numbered from 2 on, past the names given.
  std::vector<std::pair<uint64_t, uint32_t>> order(count);
  for (size_t i = 0; i < count; i++) order[i] = {hashes[i], uint32_t(i)};
  // Pairs sort by hash and then by index, so the earliest brush of a name leads its run and is not
  // counted as a repeat.
  std::sort(order.begin(), order.end());
  std::vector<uint32_t> numbers(count, 0);
  std::vector<uint32_t> repeated;  // the presets whose names came before
  for (size_t k = 1; k < count; k++)
    if (order[k].first == order[k - 1].first) repeated.push_back(order[k].second);
  order = {};
  // A name given before the batch numbers the first of the batch too.
  for (size_t i = 0; i < count; i++)
    if (given(hashes[i])) repeated.push_back(uint32_t(i));
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  std::vector<uint64_t> merged;
  // Has to come before the numbering: for "A", "A", "A #2" the second brush then passes over "A
  // #2", which the third keeps, and becomes "A #3".
  std::merge(batch_.begin(), batch_.end(), hashes.begin(), hashes.end(), std::back_inserter(merged));
  batch_ = std::move(merged);
  batch_.shrink_to_fit();
  // Back to the order of the brushes, which decides who gets the lower number. An index found by
  // both loops above is kept once, or it would use up two numbers.
  std::sort(repeated.begin(), repeated.end());
  repeated.erase(std::unique(repeated.begin(), repeated.end()), repeated.end());
  for (uint32_t i : repeated) numbers[i] = next_free(base(i));
  return numbers;
}

uint32_t UniqueNames::take_number(const std::string &name) {
  const uint64_t h = hash_of(name);
  if (!given(h)) {
    others_.insert(h);
    return 0;
  }
  return next_free(name);
}

void UniqueNames::reserve(const std::string &name) { others_.insert(hash_of(name)); }

std::string preset_base_name(const abr_presets::Preset &p, const std::string &file) {
  if (!p.name.empty()) return p.name;
  // Room for the space, the 20 digits of the largest 64-bit index and the final null.
  char index[24];
  snprintf(index, sizeof index, " %03zu", p.index);
  return file_base_name(file) + index;
}

namespace {

bool given_number(const abr_presets::Setting &s) { return s.is_number(); }

// What of `p` its brush holds: the settings it stores that went into the
// brush.
nlohmann::ordered_json carried(const abr_presets::Preset &p, const PresetBrush &b) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (b.made == PresetBrush::Made::nothing) return list;
  // Angle and roundness count as carried only if the brush was shaped by them; a tip written as
  // stored, and not drawn, leaves both out.
  const bool shaped = !b.unchanged || b.drawn || b.made == PresetBrush::Made::generated;
  if (given_number(p.diameter)) list.push_back("diameter");
  if (shaped && given_number(p.angle)) list.push_back("angle");
  if (shaped && given_number(p.roundness)) list.push_back("roundness");
  if (!p.computed && (p.flip_x.given() || p.flip_y.given())) list.push_back("flips");
  if (given_number(p.spacing)) list.push_back("spacing");
  if (p.computed && given_number(p.hardness)) list.push_back("hardness");
  return list;
}

nlohmann::ordered_json not_carried(const abr_presets::Preset &p) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (p.dynamics) list.push_back("dynamics");
  // A texture counts as used unless its switch is stored and off; without a stored switch it
  // counts.
  const bool textured = p.texture.given() && !(p.texture.enabled.given() && !p.texture.enabled.flag);
  if (textured) list.push_back("texture");
  if (p.dual_brush) list.push_back("dual brush");
  return list;
}

}  // namespace

nlohmann::ordered_json preset_brush_json(const abr_presets::Preset &p, const std::string &brush_name,
                                         const PresetBrush &b, const std::string &file, const std::string &reason,
                                         const FilePatterns *patterns) {
  nlohmann::ordered_json j = preset_json(p, patterns);
  j["brush_name"] = brush_name;
  const bool generated = b.made == PresetBrush::Made::generated;
  if (!file.empty()) {
    j["file"] = file;
    if (b.cell >= 0) j["cell"] = b.cell;
    if (!generated) {
      j["width"] = b.width;
      j["height"] = b.height;
    }
    if (b.unchanged) j["unchanged"] = true;
    if (generated) j["generated"] = true;
  }
  // Written only for a computed preset whose tip was drawn (true) or that has a reason for having
  // none (false); with neither, the key is left out.
  if (p.computed && !generated && (b.drawn || b.reason)) j["drawn_from_settings"] = b.drawn;
  if (!reason.empty()) j["reason"] = reason;
  j["carried"] = carried(p, b);
  j["not_carried"] = not_carried(p);
  return j;
}

}  // namespace abrlayers
