// abrlayers export.
#include "commands/export.h"

#include <png.h>
#include <zlib.h>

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

#include "cli/interrupt.h"
#include "commands/exit-status.h"
#include "load/file-presets.h"
#include "output/computed-tip.h"
#include "output/encode-pool.h"
#include "output/export-folder.h"
#include "output/gimp-brush.h"
#include "output/manifest.h"
#include "output/png-writer.h"
#include "output/preset-text.h"
#include "output/safe-output.h"

namespace abrlayers {

namespace {

namespace fs = std::filesystem;

// Chosen by measurement (abr-png-bench, see docs/performance.md): the Sub
// filter with zlib's run-length strategy at level 1 is about twice as fast
// as level 1 unfiltered, and its files are 20 to 30 % smaller, on grainy
// PackBits tips and on raw ones alike.
png_writer::Compression layer_compression() {
  png_writer::Compression c;
  c.level = 1;
  c.strategy = Z_RLE;
  c.filters = PNG_FILTER_SUB;
  return c;
}

// The first error of a file's layers, by layer order.
class Errors {
 public:
  void add(size_t index, std::string text) {
    std::lock_guard lock(mutex_);
    errors_.emplace(index, std::move(text));
    any_ = true;
  }
  bool any() const { return any_; }
  std::string first() {
    std::lock_guard lock(mutex_);
    return errors_.empty() ? "" : errors_.begin()->second;
  }

 private:
  std::mutex mutex_;
  std::map<size_t, std::string> errors_;
  std::atomic<bool> any_{false};
};

bool write_tip(const Output &output, const std::string &name, const computed_tip::Tip &tip,
               const abr_presets::Preset &p, Format format, std::string &error) {
  if (format == Format::gbr)
    return write_bytes(output.add(name), output.shown(name),
                       gimp_brush::gbr(p.name, tip.width, tip.height, tip.pixels.data(),
                                       int(std::lround(std::clamp(gimp_spacing(&p, 25), 1.0, 1000.0)))),
                       error);
  std::string e = png_writer::write_file(
      output.add(name), tip.pixels.data(), tip.width, tip.height,
      format == Format::alpha ? png_writer::Form::black_alpha : png_writer::Form::gray, layer_compression());
  if (!e.empty()) error = "cannot write '" + output.shown(name) + "': " + e;
  return e.empty();
}

// Writes the pipe: its two lines, then the cells from `part`, which goes.
bool finish_pipe(const Output &output, const std::string &name, int cells, std::string &error) {
  std::string part = output.add(kPipePart);
  FILE *in = fopen(part.c_str(), "rb");
  safe_output::File out;
  std::string e = out.open(output.add(kPipe));
  if (e.empty() && in) {
    std::string header = gimp_brush::gih_header(name, cells);
    if (fwrite(header.data(), 1, header.size(), out.stream()) != header.size()) e = strerror(errno);
    char buffer[1 << 16];
    for (size_t n; e.empty() && (n = fread(buffer, 1, sizeof buffer, in)) > 0;)
      if (fwrite(buffer, 1, n, out.stream()) != n) e = strerror(errno);
    if (e.empty() && ferror(in)) e = strerror(errno);
  } else if (e.empty()) {
    e = strerror(errno);
  }
  if (in) fclose(in);
  std::string closed = out.close();
  if (e.empty()) e = closed;
  remove(part.c_str());
  if (!e.empty()) error = "cannot write '" + output.shown(kPipe) + "': " + e;
  return e.empty();
}

}  // namespace

int run_export(Session &session, const ExportRequest &request) {
  const std::vector<std::string> &files = request.files;
  const Format format = request.format;
  const bool several = files.size() > 1;
  // A link given as the folder is followed here, once: the export is moved
  // into the folder it names, beside which it is staged.
  fs::path dir = request.dir;
  std::error_code ec;
  if (fs::is_symlink(dir, ec) && fs::is_directory(dir, ec)) dir = fs::canonical(dir, ec);
  while (dir.has_relative_path() && !dir.has_filename()) dir = dir.parent_path();  // "out/" is "out"
  const fs::path holder = dir.has_parent_path() ? dir.parent_path() : fs::path(".");

  // Exports into one folder take turns, and each looks at its target only
  // once it has the claim: two never mix their files.
  safe_output::MadeFolders made;
  safe_output::Claim claim;
  std::string error = made.make(holder.string());
  if (error.empty())
    error = claim.take(holder.string(),
                       [&] { session.error("waiting for another export into '" + holder.string() + "' to end"); });
  std::set<std::string> taken;
  Earlier earlier;
  if (error.empty()) error = prepare_target(dir, request.force, taken, earlier);
  if (error.empty() && several) error = made.make(dir.string());
  if (!error.empty()) {
    session.error(error);
    return kExitFailed;
  }
  encode_pool::Pool pool(request.threads ? request.threads : encode_pool::usable_cores());
  const png_writer::Compression compression = layer_compression();

  int status = kExitOk;
  for (const std::string &file : files) {
    interrupt::check();
    Output output(several ? dir / folder_name(file, taken) : dir);
    if (std::string e = output.begin(); !e.empty()) {
      session.error(e);
      status = kExitFailed;
      continue;
    }
    // On an interruption the workers stop before their folder goes.
    interrupt::Cleanup stop_workers([&] { pool.cancel(); });
    Errors errors;
    safe_output::File part;
    int cells = 0;
    std::map<size_t, int> cell_of;

    // The presets are there before the first layer: a .gbr takes its
    // preset's spacing.
    const abr_presets::Presets *presets = nullptr;
    Loaded loaded = load_with_presets(
        session, file,
        [&](const brush_load::LayerInfo &info, memory_host::Layer &layer) {
          if (errors.any() || (request.brushes && !request.brushes->contains(info.brush))) return;
          if (format == Format::gih) {
            std::string e = part.stream() ? "" : part.open(output.add(kPipePart));
            std::string cell = gimp_brush::gbr(layer.name, layer.width, layer.height, layer.pixels.data(),
                                               gbr_spacing(presets, info.brush, gimp_brush::kDefaultSpacing));
            if (e.empty() && fwrite(cell.data(), 1, cell.size(), part.stream()) != cell.size()) e = strerror(errno);
            if (!e.empty()) return errors.add(info.index, "cannot write '" + output.shown(kPipe) + "': " + e);
            cell_of[info.index] = cells++;
            return;
          }
          auto pixels = std::make_shared<std::vector<guint8>>(std::move(layer.pixels));
          std::string name = layer_file(info.index, format);
          std::string path = output.add(name), shown = output.shown(name);
          std::string brush_name = layer.name;
          int width = layer.width, height = layer.height;
          size_t index = info.index;
          int spacing = gbr_spacing(presets, info.brush, gimp_brush::kDefaultSpacing);
          pool.submit(pixels->size(), [=, &errors, &compression] {
            if (interrupt::pending()) return;  // the export is being removed
            std::string e;
            if (format == Format::gbr) {
              write_bytes(path, shown, gimp_brush::gbr(brush_name, width, height, pixels->data(), spacing), e);
            } else {
              e = png_writer::write_file(
                  path, pixels->data(), width, height,
                  format == Format::alpha ? png_writer::Form::black_alpha : png_writer::Form::gray, compression);
              if (!e.empty()) e = "cannot write '" + shown + "': " + e;
            }
            if (!e.empty()) errors.add(index, e);
          });
        },
        several, true, &presets);
    pool.wait();
    interrupt::check();
    if (std::string e = part.close(); !e.empty() && !errors.any())
      errors.add(0, "cannot write '" + output.shown(kPipe) + "': " + e);
    const brush_load::Result &r = loaded.result;

    // A file of computed brushes only gives no image; with --computed its
    // presets are drawn all the same.
    bool drawable = false;
    if (request.computed && loaded.presets && readable_version(*loaded.presets, session.settings.newer_versions))
      for (size_t i = 0; i < loaded.presets->presets.size() && !drawable; i++) {
        abr_presets::Preset p = loaded.presets->presets.preset(i);
        drawable = p.computed && computed_tip::draw(p);
      }
    if (!r.ok && !drawable) {
      status = kExitFailed;
      continue;
    }
    if (errors.any()) {
      session.error(errors.first());
      status = kExitFailed;
      continue;
    }
    if (format == Format::gih && cells > 0 && !finish_pipe(output, pipe_name(file), cells, error)) {
      session.error(error);
      status = kExitFailed;
      continue;
    }
    // Computed presets, listed apart; with --computed drawn from their
    // settings.
    manifest::Json computed = manifest::Json::array();
    std::string tip_error;
    if (loaded.presets)
      for (size_t i = 0; i < loaded.presets->presets.size(); i++) {
        abr_presets::Preset p = loaded.presets->presets.preset(i);
        if (!p.computed) continue;
        interrupt::check();
        manifest::Json entry = preset_json(p);
        std::optional<computed_tip::Tip> tip;
        if (request.computed) tip = computed_tip::draw(p);
        if (tip && tip_error.empty()) {
          std::string name = computed_file(p.index, format);
          if (write_tip(output, name, *tip, p, format, tip_error)) {
            entry["file"] = name;
            entry["width"] = tip->width;
            entry["height"] = tip->height;
            entry["drawn_from_settings"] = true;
          }
        }
        computed.push_back(std::move(entry));
      }
    if (!tip_error.empty()) {
      session.error(tip_error);
      status = kExitFailed;
      continue;
    }
    manifest::Json doc =
        manifest::document(file, r, request.brushes, [&](const brush_load::LayerInfo &l, manifest::Json &entry) {
          if (format != Format::gih) {
            entry["file"] = layer_file(l.index, format);
          } else {
            entry["file"] = kPipe;
            entry["cell"] = cell_of[l.index];
          }
          if (loaded.presets) add_layer_presets(*loaded.presets, l.brush, entry);
        });
    if (loaded.presets && loaded.presets->presets.has_desc) doc["computed_presets"] = std::move(computed);
    if (!loaded.presets_error.empty()) doc["presets_error"] = loaded.presets_error;
    if (r.ok && request.brushes && doc["layers"].empty() && doc["skipped"].empty())
      session.error("--brush selects none of the " + std::to_string(r.brush_count) + " brushes of '" + file + "'");
    if (!write_bytes(output.add(kManifest), output.shown(kManifest), manifest::text(doc, 2) + "\n", error)) {
      session.error(error);
      status = kExitFailed;
      continue;
    }
    // The last safe point before the move, which no signal breaks into.
    interrupt::check();
    if (std::string e = output.commit(request.force); !e.empty()) {
      session.error(e);
      status = kExitFailed;
      continue;
    }
    earlier.replaced(output.folder());
    made.keep();
  }
  // What is left of an earlier export goes once this one is in place.
  interrupt::check();
  if (error = earlier.remove_rest(); !error.empty()) {
    session.error(error);
    status = kExitFailed;
  }
  return status;
}

}  // namespace abrlayers
