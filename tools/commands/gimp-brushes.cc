// The brushes of a pack for GIMP.
#include "commands/gimp-brushes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/exit-status.h"
#include "base/interrupt.h"
#include "commands/export-file.h"
#include "load/file-presets.h"
#include "output/export-plan.h"
#include "output/pattern-files.h"
#include "output/preset-files.h"

namespace abrlayers {

namespace fs = std::filesystem;

namespace {

std::string head_of(const std::string &path, size_t limit) {
  std::string out(limit, '\0');
  FILE *f = fopen(path.c_str(), "rbe");
  if (!f) return "";
  out.resize(fread(out.data(), 1, limit, f));
  fclose(f);
  return out;
}

uint32_t be32_at(const std::string &s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint32_t(uint8_t(s[at + 3]));
}

// The name and larger side of a .gbr the export wrote, from its header.
bool read_gbr_header(const std::string &path, std::string &name, double &size) {
  const std::string h = head_of(path, 64 * 1024);
  if (h.size() < 28) return false;
  const uint32_t header = be32_at(h, 0);
  if (header <= 28 || header > h.size()) return false;
  name = h.substr(28, header - 28);
  name.resize(std::min(name.size(), name.find('\0')));
  size = std::max(be32_at(h, 8), be32_at(h, 12));
  return true;
}

// A .vbr's size in GIMP: twice its radius, its fifth line.
double vbr_size(const std::string &path) {
  const std::string h = head_of(path, 64 * 1024);
  size_t at = 0;
  for (int line = 0; line < 4 && at != std::string::npos; line++) at = h.find('\n', at) + 1;
  if (at == 0 || at >= h.size()) return 0;
  return 2 * strtod(h.c_str() + at, nullptr);
}

}  // namespace

// Each preset's name and dynamics, or of a file without presets each
// layer's name; and the patterns' .pat files, taken out of the staging
// folder.
Status PackBrushes::take(const Loaded &loaded) {
  if (loaded.presets && loaded.presets->presets.has_desc) {
    const abr_presets::Presets &presets = loaded.presets->presets;
    brushes_.resize(presets.size());
    for (size_t i = 0; i < presets.size(); i++) {
      interrupt::check();
      brushes_[i].preset_name = preset_base_name(presets.preset(i), request_.file);
      brushes_[i].dynamics = abr_dynamics::read(presets.entry(i));
    }
  } else if (brush_load::made_image(loaded.result)) {
    // One for each layer, named as the loader names it, as pack makes them.
    const std::vector<brush_load::LayerInfo> &layers = loaded.result->layers;
    for (const brush_load::LayerInfo &l : layers) {
      interrupt::check();
      PackBrush b;
      b.preset_name = l.name;
      b.file = layer_file(l.index, Format::gbr);
      if (!read_gbr_header(output_.add(b.file), b.name, b.size)) {
        b.file.clear();
        b.reason = "its brush could not be read back";
      }
      brushes_.push_back(std::move(b));
    }
  }
  if (loaded.patterns && request_.take_pattern)
    for (const abr_patterns::Pattern &p : loaded.patterns->patterns.patterns) {
      interrupt::check();
      if (!p.read()) continue;
      if (Status s = request_.take_pattern(output_.add(pattern_file(p.index, "pat"))); !s.ok()) return s;
    }
  return {};
}

int PackBrushes::run() {
  ExportLayout layout;
  layout.format = Format::gbr;
  layout.by_preset = true;
  layout.computed = true;
  layout.patterns = true;
  layout.taken_names = request_.taken;
  std::vector<PresetWritten> written;
  const int status = export_file(session_, layout, pool_, output_,
                                 {.file = request_.file,
                                  .several = request_.several,
                                  .commit = false,
                                  .written = &written,
                                  .before_commit = [this](const Loaded &l) { return take(l); }});
  if (status != kExitOk) return status;
  for (const PresetWritten &w : written) {
    if (w.preset >= brushes_.size()) continue;
    PackBrush &b = brushes_[w.preset];
    b.file = w.file;
    b.name = w.brush_name;
    b.reason = w.reason;
    b.size = w.generated ? vbr_size(output_.add(w.file)) : std::max(w.width, w.height);
  }
  return kExitOk;
}

Status PackBrushes::commit(bool force, std::vector<std::string> &moved) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry &e : fs::directory_iterator(output_.add(""), ec))
    names.push_back(e.path().filename().string());
  Status s = output_.commit(force);
  if (s.ok())
    for (const std::string &n : names) moved.push_back((request_.folder / n).string());
  return s;
}

}  // namespace abrlayers
