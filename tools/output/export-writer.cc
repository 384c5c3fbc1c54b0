// Carries out an export plan.
#include "output/export-writer.h"

#include <memory>
#include <vector>

#include "output/computed-tip.h"
#include "output/preset-tip.h"
#include "output/vbr-writer.h"

namespace abrlayers {

Status ExportWriter::begin() {
  if (stop_workers_) return {};
  if (Status s = output_.begin(); !s.ok()) return s;
  stop_workers_.emplace([this] { pool_.cancel(); });
  return {};
}

void ExportWriter::add_layer(const brush_load::LayerInfo &info, memory_host::Layer &layer,
                             const abr_presets::Presets *presets) {
  if (failures_.any() || !plan_.selected(info)) return;
  if (Status s = begin(); !s.ok()) {
    failures_.add(info.index, s);
    return;
  }
  LayerJobs jobs = plan_.layer(info, layer.width, layer.height, layer.name, presets);
  if (jobs.layer)
    write_layer(info, layer, *jobs.layer);
  else if (!jobs.presets.empty())
    write_preset_tips(info, layer, jobs);
}

// A layer as a brush of its own: a cell of the pipe, or its own file
// written on the encoders' threads.
void ExportWriter::write_layer(const brush_load::LayerInfo &info, memory_host::Layer &layer, const TipJob &job) {
  const memory_host::PixelView view = memory_host::pixels_of(layer);
  TipImage tip{job.name, layer.width, layer.height, view.data, job.spacing, view.flip};
  if (writer_.pipe) {
    if (Status s = pipe_.add(output_, tip); !s.ok()) {
      failures_.add(info.index, s);
      return;
    }
    plan_.layer_cell(info.index, pipe_.cells() - 1);
    return;
  }
  const std::string file = job.file;
  const size_t index = info.index;
  // The copies waiting for an encoder share the file's budget with the
  // loader's raster. A layer with no room for a copy is written here, from
  // the loader's buffer, once the encoders are idle.
  const size_t room = this->room(info);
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

// The presets of the layer's sample, drawn on the encoders' threads from
// one copy of the layer, or here from the loader's buffer when there is no
// room for it.
void ExportWriter::write_preset_tips(const brush_load::LayerInfo &info, memory_host::Layer &layer, LayerJobs &jobs) {
  const memory_host::PixelView view = memory_host::pixels_of(layer);
  if (writer_.pipe) {
    for (const PresetTipJob &job : jobs.presets) {
      const int cell = pipe_.cells();
      if (Status s = write_preset_tip(job, view.data, view.flip); !s.ok()) {
        failures_.add(info.index, s);
        return;
      }
      if (pipe_.cells() > cell) plan_.preset_cell(job.preset, cell);
    }
    return;
  }
  // The copy of the layer, and while a tip is drawn pixman's two pictures
  // and the tip.
  const size_t layer_bytes = size_t(layer.width) * size_t(layer.height);
  const size_t bytes = 2 * layer_bytes + 2 * jobs.largest;
  const size_t room = this->room(info);
  pool_.set_max_bytes(room);
  if (bytes > room) {
    pool_.wait();
    for (const PresetTipJob &job : jobs.presets)
      if (Status s = write_preset_tip(job, view.data, view.flip); !s.ok()) {
        failures_.add(info.index, s);
        return;
      }
    return;
  }
  auto pixels = std::make_shared<std::vector<guint8>>(memory_host::take_pixels(layer));
  const size_t index = info.index;
  pool_.submit(bytes, [=, this, presets = std::move(jobs.presets)] {
    for (const PresetTipJob &job : presets) {
      if (interrupt::pending()) return;  // the export is being removed
      if (Status s = write_preset_tip(job, pixels->data(), 0); !s.ok()) {
        failures_.add(index, s);
        return;
      }
    }
  });
}

Status ExportWriter::write_preset_tip(const PresetTipJob &job, const uint8_t *pixels, uint8_t flip) {
  Result<std::vector<uint8_t>> tip = preset_tip::draw(job.plan, pixels, flip);
  if (!tip.ok()) {
    // This preset alone is left out; the others are written.
    plan_.undrawn(job.preset, "its tip could not be drawn: " + tip.message());
    return {};
  }
  const TipImage image{job.tip.name, job.plan.width, job.plan.height, tip->data(), job.tip.spacing};
  if (writer_.pipe) return pipe_.add(output_, image);
  return writer_.write(output_, job.tip.file, image);
}

void ExportWriter::loader_done() {
  pool_.wait();
  pool_.set_max_bytes(queue_budget_);  // the loader's raster is gone
}

// The computed tips on the encoders' threads; for an image pipe here, one
// at a time, as its last cells in preset order.
Status ExportWriter::write_computed() {
  FirstFailure tip_failures;
  plan_.computed([&](const ComputedJob &job) {
    if (job.generated) {
      if (Status s = gimp_vbr::write(output_, job.tip.file, *job.generated); !s.ok()) tip_failures.add(job.preset, s);
      return;
    }
    if (!tip_failures.any()) write_computed_tip(job, tip_failures);
  });
  pool_.wait();
  interrupt::check();
  return tip_failures.first();
}

// One computed tip, drawn: a cell of the pipe here, or its own file on the
// encoders' threads.
void ExportWriter::write_computed_tip(const ComputedJob &job, FirstFailure &failures) {
  if (writer_.pipe) {
    plan_.computed_cell(job.preset, pipe_.cells());
    computed_tip::Tip tip = computed_tip::draw(*job.shape);
    Status s = pipe_.add(output_, {job.tip.name, tip.width, tip.height, tip.pixels.data(), job.tip.spacing});
    if (!s.ok()) failures.add(job.preset, s);
    return;
  }
  pool_.submit(job.shape->pixels(), [=, this, &failures] {
    if (interrupt::pending()) return;  // the export is being removed
    computed_tip::Tip tip = computed_tip::draw(*job.shape);
    Status s =
        writer_.write(output_, job.tip.file, {job.tip.name, tip.width, tip.height, tip.pixels.data(), job.tip.spacing});
    if (!s.ok()) failures.add(job.preset, s);
  });
}

Status ExportWriter::finish_pipe(const std::string &file) {
  Status s = pipe_.close(output_);
  if (s.ok() && pipe_.cells() == 0)
    s = Status::failure("no image pipe for '" + file + "': none of its brushes gave a tip; nothing is written for it");
  if (s.ok()) s = pipe_.finish(output_, pipe_name(file));
  return s;
}

}  // namespace abrlayers
