#include "abr-presets.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace abr_presets {

namespace {

using abr_descriptor::Value;

// The bytes of a brush file, wherever they are.
class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t size() const = 0;
  // Reads up to n bytes at `offset`; returns how many arrived.
  virtual size_t read(uint64_t offset, void *dst, size_t n) = 0;

  bool be32(uint64_t offset, int32_t *v) {
    uint8_t b[4];
    if (read(offset, b, 4) < 4) return false;
    *v = int32_t((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]));
    return true;
  }
};

class MemorySource : public Source {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  size_t read(uint64_t offset, void *dst, size_t n) override {
    if (offset >= bytes_.size()) return 0;
    size_t got = std::min<uint64_t>(n, bytes_.size() - offset);
    memcpy(dst, bytes_.data() + offset, got);
    return got;
  }

 private:
  std::span<const uint8_t> bytes_;
};

class FileSource : public Source {
 public:
  FileSource(FILE *f, uint64_t size) : f_(f), size_(size) {}
  uint64_t size() const override { return size_; }
  size_t read(uint64_t offset, void *dst, size_t n) override {
    if (offset >= size_ || fseeko(f_, off_t(offset), SEEK_SET) != 0) return 0;
    return fread(dst, 1, n, f_);
  }

 private:
  FILE *f_;
  uint64_t size_;
};

constexpr size_t kIdBytes = 37;  // a Pascal string of up to 36 characters

// Sample identifiers: the records of the "samp" section from `start`, as
// the loader counts them: while the position is inside the section, a
// 32-bit length (a short read or a negative length ends the walk), then the
// body padded to a multiple of 4.
std::vector<std::string> sample_ids(Source &src, uint64_t start, int64_t section_size) {
  std::vector<std::string> ids;
  int64_t end = int64_t(start) + section_size;
  uint64_t pos = start;
  while (int64_t(pos) < end) {
    int32_t length;
    if (!src.be32(pos, &length) || length < 0) break;
    uint8_t id[kIdBytes] = {};
    size_t got = src.read(pos + 4, id, kIdBytes);
    size_t n = got == 0 ? 0 : std::min<size_t>({size_t(id[0]), kIdBytes - 1, got - 1});
    ids.emplace_back(reinterpret_cast<const char *>(id + 1), n);
    pos += 4 + ((uint64_t(length) + 3) & ~uint64_t(3));
  }
  return ids;
}

Setting setting(const Value *v) {
  Setting s;
  if (!v) return s;
  if (v->type == "UntF") {
    s.kind = Setting::Kind::number;
    s.value = v->number;
    s.unit = v->unit == "#Pxl" ? "px" : v->unit == "#Prc" ? "%" : v->unit == "#Ang" ? "deg" : v->unit;
  } else if (v->type == "doub" || v->type == "long" || v->type == "comp") {
    s.kind = Setting::Kind::number;
    s.value = v->number;
  } else if (v->type == "bool") {
    s.kind = Setting::Kind::boolean;
    s.flag = v->boolean;
  }
  return s;
}

Presets read_source(Source &src) {
  Presets p;
  int32_t head;
  if (!src.be32(0, &head)) return p;
  p.version = int16_t(uint32_t(head) >> 16);
  p.subversion = int16_t(head & 0xFFFF);
  if (p.version != 6 && p.version != 9 && p.version != 10) return p;

  // The "8BIM" sections, each moving on by its size; a damaged header ends
  // the walk, as it ends the loader's.
  bool have_samp = false;
  uint64_t pos = 4;
  while (!(have_samp && p.has_desc)) {
    char tag[8];
    int32_t size;
    if (src.read(pos, tag, 8) < 8 || memcmp(tag, "8BIM", 4) != 0 || !src.be32(pos + 8, &size)) break;
    uint64_t data = pos + 12;
    if (!have_samp && memcmp(tag + 4, "samp", 4) == 0) {
      have_samp = true;
      p.sample_ids = sample_ids(src, data, size);
    } else if (!p.has_desc && memcmp(tag + 4, "desc", 4) == 0) {
      p.has_desc = true;
      // Never more than the file holds.
      uint64_t n = size < 0 ? 0 : std::min<uint64_t>(uint64_t(size), data < src.size() ? src.size() - data : 0);
      std::vector<uint8_t> bytes(n);
      size_t got = n ? src.read(data, bytes.data(), n) : 0;
      bytes.resize(got);
      abr_descriptor::Result r = abr_descriptor::read_section(bytes);
      if (r.value) {
        p.presets = presets_of(*r.value);
      } else {
        p.desc_error = r.error + " (at byte " + std::to_string(r.error_offset) + " of the section)";
        if (r.partial) p.presets = presets_of(*r.partial);
      }
    }
    if (size < 0) break;
    pos = data + uint64_t(size);
  }
  match(p.presets, p.sample_ids);
  return p;
}

}  // namespace

std::vector<int> Presets::samples_without_preset() const {
  std::vector<bool> used(sample_ids.size(), false);
  for (const Preset &pr : presets)
    if (pr.sample >= 0) used[size_t(pr.sample)] = true;
  std::vector<int> out;
  for (size_t i = 0; i < used.size(); i++)
    if (!used[i]) out.push_back(int(i));
  return out;
}

std::string display_name(const std::string &stored) {
  if (stored.rfind("$$$/", 0) == 0) {
    size_t eq = stored.find('=');
    if (eq != std::string::npos) return stored.substr(eq + 1);
  }
  return stored;
}

std::vector<Preset> presets_of(const Value &desc) {
  std::vector<Preset> out;
  const Value *list = desc.find("Brsh");
  if (!list || list->type != "VlLs") return out;
  for (const Value &entry : list->list) {
    if ((entry.type != "Objc" && entry.type != "GlbO") || !entry.complete) continue;
    Preset pr;
    pr.index = out.size();
    if (const Value *nm = entry.find("Nm  "); nm && nm->type == "TEXT") pr.stored_name = nm->text;
    pr.name = display_name(pr.stored_name);
    const Value *tip = entry.find("Brsh");
    if (tip && tip->type != "Objc" && tip->type != "GlbO") tip = nullptr;
    const Value &settings = tip ? *tip : entry;
    if (tip) pr.brush_class = tip->class_id;
    if (const Value *id = settings.find("sampledData"); id && id->type == "TEXT") pr.sample_id = id->text;
    pr.computed = pr.brush_class != "sampledBrush" && pr.sample_id.empty();
    pr.diameter = setting(settings.find("Dmtr"));
    pr.spacing = setting(settings.find("Spcn"));
    pr.angle = setting(settings.find("Angl"));
    pr.roundness = setting(settings.find("Rndn"));
    pr.hardness = setting(settings.find("Hrdn"));
    out.push_back(std::move(pr));
  }
  return out;
}

void match(std::vector<Preset> &presets, const std::vector<std::string> &sample_ids) {
  std::map<std::string, int> first;
  for (size_t i = 0; i < sample_ids.size(); i++) first.emplace(sample_ids[i], int(i));
  for (Preset &pr : presets) {
    pr.sample = -1;
    if (pr.sample_id.empty()) continue;
    auto it = first.find(pr.sample_id);
    if (it != first.end()) pr.sample = it->second;
  }
}

Presets read(std::span<const uint8_t> file) {
  MemorySource src(file);
  return read_source(src);
}

std::optional<Presets> read_file(const std::string &path, std::string *error) {
  std::unique_ptr<FILE, decltype(&fclose)> f(fopen(path.c_str(), "rb"), fclose);
  if (!f || fseeko(f.get(), 0, SEEK_END) != 0) {
    *error = strerror(errno);
    return std::nullopt;
  }
  off_t size = ftello(f.get());
  if (size < 0) {
    *error = strerror(errno);
    return std::nullopt;
  }
  FileSource src(f.get(), uint64_t(size));
  return read_source(src);
}

}  // namespace abr_presets
