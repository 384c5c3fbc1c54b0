// abrlayers sheet: one PNG of every brush of the files. The files are loaded
// and their tiles made here; the sheet is drawn by abrlayers-sheet
// (sheet-exec.cc), once every loader's memory is gone.
#include "commands/sheet.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "base/exit-status.h"
#include "base/interrupt.h"
#include "load/file-patterns.h"
#include "load/file-presets.h"
#include "load/session.h"
#include "output/computed-tip.h"
#include "output/contact-sheet.h"
#include "output/encode-pool.h"
#include "output/safe-output.h"

namespace abrlayers {

namespace {

std::string caption(Label label, int brush, const std::string &name) {
  std::string index = "#" + std::to_string(brush);
  switch (label) {
    case Label::index:
      return index;
    case Label::both:
      return index + " " + name;
    case Label::name:
      break;
  }
  return name;
}

// "#2", "#5-7": a sorted list of indices in ranges.
std::string ranges(const std::vector<int> &indices) {
  std::string out;
  for (size_t i = 0; i < indices.size();) {
    size_t j = i;
    while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) j++;
    if (!out.empty()) out += ", ";
    out += "#" + std::to_string(indices[i]);
    if (j > i) out += "-" + std::to_string(indices[j]);
    i = j + 1;
  }
  return out;
}

// One note line per reason: "skipped, computed: #2, #5-7"; none for
// computed brushes when they were drawn from their settings.
void note_skipped(contact_sheet::Sheet &sheet, const brush_load::Load &r, const BrushSelection *selection,
                  bool computed_drawn) {
  std::map<std::string, std::vector<int>> by_reason;
  for (const brush_load::Skipped &s : r.skipped) {
    std::string reason = brush_load::skip_reason(s.outcome);
    if ((!selection || selection->contains(s.brush)) && !(computed_drawn && reason == "computed"))
      by_reason[reason].push_back(s.brush);
  }
  for (const auto &[reason, indices] : by_reason) sheet.note("skipped, " + reason + ": " + ranges(indices));
}

// The captions of tips drawn from settings start with this sign, which a
// note line of the file's section explains: at the start, it stays when a
// long name is cut in the middle, and so does the end that tells such names
// apart.
const std::string kDrawnSign = "\u25c7 ";
const char kDrawnLegend[] = "\u25c7 drawn from its preset's settings";

// Draws the computed presets of a file from their settings on the pool's
// threads, while the file's budget lasts, and adds them to the sheet in
// their order, holding no more drawn pixels at once than the pool admits
// (and one tip whatever its size), captioned as `label` says (the index of
// a drawn tip is its preset's). Returns how many were drawn.
size_t draw_computed(Session &session, contact_sheet::Sheet &sheet, encode_pool::Pool &pool, const std::string &file,
                     const LoadedFile &loaded, Label label) {
  struct Pending {
    std::string caption;
    size_t bytes = 0;
    std::future<computed_tip::Tip> tip;
  };
  const size_t max_bytes = encode_pool::max_bytes_for(loaded.file_size);
  pool.set_max_bytes(max_bytes);
  std::deque<Pending> pending;
  size_t held = 0, drawn = 0, tips = 0;
  auto add_first = [&] {
    computed_tip::Tip t = pending.front().tip.get();
    sheet.add(pending.front().caption, t.width, t.height, t.pixels.data());
    held -= pending.front().bytes;
    pending.pop_front();
    drawn++;
  };
  const uint64_t loaded_pixels = brush_load::made_image(loaded.result) ? loaded.result->pixels() : 0;
  computed_tip::Budget budget(loaded.file_size, loaded_pixels, session.settings.min_raster_limit);
  for (size_t i = 0; i < loaded.presets->presets.size() && !sheet.refused(); i++) {
    abr_presets::Preset p = loaded.presets->presets.preset(i);
    std::optional<computed_tip::Shape> shape;
    if (p.computed) shape = computed_tip::shape(p);
    if (!shape) continue;
    tips++;
    if (!budget.take(*shape)) continue;
    while (!pending.empty() && (held + shape->pixels() > max_bytes ||
                                pending.front().tip.wait_for(std::chrono::seconds(0)) == std::future_status::ready))
      add_first();
    auto promise = std::make_shared<std::promise<computed_tip::Tip>>();
    pending.push_back({kDrawnSign + caption(label, int(p.index), p.name), shape->pixels(), promise->get_future()});
    held += shape->pixels();
    pool.submit(shape->pixels(), [promise, s = *shape] { promise->set_value(computed_tip::draw(s)); });
  }
  while (!pending.empty()) add_first();
  session.take_from_floor(budget.pixels_taken());
  if (budget.refused() > 0) session.error(computed_tip::undrawn_message(file, budget, tips));
  return drawn;
}

// A pattern's pixels as a layer holds a tip's (0 dark): gray, or the
// luma of RGB, over white where it is transparent.
std::vector<uint8_t> gray_over_white(const abr_patterns::Pattern &p) {
  const size_t n = size_t(p.width) * p.height, c = size_t(p.channels);
  const bool rgb = c >= 3, alpha = c == 2 || c == 4;
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; i++) {
    const uint8_t *px = &p.pixels[i * c];
    uint32_t v = rgb ? (299 * px[0] + 587 * px[1] + 114 * px[2] + 500) / 1000 : px[0];
    if (alpha) v = 255 - ((255 - v) * px[c - 1] + 127) / 255;
    out[i] = uint8_t(v);
  }
  return out;
}

// The section of a file's patterns, each captioned with its name; those
// not read and a damaged section are noted.
void add_patterns(contact_sheet::Sheet &sheet, const std::string &file, const FilePatterns &patterns) {
  sheet.begin_section(file, true);
  for (const abr_patterns::Pattern &p : patterns.patterns.patterns) {
    interrupt::check();
    if (sheet.refused()) return;
    if (p.read()) {
      std::vector<uint8_t> gray = gray_over_white(p);
      sheet.add(p.name, int(p.width), int(p.height), gray.data());
    } else {
      sheet.note("not read, #" + std::to_string(p.index) + " " + p.name + ": " + p.not_read);
    }
  }
  if (Status damage = patterns.damage(file); !damage.ok()) sheet.note(damage.message());
}

// One file's section of the sheet: its tiles, then with --computed the tips
// drawn from its computed presets and with --patterns its patterns. Returns
// the file's exit status. `input_bytes` is what the files before it held,
// `to_come` what those after it hold; the sheet's bounds are theirs and
// this file's together.
int add_file(Session &session, contact_sheet::Sheet &sheet, encode_pool::Pool &pool, const SheetRequest &request,
             const std::string &file, uint64_t &input_bytes, uint64_t to_come) {
  const BrushSelection *selection = request.brushes;
  sheet.begin_section(file);
  auto bound = [&](uint64_t size) {
    sheet.limit_pixels(sheet_layout::max_sheet_pixels(input_bytes + size + to_come));
    sheet.limit_thumbnails(sheet_layout::max_thumbnail_bytes(input_bytes + size + to_come));
  };
  bound(0);
  // Captions show a stored preset name where one matches the layer.
  const LoadRequest how{
      .file = file, .several = request.files.size() > 1, .with_size = bound, .patterns = request.patterns};
  LoadedFile loaded = load_with_presets(
      session, how,
      [&](const brush_load::LayerInfo &info, memory_host::Layer &layer, const abr_presets::Presets *presets) {
        if (sheet.refused() || (selection && !selection->contains(info.brush))) return;
        const memory_host::PixelView pixels = memory_host::pixels_of(layer);
        sheet.add(caption(request.label, info.brush, brush_name(presets, info.brush, layer.name)), layer.width,
                  layer.height, pixels.data, pixels.flip);
      });
  input_bytes += loaded.file_size;
  if (sheet.refused()) return kExitFailed;  // said once, for the sheet
  const bool image = brush_load::made_image(loaded.result);
  // With --computed, computed presets follow, drawn from their settings;
  // a file of computed brushes only still gives its section.
  size_t drawn = 0;
  if (request.computed && loaded.presets && loaded.presets->readable)
    drawn = draw_computed(session, sheet, pool, file, loaded, request.label);
  const AskedOfFile asks{.computed = request.computed, .patterns = request.patterns, .brushes = selection};
  if (!gave_what_is_asked(asks, loaded, drawn)) {
    // The loader's last message, or the tool's own.
    std::string why = brush_load::why_no_layer(loaded.result);
    if (selection && image) {
      why = nothing_selected_text(*selection, *loaded.result, file);
      session.error(why);
    }
    sheet.fail(why.empty() ? "could not be loaded" : why);
    return session.end_file(
        how, selection && image ? Session::FileEnd::gave_nothing_said_why : Session::FileEnd::gave_nothing);
  }
  if (selection && image)
    if (std::string text = selection_text(*selection, *loaded.result, file); !text.empty()) session.error(text);
  // The sign of the drawn tips' captions, said once for the file.
  if (drawn > 0) sheet.note(kDrawnLegend);
  // Drawn tips need the loader to have run: its brushes are noted.
  if (image || drawn > 0)
    note_skipped(sheet, *loaded.result, selection, drawn > 0);
  else
    sheet.note(brush_load::why_no_image(loaded.result));
  // With --patterns, the file's patterns follow in a section of their own:
  // a file without sampled brushes gives it too.
  if (loaded.patterns && loaded.patterns->has_patt) add_patterns(sheet, file, *loaded.patterns);
  // After the loader's messages for a file without a layer: what it gave.
  if (std::string text = gave_instead_text(file, loaded, drawn, patterns_read(loaded), "drew"); !text.empty())
    session.error(text);
  return kExitOk;
}

// The sheet's file, looked at before anything is loaded: a file there (or a
// link, or anything) is refused without --force, as export refuses a folder
// that is not empty, and the missing folders above it are made (and go
// again unless the sheet is written). abrlayers-sheet checks once more as it
// renames the sheet into place.
Status prepare_png(const SheetRequest &request, safe_output::MadeFolders &made) {
  const std::string &png = request.png;
  struct stat st;
  if (lstat(png.c_str(), &st) == 0) {
    if (request.force) return {};
    return Status::failure("'" + png + "' exists; give --force to replace it");
  }
  const std::filesystem::path folder = std::filesystem::path(png).parent_path();
  return folder.empty() ? Status() : made.make(folder.string());
}

// The size of `file` when it is a regular file (0 for standard input, a
// pipe or one that is not there).
uint64_t regular_file_size(const std::string &file) {
  struct stat st;
  return file != "-" && stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
}

}  // namespace

int run_sheet(Session &session, const SheetRequest &request) {
  session.computed_hint = request.computed ? "" : "--computed";
  session.share_floor = true;
  safe_output::MadeFolders made;
  if (request.png != "-")
    if (Status s = prepare_png(request, made); !s.ok()) {
      session.error(s.message());
      return kExitFailed;
    }
  int status = kExitOk;
  contact_sheet::Sheet sheet(request.tile, request.columns.value_or(0));
  encode_pool::Pool pool(encode_pool::usable_cores());
  bool any = false;
  uint64_t input_bytes = 0;  // of the files read, for the sheet's size
  // The sheet's bounds come from all its files from the start, those still
  // to come by the size they have now, so that a tile asked for that the
  // files cannot hold is refused with the first brush past them.
  std::vector<uint64_t> sizes;
  uint64_t to_come = 0;
  for (const std::string &file : request.files) to_come += sizes.emplace_back(regular_file_size(file));
  for (size_t i = 0; i < request.files.size() && !sheet.refused(); i++) {
    to_come -= sizes[i];
    if (add_file(session, sheet, pool, request, request.files[i], input_bytes, to_come) == kExitOk)
      any = true;
    else
      status = kExitFailed;
  }
  if (sheet.refused()) {
    session.error("cannot write " + (request.png == "-" ? "the standard output" : "'" + request.png + "'") + ": " +
                  sheet.refusal().message());
    return kExitFailed;
  }
  if (!any) return kExitFailed;
  sheet.limit_pixels(sheet_layout::max_sheet_pixels(input_bytes));
  interrupt::check();
  pool.cancel();  // none left: the threads go before the drawing
  const int drawn = draw_sheet(sheet, request.png, request.force);
  if (drawn != kExitOk) return drawn;
  made.keep();
  return status;
}

}  // namespace abrlayers
