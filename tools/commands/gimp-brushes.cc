// The brushes of a pack for GIMP.
#include "commands/gimp-brushes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/exit-status.h"
#include "base/interrupt.h"
#include "commands/export.h"
#include "load/file-presets.h"
#include "output/export-folder.h"
#include "output/preset-files.h"

namespace abrlayers {

namespace fs = std::filesystem;

namespace {

std::string head_of(const fs::path &p, size_t limit) {
  std::ifstream in(p, std::ios::binary);
  std::string out(limit, '\0');
  in.read(out.data(), std::streamsize(limit));
  out.resize(size_t(in.gcount()));
  return out;
}

uint32_t be32_at(const std::string &s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint32_t(uint8_t(s[at + 3]));
}

// The name and size of a brush the export wrote: a .gbr's header, a .vbr's
// name and twice its radius.
bool read_brush(const fs::path &p, std::string &name, double &size) {
  const std::string h = head_of(p, 64 * 1024);
  if (p.extension() == ".vbr") {
    std::vector<std::string> lines;
    size_t at = 0;
    while (lines.size() < 5 && at <= h.size()) {
      size_t nl = h.find('\n', at);
      if (nl == std::string::npos) return false;
      lines.push_back(h.substr(at, nl - at));
      at = nl + 1;
    }
    if (lines.size() < 5) return false;
    name = lines[2];
    size = 2 * strtod(lines[4].c_str(), nullptr);
    return true;
  }
  if (h.size() < 28) return false;
  const uint32_t header = be32_at(h, 0);
  if (header <= 28 || header > h.size()) return false;
  name = h.substr(28, header - 28);
  name = name.substr(0, name.find('\0'));
  size = std::max(be32_at(h, 8), be32_at(h, 12));
  return true;
}

}  // namespace

Status PackBrushes::take(const Loaded &loaded) {
  if (!loaded.presets || !loaded.presets->presets.has_desc) return {};
  const FilePresets &f = *loaded.presets;
  const size_t count = f.presets.size();
  brushes_.resize(count);
  for (size_t i = 0; i < count; i++) {
    interrupt::check();
    const abr_presets::Preset p = f.presets.preset(i);
    brushes_[i].preset_name = preset_base_name(p, request_.file);
    brushes_[i].dynamics = abr_dynamics::read(f.presets.entry(i));
  }
  return {};
}

// Each preset's brush from the export's image.json and the files' headers.
Status PackBrushes::collect(const fs::path &written) {
  const fs::path manifest = written / kManifest;
  std::ifstream in(manifest, std::ios::binary);
  nlohmann::json m = nlohmann::json::parse(in, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return Status::failure("cannot read '" + manifest.string() + "'");
  auto place = [&](PackBrush &b, const nlohmann::json &entry) {
    if (entry.contains("file") && entry["file"].is_string()) b.file = entry["file"].get<std::string>();
    if (entry.contains("reason") && entry["reason"].is_string()) b.reason = entry["reason"].get<std::string>();
    if (!b.file.empty() && !read_brush(written / b.file, b.name, b.size)) {
      b.reason = "its brush could not be read back";
      b.file.clear();
    }
  };
  if (m.contains("presets") && m["presets"].is_array()) {
    const nlohmann::json &presets = m["presets"];
    for (size_t i = 0; i < brushes_.size() && i < presets.size(); i++) place(brushes_[i], presets[i]);
  } else if (m.contains("layers") && m["layers"].is_array()) {
    // A file without presets: one of each layer, named as the loader names
    // it, as pack makes them.
    brushes_.clear();
    for (const nlohmann::json &layer : m["layers"]) {
      interrupt::check();
      PackBrush b;
      if (layer.contains("name") && layer["name"].is_string()) b.preset_name = layer["name"].get<std::string>();
      place(b, layer);
      brushes_.push_back(std::move(b));
    }
  }
  return {};
}

int PackBrushes::run() {
  if (Status s = staging_.begin(request_.folder.string()); !s.ok()) {
    session_.error(s.message());
    return kExitFailed;
  }
  // The export is written into a folder of the staging folder, then its
  // files are taken up into the staging folder itself.
  const fs::path written = fs::path(staging_.path("export"));
  ExportRequest er;
  er.files = {request_.file};
  er.dir = written.string();
  er.format = Format::gbr;
  er.computed = true;
  er.by_preset = true;
  er.patterns = true;
  er.taken_names = &request_.taken;
  er.before_commit = [this](const Loaded &loaded) { return take(loaded); };
  if (int status = run_export(session_, er); status != kExitOk) return status;
  if (Status s = collect(written); !s.ok()) {
    session_.error(s.message());
    return kExitFailed;
  }
  std::error_code ec;
  for (const fs::directory_entry &e : fs::directory_iterator(written, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("pattern-", 0) == 0 && e.path().extension() == ".pat" && request_.take_pattern) {
      if (Status s = request_.take_pattern(e.path()); !s.ok()) {
        session_.error(s.message());
        return kExitFailed;
      }
      continue;
    }
    const std::string to = staging_.path(name);
    if (rename(e.path().c_str(), to.c_str()) != 0) {
      session_.error("cannot move '" + e.path().string() + "': " + strerror(errno));
      return kExitFailed;
    }
  }
  if (ec || !fs::remove(written, ec)) {
    session_.error("cannot read '" + written.string() + "': " + ec.message());
    return kExitFailed;
  }
  return kExitOk;
}

Status PackBrushes::commit(bool force, bool placeholder, std::vector<std::string> &moved) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry &e : fs::directory_iterator(staging_.path(""), ec))
    names.push_back(e.path().filename().string());
  Status s = staging_.commit(
      {.is_export_file = is_export_file, .earlier = force, .last = kManifest, .placeholder = placeholder});
  if (s.ok())
    for (const std::string &n : names) moved.push_back((request_.folder / n).string());
  return s;
}

}  // namespace abrlayers
