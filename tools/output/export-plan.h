// What the export of one brush file writes, decided as the loader's layers
// and the file's presets come: which brushes, under which names, into which
// files, and what image.json says of them. A plain export writes a brush
// per layer (and with --computed one per computed preset); an export by
// preset one per stored preset, drawn as it paints (preset-files.h). The
// plan decides and records; export-writer.h carries out its jobs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "abr-presets.h"
#include "base/options.h"
#include "base/status.h"
#include "load/brush-load.h"
#include "load/file-presets.h"
#include "output/computed-tip.h"
#include "output/export-folder.h"
#include "output/format-table.h"
#include "output/gimp-brush.h"
#include "output/preset-files.h"
#include "output/preset-tip.h"
#include "output/tip-formats.h"
#include "output/vbr-writer.h"

namespace abrlayers {

// What an export is asked to write.
struct ExportLayout {
  Format format = Format::png;
  bool by_preset = false;                   // one brush per stored preset, drawn as it paints
  bool computed = false;                    // draw computed presets from their settings
  bool patterns = false;                    // write the file's patterns too
  const BrushSelection *brushes = nullptr;  // null: all
  // By preset, only these presets (the indices presets prints); null: all.
  const BrushSelection *presets = nullptr;
  // By preset, brush names already taken outside the export: the names
  // made unique (" #2", " #3", ...) avoid them too.
  std::vector<std::string> taken_names;
};

// One tip to write: the brush's name, its file ("" for a cell of the
// image pipe) and its spacing.
struct TipJob {
  std::string name;
  std::string file;
  int spacing = gimp_brush::kDefaultSpacing;
};

// A preset's tip, drawn as it paints from its sample's layer.
struct PresetTipJob {
  size_t preset = 0;
  preset_tip::Plan plan;
  TipJob tip;
};

// What the plan makes of one layer: the layer as a brush of its own, or
// the tips of the presets of its sample (by preset), or nothing.
struct LayerJobs {
  std::optional<TipJob> layer;
  std::vector<PresetTipJob> presets;
  size_t largest = 0;  // of the presets' tips, in pixels
};

// A computed preset drawn from its settings (`shape`), or written as a
// GIMP generated brush (`generated`).
struct ComputedJob {
  size_t preset = 0;
  std::optional<computed_tip::Shape> shape;
  std::optional<gimp_vbr::Fields> generated;
  TipJob tip;
};

// What an export by preset wrote of one preset, as image.json's "presets"
// says it.
struct PresetWritten {
  size_t preset = 0;
  std::string file;  // relative to the export's folder; "" for none
  int cell = -1;     // in the image pipe
  std::string brush_name;
  // As written; for a generated brush (.vbr), the ellipse GIMP makes of it
  // before its angle: twice its radius, that over its aspect ratio.
  int width = 0, height = 0;
  bool generated = false;
  std::string reason;  // why there is no file
};

class ExportPlan {
 public:
  // `file` as the command line names it.
  ExportPlan(const ExportLayout &layout, std::string file);

  const ExportLayout &layout() const { return layout_; }
  const FormatRow &writer() const { return writer_; }
  const std::string &file() const { return file_; }
  bool pipe() const { return writer_.pipe; }
  // Whether the patterns go as GIMP patterns (.pat) too.
  bool gimp_patterns() const { return writer_.gimp_patterns; }
  // Whether --preset chooses preset `index` (all without it).
  bool chosen(size_t index) const { return !layout_.presets || layout_.presets->contains(int(index)); }
  // Whether --brush selects the layer's brush.
  bool selected(const brush_load::LayerInfo &info) const {
    return !layout_.brushes || layout_.brushes->contains(info.brush);
  }

  // The size of what the loader reads, before its first layer, and the
  // loader's floor for the file (Session::settings, as the load set it).
  void file_size(uint64_t size, int64_t min_raster_limit);
  // The brushes of a layer the loader made (selected): its own, or its
  // presets' tips within the file's budget.
  LayerJobs layer(const brush_load::LayerInfo &info, int width, int height, const std::string &layer_name,
                  const abr_presets::Presets *presets);
  // Where the writer put a cell of the image pipe.
  void layer_cell(size_t layer, int cell) { cell_of_[layer] = cell; }
  void preset_cell(size_t preset, int cell) { preset_brushes_[preset].cell = cell; }
  // A preset whose tip could not be drawn is left out, and why (from any
  // thread).
  void undrawn(size_t preset, std::string why);

  // Once the loader is done: what it read, and the patterns to write; the
  // loader's floor for the file.
  void loaded(const LoadedFile &loaded, int64_t min_raster_limit);
  // The computed presets, in preset order, each job given to `write` as it
  // is planned within the file's budget; for a tip drawn into the pipe,
  // computed_cell follows.
  void computed(const std::function<void(const ComputedJob &job)> &write);
  void computed_cell(size_t preset, int cell);
  // The pixels the export drew beyond the layers, and how many tips were
  // drawn from settings.
  uint64_t pixels_drawn() const;
  size_t tips_drawn() const;
  size_t tips_planned() const { return tips_.size(); }  // drawn or over the budget
  // The budget of a plain export's computed tips, once computed() ran.
  const computed_tip::Budget *computed_budget() const { return own_budget_ ? &*own_budget_ : nullptr; }
  // By preset: the file's budget.
  const computed_tip::Budget &preset_budget() const { return *preset_budget_; }
  const std::map<size_t, std::string> &undrawn() const { return undrawn_; }
  // Whether any brush was written: a layer of its own, a tip drawn, a
  // preset's brush.
  bool wrote_a_brush() const;

  // The names the patterns' .pat files take, by preset (null otherwise),
  // and the numbers they took.
  UniqueNames *pattern_names() { return layout_.by_preset ? &names_ : nullptr; }
  void pattern_numbers(std::vector<uint32_t> numbers) { pat_numbers_ = std::move(numbers); }

  // What was written of preset `i`, by preset.
  PresetWritten written(size_t i) const;
  // The same for every chosen preset of a file with a "desc" section.
  std::vector<PresetWritten> presets_written() const;

  // image.json, written a layer and a preset at a time.
  Status write_manifest(const StagedOutput &output) const;

 private:
  struct DrawnTip {
    size_t preset = 0;  // its index
    int width = 0, height = 0;
    bool drawn = false;  // false: over the file's budget
    int cell = -1;       // its cell in the image pipe, with --format gih
  };
  // Every preset's brush name, in preset order, before the first brush.
  void name_presets(const abr_presets::Presets *presets);
  std::string brush_name_of(const abr_presets::Preset &p) const {
    return UniqueNames::numbered(preset_base_name(p, file_), preset_numbers_[p.index]);
  }
  std::string preset_reason(const abr_presets::Preset &p) const;
  void computed_members(json_stream::Writer &w) const;
  const abr_presets::Presets *presets() const {
    return loaded_ && loaded_->presets ? &loaded_->presets->presets : nullptr;
  }

  ExportLayout layout_;
  const FormatRow &writer_;
  std::string file_;
  int64_t min_raster_limit_ = 0;
  const LoadedFile *loaded_ = nullptr;
  const FilePatterns *patterns_ = nullptr;
  std::map<size_t, int> cell_of_;
  std::vector<DrawnTip> tips_;
  std::optional<computed_tip::Budget> own_budget_;
  // By preset: the file's budget, from its size on; the brush names of the
  // export; each preset's brush name and what was made of it; the layers
  // written as files of their own (no preset uses their samples).
  std::optional<computed_tip::Budget> preset_budget_;
  UniqueNames names_;
  // By preset, the number each pattern's .pat name took (names_).
  std::vector<uint32_t> pat_numbers_;
  std::vector<uint32_t> preset_numbers_;  // of each preset's name (UniqueNames)
  std::vector<PresetBrush> preset_brushes_;
  std::set<size_t> written_layers_;
  // By preset: the presets whose tips could not be drawn, and why; left
  // out as those over the budget are (the encoders' threads add to it).
  std::mutex undrawn_mutex_;
  std::map<size_t, std::string> undrawn_;
};

}  // namespace abrlayers
