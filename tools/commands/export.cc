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
#include "output/preset-text.h"
#include "output/safe-output.h"
#include "output/tip-formats.h"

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

}  // namespace

int run_export(Session &session, const ExportRequest &request) {
  const std::vector<std::string> &files = request.files;
  const Format format = request.format;
  session.shows_computed = request.computed;
  session.share_floor = true;
  const FormatWriter &writer = format_writer(format);
  const bool several = files.size() > 1;
  // A link given as the folder is followed here, once: the export is moved
  // into the folder it names, beside which it is staged.
  fs::path dir = request.dir;
  std::error_code ec;
  if (fs::is_symlink(dir, ec) && fs::is_directory(dir, ec)) dir = fs::canonical(dir, ec);
  while (dir.has_relative_path() && !dir.has_filename()) dir = dir.parent_path();  // "out/" is "out"
  const fs::path holder = dir.has_parent_path() ? dir.parent_path() : fs::path(".");

  // Exports into one folder, or into folders that hold one another, take
  // turns, and each looks at its target only once it has the claim: two
  // never mix their files. Exports into different folders run side by side.
  // The claim outlives the folders made: one made in vain goes while it is
  // still held.
  safe_output::Claim claim;
  safe_output::MadeFolders made;
  std::set<std::string> taken;
  Earlier earlier;
  Status ready = made.make(holder.string());
  if (ready.ok())
    ready = claim.take(dir.string(), made,
                       [&] { session.error("waiting for another export into '" + dir.string() + "' to end"); });
  if (ready.ok()) ready = prepare_target(dir, request.force, taken, earlier);
  if (ready.ok() && several) ready = made.make(dir.string());
  if (!ready.ok()) {
    session.error(ready.message());
    return kExitFailed;
  }
  encode_pool::Pool pool(request.threads ? request.threads : encode_pool::usable_cores());

  int status = kExitOk;
  auto fail = [&](const Status &s) {
    session.error(s.message());
    status = kExitFailed;
  };
  for (const std::string &file : files) {
    interrupt::check();
    // A single file's export replaces the empty folder its claim made whole.
    Output output(several ? dir / folder_name(file, taken) : dir, !several && claim.made_target());
    if (Status s = output.begin(); !s.ok()) {
      fail(s);
      continue;
    }
    // On an interruption the workers stop before their folder goes.
    interrupt::Cleanup stop_workers([&] { pool.cancel(); });
    FirstFailure failures;
    PipeWriter pipe;
    std::map<size_t, int> cell_of;

    // The presets are there before the first layer: a .gbr takes its
    // preset's spacing. The layers waiting for their encoder hold memory in
    // proportion to the file, beside the loader's raster.
    size_t queue_budget = encode_pool::kMaxBytes;
    Loaded loaded = load_with_presets(
        session,
        {.file = file,
         .several = several,
         .with_size = [&](uint64_t size) { queue_budget = encode_pool::max_bytes_for(size); },
         .patterns = request.patterns},
        [&](const brush_load::LayerInfo &info, memory_host::Layer &layer, const abr_presets::Presets *presets) {
          if (failures.any() || (request.brushes && !request.brushes->contains(info.brush))) return;
          const int spacing = gbr_spacing(presets, info.brush, gimp_brush::kDefaultSpacing);
          // A brush goes by its preset's name, where a preset uses it. Its
          // pixels are still the loader's.
          const memory_host::PixelView view = memory_host::pixels_of(layer);
          TipImage tip{
              brush_name(presets, info.brush, layer.name), layer.width, layer.height, view.data, spacing, view.flip};
          if (writer.pipe) {
            Status s = pipe.add(output, tip);
            if (!s.ok()) return failures.add(info.index, s);
            cell_of[info.index] = pipe.cells() - 1;
            return;
          }
          std::string name = layer_file(info.index, format);
          size_t index = info.index;
          // The copies waiting for an encoder share the file's budget with
          // the loader's raster. A layer with no room for a copy is written
          // here, from the loader's buffer, once the encoders are idle.
          const size_t room = queue_budget > info.loader_raster ? queue_budget - size_t(info.loader_raster) : 0;
          pool.set_max_bytes(room);
          const size_t bytes = size_t(layer.width) * size_t(layer.height);
          if (bytes > room) {
            pool.wait();
            if (Status s = writer.write(output, name, tip); !s.ok()) failures.add(index, s);
            return;
          }
          auto pixels = std::make_shared<std::vector<guint8>>(memory_host::take_pixels(layer));
          tip.pixels = nullptr;
          tip.flip = 0;
          pool.submit(bytes, [=, &failures, &writer, &output] {
            if (interrupt::pending()) return;  // the export is being removed
            TipImage t = tip;
            t.pixels = pixels->data();
            if (Status s = writer.write(output, name, t); !s.ok()) failures.add(index, s);
          });
        });
    pool.wait();
    pool.set_max_bytes(queue_budget);  // the loader's raster is gone
    interrupt::check();

    // A file of computed brushes only gives no image; with --computed its
    // presets are drawn all the same.
    bool drawable = false;
    if (request.computed && loaded.presets && loaded.presets->readable)
      for (size_t i = 0; i < loaded.presets->presets.size() && !drawable; i++) {
        abr_presets::Preset p = loaded.presets->presets.preset(i);
        drawable = p.computed && computed_tip::shape(p);
      }
    // So are the patterns of a file without sampled brushes, with --patterns.
    const FilePatterns *patterns = loaded.patterns ? &*loaded.patterns : nullptr;
    bool any_pattern = false;
    if (patterns && loaded.presets && loaded.presets->readable)
      for (const abr_patterns::Pattern &p : patterns->patterns.patterns) any_pattern = any_pattern || p.read();
    const bool image = brush_load::made_image(loaded.result);
    if (!image && !drawable && !any_pattern) {
      status = kExitFailed;
      continue;
    }
    if (failures.any()) {
      fail(failures.first());
      continue;
    }
    // With --computed, the computed presets drawn from their settings on
    // the encoders' threads, while the file's budget lasts; for an image
    // pipe here, one at a time, as its last cells in preset order.
    std::vector<DrawnTip> tips;
    if (drawable) {
      // The file's layers and, with --patterns, its patterns' pixels are
      // written beside the tips: they come out of the same budget.
      uint64_t written = image ? loaded.result->pixels() : 0;
      if (patterns)
        for (const abr_patterns::Pattern &p : patterns->patterns.patterns) written += p.pixels.size();
      computed_tip::Budget budget(loaded.file_size, written, session.settings.min_raster_limit);
      FirstFailure tip_failures;
      for (size_t i = 0; i < loaded.presets->presets.size(); i++) {
        abr_presets::Preset p = loaded.presets->presets.preset(i);
        std::optional<computed_tip::Shape> shape;
        if (p.computed) shape = computed_tip::shape(p);
        if (!shape) continue;
        interrupt::check();
        tips.push_back({p.index, shape->width, shape->height, budget.take(*shape)});
        if (!tips.back().drawn || tip_failures.any()) continue;
        if (writer.pipe) {
          computed_tip::Tip tip = computed_tip::draw(*shape);
          tips.back().cell = pipe.cells();
          Status s = pipe.add(
              output, {p.name, tip.width, tip.height, tip.pixels.data(), gbr_spacing(&p, gimp_brush::kDefaultSpacing)});
          if (!s.ok()) tip_failures.add(p.index, s);
          continue;
        }
        pool.submit(shape->pixels(), [=, &tip_failures, &writer, &output] {
          if (interrupt::pending()) return;  // the export is being removed
          computed_tip::Tip tip = computed_tip::draw(*shape);
          Status s = writer.write(
              output, computed_file(p.index, format),
              {p.name, tip.width, tip.height, tip.pixels.data(), gbr_spacing(&p, gimp_brush::kDefaultSpacing)});
          if (!s.ok()) tip_failures.add(p.index, s);
        });
      }
      pool.wait();
      interrupt::check();
      if (tip_failures.any()) {
        fail(tip_failures.first());
        continue;
      }
      session.drew(budget.pixels_taken());
      if (budget.refused() > 0) session.error(computed_tip::undrawn_message(file, budget, tips.size()));
    }
    if (writer.pipe) {
      Status s = pipe.close(output);
      if (s.ok() && pipe.cells() == 0)
        s = Status::failure("no image pipe for '" + file +
                            "': none of its brushes gave a tip; nothing is written for it");
      if (s.ok()) s = pipe.finish(output, pipe_name(file));
      if (!s.ok()) {
        fail(s);
        continue;
      }
    }
    // With --patterns, the patterns beside the layers.
    manifest::Json pattern_list;
    if (patterns) {
      Result<manifest::Json> written = write_patterns(output, *patterns, writer.format == Format::gbr || writer.pipe);
      if (!written.ok()) {
        fail(written.status());
        continue;
      }
      pattern_list = std::move(*written);
    }
    // The manifest, written a layer and a preset at a time: computed
    // presets listed apart, each with what --computed made of it; then the
    // patterns.
    auto placement = [&](const brush_load::LayerInfo &l, manifest::Json &entry) {
      if (!writer.pipe) {
        entry["file"] = layer_file(l.index, format);
      } else {
        entry["file"] = kPipe;
        entry["cell"] = cell_of[l.index];
      }
      if (loaded.presets) add_layer_presets(*loaded.presets, l.brush, entry, patterns);
    };
    auto computed = [&](json_stream::Writer &w) {
      if (loaded.presets && loaded.presets->presets.has_desc) {
        w.key("computed_presets");
        w.begin_array();
        auto tip = tips.begin();
        for (size_t i = 0; i < loaded.presets->presets.size(); i++) {
          abr_presets::Preset p = loaded.presets->presets.preset(i);
          if (!p.computed) continue;
          interrupt::check();
          manifest::Json entry = preset_json(p, patterns);
          if (tip != tips.end() && tip->preset == p.index) {
            if (tip->drawn) {
              entry["file"] = writer.pipe ? std::string(kPipe) : computed_file(p.index, format);
              if (writer.pipe) entry["cell"] = tip->cell;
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
      if (!loaded.presets_read.ok()) w.member("presets_error", loaded.presets_read.message());
      if (patterns) {
        w.member("patterns", pattern_list);
        if (std::string damage = patterns->damage(file); !damage.empty()) w.member("patterns_error", damage);
      }
    };
    if (image && request.brushes && !manifest::selects_any(*loaded.result, request.brushes))
      session.error("--brush selects none of the " + std::to_string(loaded.result->report.brushes.size()) +
                    " brushes of '" + file + "'");
    if (Status s = write_json(output.add(kManifest), output.shown(kManifest),
                              [&](json_stream::Writer &w) {
                                manifest::write(w, file, loaded.result, request.brushes, placement, computed);
                              });
        !s.ok()) {
      fail(s);
      continue;
    }
    // The last safe point before the move, which no signal breaks into.
    interrupt::check();
    if (Status s = output.commit(request.force); !s.ok()) {
      fail(s);
      continue;
    }
    earlier.replaced(output.folder());
    made.keep();
  }
  // What is left of an earlier export goes once this one is in place.
  interrupt::check();
  if (Status s = earlier.remove_rest(); !s.ok()) fail(s);
  return status;
}

}  // namespace abrlayers
