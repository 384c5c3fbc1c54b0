// abrlayers export.
#include "commands/export.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "commands/exit-status.h"
#include "load/file-presets.h"
#include "output/computed-tip.h"
#include "output/encode-pool.h"
#include "output/export-folder.h"
#include "output/gimp-brush.h"
#include "output/manifest.h"
#include "output/png-writer.h"
#include "output/preset-text.h"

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

bool write_tip(const fs::path &path, const computed_tip::Tip &tip, const abr_presets::Preset &p, Format format,
               std::string &error) {
  if (format == Format::gbr)
    return write_bytes(path,
                       gimp_brush::gbr(p.name, tip.width, tip.height, tip.pixels.data(),
                                       int(std::lround(std::clamp(gimp_spacing(&p, 25), 1.0, 1000.0)))),
                       error);
  std::string e = png_writer::write_file(
      path.string(), tip.pixels.data(), tip.width, tip.height,
      format == Format::alpha ? png_writer::Form::black_alpha : png_writer::Form::gray, layer_compression());
  if (!e.empty()) error = "cannot write '" + path.string() + "': " + e;
  return e.empty();
}

// Writes the pipe: its two lines, then the cells from `part`.
bool finish_pipe(const fs::path &pipe, const fs::path &part, const std::string &name, int cells, std::string &error) {
  std::ifstream in(part, std::ios::binary);
  std::ofstream out(pipe, std::ios::binary | std::ios::trunc);
  out << gimp_brush::gih_header(name, cells);
  if (in.peek() != std::ifstream::traits_type::eof()) out << in.rdbuf();
  out.close();
  if (!in || !out) error = "cannot write '" + pipe.string() + "'";
  std::error_code ec;
  fs::remove(part, ec);
  return error.empty();
}

}  // namespace

int run_export(Session &session, const ExportRequest &request) {
  const std::vector<std::string> &files = request.files;
  const Format format = request.format;
  std::set<std::string> taken;
  std::string error = prepare_target(request.dir, request.force, taken);
  if (!error.empty()) {
    session.error(error);
    return kExitFailed;
  }
  encode_pool::Pool pool(request.threads ? request.threads : encode_pool::usable_cores());
  const png_writer::Compression compression = layer_compression();

  int status = kExitOk;
  for (const std::string &file : files) {
    Output output(files.size() > 1 ? fs::path(request.dir) / folder_name(file, taken) : fs::path(request.dir));
    Errors errors;
    std::ofstream part;
    int cells = 0;
    std::map<size_t, int> cell_of;

    // The presets are there before the first layer: a .gbr takes its
    // preset's spacing.
    const abr_presets::Presets *presets = nullptr;
    Loaded loaded = load_with_presets(
        session, file,
        [&](const brush_load::LayerInfo &info, memory_host::Layer &layer) {
          if (errors.any() || (request.brushes && !request.brushes->contains(info.brush))) return;
          std::string e;
          if (!output.ready(e)) return errors.add(info.index, e);
          if (format == Format::gih) {
            if (!part.is_open()) part.open(output.add(kPipePart), std::ios::binary | std::ios::trunc);
            part << gimp_brush::gbr(layer.name, layer.width, layer.height, layer.pixels.data(),
                                    gbr_spacing(presets, info.brush, gimp_brush::kDefaultSpacing));
            if (!part) return errors.add(info.index, "cannot write '" + (output.folder() / kPipe).string() + "'");
            cell_of[info.index] = cells++;
            return;
          }
          auto pixels = std::make_shared<std::vector<guint8>>(std::move(layer.pixels));
          fs::path path = output.add(layer_file(info.index, format));
          std::string name = layer.name;
          int width = layer.width, height = layer.height;
          size_t index = info.index;
          int spacing = gbr_spacing(presets, info.brush, gimp_brush::kDefaultSpacing);
          pool.submit(pixels->size(), [=, &errors, &compression] {
            std::string e;
            if (format == Format::gbr) {
              write_bytes(path, gimp_brush::gbr(name, width, height, pixels->data(), spacing), e);
            } else {
              e = png_writer::write_file(
                  path.string(), pixels->data(), width, height,
                  format == Format::alpha ? png_writer::Form::black_alpha : png_writer::Form::gray, compression);
              if (!e.empty()) e = "cannot write '" + path.string() + "': " + e;
            }
            if (!e.empty()) errors.add(index, e);
          });
        },
        files.size() > 1, true, &presets);
    pool.wait();
    if (part.is_open()) part.close();
    const brush_load::Result &r = loaded.result;

    // A file of computed brushes only gives no image; with --computed its
    // presets are drawn all the same.
    bool drawable = request.computed && loaded.presets &&
                    readable_version(loaded.presets->presets, session.settings.newer_versions) &&
                    std::any_of(loaded.presets->presets.presets.begin(), loaded.presets->presets.presets.end(),
                                [](const abr_presets::Preset &p) { return p.computed && computed_tip::draw(p); });
    if (!r.ok && !drawable) {
      status = kExitFailed;
      continue;
    }
    if (errors.any()) {
      session.error(errors.first());
      status = kExitFailed;
      continue;
    }
    if (format == Format::gih && cells > 0 &&
        !finish_pipe(output.add(kPipe), output.folder() / kPipePart, pipe_name(file), cells, error)) {
      session.error(error);
      status = kExitFailed;
      continue;
    }
    // Computed presets, listed apart; with --computed drawn from their
    // settings.
    manifest::Json computed = manifest::Json::array();
    std::string tip_error;
    if (loaded.presets)
      for (const abr_presets::Preset &p : loaded.presets->presets.presets) {
        if (!p.computed) continue;
        manifest::Json entry = preset_json(p);
        std::optional<computed_tip::Tip> tip;
        if (request.computed) tip = computed_tip::draw(p);
        if (tip && tip_error.empty()) {
          std::string name = computed_file(p.index, format);
          if (output.ready(tip_error) && write_tip(output.add(name), *tip, p, format, tip_error)) {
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
    if (!output.ready(error) || !write_bytes(output.add(kManifest), manifest::text(doc, 2) + "\n", error)) {
      session.error(error);
      status = kExitFailed;
      continue;
    }
    output.keep();
  }
  return status;
}

}  // namespace abrlayers
