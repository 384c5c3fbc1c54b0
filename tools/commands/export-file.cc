// The export of one brush file.
#include "commands/export-file.h"

#include "base/exit-status.h"
#include "base/interrupt.h"
#include "load/file-presets.h"
#include "output/computed-tip.h"
#include "output/export-writer.h"
#include "output/pattern-files.h"

namespace abrlayers {

namespace {

int fail(Session &session, const Status &s) {
  session.error(s.message());
  return kExitFailed;
}

}  // namespace

int export_file(Session &session, const ExportLayout &layout, encode_pool::Pool &pool, StagedOutput &output,
                const FileExportRequest &request) {
  const std::string &file = request.file;
  ExportPlan plan(layout, file);
  ExportWriter writer(plan, pool, output);
  // The staging folder is made with the first layer, or once the file is
  // known to give something: a file that gives nothing costs no folder.
  // The presets are there before the first layer: a .gbr takes its
  // preset's spacing. The layers waiting for their encoder hold memory in
  // proportion to the file, beside the loader's raster.
  LoadRequest how{.file = file,
                  .several = request.several,
                  .with_size =
                      [&](uint64_t size) {
                        writer.file_size(size);
                        plan.file_size(size, session.settings.min_raster_limit);
                      },
                  .patterns = layout.patterns,
                  .implied = layout.presets != nullptr};
  const LoadedFile loaded =
      load_with_presets(session, how,
                        [&](const brush_load::LayerInfo &info, memory_host::Layer &layer,
                            const abr_presets::Presets *presets) { writer.add_layer(info, layer, presets); });
  writer.loader_done();
  interrupt::check();
  plan.loaded(loaded, session.settings.min_raster_limit);
  const FilePatterns *patterns = loaded.patterns ? &*loaded.patterns : nullptr;
  // With --brush, what it selects of the brushes the loader went through.
  const bool selected = layout.brushes && brush_load::made_image(loaded.result);
  if (writer.failures().any()) return fail(session, writer.failures().first());
  // A file of computed brushes only gives no image; with --computed its
  // presets are drawn all the same, and with --patterns a file's patterns
  // are written without sampled brushes.
  // --preset names presets of this file only, as pack's does.
  if (layout.presets && loaded.presets && (loaded.presets->readable || brush_load::made_image(loaded.result))) {
    const FilePresets &f = *loaded.presets;
    const size_t count = f.presets.has_desc ? f.presets.size() : f.implied.size();
    if (std::string past = presets_past_text(*layout.presets, count); !past.empty())
      return fail(session, Status::failure("cannot export '" + file + "': " + past));
  }
  if (layout.computed && loaded.presets && loaded.presets->readable) {
    if (Status s = writer.begin(); !s.ok()) return fail(session, s);
    if (Status s = writer.write_computed(); !s.ok()) return fail(session, s);
    if (const computed_tip::Budget *budget = plan.computed_budget()) {
      session.take_from_floor(budget->pixels_taken());
      if (budget->refused() > 0) session.error(computed_tip::undrawn_message(file, *budget, plan.tips_planned()));
    }
  }
  if (layout.by_preset) {
    const computed_tip::Budget &budget = plan.preset_budget();
    session.take_from_floor(budget.pixels_taken());
    if (budget.refused() > 0)
      session.error(computed_tip::undrawn_message(file, budget, loaded.presets->presets.size(), "presets"));
    if (!plan.undrawn().empty()) {
      const auto &[preset, why] = *plan.undrawn().begin();
      std::string text = "preset " + std::to_string(preset) + " of '" + file + "' left undrawn: " + why;
      if (plan.undrawn().size() > 1)
        text += " (and " + std::to_string(plan.undrawn().size() - 1) + " more, said in image.json)";
      session.error(text);
    }
  }
  const size_t drawn = plan.tips_drawn();
  const AskedOfFile asks{.computed = layout.computed, .patterns = layout.patterns, .brushes = layout.brushes};
  // With --preset, what it chose must give a brush.
  if (layout.presets && gave_what_is_asked(asks, loaded, drawn) && !plan.wrote_a_brush() &&
      !(patterns && patterns_read(loaded) > 0)) {
    session.error("--preset selects only presets of '" + file + "' that gave no brush");
    return session.end_file(how, Session::FileEnd::gave_nothing_said_why);
  }
  if (!gave_what_is_asked(asks, loaded, drawn)) {
    if (!selected) return session.end_file(how, Session::FileEnd::gave_nothing);
    session.error(nothing_selected_text(*layout.brushes, *loaded.result, file));
    return session.end_file(how, Session::FileEnd::gave_nothing_said_why);
  }
  if (Status s = writer.begin(); !s.ok()) return fail(session, s);
  if (selected)
    if (std::string text = selection_text(*layout.brushes, *loaded.result, file); !text.empty()) session.error(text);
  if (plan.pipe())
    if (Status s = writer.finish_pipe(file); !s.ok()) return fail(session, s);
  // With --patterns, the patterns beside the layers.
  if (patterns) {
    Result<std::vector<uint32_t>> numbers =
        write_patterns(output, *patterns, plan.gimp_patterns(), plan.pattern_names());
    if (!numbers.ok()) return fail(session, numbers.status());
    plan.pattern_numbers(std::move(*numbers));
  }
  if (Status s = plan.write_manifest(output); !s.ok()) return fail(session, s);
  if (request.written) *request.written = plan.presets_written();
  if (request.before_commit)
    if (Status s = request.before_commit(loaded); !s.ok()) return fail(session, s);
  // The last safe point before the move, which no signal breaks into.
  interrupt::check();
  if (request.commit)
    if (Status s = output.commit(request.force); !s.ok()) return fail(session, s);
  // After the loader's messages for a file without a layer: what it gave.
  if (std::string text = gave_instead_text(file, loaded, drawn, patterns ? patterns_read(loaded) : 0, "wrote");
      !text.empty())
    session.error(text);
  return kExitOk;
}

}  // namespace abrlayers
