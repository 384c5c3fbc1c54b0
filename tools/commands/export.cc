// abrlayers export.
#include "commands/export.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "base/exit-status.h"
#include "base/interrupt.h"
#include "load/file-presets.h"
#include "output/computed-tip.h"
#include "output/encode-pool.h"
#include "output/export-folder.h"
#include "output/gimp-brush.h"
#include "output/manifest.h"
#include "output/pattern-files.h"
#include "output/preset-files.h"
#include "output/preset-text.h"
#include "output/preset-tip.h"
#include "output/safe-output.h"
#include "output/tip-formats.h"
#include "output/vbr-writer.h"

namespace abrlayers {

namespace {

namespace fs = std::filesystem;

// The first failure among a file's layers, by layer order: they are
// written on several threads.
class FirstFailure {
 public:
  void add(size_t index, Status failure) {
    std::lock_guard lock(mutex_);
    failures_.emplace(index, std::move(failure));
    any_ = true;
  }
  bool any() const { return any_; }
  Status first() {
    std::lock_guard lock(mutex_);
    return failures_.empty() ? Status() : failures_.begin()->second;
  }

 private:
  std::mutex mutex_;
  std::map<size_t, Status> failures_;
  std::atomic<bool> any_{false};
};

// What --computed made of a computed preset that has a shape to draw.
struct DrawnTip {
  size_t preset = 0;  // its index
  int width = 0, height = 0;
  bool drawn = false;  // false: over the file's budget
  int cell = -1;       // its cell in the image pipe, with --format gih
};

constexpr char kOverBudget[] = "over the file's budget";
constexpr char kTooLarge[] = "its tip is more than 16384 pixels on a side, too large to transform";
static_assert(preset_tip::kMaxSide == 16384, "kTooLarge names the side");

// The export of one brush file into its folder: the loader's layers as
// they come, then with --computed the tips drawn from computed presets,
// the image pipe, the patterns and the manifest, all staged and moved into
// place once complete.
class FileExport {
 public:
  // `placeholder`: the folder is an empty one the claim made, which the
  // export replaces whole.
  FileExport(Session &session, const ExportRequest &request, encode_pool::Pool &pool, std::filesystem::path folder,
             bool placeholder)
      : session_(session),
        request_(request),
        writer_(format_writer(request.format)),
        pool_(pool),
        output_(std::move(folder), placeholder) {
    if (request.taken_names)
      for (const std::string &name : *request.taken_names) names_.take_number(name);
  }

  // Returns the file's exit status; what failed has been said.
  int run(const std::string &file, bool several);
  const Output &output() const { return output_; }

 private:
  Status begin_output();
  void add_layer(const brush_load::LayerInfo &info, memory_host::Layer &layer, const abr_presets::Presets *presets);
  // --by-preset: the brush names, and the tips of the presets of one sample.
  void name_presets(const abr_presets::Presets *presets, const std::string &file);
  void add_preset_tips(const brush_load::LayerInfo &info, memory_host::Layer &layer,
                       const abr_presets::Presets &presets);
  struct PresetJob {
    size_t preset;
    preset_tip::Plan plan;
    int spacing;
    std::string name;
  };
  // The name of the brush of preset `p`, told apart from the others.
  std::string brush_name_of(const abr_presets::Preset &p) const {
    return UniqueNames::numbered(preset_base_name(p, file_), preset_numbers_[p.index]);
  }
  Status write_preset_tip(const PresetJob &job, const uint8_t *pixels, uint8_t flip);
  std::string preset_reason(const abr_presets::Preset &p) const;
  Status draw_computed();
  void draw_tip(const abr_presets::Preset &p, const computed_tip::Shape &shape, FirstFailure &failures);
  Status finish_pipe(const std::string &file);
  Status write_manifest(const std::string &file);
  void computed_members(json_stream::Writer &w, const std::string &file);
  // Whether the patterns go as GIMP patterns (.pat) too.
  bool gimp_patterns() const { return writer_.format == Format::gbr || writer_.pipe; }
  int fail(const Status &s) {
    session_.error(s.message());
    return kExitFailed;
  }
  // Whether --preset chooses preset `index` (all without it).
  bool chosen(size_t index) const { return !request_.presets || request_.presets->contains(int(index)); }

  Session &session_;
  const ExportRequest &request_;
  const FormatWriter &writer_;
  encode_pool::Pool &pool_;
  Output output_;
  // Made with the staging folder, so that on an interruption the workers
  // stop before their folder goes (cleanups run newest first).
  std::optional<interrupt::Cleanup> stop_workers_;
  FirstFailure failures_;
  PipeWriter pipe_;
  std::map<size_t, int> cell_of_;
  std::vector<DrawnTip> tips_;
  size_t queue_budget_ = encode_pool::kMaxBytes;
  Loaded loaded_{Status::failure("not loaded")};
  const FilePatterns *patterns_ = nullptr;
  std::string file_;
  // --by-preset: the file's budget, from its size on; the brush names of
  // the export; each preset's brush name and what was made of it; the
  // layers written as files of their own (no preset uses their samples).
  std::optional<computed_tip::Budget> preset_budget_;
  UniqueNames names_;
  // With --by-preset, the number each pattern's .pat name took (names_).
  std::vector<uint32_t> pat_numbers_;
  std::vector<uint32_t> preset_numbers_;  // of each preset's name (UniqueNames)
  std::vector<PresetBrush> preset_brushes_;
  std::set<size_t> written_layers_;
  // --by-preset: the presets whose tips could not be drawn, and why; left
  // out as those over the budget are (the encoders' threads add to it).
  std::mutex undrawn_mutex_;
  std::map<size_t, std::string> undrawn_;
};

// The staging folder, made once, when the first thing is to be written.
Status FileExport::begin_output() {
  if (stop_workers_) return {};
  if (Status s = output_.begin(); !s.ok()) return s;
  stop_workers_.emplace([this] { pool_.cancel(); });
  return {};
}

// A layer as it comes from the loader: a cell of the pipe, or its own file
// written on the encoders' threads.
void FileExport::add_layer(const brush_load::LayerInfo &info, memory_host::Layer &layer,
                           const abr_presets::Presets *presets) {
  if (failures_.any() || (request_.brushes && !request_.brushes->contains(info.brush))) return;
  if (Status s = begin_output(); !s.ok()) return failures_.add(info.index, s);
  if (request_.by_preset) {
    name_presets(presets, file_);
    if (presets && !presets->presets_of_sample(info.brush).empty()) return add_preset_tips(info, layer, *presets);
    // With --preset, a file without presets has one of each sampled brush;
    // a layer no preset of a file with presets uses is none of them.
    const bool implied = !presets || !presets->has_desc;
    if (request_.presets && (!implied || info.sampled < 0 || !chosen(size_t(info.sampled)))) return;
    preset_budget_->charge(uint64_t(layer.width) * uint64_t(layer.height));
    written_layers_.insert(info.index);
  }
  const int spacing = gbr_spacing(presets, info.brush, gimp_brush::kDefaultSpacing);
  // A brush goes by its preset's name, where a preset uses it. Its
  // pixels are still the loader's.
  const memory_host::PixelView view = memory_host::pixels_of(layer);
  std::string name = brush_name(presets, info.brush, layer.name);
  if (request_.by_preset) name = names_.take(name);
  TipImage tip{std::move(name), layer.width, layer.height, view.data, spacing, view.flip};
  if (writer_.pipe) {
    Status s = pipe_.add(output_, tip);
    if (!s.ok()) return failures_.add(info.index, s);
    cell_of_[info.index] = pipe_.cells() - 1;
    return;
  }
  std::string file = layer_file(info.index, request_.format);
  size_t index = info.index;
  // The copies waiting for an encoder share the file's budget with the
  // loader's raster. A layer with no room for a copy is written here, from
  // the loader's buffer, once the encoders are idle.
  const size_t room = queue_budget_ > info.loader_raster ? queue_budget_ - size_t(info.loader_raster) : 0;
  pool_.set_max_bytes(room);
  const size_t bytes = size_t(layer.width) * size_t(layer.height);
  if (bytes > room) {
    pool_.wait();
    if (Status s = writer_.write(output_, file, tip); !s.ok()) failures_.add(index, s);
    return;
  }
  auto pixels = std::make_shared<std::vector<guint8>>(memory_host::take_pixels(layer));
  tip.pixels = nullptr;
  tip.flip = 0;
  pool_.submit(bytes, [=, this] {
    if (interrupt::pending()) return;  // the export is being removed
    TipImage t = tip;
    t.pixels = pixels->data();
    if (Status s = writer_.write(output_, file, t); !s.ok()) failures_.add(index, s);
  });
}

// Every preset's brush name, in preset order, before the first brush is
// written; then the patterns' and plain layers' names follow. Presets read
// later (none are, but for a file whose presets came after its first
// layer) are named as they come.
void FileExport::name_presets(const abr_presets::Presets *presets, const std::string &file) {
  if (!presets || preset_numbers_.size() >= presets->size()) return;
  const size_t from = preset_numbers_.size();
  std::vector<uint32_t> more = names_.take_all(
      presets->size() - from, [&](size_t i) { return preset_base_name(presets->preset(from + i), file); });
  preset_numbers_.insert(preset_numbers_.end(), more.begin(), more.end());
  preset_numbers_.shrink_to_fit();
  preset_brushes_.resize(presets->size());
  preset_brushes_.shrink_to_fit();
}

// The presets of the layer's sample, each drawn as it paints while the
// file's budget lasts, on the encoders' threads from one copy of the
// layer, or here from the loader's buffer when there is no room for it.
void FileExport::add_preset_tips(const brush_load::LayerInfo &info, memory_host::Layer &layer,
                                 const abr_presets::Presets &presets) {
  std::vector<PresetJob> jobs;
  size_t largest = 0;
  for (size_t i : presets.presets_of_sample(info.brush)) {
    if (!chosen(i)) continue;
    abr_presets::Preset p = presets.preset(i);
    PresetBrush &b = preset_brushes_[i];
    Result<preset_tip::Plan> plan = preset_tip::plan(p, layer.width, layer.height);
    if (!plan.ok()) {
      b.reason = kTooLarge;
      continue;
    }
    // Its pixels, and those a transform reads: shrinking a large tip to a
    // few pixels still goes through all of it.
    const uint64_t cost = plan->pixels() + (plan->unchanged ? 0 : uint64_t(layer.width) * uint64_t(layer.height));
    if (!preset_budget_->take(cost)) {
      b.reason = kOverBudget;
      continue;
    }
    b.width = plan->width;
    b.height = plan->height;
    b.unchanged = plan->unchanged;
    b.made = PresetBrush::Made::tip;
    jobs.push_back({i, *plan, gbr_spacing(&p, gimp_brush::kDefaultSpacing), brush_name_of(p)});
    largest = std::max(largest, plan->pixels());
  }
  if (jobs.empty()) return;
  const memory_host::PixelView view = memory_host::pixels_of(layer);
  if (writer_.pipe) {
    for (const PresetJob &job : jobs) {
      const int cell = pipe_.cells();
      if (Status s = write_preset_tip(job, view.data, view.flip); !s.ok()) return failures_.add(info.index, s);
      if (pipe_.cells() > cell) preset_brushes_[job.preset].cell = cell;
    }
    return;
  }
  // The copy of the layer, and while a tip is drawn pixman's two pictures
  // and the tip.
  const size_t layer_bytes = size_t(layer.width) * size_t(layer.height);
  const size_t bytes = 2 * layer_bytes + 2 * largest;
  const size_t room = queue_budget_ > info.loader_raster ? queue_budget_ - size_t(info.loader_raster) : 0;
  pool_.set_max_bytes(room);
  if (bytes > room) {
    pool_.wait();
    for (const PresetJob &job : jobs)
      if (Status s = write_preset_tip(job, view.data, view.flip); !s.ok()) return failures_.add(info.index, s);
    return;
  }
  auto pixels = std::make_shared<std::vector<guint8>>(memory_host::take_pixels(layer));
  const size_t index = info.index;
  pool_.submit(bytes, [=, this, jobs = std::move(jobs)] {
    for (const PresetJob &job : jobs) {
      if (interrupt::pending()) return;  // the export is being removed
      if (Status s = write_preset_tip(job, pixels->data(), 0); !s.ok()) return failures_.add(index, s);
    }
  });
}

Status FileExport::write_preset_tip(const PresetJob &job, const uint8_t *pixels, uint8_t flip) {
  Result<std::vector<uint8_t>> tip = preset_tip::draw(job.plan, pixels, flip);
  if (!tip.ok()) {
    // This preset alone is left out; the others are written.
    std::lock_guard lock(undrawn_mutex_);
    undrawn_.emplace(job.preset, "its tip could not be drawn: " + tip.message());
    return {};
  }
  const TipImage image{job.name, job.plan.width, job.plan.height, tip->data(), job.spacing};
  if (writer_.pipe) return pipe_.add(output_, image);
  return writer_.write(output_, preset_file(job.preset, writer_.extension), image);
}

// With --computed, the computed presets drawn from their settings on the
// encoders' threads, while the file's budget lasts; for an image pipe here,
// one at a time, as its last cells in preset order. With --by-preset and
// --format gbr a round computed tip is a GIMP generated brush instead.
Status FileExport::draw_computed() {
  // The file's layers and, with --patterns, its patterns' pixels are
  // written beside the tips: they come out of the same budget (by preset,
  // the layers already have, as they came).
  uint64_t patterns = 0;
  if (patterns_)
    for (const abr_patterns::Pattern &p : patterns_->patterns.patterns) patterns += p.pixels.size();
  std::optional<computed_tip::Budget> own;
  if (!request_.by_preset) {
    const uint64_t layers = brush_load::made_image(loaded_.result) ? loaded_.result->pixels() : 0;
    own.emplace(loaded_.file_size, layers + patterns, session_.settings.min_raster_limit);
  } else {
    preset_budget_->charge(patterns);
  }
  computed_tip::Budget &budget = own ? *own : *preset_budget_;
  FirstFailure tip_failures;
  for (size_t i = 0; i < loaded_.presets->presets.size(); i++) {
    if (request_.by_preset && !chosen(i)) continue;
    abr_presets::Preset p = loaded_.presets->presets.preset(i);
    if (!p.computed) continue;
    if (request_.by_preset && request_.format == Format::gbr && gimp_vbr::is_generated(p)) {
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
      if (Status s = gimp_vbr::write(output_, preset_file(i, "vbr"), *fields); !s.ok()) tip_failures.add(p.index, s);
      continue;
    }
    std::optional<computed_tip::Shape> shape;
    shape = computed_tip::shape(p);
    if (!shape) continue;
    interrupt::check();
    tips_.push_back({p.index, shape->width, shape->height, budget.take(*shape)});
    if (request_.by_preset) {
      PresetBrush &b = preset_brushes_[i];
      b.drawn = tips_.back().drawn;
      if (!b.drawn) b.reason = kOverBudget;
    }
    if (!tips_.back().drawn || tip_failures.any()) continue;
    draw_tip(p, *shape, tip_failures);
  }
  pool_.wait();
  interrupt::check();
  if (tip_failures.any()) return tip_failures.first();
  if (!request_.by_preset) {
    session_.drew(budget.pixels_taken());
    if (budget.refused() > 0) session_.error(computed_tip::undrawn_message(file_, budget, tips_.size()));
  }
  return {};
}

// One computed tip, drawn: a cell of the pipe here, or its own file on the
// encoders' threads.
void FileExport::draw_tip(const abr_presets::Preset &p, const computed_tip::Shape &shape, FirstFailure &failures) {
  const bool by_preset = request_.by_preset;
  const std::string name = by_preset ? brush_name_of(p) : p.name;
  const int spacing = gbr_spacing(&p, gimp_brush::kDefaultSpacing);
  if (by_preset) {
    PresetBrush &b = preset_brushes_[p.index];
    b.width = shape.width;
    b.height = shape.height;
    b.made = PresetBrush::Made::tip;
    if (writer_.pipe) b.cell = pipe_.cells();
  }
  if (writer_.pipe) {
    computed_tip::Tip tip = computed_tip::draw(shape);
    tips_.back().cell = pipe_.cells();
    Status s = pipe_.add(output_, {name, tip.width, tip.height, tip.pixels.data(), spacing});
    if (!s.ok()) failures.add(p.index, s);
    return;
  }
  const std::string file =
      by_preset ? preset_file(p.index, writer_.extension) : computed_file(p.index, request_.format);
  const size_t index = p.index;
  pool_.submit(shape.pixels(), [=, this, &failures] {
    if (interrupt::pending()) return;  // the export is being removed
    computed_tip::Tip tip = computed_tip::draw(shape);
    Status s = writer_.write(output_, file, {name, tip.width, tip.height, tip.pixels.data(), spacing});
    if (!s.ok()) failures.add(index, s);
  });
}

Status FileExport::finish_pipe(const std::string &file) {
  Status s = pipe_.close(output_);
  if (s.ok() && pipe_.cells() == 0)
    s = Status::failure("no image pipe for '" + file + "': none of its brushes gave a tip; nothing is written for it");
  if (s.ok()) s = pipe_.finish(output_, pipe_name(file));
  return s;
}

// After "layers" in the manifest: the computed presets, each with what
// --computed made of it, then the patterns.
void FileExport::computed_members(json_stream::Writer &w, const std::string &file) {
  if (request_.by_preset && loaded_.presets && loaded_.presets->presets.has_desc) {
    w.key("presets");
    w.begin_array();
    for (size_t i = 0; i < loaded_.presets->presets.size(); i++) {
      if (!chosen(i)) continue;
      abr_presets::Preset p = loaded_.presets->presets.preset(i);
      interrupt::check();
      const PresetBrush &b = preset_brushes_[i];
      std::string file, reason = b.reason ? b.reason : "";
      if (auto undrawn = undrawn_.find(i); undrawn != undrawn_.end()) reason = undrawn->second;
      if (b.made == PresetBrush::Made::generated)
        file = preset_file(i, "vbr");
      else if (b.made == PresetBrush::Made::tip)
        file = writer_.pipe ? std::string(kPipe) : preset_file(i, writer_.extension);
      else if (reason.empty())
        reason = preset_reason(p);
      w.value(preset_brush_json(p, brush_name_of(p), b, file, reason, patterns_));
    }
    w.end_array();
  } else if (loaded_.presets && loaded_.presets->presets.has_desc) {
    w.key("computed_presets");
    w.begin_array();
    auto tip = tips_.begin();
    for (size_t i = 0; i < loaded_.presets->presets.size(); i++) {
      abr_presets::Preset p = loaded_.presets->presets.preset(i);
      if (!p.computed) continue;
      interrupt::check();
      manifest::Json entry = preset_json(p, patterns_);
      if (tip != tips_.end() && tip->preset == p.index) {
        if (tip->drawn) {
          entry["file"] = writer_.pipe ? std::string(kPipe) : computed_file(p.index, request_.format);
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
  if (!loaded_.presets_read.ok()) w.member("presets_error", loaded_.presets_read.message());
  if (patterns_) {
    w.key("patterns");
    write_pattern_list(w, *patterns_, gimp_patterns(), request_.by_preset ? &pat_numbers_ : nullptr);
    if (Status damage = patterns_->damage(file); !damage.ok()) w.member("patterns_error", damage.message());
  }
}

// The manifest, written a layer and a preset at a time.
Status FileExport::write_manifest(const std::string &file) {
  auto placement = [&](const brush_load::LayerInfo &l, manifest::Json &entry) {
    if (request_.by_preset && !written_layers_.contains(l.index) && !cell_of_.contains(l.index)) {
      // Its presets' brushes are its files.
    } else if (!writer_.pipe) {
      entry["file"] = layer_file(l.index, request_.format);
    } else {
      entry["file"] = kPipe;
      entry["cell"] = cell_of_[l.index];
    }
    if (!loaded_.presets) return;
    if (!request_.by_preset) return add_layer_preset(*loaded_.presets, l.brush, entry, patterns_);
    // By preset, "presets" has them whole: the layer names them.
    manifest::Json used = manifest::Json::array();
    for (size_t i : loaded_.presets->presets.presets_of_sample(l.brush)) used.push_back(i);
    if (!used.empty()) entry["presets"] = std::move(used);
  };
  return write_json(output_.add(kManifest), output_.shown(kManifest), [&](json_stream::Writer &w) {
    auto others = [&](const brush_load::LayerInfo &l, json_stream::Writer &w) {
      if (loaded_.presets && !request_.by_preset) write_other_presets(w, *loaded_.presets, l.brush, patterns_);
    };
    manifest::write(
        w, file, loaded_.result, request_.brushes, placement,
        [&](json_stream::Writer &w) { computed_members(w, file); }, others);
  });
}

// Why a preset gave no brush, when nothing said it on the way.
std::string FileExport::preset_reason(const abr_presets::Preset &p) const {
  if (p.computed) return request_.computed ? "no diameter to draw it with" : "computed: --computed draws it";
  if (p.sample < 0) return "no sample of the file carries its identifier";
  if (request_.brushes && !request_.brushes->contains(p.sample)) return "its sample is not selected by --brush";
  return "its sample gave no layer";
}

int FileExport::run(const std::string &file, bool several) {
  file_ = file;
  // The staging folder is made with the first layer, or once the file is
  // known to give something: a file that gives nothing costs no folder.
  // The presets are there before the first layer: a .gbr takes its
  // preset's spacing. The layers waiting for their encoder hold memory in
  // proportion to the file, beside the loader's raster.
  LoadRequest how{.file = file,
                  .several = several,
                  .with_size =
                      [&](uint64_t size) {
                        queue_budget_ = encode_pool::max_bytes_for(size);
                        if (request_.by_preset) preset_budget_.emplace(size, 0, session_.settings.min_raster_limit);
                      },
                  .patterns = request_.patterns,
                  .implied = request_.presets != nullptr};
  loaded_ = load_with_presets(session_, how,
                              [&](const brush_load::LayerInfo &info, memory_host::Layer &layer,
                                  const abr_presets::Presets *presets) { add_layer(info, layer, presets); });
  pool_.wait();
  pool_.set_max_bytes(queue_budget_);  // the loader's raster is gone
  interrupt::check();
  for (const auto &[preset, why] : undrawn_) preset_brushes_[preset] = PresetBrush{};
  if (loaded_.patterns) patterns_ = &*loaded_.patterns;
  // With --brush, what it selects of the brushes the loader went through.
  const bool selected = request_.brushes && brush_load::made_image(loaded_.result);
  if (failures_.any()) return fail(failures_.first());
  // A file of computed brushes only gives no image; with --computed its
  // presets are drawn all the same, and with --patterns a file's patterns
  // are written without sampled brushes.
  if (request_.by_preset) {
    name_presets(loaded_.presets ? &loaded_.presets->presets : nullptr, file);
    if (!preset_budget_) preset_budget_.emplace(loaded_.file_size, 0, session_.settings.min_raster_limit);
  }
  // --preset names presets of this file only, as pack's does.
  if (request_.presets && loaded_.presets && (loaded_.presets->readable || brush_load::made_image(loaded_.result))) {
    const FilePresets &f = *loaded_.presets;
    const size_t count = f.presets.has_desc ? f.presets.size() : f.implied.size();
    if (std::string past = presets_past_text(*request_.presets, count); !past.empty())
      return fail(Status::failure("cannot export '" + file + "': " + past));
  }
  if (request_.computed && loaded_.presets && loaded_.presets->readable) {
    if (Status s = begin_output(); !s.ok()) return fail(s);
    if (Status s = draw_computed(); !s.ok()) return fail(s);
  }
  if (request_.by_preset) {
    session_.drew(preset_budget_->pixels_taken());
    if (preset_budget_->refused() > 0)
      session_.error(computed_tip::undrawn_message(file, *preset_budget_, loaded_.presets->presets.size(), "presets"));
    if (!undrawn_.empty()) {
      const auto &[preset, why] = *undrawn_.begin();
      std::string text = "preset " + std::to_string(preset) + " of '" + file + "' left undrawn: " + why;
      if (undrawn_.size() > 1) text += " (and " + std::to_string(undrawn_.size() - 1) + " more, said in image.json)";
      session_.error(text);
    }
  }
  const size_t drawn = size_t(std::count_if(tips_.begin(), tips_.end(), [](const DrawnTip &t) { return t.drawn; }));
  const Asks asks{.computed = request_.computed, .patterns = request_.patterns, .brushes = request_.brushes};
  // With --preset, what it chose must give a brush.
  if (request_.presets && gave(asks, loaded_, drawn) && written_layers_.empty() && drawn == 0 &&
      std::none_of(preset_brushes_.begin(), preset_brushes_.end(),
                   [](const PresetBrush &b) { return b.made != PresetBrush::Made::nothing; }) &&
      !(patterns_ && patterns_read(loaded_) > 0)) {
    session_.error("--preset selects only presets of '" + file + "' that gave no brush");
    return session_.end_file(how, false, true);
  }
  if (!gave(asks, loaded_, drawn)) {
    if (!selected) return session_.end_file(how, false);
    session_.error(nothing_selected_text(*request_.brushes, *loaded_.result, file));
    return session_.end_file(how, false, true);
  }
  if (Status s = begin_output(); !s.ok()) return fail(s);
  if (selected)
    if (std::string text = selection_text(*request_.brushes, *loaded_.result, file); !text.empty())
      session_.error(text);
  if (writer_.pipe)
    if (Status s = finish_pipe(file); !s.ok()) return fail(s);
  // With --patterns, the patterns beside the layers.
  if (patterns_) {
    Result<std::vector<uint32_t>> numbers =
        write_patterns(output_, *patterns_, gimp_patterns(), request_.by_preset ? &names_ : nullptr);
    if (!numbers.ok()) return fail(numbers.status());
    pat_numbers_ = std::move(*numbers);
  }
  if (Status s = write_manifest(file); !s.ok()) return fail(s);
  if (request_.before_commit)
    if (Status s = request_.before_commit(loaded_); !s.ok()) return fail(s);
  // The last safe point before the move, which no signal breaks into.
  interrupt::check();
  if (Status s = output_.commit(request_.force); !s.ok()) return fail(s);
  // After the loader's messages for a file without a layer: what it gave.
  if (std::string text = gave_instead_text(file, loaded_, drawn, patterns_ ? patterns_read(loaded_) : 0, "wrote");
      !text.empty())
    session_.error(text);
  return kExitOk;
}

// Takes the claim on the target, made empty when it is missing, then checks
// what is there (export-folder.h).
Status claim_target(Session &session, const std::filesystem::path &dir, bool several, bool force,
                    safe_output::MadeFolders &made, safe_output::Claim &claim, std::set<std::string> &taken,
                    Earlier &earlier) {
  const fs::path holder = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
  Status ready = made.make(holder.string());
  if (ready.ok())
    ready = claim.take(dir.string(), made,
                       [&] { session.error("waiting for another export into '" + dir.string() + "' to end"); });
  if (ready.ok()) ready = prepare_target(dir, force, taken, earlier);
  if (ready.ok() && several) ready = made.make(dir.string());
  return ready;
}

}  // namespace

int run_export(Session &session, const ExportRequest &request) {
  const std::vector<std::string> &files = request.files;
  session.computed_hint = request.computed ? "" : "--computed";
  session.share_floor = true;
  const bool several = files.size() > 1;
  // A link given as the folder is followed here, once: the export is moved
  // into the folder it names, beside which it is staged.
  fs::path dir = request.dir;
  std::error_code ec;
  if (fs::is_symlink(dir, ec) && fs::is_directory(dir, ec)) dir = fs::canonical(dir, ec);
  while (dir.has_relative_path() && !dir.has_filename()) dir = dir.parent_path();  // "out/" is "out"

  // Exports into one folder, or into folders that hold one another, take
  // turns, and each looks at its target only once it has the claim: two
  // never mix their files. Exports into different folders run side by side.
  // The claim outlives the folders made: one made in vain goes while it is
  // still held.
  safe_output::Claim claim;
  safe_output::MadeFolders made;
  std::set<std::string> taken;
  Earlier earlier;
  if (Status ready = claim_target(session, dir, several, request.force, made, claim, taken, earlier); !ready.ok()) {
    session.error(ready.message());
    return kExitFailed;
  }
  encode_pool::Pool pool(request.threads ? request.threads : encode_pool::usable_cores());
  int status = kExitOk;
  for (const std::string &file : files) {
    interrupt::check();
    // A single file's export replaces the empty folder its claim made whole.
    FileExport one(session, request, pool, several ? dir / folder_name(file, taken) : dir,
                   !several && claim.made_target());
    if (one.run(file, several) != kExitOk) {
      status = kExitFailed;
      continue;
    }
    earlier.replaced(one.output().folder());
    made.keep();
  }
  // What is left of an earlier export goes once this one is in place.
  interrupt::check();
  if (Status s = earlier.remove_rest(); !s.ok()) {
    session.error(s.message());
    status = kExitFailed;
  }
  return status;
}

}  // namespace abrlayers
