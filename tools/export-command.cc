// abrlayers export.
#include "export-command.h"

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

#include "computed-tip.h"
#include "encode-pool.h"
#include "gimp-brush.h"
#include "manifest.h"
#include "png-writer.h"
#include "preset-info.h"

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

constexpr char kManifest[] = "image.json";
constexpr char kPipe[] = "image.gih";
constexpr char kPipePart[] = "image.gih.part";

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ends_with_ci(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == lower(suffix);
}

// A folder name for a brush file: its base name without ".abr", reduced to
// [A-Za-z0-9._-], never hidden or empty, unique among `taken` (compared
// without case).
std::string folder_name(const std::string &path, std::set<std::string> &taken) {
  std::string base = path == "-" ? "stdin" : fs::path(path).filename().string();
  if (ends_with_ci(base, ".abr")) base.resize(base.size() - 4);
  std::string safe;
  for (char c : base) safe += (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') ? c : '_';
  if (safe.size() > 100) safe.resize(100);
  if (!safe.empty() && safe[0] == '.') safe[0] = '_';
  if (safe.empty()) safe = "brushes";
  std::string name = safe;
  for (int n = 2; taken.count(lower(name)); n++) name = safe + "-" + std::to_string(n);
  taken.insert(lower(name));
  return name;
}

// The image pipe's name: the brush file's base name without ".abr".
std::string pipe_name(const std::string &path) {
  std::string base = path == "-" ? "stdin" : fs::path(path).filename().string();
  if (ends_with_ci(base, ".abr")) base.resize(base.size() - 4);
  return base.empty() ? "brushes" : base;
}

std::string layer_file(size_t index, Format format) {
  char name[40];
  snprintf(name, sizeof name, "layer-%03zu.%s", index, format == Format::gbr ? "gbr" : "png");
  return name;
}

// Removes the files of an earlier export from `dir` and returns false with
// `error` set when one cannot be removed.
bool remove_export_files(const fs::path &dir, std::string &error) {
  std::error_code ec;
  for (const fs::directory_entry &e : fs::directory_iterator(dir, ec)) {
    // A link of such a name goes too (the link, never what it points to):
    // the export would otherwise write through it.
    if ((!e.is_symlink(ec) && !e.is_regular_file(ec)) || !is_export_file(e.path().filename().string())) continue;
    if (!fs::remove(e.path(), ec) && ec) {
      error = "cannot remove '" + e.path().string() + "': " + ec.message();
      return false;
    }
  }
  if (ec) error = "cannot read '" + dir.string() + "': " + ec.message();
  return !ec;
}

// Makes `dir` ready: new, empty, or (with `force`) cleared of an earlier
// export. `taken` gets the names that are there still, but for an earlier
// export's sub-folders: one that keeps a file of the user's is used again.
std::string prepare_target(const fs::path &dir, bool force, std::set<std::string> &taken) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return "";
  if (!fs::is_directory(dir, ec)) return "cannot write into '" + dir.string() + "': not a folder";
  if (fs::is_empty(dir, ec)) return "";
  if (!force)
    return "'" + dir.string() +
           "' is not empty; give --force to replace an earlier export there (only its files are removed)";
  std::string error;
  if (!remove_export_files(dir, error)) return error;
  std::vector<fs::path> folders;
  for (const fs::directory_entry &e : fs::directory_iterator(dir, ec))
    if (e.is_directory(ec) && !e.is_symlink(ec) && fs::is_regular_file(e.path() / kManifest, ec))
      folders.push_back(e.path());
  std::set<std::string> reused;
  for (const fs::path &f : folders) {
    if (!remove_export_files(f, error)) return error;
    if (fs::is_empty(f, ec))
      fs::remove(f, ec);
    else
      reused.insert(lower(f.filename().string()));
  }
  for (const fs::directory_entry &e : fs::directory_iterator(dir, ec))
    if (!reused.count(lower(e.path().filename().string()))) taken.insert(lower(e.path().filename().string()));
  return "";
}

// The output of one brush file: its folder, made when the first file goes
// into it, and everything written there, removed again if the file fails.
class Output {
 public:
  explicit Output(fs::path folder) : folder_(std::move(folder)) {}
  ~Output() {
    if (!kept_) discard();
  }

  const fs::path &folder() const { return folder_; }
  // Makes the folder (and missing parents); false with `error` set.
  bool ready(std::string &error) {
    if (made_) return true;
    std::error_code ec;
    for (fs::path p = folder_; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
      created_.push_back(p);
      if (p == p.parent_path()) break;
    }
    fs::create_directories(folder_, ec);
    if (ec) {
      error = "cannot create '" + folder_.string() + "': " + ec.message();
      return false;
    }
    made_ = true;
    return true;
  }
  fs::path add(const std::string &name) {
    std::lock_guard lock(mutex_);
    written_.push_back(folder_ / name);
    return written_.back();
  }
  void keep() { kept_ = true; }
  void discard() {
    std::error_code ec;
    // Only files: what stood in a layer's way (a folder) was not ours.
    for (const fs::path &p : written_)
      if (fs::symlink_status(p, ec).type() == fs::file_type::regular) fs::remove(p, ec);
    for (const fs::path &p : created_) fs::remove(p, ec);  // innermost first; only if empty
  }

 private:
  fs::path folder_;
  bool made_ = false, kept_ = false;
  std::vector<fs::path> created_;  // folders made for this output, innermost first
  std::mutex mutex_;
  std::vector<fs::path> written_;
};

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

bool write_bytes(const fs::path &path, const std::string &bytes, std::string &error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) error = "cannot write '" + path.string() + "'";
  return static_cast<bool>(out);
}

// A computed preset drawn from its settings: computed-NNN.gbr for --format
// gbr, otherwise computed-NNN.png (NNN: the preset's index), never part of
// an image pipe.
std::string computed_file(size_t preset, Format format) {
  char name[40];
  snprintf(name, sizeof name, "computed-%03zu.%s", preset, format == Format::gbr ? "gbr" : "png");
  return name;
}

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

bool is_export_file(const std::string &name) {
  if (name == kManifest || name == kPipe || name == kPipePart) return true;
  size_t start = name.rfind("layer-", 0) == 0 ? 6 : name.rfind("computed-", 0) == 0 ? 9 : 0;
  if (start == 0) return false;
  size_t dot = name.find('.', start);
  if (dot == std::string::npos || dot - start < 3) return false;
  for (size_t i = start; i < dot; i++)
    if (!isdigit(static_cast<unsigned char>(name[i]))) return false;
  std::string ext = name.substr(dot + 1);
  return ext == "png" || ext == "gbr";
}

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
