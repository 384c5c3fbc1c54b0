// Tips read from PNG, GIMP brushes and pipes, and export folders (see
// tip-input.h).
#include "pack/tip-input.h"

#include <png.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

#include "abr-settings.h"
#include "pack/pack-input.h"

namespace tip_input {

namespace {

using abr_writer::Bytes;
using abrlayers::Status;

bool ends_with(const std::string &s, const char *ending) {
  const size_t n = strlen(ending);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, ending) == 0;
}

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A tip's size, checked before its pixels are read.
Status check_size(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return Status::failure("a tip is empty");
  if (width > abr_writer::kMaxTipSide || height > abr_writer::kMaxTipSide)
    return Status::failure("a tip of " + std::to_string(width) + " x " + std::to_string(height) +
                           " is larger than a brush file stores (" + std::to_string(abr_writer::kMaxTipSide) +
                           " on a side)");
  if (width * height > uint64_t(kAbrMaxBrushRaster))
    return Status::failure("a tip of " + std::to_string(width) + " x " + std::to_string(height) +
                           " has more pixels than one brush may have");
  return {};
}

// Deflate gives at most about 1032 bytes of one; PNG rows add a byte each.
constexpr uint64_t kMostPngExpansion = 1100;

// A PNG's pixels, 8 bits a sample.
struct Picture {
  uint32_t width = 0, height = 0;
  int channels = 0;  // 1 gray, 2 gray and alpha, 3 RGB, 4 RGBA
  Bytes pixels;
};

// Its pixels in `channels` (or, 0, gray with or without alpha as it has),
// checked for size before they are read.
Result<Picture> read_picture(const std::string &path, int channels) {
  Result<Bytes> bytes = pack_input::read_whole(path, uint64_t(kAbrMaxBrushRaster));
  if (!bytes.ok()) return bytes.status();
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes->data(), bytes->size()))
    return Status::failure(std::string("it is not a PNG picture: ") + image.message);
  std::unique_ptr<png_image, void (*)(png_image *)> owned(&image, png_image_free);
  if (Status s = check_size(image.width, image.height); !s.ok()) return s;
  if (uint64_t(image.width) * image.height > kMostPngExpansion * std::max<uint64_t>(bytes->size(), 1))
    return Status::failure("it has more pixels than its data can hold");
  if (channels == 0) channels = image.format & PNG_FORMAT_FLAG_ALPHA ? 2 : 1;
  static const uint32_t kFormats[] = {0, PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB, PNG_FORMAT_RGBA};
  image.format = kFormats[channels];
  Picture p{.width = image.width, .height = image.height, .channels = channels, .pixels = {}};
  p.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr))
    return Status::failure(std::string("its pixels cannot be read: ") + image.message);
  return p;
}

Result<NamedTip> read_png(const std::string &path) {
  Result<Picture> p = read_picture(path, 0);
  if (!p.ok()) return p.status();
  NamedTip t{.name = base_name(path), .spacing = 25, .tip = {}};
  t.tip.width = p->width;
  t.tip.height = p->height;
  t.tip.pixels.resize(size_t(p->width) * p->height);
  const bool alpha = p->channels == 2;
  for (size_t i = 0; i < t.tip.pixels.size(); i++)
    t.tip.pixels[i] = alpha ? p->pixels[2 * i + 1] : uint8_t(255 - p->pixels[i]);
  return t;
}

// One .gbr from `at` in `data`; `at` moves past it.
Result<NamedTip> gbr_at(std::span<const uint8_t> data, size_t &at, const std::string &fallback) {
  if (data.size() - at < 20) return Status::failure("a GIMP brush header is cut short");
  const uint8_t *h = data.data() + at;
  const uint32_t header = be32(h), version = be32(h + 4), width = be32(h + 8), height = be32(h + 12),
                 depth = be32(h + 16);
  const size_t fixed = version == 1 ? 20 : 28;
  if ((version != 1 && version != 2) || header < fixed || header > data.size() - at)
    return Status::failure("it is not a GIMP brush (version 1 or 2)");
  if (version == 2 && memcmp(h + 20, "GIMP", 4) != 0) return Status::failure("a GIMP brush without its magic");
  if (depth != 1 && depth != 4) return Status::failure("a GIMP brush of " + std::to_string(depth) + " bytes a pixel");
  if (Status s = check_size(width, height); !s.ok()) return s;
  const uint64_t size = uint64_t(width) * height * depth;
  if (size > data.size() - at - header) return Status::failure("a GIMP brush's pixels are cut short");
  NamedTip t;
  t.spacing = version == 2 && be32(h + 24) >= 1 && be32(h + 24) <= 1000 ? be32(h + 24) : 25;
  const char *name = reinterpret_cast<const char *>(h + fixed);
  t.name = std::string(name, strnlen(name, header - fixed));
  if (t.name.empty()) t.name = fallback;
  t.tip.width = width;
  t.tip.height = height;
  t.tip.pixels.resize(size_t(width) * height);
  const uint8_t *px = h + header;
  for (size_t i = 0; i < t.tip.pixels.size(); i++) t.tip.pixels[i] = depth == 1 ? px[i] : px[4 * i + 3];
  at += header + size_t(size);
  return t;
}

// A .gbr, or the cells of a .gih: where each brush starts in its bytes.
struct GimpFile {
  Bytes bytes;
  std::string name;  // the pipe's, or the file's base name
  std::vector<size_t> cells;

  Result<NamedTip> cell(size_t i) const {
    size_t at = cells[i];
    return gbr_at(bytes, at, name);
  }
};

// The offset just past the .gbr at `at`, its header checked.
Result<size_t> gbr_end(std::span<const uint8_t> data, size_t at) {
  if (data.size() - at < 20) return Status::failure("a GIMP brush header is cut short");
  const uint8_t *h = data.data() + at;
  const uint64_t header = be32(h), size = uint64_t(be32(h + 8)) * be32(h + 12) * be32(h + 16);
  if (header > data.size() - at || size > data.size() - at - header)
    return Status::failure("a GIMP brush is cut short");
  return at + size_t(header + size);
}

Result<GimpFile> read_gimp(const std::string &path, bool pipe) {
  Result<Bytes> bytes = pack_input::read_whole(path);
  if (!bytes.ok()) return bytes.status();
  GimpFile f{.bytes = std::move(*bytes), .name = base_name(path), .cells = {}};
  const std::span<const uint8_t> data = f.bytes;
  size_t at = 0;
  uint64_t cells = 1;
  if (pipe) {
    // The name line, then the parameter line: its first word is the cell count.
    const auto nl = std::find(data.begin(), data.end(), '\n');
    const auto nl2 = nl == data.end() ? data.end() : std::find(nl + 1, data.end(), '\n');
    if (nl2 == data.end()) return Status::failure("it is not a GIMP image pipe");
    if (nl != data.begin()) f.name = std::string(data.begin(), nl);
    cells = strtoull(std::string(nl + 1, nl2).c_str(), nullptr, 10);
    if (cells == 0) return Status::failure("an image pipe without cells");
    at = size_t(nl2 - data.begin()) + 1;
  }
  // Each cell takes at least a header's bytes: the count is bounded by them.
  for (uint64_t i = 0; i < cells; i++) {
    Result<size_t> end = gbr_end(data, at);
    if (!end.ok()) return end.status();
    f.cells.push_back(at);
    at = *end;
  }
  return f;
}

// The layer file `file` of an export folder: a plain name inside it.
Result<std::string> layer_path(const std::string &folder, const nlohmann::json &layer) {
  const nlohmann::json *file = layer.is_object() && layer.contains("file") ? &layer["file"] : nullptr;
  if (!file || !file->is_string()) return Status::failure("its image.json names a layer without a file");
  const std::string name = *file;
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.')
    return Status::failure("its image.json names a file outside the folder: '" + name + "'");
  return folder + "/" + name;
}

// A layer's preset name and spacing, when image.json gives them.
void use_preset(const nlohmann::json &layer, NamedTip &t) {
  if (layer.contains("name") && layer["name"].is_string()) t.name = layer["name"];
  if (!layer.contains("preset") || !layer["preset"].is_object()) return;
  const nlohmann::json &p = layer["preset"];
  if (p.contains("stored_name") && p["stored_name"].is_string()) t.name = p["stored_name"];
  const nlohmann::json *spacing =
      p.contains("settings") && p["settings"].is_object() && p["settings"].contains("spacing")
          ? &p["settings"]["spacing"]
          : nullptr;
  if (spacing && spacing->is_object() && spacing->value("unit", "") == "%" && (*spacing)["value"].is_number())
    t.spacing = (*spacing)["value"];
}

// The tip of one layer of an export folder, from its PNG or .gbr, or its
// cell of the pipe (`pipe`, read once).
Result<NamedTip> export_layer(const std::string &folder, const nlohmann::json &layer, std::optional<GimpFile> &pipe) {
  Result<std::string> path = layer_path(folder, layer);
  if (!path.ok()) return path.status();
  Result<NamedTip> tip = Status::failure("");
  if (layer.contains("cell")) {
    if (!pipe) {
      Result<GimpFile> cells = read_gimp(*path, true);
      if (!cells.ok()) return Status::failure("'" + *path + "': " + cells.message());
      pipe = std::move(*cells);
    }
    if (!layer["cell"].is_number_unsigned() || layer["cell"].get<uint64_t>() >= pipe->cells.size())
      return Status::failure("its image.json names a cell the pipe does not hold");
    tip = pipe->cell(layer["cell"].get<size_t>());
  } else if (ends_with(*path, ".png")) {
    tip = read_png(*path);
  } else if (ends_with(*path, ".gbr")) {
    Result<GimpFile> brush = read_gimp(*path, false);
    tip = brush.ok() ? brush->cell(0) : Result<NamedTip>(brush.status());
  } else {
    return Status::failure("its image.json names a layer file that is no PNG or .gbr: '" + *path + "'");
  }
  if (!tip.ok()) return Status::failure("'" + *path + "': " + tip.message());
  use_preset(layer, *tip);
  return tip;
}

// Most bytes of an export's image.json: its layers take a few hundred each.
constexpr uint64_t kMaxManifestBytes = 64 << 20;

Status read_export(const std::string &folder, const std::function<Status(NamedTip &&)> &each) {
  Result<Bytes> bytes = pack_input::read_whole(folder + "/image.json", kMaxManifestBytes);
  if (!bytes.ok()) return Status::failure("it is a folder without an export's image.json (" + bytes.message() + ")");
  nlohmann::json manifest = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object() || !manifest.contains("layers") ||
      !manifest["layers"].is_array())
    return Status::failure("its image.json is no export's");
  std::optional<GimpFile> pipe;
  for (const nlohmann::json &layer : manifest["layers"]) {
    Result<NamedTip> t = export_layer(folder, layer, pipe);
    if (!t.ok()) return t.status();
    if (Status s = each(std::move(*t)); !s.ok()) return s;
  }
  return {};
}

// A pattern listed in an export's image.json, from its PNG.
Result<abr_writer::NewPattern> export_pattern(const std::string &folder, const nlohmann::json &entry) {
  Result<std::string> path = layer_path(folder, entry);
  if (!path.ok()) return path.status();
  const int channels =
      entry.contains("channels") && entry["channels"].is_number_integer() ? entry["channels"].get<int>() : 0;
  if (channels < 1 || channels > 4) return Status::failure("its image.json gives a pattern no channels");
  Result<Picture> p = read_picture(*path, channels);
  if (!p.ok()) return Status::failure("'" + *path + "': " + p.message());
  const std::string name = entry.value("stored_name", entry.value("name", ""));
  Result<std::u16string> units = abr_writer::utf16_from_utf8(name);
  if (!units.ok()) return Status::failure("the pattern name '" + name + "' cannot be stored: " + units.message());
  return abr_writer::NewPattern{.name = *units,
                                .identifier = entry.value("id", ""),
                                .width = p->width,
                                .height = p->height,
                                .channels = channels,
                                .pixels = std::move(p->pixels)};
}

// The folders of an export into `folder`: the folder itself when it holds
// an image.json, else its sub-folders that do (an export of several
// files), in the order of their names. Links are not followed.
Result<std::vector<std::string>> export_folders(const std::string &folder) {
  struct stat st;
  if (lstat((folder + "/image.json").c_str(), &st) == 0) return std::vector<std::string>{folder};
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string sub = e.path().string();
    if (!e.is_symlink() && e.is_directory() && lstat((sub + "/image.json").c_str(), &st) == 0 && S_ISREG(st.st_mode))
      out.push_back(sub);
  }
  if (ec) return Status::failure(ec.message());
  if (out.empty()) return Status::failure("it is a folder without an export's image.json");
  std::sort(out.begin(), out.end());
  return out;
}

Status patterns_of_export(const std::string &folder, const std::function<Status(abr_writer::NewPattern &&)> &each) {
  Result<Bytes> bytes = pack_input::read_whole(folder + "/image.json", kMaxManifestBytes);
  if (!bytes.ok()) return Status::failure("it is a folder without an export's image.json (" + bytes.message() + ")");
  nlohmann::json manifest = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return Status::failure("its image.json is no export's");
  if (!manifest.contains("patterns") || !manifest["patterns"].is_array()) return {};
  for (const nlohmann::json &entry : manifest["patterns"]) {
    // A pattern the export could not read has no file.
    if (!entry.is_object() || !entry.contains("file")) continue;
    Result<abr_writer::NewPattern> p = export_pattern(folder, entry);
    if (!p.ok()) return p.status();
    if (Status s = each(std::move(*p)); !s.ok()) return s;
  }
  return {};
}

}  // namespace

Status read_export_patterns(const std::string &folder, const std::function<Status(abr_writer::NewPattern &&)> &each) {
  Result<std::vector<std::string>> folders = export_folders(folder);
  if (!folders.ok()) return folders.status();
  for (const std::string &f : *folders)
    if (Status s = patterns_of_export(f, each); !s.ok()) return s;
  return {};
}

std::string base_name(const std::string &path) {
  std::string base = std::filesystem::path(path).filename().string();
  if (base.empty()) base = std::filesystem::path(path).parent_path().filename().string();
  if (size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
  return base;
}

bool is_tip_input(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  return ends_with(path, ".png") || ends_with(path, ".gbr") || ends_with(path, ".gih");
}

Status read_tips(const std::string &path, const std::function<Status(NamedTip &&)> &each) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    Result<std::vector<std::string>> folders = export_folders(path);
    if (!folders.ok()) return folders.status();
    for (const std::string &f : *folders)
      if (Status s = read_export(f, each); !s.ok()) return s;
    return {};
  }
  if (ends_with(path, ".png")) {
    Result<NamedTip> tip = read_png(path);
    return tip.ok() ? each(std::move(*tip)) : tip.status();
  }
  Result<GimpFile> f = read_gimp(path, ends_with(path, ".gih"));
  if (!f.ok()) return f.status();
  for (size_t i = 0; i < f->cells.size(); i++) {
    Result<NamedTip> tip = f->cell(i);
    if (!tip.ok()) return tip.status();
    if (Status s = each(std::move(*tip)); !s.ok()) return s;
  }
  return {};
}

}  // namespace tip_input
