// The command-line tool's way into the loader: the load procedure, called
// with a prepared parameter array, exactly as the host would call it, with
// a report to fill.
#include "load/brush-load.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "abr.h"
#include "load-params.h"
#include "load/input-file.h"

namespace abrlayers::brush_load {

// A load that ran gives the loader's last message, kept by load's on_message; one that never
// started gives its error text. Trailing newlines are cut so that the text can stand inside a
// longer line. It is empty when the loader said nothing.
std::string why_no_image(const abrlayers::Result<Load> &r) {
  std::string why = r.ok() ? r->last_message : r.message();
  while (!why.empty() && why.back() == '\n') why.pop_back();
  return why;
}

// An image without layers is explained by its skipped brushes; without an image, the message has
// to do.
std::string why_no_layer(const abrlayers::Result<Load> &r) {
  return made_image(r) ? skipped_text(*r) : why_no_image(r);
}

// Four brushes, three computed and one damaged, give "no layer: its 4 brushes are skipped (3
// computed, 1 damaged data)"; a single brush gets its reason without a count. The total comes from
// the report and the reasons from r.skipped, which load fills once the loader has returned.
std::string skipped_text(const Load &r) {
  const size_t count = r.report.brushes.size();
  // The reasons in the order each first appears, with their counts.
  std::vector<std::pair<std::string, size_t>> reasons;
  for (const Skipped &s : r.skipped) {
    const std::string reason = skip_reason(s.outcome);
    // Matched by wording, so outcomes that share a text, such as "failed", are counted together.
    auto it = std::find_if(reasons.begin(), reasons.end(), [&](const auto &e) { return e.first == reason; });
    if (it == reasons.end())
      reasons.emplace_back(reason, 1);
    else
      it->second++;
  }
  std::string why;
  for (const auto &[reason, n] : reasons)
    why += (why.empty() ? "" : ", ") + (count == 1 ? "" : std::to_string(n) + " ") + reason;
  return "no layer: " +
         (count == 1 ? std::string("its 1 brush is skipped")
                     : "its " + std::to_string(count) + " brushes are skipped") +
         (why.empty() ? "" : " (" + why + ")");
}

// Meant for skipped brushes: an outcome that is not in the table, AbrBrushOutcome::layer included,
// reads "failed".
const char *skip_reason(AbrBrushOutcome outcome) {
  // The loader's outcomes in words for the user.
  static constexpr std::pair<AbrBrushOutcome, const char *> kReasons[] = {
      {AbrBrushOutcome::computed, "computed"},
      {AbrBrushOutcome::unknown_kind, "unknown kind"},
      {AbrBrushOutcome::too_tall, "too tall"},
      {AbrBrushOutcome::bad_geometry, "impossible geometry"},
      {AbrBrushOutcome::over_brush_limit, "over the raster cap"},
      {AbrBrushOutcome::over_file_budget, "over the file's budget"},
      {AbrBrushOutcome::damaged, "damaged data"},
      {AbrBrushOutcome::no_memory, "out of memory"},
      {AbrBrushOutcome::refused, "refused by the host"},
  };
  for (const auto &[o, reason] : kReasons)
    if (o == outcome) return reason;
  return "failed";  // not finished: no reason was given
}

namespace {

// Short data counts whatever the outcome, so a brush that became a layer can still be cut.
bool brush_cut(const AbrBrushReport &b) { return b.outcome == AbrBrushOutcome::damaged || b.short_data; }

// Where a file cut short ends: inside which brush, section or section
// header.
std::string where_cut(const Load &r) {
  const AbrLoadReport &report = r.report;
  // Brushes come first, being more precise than the section around them. The index counts from 0.
  for (size_t i = 0; i < report.brushes.size(); i++)
    if (brush_cut(report.brushes[i])) return "inside brush " + std::to_string(i);
  // With a file of 1000 bytes, a section whose data starts at 990 with size 50 would end at 1040,
  // so the cut is inside it; data starting at 1004 means that its header was cut. A negative size
  // counts as cut too.
  for (const AbrSection &s : report.sections)
    if (s.data_offset() > gint64(r.file_size) || s.size < 0 || s.data_offset() + gint64(s.size) > gint64(r.file_size))
      return s.data_offset() > gint64(r.file_size) ? "inside the header of a section"
                                                   : "inside its \"" + std::string(s.key, 4) + "\" section";
  return "inside the header of a section";
}

}  // namespace

bool cut_short(const Load &r) {
  const AbrLoadReport &report = r.report;
  // A file that was not opened or not supported is a failure of another kind, never a cut.
  if (!report.opened || !report.supported) return false;
  if (report.sections_end == AbrSectionsEnd::truncated) return true;
  return std::any_of(report.brushes.begin(), report.brushes.end(), brush_cut);
}

std::string cut_short_text(const std::string &path, const Load &r) {
  if (!cut_short(r)) return "";
  const std::vector<AbrBrushReport> &brushes = r.report.brushes;
  // Whole means read to its end, not turned into a layer: a computed brush counts, one still
  // loading does not. With 12 brushes and the last one cut, the text says "11 of 12 brushes read
  // whole" and ends "inside brush 11".
  const size_t whole = size_t(std::count_if(brushes.begin(), brushes.end(), [](const AbrBrushReport &b) {
    return !brush_cut(b) && b.outcome != AbrBrushOutcome::loading;
  }));
  const std::string read = brushes.empty() ? "no brush read"
                                           : std::to_string(whole) + " of " + std::to_string(brushes.size()) +
                                                 (brushes.size() == 1 ? " brush" : " brushes") + " read whole";
  return "'" + path + "' is cut short: " + read + "; the file ends at byte " + std::to_string(r.file_size) + ", " +
         where_cut(r);
}

int depth_of(const Load &r, int brush) {
  if (brush < 0 || static_cast<size_t>(brush) >= r.report.brushes.size()) return 0;
  return r.report.brushes[static_cast<size_t>(brush)].depth;
}

// Fails only when the input cannot be prepared. A loader that fails still gives an ok result, with
// image false and the reason in last_message, so callers have to check both.
abrlayers::Result<Load> load(const std::string &path, const AbrLoadSettings &settings, const Hooks &hooks) {
  Load result;
  input_file::Input input;
  if (abrlayers::Status prepared = input.prepare(path); !prepared.ok()) return prepared;
  const LayerSink &sink = hooks.on_layer;
  const std::string &filename = input.path();
  AbrLoadSettings with_report = settings;
  // The loader fills this report as it goes, and the callbacks below read it during the run.
  with_report.report = &result.report;
  with_report.keep_file = TRUE;

  memory_host::Host &h = memory_host::host();
  h.keep_logs = false;
  h.store_pixels = static_cast<bool>(sink);
  // The sink uses each layer's pixels at once: they stay in the loader's
  // buffer rather than being copied (memory_host::pixels_of).
  h.lend_pixels = h.store_pixels;
  memory_host::reset();

  // The callbacks installed by the caller, fed from the ones installed
  // here for this load, which go again when it is done.
  const memory_host::Callbacks outer{h.on_layer_complete, h.on_message, h.on_print, h.on_progress};

  std::vector<LayerInfo> completed;
  // From the host's layer id to the position in `completed`, to list the layers in the image's
  // order at the end.
  std::map<gint32, size_t> index_of;
  // The largest raster in bytes among the layers finished so far: 300 x 200 at depth 16 is 300 *
  // 200 * 2 = 120000.
  uint64_t raster = 0;
  // The sampled brushes among the report's entries before `counted`.
  size_t counted = 0;
  int sampled = 0;
  memory_host::CallbackGuard guard({
      .on_layer_complete =
          [&](memory_host::Layer &layer) {
            // The report's last entry is the brush being loaded.
            int brush = static_cast<int>(result.report.brushes.size()) - 1;
            const AbrBrushReport &made = result.report.brushes.back();
            if (made.width > 0 && made.height > 0 && made.depth >= 8)
              raster = std::max(raster, uint64_t(made.width) * uint64_t(made.height) * uint64_t(made.depth >> 3));
            // Goes on where the previous layer stopped, so each entry is counted once, and leaves
            // out the current brush. For sampled, computed, sampled, the third brush finds one
            // sampled before it and gets index 1; a brush of another kind gets -1.
            for (; counted + 1 < result.report.brushes.size(); counted++)
              sampled += result.report.brushes[counted].kind == AbrBrushKind::sampled;
            size_t index = completed.size();
            index_of[layer.id] = index;
            completed.push_back({index, brush, made.kind == AbrBrushKind::sampled ? sampled : -1, layer.name,
                                 layer.width, layer.height, raster});
            if (hooks.on_report) hooks.on_report(filename, result.report);
            if (sink) sink(completed.back(), layer);
            // The sink must have moved or copied what it keeps by the time it returns.
            memory_host::drop_pixels(layer);
          },
      .on_message =
          [&](const std::string &text) {
            std::string shown = input.renamed(text);
            // Kept even when the caller installed no message callback, since why_no_image needs
            // it.
            result.last_message = shown;
            if (outer.on_message) outer.on_message(shown);
          },
      .on_print =
          [&](const std::string &text) {
            if (outer.on_print) outer.on_print(input.renamed(text));
          },
      .on_progress =
          [&](const memory_host::ProgressEvent &e) {
            if (!outer.on_progress) return;
            // Without text or a copied input there is nothing to rename, and the event goes on as
            // it is.
            if (e.text.empty() || !input.copied()) return outer.on_progress(e);
            memory_host::ProgressEvent shown = e;
            shown.text = input.renamed(e.text);
            outer.on_progress(shown);
          },
  });

  // A load procedure takes the run mode, the file name and the name as the user gave it; both
  // names are the same here.
  memory_host::LoadParams params(GIMP_RUN_NONINTERACTIVE, filename.c_str(), filename.c_str());
  gint nreturn_vals = 0;
  GimpParam *return_vals = nullptr;
  abr_run_with(with_report, "file_abr_load", 3, params.params, &nreturn_vals, &return_vals);
  // Once more after the run, for brushes that came after the last layer and for files that gave
  // none.
  if (hooks.on_report) hooks.on_report(filename, result.report);
  // The loader's open file and its size, as it saw them.
  result.file = abrlayers::UniqueFd(std::exchange(result.report.file, -1));
  result.file_size = uint64_t(std::max<gint64>(result.report.file_size, 0));
  // Brushes the loader never finished are listed as well, as their outcome is not `layer` either.
  for (size_t i = 0; i < result.report.brushes.size(); i++)
    if (AbrBrushOutcome o = result.report.brushes[i].outcome; o != AbrBrushOutcome::layer)
      result.skipped.push_back({static_cast<int>(i), o});

  // The image id is there to read only after success with a second value.
  if (nreturn_vals >= 2 && return_vals[0].data.d_status == GIMP_PDB_SUCCESS) {
    gint32 image_id = return_vals[1].data.d_image;
    if (const memory_host::Image *image = memory_host::find_image(image_id)) {
      result.image = true;
      result.canvas_width = image->width;
      result.canvas_height = image->height;
      // The image's layers, in the order they were added; each was handed
      // out when it was finished.
      for (const memory_host::Layer *layer : memory_host::image_layers(image_id))
        if (index_of.count(layer->id)) result.layers.push_back(completed[index_of[layer->id]]);
    }
  }
  // The host's image and layers are not used after this; what the result needs from them has been
  // copied.
  memory_host::reset();
  if (hooks.when_done) hooks.when_done(filename, result);
  return result;
}

}  // namespace abrlayers::brush_load
