// abrlayers export.
#include "export-command.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "png-writer.h"

namespace abrlayers {

namespace {

namespace fs = std::filesystem;

constexpr int kPngLevel = 1;  // brush files can be large: favour speed

bool ends_with_ci(const std::string &s, const std::string &suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); i++)
    if (tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) !=
        tolower(static_cast<unsigned char>(suffix[i])))
      return false;
  return true;
}

// A folder name for a brush file: its base name without ".abr", reduced to
// [A-Za-z0-9._-], never hidden or empty, unique among `taken`.
std::string folder_name(const std::string &path, std::set<std::string> &taken) {
  std::string base = path == "-" ? "stdin" : fs::path(path).filename().string();
  if (ends_with_ci(base, ".abr")) base.resize(base.size() - 4);
  std::string safe;
  for (char c : base) safe += (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') ? c : '_';
  if (safe.size() > 100) safe.resize(100);
  if (!safe.empty() && safe[0] == '.') safe[0] = '_';
  if (safe.empty()) safe = "brushes";
  auto key = [](std::string s) {
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string name = safe;
  for (int n = 2; taken.count(key(name)); n++) name = safe + "-" + std::to_string(n);
  taken.insert(key(name));
  return name;
}

std::string layer_file(size_t index) {
  char name[32];
  snprintf(name, sizeof name, "layer-%03zu.png", index);
  return name;
}

}  // namespace

int run_export(Session &session, const std::vector<std::string> &files, const std::string &dir) {
  int status = kExitOk;
  std::set<std::string> taken;
  for (const std::string &file : files) {
    fs::path out = files.size() > 1 ? fs::path(dir) / folder_name(file, taken) : fs::path(dir);
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) {
      session.error("cannot create '" + out.string() + "': " + ec.message());
      status = kExitFailed;
      continue;
    }
    std::string write_error;
    brush_load::Result r = session.load(
        file,
        [&](const brush_load::LayerInfo &info, const memory_host::Layer &layer) {
          if (!write_error.empty()) return;
          std::string p = (out / layer_file(info.index)).string();
          std::string e = png_writer::write_gray(p, layer.pixels.data(), layer.width, layer.height, kPngLevel);
          if (!e.empty()) write_error = "cannot write '" + p + "': " + e;
        },
        files.size() > 1);
    if (!write_error.empty()) {
      session.error(write_error);
      status = kExitFailed;
      continue;
    }
    if (!r.ok) {
      status = kExitFailed;
      continue;
    }
    nlohmann::ordered_json layers = nlohmann::ordered_json::array();
    for (const brush_load::LayerInfo &l : r.layers)
      layers.push_back({{"name", l.name}, {"width", l.width}, {"height", l.height}, {"file", layer_file(l.index)}});
    nlohmann::ordered_json doc = {{"file", file},
                                  {"canvas", {{"width", r.canvas_width}, {"height", r.canvas_height}}},
                                  {"layers", std::move(layers)}};
    std::string p = (out / "image.json").string();
    std::ofstream json(p, std::ios::binary | std::ios::trunc);
    json << doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    json.close();
    if (!json) {
      session.error("cannot write '" + p + "'");
      status = kExitFailed;
    }
  }
  return status;
}

}  // namespace abrlayers
