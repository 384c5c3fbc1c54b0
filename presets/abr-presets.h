// The brush presets of a version 6 brush file (and of versions 9 and 10,
// laid out alike): the "desc" section's descriptor lists them, each with its
// name and tip settings; a sampled tip names its sample by an identifier
// that also fills the first 37 bytes (a Pascal string) of the sample record
// in the "samp" section. It is no part of the plug-in, which reads the
// samples alone.
//
// The loader's walk finds the sections and goes through the samples, and
// its report (abr-report.h) says what it found: this reads the "desc"
// section where that walk found it, and matches the presets to the samples
// as the loader reaches them. The presets stay in the descriptor's tree,
// each made into a Preset when asked for, so that what is held is a small
// multiple of the section's size.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "abr-descriptor.h"
#include "abr-report.h"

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

// The pattern a textured preset uses: its Txtr object (of class Ptrn)
// names it, by the pattern's name and identifier (the record's, in the
// "patt" section).
struct Texture {
  std::string stored_name;  // as stored (UTF-8)
  std::string name;         // as shown: see display_name
  std::string identifier;   // as stored
  Setting enabled;          // the preset's useTexture, when stored

  bool given() const { return !stored_name.empty() || !identifier.empty(); }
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
  Setting flip_x, flip_y;  // the tip mirrored (flipX, flipY: booleans)
  // What else the preset paints with, as its switches say: tip dynamics,
  // scattering, colour or paint dynamics (any of useTipDynamics,
  // useScatter, useColorDynamics, usePaintDynamics on), a dual brush
  // (useDualBrush on).
  bool dynamics = false, dual_brush = false;
  Texture texture;  // none: not given()
};

// The value of `s` when it is a finite number in `unit` ("px", "%", "deg")
// or a plain number, else `fallback`: how a tip is drawn from its settings.
double number_in(const Setting &s, std::string_view unit, double fallback);

// Spacing is in percent of a tip's width. Photoshop's when a brush stores
// none: 25.
constexpr double kDefaultSpacing = 25;
// The spacing a preset paints with: its spacing when a finite number in
// percent (as Photoshop stores it), else `fallback`. Each format written
// keeps it to its own range.
double spacing_of(const Preset &p, double fallback = kDefaultSpacing);
// The spacing of a brush of versions 1 and 2 (its record's field, as the
// loader read it): that field when above 0, else kDefaultSpacing (a
// version 6 sample stores none).
int spacing_of(const AbrBrushReport &brush);

// The presets of one file, and the samples matched to them so far.
struct Presets {
  bool has_desc = false;  // the file has a "desc" section
  // Failed when that section could not be read whole: "WHAT (at byte N of
  // the section)" (abr_descriptor::damage_at); the presets are then
  // those read whole before the damage.
  abrlayers::Status damage;
  // The identifier of each sample added (add_sample), in the order the
  // loader reads them (its brush indices).
  const std::vector<std::string> &sample_ids() const { return sample_ids_; }

  size_t size() const { return entries_.size(); }
  // Preset i (0 <= i < size()), with its sample as matched so far.
  Preset preset(size_t i) const;
  // The presets as a list.
  std::vector<Preset> all() const;
  // The descriptor object of preset i (0 <= i < size()), read whole: what
  // else it holds is read from it (abr-dynamics.h).
  abr_descriptor::Value entry(size_t i) const { return desc_.at(entries_[i]); }

  // Adds the next sample, which carries `id`: the presets naming `id` take
  // it when no earlier sample carries it. Returns its index.
  int add_sample(std::string_view id);
  // Adds the samples of the brushes in the loader's report not added yet,
  // up to brush `end` (not included; all of them by default): each brush
  // of a version 6 file carries one, those of other versions none.
  void add_samples(const AbrLoadReport &report, size_t end = SIZE_MAX);
  // The presets that took sample `sample`, in their order: the first is the
  // sample's own preset. Empty when none did.
  std::vector<size_t> presets_of_sample(int sample) const;
  // The index of the first of them, or -1.
  int preset_of_sample(int sample) const;
  // Indices of the samples that no preset took, in order.
  std::vector<int> samples_without_preset() const;

  // Keeps the presets of a descriptor (read whole or not), the entries of
  // its item "Brsh" that were read whole, indexed by the sample they name.
  void set_desc(abr_descriptor::Tree desc);

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };

  abr_descriptor::Tree desc_;
  std::vector<uint32_t> entries_;     // each preset's position in desc_
  std::vector<uint32_t> same_id_;     // the next preset naming the same sample, or kNone
  std::vector<int> sample_of_;        // each preset's sample, or -1
  std::vector<int> first_of_sample_;  // each sample's first preset, or -1
  // The first preset naming each identifier.
  std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> by_id_;
  std::vector<std::string> sample_ids_;
  size_t reported_ = 0;  // brushes of the report gone through by add_samples
};

// The name shown for a stored name (abr-descriptor.h): presets, their
// textures and patterns alike.
using abr_descriptor::display_name;

// The preset held by one entry of a preset list (an object), as preset
// number `index` of the list; its sample is left unmatched.
Preset preset_of(abr_descriptor::Value entry, size_t index);

// The presets of a descriptor (the "desc" section's), not matched to
// samples: its item "Brsh", a list of preset objects (those read whole).
std::vector<Preset> presets_of(abr_descriptor::Value desc);

// The identifier a sample carries: the Pascal string that fills the first
// 37 bytes of its record (as many of them as the file holds).
std::string sample_identifier(std::span<const uint8_t> first_bytes);

// The texture of a preset's entry: the first Txtr object of class Ptrn
// among its items, or in the objects they hold (depth first); none when it
// has none.
abr_descriptor::Value texture_of(const abr_descriptor::Value &object);

// Reads the presets from the data of a "desc" section (the tool takes its
// bytes from the loader's open file, load/file-sections.h).
Presets read_desc(std::vector<uint8_t> data);

}  // namespace abr_presets
