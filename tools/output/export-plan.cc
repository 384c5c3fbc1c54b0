// What the export of one brush file writes.
#include "output/export-plan.h"

#include <algorithm>
#include <cmath>

#include "base/interrupt.h"
#include "output/manifest.h"
#include "output/pattern-files.h"
#include "output/preset-text.h"

namespace abrlayers {

namespace {

constexpr char kOverBudget[] = "over the file's budget";
constexpr char kTooLarge[] = "its tip is more than 16384 pixels on a side, too large to transform";
static_assert(preset_tip::kMaxSide == 16384, "kTooLarge names the side");

}  // namespace

ExportPlan::ExportPlan(const ExportLayout &layout, std::string file)
    : layout_(layout), writer_(format_row(layout.format)), file_(std::move(file)) {
  for (const std::string &name : layout_.taken_names) names_.reserve(name);
  layout_.taken_names = {};
}

void ExportPlan::file_size(uint64_t size, int64_t min_raster_limit) {
  if (layout_.by_preset) preset_budget_.emplace(size, 0, min_raster_limit);
}

// Every preset's brush name, in preset order, before the first brush is
// written; then the patterns' and plain layers' names follow. Presets read
// later (none are, but for a file whose presets came after its first
// layer) are named as they come.
void ExportPlan::name_presets(const abr_presets::Presets *presets) {
  if (!presets || preset_numbers_.size() >= presets->size()) return;
  const size_t from = preset_numbers_.size();
  std::vector<uint32_t> more = names_.take_all(
      presets->size() - from, [&](size_t i) { return preset_base_name(presets->preset(from + i), file_); });
  preset_numbers_.insert(preset_numbers_.end(), more.begin(), more.end());
  preset_numbers_.shrink_to_fit();
  preset_brushes_.resize(presets->size());
  preset_brushes_.shrink_to_fit();
}

LayerJobs ExportPlan::layer(const brush_load::LayerInfo &info, int width, int height, const std::string &layer_name,
                            const abr_presets::Presets *presets) {
  LayerJobs jobs;
  if (layout_.by_preset) {
    name_presets(presets);
    if (presets && !presets->presets_of_sample(info.brush).empty()) {
      // The presets of the layer's sample, each drawn as it paints while
      // the file's budget lasts.
      for (size_t i : presets->presets_of_sample(info.brush)) {
        if (!chosen(i)) continue;
        abr_presets::Preset p = presets->preset(i);
        PresetBrush &b = preset_brushes_[i];
        Result<preset_tip::Plan> plan = preset_tip::plan(p, width, height);
        if (!plan.ok()) {
          b.reason = kTooLarge;
          continue;
        }
        // Its pixels, and those a transform reads: shrinking a large tip to
        // a few pixels still goes through all of it.
        const uint64_t cost = plan->pixels() + (plan->unchanged ? 0 : uint64_t(width) * uint64_t(height));
        if (!preset_budget_->take(cost)) {
          b.reason = kOverBudget;
          continue;
        }
        b.width = plan->width;
        b.height = plan->height;
        b.unchanged = plan->unchanged;
        b.made = PresetBrush::Made::tip;
        const std::string file = writer_.pipe ? "" : preset_file(i, writer_.extension);
        jobs.presets.push_back({i, *plan, {brush_name_of(p), file, gbr_spacing(&p, gimp_brush::kDefaultSpacing)}});
        jobs.largest = std::max(jobs.largest, plan->pixels());
      }
      return jobs;
    }
    // With --preset, a file without presets has one of each sampled brush;
    // a layer no preset of a file with presets uses is none of them.
    const bool implied = !presets || !presets->has_desc;
    if (layout_.presets && (!implied || info.sampled < 0 || !chosen(size_t(info.sampled)))) return jobs;
    preset_budget_->charge(uint64_t(width) * uint64_t(height));
    written_layers_.insert(info.index);
  }
  // A brush goes by its preset's name, where a preset uses it. Its pixels
  // are still the loader's.
  std::string name = brush_name(presets, info.brush, layer_name);
  if (layout_.by_preset) name = names_.take(name);
  const int spacing = gbr_spacing(presets, info.brush, gimp_brush::kDefaultSpacing);
  jobs.layer = TipJob{std::move(name), writer_.pipe ? "" : layer_file(info.index, layout_.format), spacing};
  return jobs;
}

void ExportPlan::undrawn(size_t preset, std::string why) {
  std::lock_guard lock(undrawn_mutex_);
  undrawn_.emplace(preset, std::move(why));
}

void ExportPlan::loaded(const LoadedFile &loaded, int64_t min_raster_limit) {
  loaded_ = &loaded;
  min_raster_limit_ = min_raster_limit;
  for (const auto &[preset, why] : undrawn_) preset_brushes_[preset] = PresetBrush{};
  if (loaded.patterns) patterns_ = &*loaded.patterns;
  if (layout_.by_preset) {
    name_presets(presets());
    if (!preset_budget_) preset_budget_.emplace(loaded.file_size, 0, min_raster_limit_);
  }
}

// With --computed, the computed presets drawn from their settings while
// the file's budget lasts; with --by-preset and --format gbr a round
// computed tip is a GIMP generated brush instead.
void ExportPlan::computed(const std::function<void(const ComputedJob &job)> &write) {
  // The file's layers and, with --patterns, its patterns' pixels are
  // written beside the tips: they come out of the same budget (by preset,
  // the layers already have, as they came).
  uint64_t patterns = 0;
  if (patterns_)
    for (const abr_patterns::Pattern &p : patterns_->patterns.patterns) patterns += p.pixels.size();
  if (!layout_.by_preset) {
    const uint64_t layers = brush_load::made_image(loaded_->result) ? loaded_->result->pixels() : 0;
    own_budget_.emplace(loaded_->file_size, layers + patterns, min_raster_limit_);
  } else {
    preset_budget_->charge(patterns);
  }
  computed_tip::Budget &budget = own_budget_ ? *own_budget_ : *preset_budget_;
  const abr_presets::Presets &presets = loaded_->presets->presets;
  for (size_t i = 0; i < presets.size(); i++) {
    if (layout_.by_preset && !chosen(i)) continue;
    abr_presets::Preset p = presets.preset(i);
    if (!p.computed) continue;
    if (layout_.by_preset && writer_.generated && gimp_vbr::is_generated(p)) {
      interrupt::check();
      std::optional<gimp_vbr::Fields> fields = gimp_vbr::fields(p, brush_name_of(p));
      if (!fields) continue;
      tips_.push_back({p.index, 0, 0, budget.take(uint64_t(0))});
      PresetBrush &b = preset_brushes_[i];
      if (!tips_.back().drawn) {
        b.reason = kOverBudget;
        continue;
      }
      b.made = PresetBrush::Made::generated;
      // image.json gives no size for a generated brush; a caller learns it
      // (written()).
      b.width = int(std::lround(2 * fields->radius));
      b.height = int(std::lround(2 * fields->radius / fields->aspect_ratio));
      ComputedJob job;
      job.preset = p.index;
      job.generated = std::move(fields);
      job.tip.file = preset_file(i, writer_.generated);
      write(job);
      continue;
    }
    std::optional<computed_tip::Shape> shape = computed_tip::shape(p);
    if (!shape) continue;
    interrupt::check();
    tips_.push_back({p.index, shape->width, shape->height, budget.take(*shape)});
    if (layout_.by_preset) {
      PresetBrush &b = preset_brushes_[i];
      b.drawn = tips_.back().drawn;
      if (!b.drawn) b.reason = kOverBudget;
    }
    if (!tips_.back().drawn) continue;
    TipJob tip{layout_.by_preset ? brush_name_of(p) : p.name, "", gbr_spacing(&p, gimp_brush::kDefaultSpacing)};
    if (!writer_.pipe)
      tip.file = layout_.by_preset ? preset_file(p.index, writer_.extension) : computed_file(p.index, layout_.format);
    if (layout_.by_preset) {
      PresetBrush &b = preset_brushes_[p.index];
      b.width = shape->width;
      b.height = shape->height;
      b.made = PresetBrush::Made::tip;
    }
    ComputedJob job;
    job.preset = p.index;
    job.shape = shape;
    job.tip = std::move(tip);
    write(job);
  }
}

void ExportPlan::computed_cell(size_t preset, int cell) {
  tips_.back().cell = cell;
  if (layout_.by_preset) preset_brushes_[preset].cell = cell;
}

size_t ExportPlan::tips_drawn() const {
  return size_t(std::count_if(tips_.begin(), tips_.end(), [](const DrawnTip &t) { return t.drawn; }));
}

bool ExportPlan::wrote_a_brush() const {
  return !written_layers_.empty() || tips_drawn() > 0 ||
         std::any_of(preset_brushes_.begin(), preset_brushes_.end(),
                     [](const PresetBrush &b) { return b.made != PresetBrush::Made::nothing; });
}

// Why a preset gave no brush, when nothing said it on the way.
std::string ExportPlan::preset_reason(const abr_presets::Preset &p) const {
  if (p.computed) return layout_.computed ? "no diameter to draw it with" : "computed: --computed draws it";
  if (p.sample < 0) return "no sample of the file carries its identifier";
  if (layout_.brushes && !layout_.brushes->contains(p.sample)) return "its sample is not selected by --brush";
  return "its sample gave no layer";
}

PresetWritten ExportPlan::written(size_t i) const {
  abr_presets::Preset p = presets()->preset(i);
  const PresetBrush &b = preset_brushes_[i];
  PresetWritten w;
  w.preset = i;
  w.cell = b.cell;
  w.brush_name = brush_name_of(p);
  w.width = b.width;
  w.height = b.height;
  w.reason = b.reason ? b.reason : "";
  if (auto undrawn = undrawn_.find(i); undrawn != undrawn_.end()) w.reason = undrawn->second;
  if (b.made == PresetBrush::Made::generated) {
    w.file = preset_file(i, writer_.generated);
    w.generated = true;
  } else if (b.made == PresetBrush::Made::tip) {
    w.file = writer_.pipe ? std::string(kPipe) : preset_file(i, writer_.extension);
  } else if (w.reason.empty()) {
    w.reason = preset_reason(p);
  }
  return w;
}

std::vector<PresetWritten> ExportPlan::presets_written() const {
  std::vector<PresetWritten> all;
  if (!layout_.by_preset || !presets() || !presets()->has_desc) return all;
  for (size_t i = 0; i < presets()->size(); i++)
    if (chosen(i)) all.push_back(written(i));
  return all;
}

// After "layers" in the manifest: the computed presets, each with what
// --computed made of it, then the patterns.
void ExportPlan::computed_members(json_stream::Writer &w) const {
  if (layout_.by_preset && presets() && presets()->has_desc) {
    w.key("presets");
    w.begin_array();
    for (size_t i = 0; i < presets()->size(); i++) {
      if (!chosen(i)) continue;
      abr_presets::Preset p = presets()->preset(i);
      interrupt::check();
      const PresetWritten written = this->written(i);
      w.value(preset_brush_json(p, written.brush_name, preset_brushes_[i], written.file, written.reason, patterns_));
    }
    w.end_array();
  } else if (presets() && presets()->has_desc) {
    w.key("computed_presets");
    w.begin_array();
    auto tip = tips_.begin();
    for (size_t i = 0; i < presets()->size(); i++) {
      abr_presets::Preset p = presets()->preset(i);
      if (!p.computed) continue;
      interrupt::check();
      manifest::Json entry = preset_json(p, patterns_);
      if (tip != tips_.end() && tip->preset == p.index) {
        if (tip->drawn) {
          entry["file"] = writer_.pipe ? std::string(kPipe) : computed_file(p.index, layout_.format);
          if (writer_.pipe) entry["cell"] = tip->cell;
          entry["width"] = tip->width;
          entry["height"] = tip->height;
          entry["drawn_from_settings"] = true;
        } else {
          entry["drawn_from_settings"] = false;
          entry["reason"] = kOverBudget;
        }
        ++tip;
      }
      w.value(entry);
    }
    w.end_array();
  }
  if (!loaded_->presets_read.ok()) w.member("presets_error", loaded_->presets_read.message());
  if (patterns_) {
    w.key("patterns");
    write_pattern_list(w, *patterns_, gimp_patterns(), layout_.by_preset ? &pat_numbers_ : nullptr);
    if (Status damage = patterns_->damage(file_); !damage.ok()) w.member("patterns_error", damage.message());
  }
}

Status ExportPlan::write_manifest(const StagedOutput &output) const {
  const LoadedFile &loaded = *loaded_;
  auto placement = [&](const brush_load::LayerInfo &l, manifest::Json &entry) {
    auto cell = cell_of_.find(l.index);
    if (layout_.by_preset && !written_layers_.contains(l.index) && cell == cell_of_.end()) {
      // Its presets' brushes are its files.
    } else if (!writer_.pipe) {
      entry["file"] = layer_file(l.index, layout_.format);
    } else {
      entry["file"] = kPipe;
      entry["cell"] = cell == cell_of_.end() ? 0 : cell->second;
    }
    if (!loaded.presets) return;
    if (!layout_.by_preset) return add_layer_preset(*loaded.presets, l.brush, entry, patterns_);
    // By preset, "presets" has them whole: the layer names them.
    manifest::Json used = manifest::Json::array();
    for (size_t i : loaded.presets->presets.presets_of_sample(l.brush)) used.push_back(i);
    if (!used.empty()) entry["presets"] = std::move(used);
  };
  return write_json(output.add(kManifest), output.shown(kManifest), [&](json_stream::Writer &w) {
    auto others = [&](const brush_load::LayerInfo &l, json_stream::Writer &w) {
      if (loaded.presets && !layout_.by_preset) write_other_presets(w, *loaded.presets, l.brush, patterns_);
    };
    manifest::write(
        w, file_, loaded.result, layout_.brushes, placement, [&](json_stream::Writer &w) { computed_members(w); },
        others);
  });
}

}  // namespace abrlayers
