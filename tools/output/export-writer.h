// Carries out an export plan (export-plan.h): each tip it plans is written
// into the staging folder, a cell of the image pipe here, or a file of its
// own on the encoders' threads, from a copy of the layer while the file's
// queue budget has room for it, else here from the loader's buffer once the
// encoders are idle.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>

#include "base/interrupt.h"
#include "base/status.h"
#include "load/brush-load.h"
#include "memory-host.h"
#include "output/encode-pool.h"
#include "output/export-folder.h"
#include "output/export-plan.h"
#include "output/tip-formats.h"

namespace abrlayers {

// The first failure among a file's tips, by their order: they are written
// on several threads.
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

class ExportWriter {
 public:
  ExportWriter(ExportPlan &plan, encode_pool::Pool &pool, StagedOutput &output)
      : plan_(plan), pool_(pool), output_(output) {}

  // The staging folder, made once, when the first thing is to be written.
  Status begin();
  // The file's queue budget, from its size.
  void file_size(uint64_t size) { queue_budget_ = encode_pool::max_bytes_for(size); }
  // A layer as the loader gives it, written as the plan says; a failure is
  // kept (failures()).
  void add_layer(const brush_load::LayerInfo &info, memory_host::Layer &layer, const abr_presets::Presets *presets);
  // Once the loader is done: every layer's job written.
  void loader_done();
  // The computed presets the plan draws; the first failure among them.
  Status write_computed();
  // The image pipe, complete.
  Status finish_pipe(const std::string &file);
  FirstFailure &failures() { return failures_; }

 private:
  void write_layer(const brush_load::LayerInfo &info, memory_host::Layer &layer, const TipJob &job);
  void write_preset_tips(const brush_load::LayerInfo &info, memory_host::Layer &layer, LayerJobs &jobs);
  Status write_preset_tip(const PresetTipJob &job, const uint8_t *pixels, uint8_t flip);
  void write_computed_tip(const ComputedJob &job, FirstFailure &failures);
  // What the encoders' queue may hold beside the loader's raster.
  size_t room(const brush_load::LayerInfo &info) const {
    return queue_budget_ > info.loader_raster ? queue_budget_ - size_t(info.loader_raster) : 0;
  }

  ExportPlan &plan_;
  encode_pool::Pool &pool_;
  StagedOutput &output_;
  const FormatRow &writer_ = plan_.writer();
  // Made with the staging folder, so that on an interruption the workers
  // stop before their folder goes (cleanups run newest first).
  std::optional<interrupt::Cleanup> stop_workers_;
  FirstFailure failures_;
  PipeWriter pipe_;
  size_t queue_budget_ = encode_pool::kMaxBytes;
};

}  // namespace abrlayers
