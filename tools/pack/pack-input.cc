// The inputs of a pack taken apart (see pack-input.h).
#include "pack/pack-input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "abr-descriptor.h"
#include "abr-patterns.h"
#include "abr-presets.h"
#include "abr-settings.h"
#include "base/unique-fd.h"

namespace pack_input {

namespace {

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

// Bytes of the Photoshop words between the identifier and the geometry of a
// subversion 2 sample, and of the 10 bytes a subversion 1 sample has there.
constexpr size_t kIdBytes = 37, kWords2 = 264, kWords1 = 10;
// The geometry, depth and compression.
constexpr size_t kGeometryBytes = 19;
// PackBits gives at most 128 bytes of one coded byte.
constexpr uint64_t kMostExpansion = 128;

}  // namespace

Result<Bytes> read_whole(const std::string &path, uint64_t max) {
  abrlayers::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Status::failure(strerror(errno));
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return Status::failure(strerror(errno));
  if (S_ISDIR(st.st_mode)) return Status::failure("it is a folder");
  if (!S_ISREG(st.st_mode)) return Status::failure("it is not a regular file");
  if (uint64_t(st.st_size) > max) return Status::failure("it holds more than " + std::to_string(max >> 20) + " MiB");
  Bytes bytes(size_t(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::failure(strerror(errno));
    if (n == 0) break;
    got += size_t(n);
  }
  bytes.resize(got);
  return bytes;
}

std::string loader_name(const std::string &path, size_t index) {
  std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  if (size_t at = base.rfind(".abr"); at != std::string::npos) base.resize(at);
  char digits[24];
  snprintf(digits, sizeof digits, " %03zu", index);
  return base + digits;
}

namespace {

// Decodes PackBits rows one after the other into `out`, as the loader does:
// bytes past its end are dropped. Fails when the coded data runs past
// `data`.
Status unpack_rows(std::span<const uint8_t> data, uint32_t rows, Bytes &out) {
  if (data.size() / 2 < rows) return Status::failure("a sample's table of coded lengths is cut short");
  size_t at = 2 * size_t(rows), put = 0;
  for (uint32_t r = 0; r < rows; r++) {
    const int16_t stored = int16_t(be16(data.data() + 2 * r));
    for (int32_t j = 0; j < stored;) {
      if (at >= data.size()) return Status::failure("a sample's coded pixels are cut short");
      const int8_t n = int8_t(data[at++]);
      j++;
      if (n >= 0) {
        const size_t len = size_t(n) + 1;
        if (data.size() - at < len) return Status::failure("a sample's coded pixels are cut short");
        for (size_t k = 0; k < len && put < out.size(); k++) out[put++] = data[at + k];
        at += len;
        j += int32_t(len);
      } else if (n != -128) {
        if (at >= data.size()) return Status::failure("a sample's coded pixels are cut short");
        const uint8_t v = data[at++];
        j++;
        for (int k = 0; k < 1 - n && put < out.size(); k++) out[put++] = v;
      }
    }
  }
  return {};
}

// The tip whose geometry starts `g`: top, left, bottom, right, depth,
// compression, then the pixel data; 8 bits, or `keep_depth` at its own.
Result<abr_writer::Tip> decode_at(std::span<const uint8_t> g, bool keep_depth = false) {
  if (g.size() < kGeometryBytes) return Status::failure("a sample is cut short before its pixels");
  const int32_t top = int32_t(be32(&g[0])), left = int32_t(be32(&g[4]));
  const int64_t height = int64_t(int32_t(be32(&g[8]))) - top, width = int64_t(int32_t(be32(&g[12]))) - left;
  const int16_t depth = int16_t(be16(&g[16]));
  const uint8_t compression = g[18];
  const std::span<const uint8_t> data = g.subspan(kGeometryBytes);
  if (width <= 0 || height <= 0 || height > INT32_MAX || width > INT32_MAX)
    return Status::failure("a sample's extent is empty or negative");
  if (depth != 8 && depth != 16) return Status::failure("a sample of depth " + std::to_string(depth));
  const uint64_t bytes_per = uint64_t(depth / 8), size = uint64_t(width) * uint64_t(height) * bytes_per;
  if (size / kMostExpansion > data.size()) return Status::failure("a sample's pixels are more than its data can hold");
  Bytes raster(size_t(size), 0);
  if (compression == 0) {
    if (data.size() < size) return Status::failure("a sample's pixels are cut short");
    std::copy_n(data.begin(), size, raster.begin());
  } else if (Status s = unpack_rows(data, uint32_t(height), raster); !s.ok()) {
    return s;
  }
  abr_writer::Tip tip{.top = top, .left = left, .width = uint32_t(width), .height = uint32_t(height), .pixels = {}};
  if (bytes_per == 1 || keep_depth) {
    tip.pixels = std::move(raster);
    tip.depth = uint16_t(depth);
  } else {
    tip.pixels.resize(raster.size() / 2);
    for (size_t i = 0; i < tip.pixels.size(); i++) tip.pixels[i] = raster[2 * i];
  }
  return tip;
}

// The 6.2 layout of a sample body of subversion `subversion`: a 6.1
// sample's tip is laid out anew as Photoshop lays out 6.2 samples, at its
// depth, its first 37 bytes kept.
Result<Bytes> as_subversion2(std::span<const uint8_t> body, int subversion) {
  const size_t words = subversion == 1 ? kWords1 : kWords2;
  if (body.size() < kIdBytes + words + kGeometryBytes) return Status::failure("a sample is cut short");
  if (subversion != 1) return Bytes(body.begin(), body.end());
  Result<abr_writer::Tip> tip = decode_at(body.subspan(kIdBytes + words), true);
  if (!tip.ok()) return tip.status();
  Result<Bytes> laid = abr_writer::v6_sample_body("", *tip);
  if (!laid.ok()) return laid.status();
  std::copy_n(body.begin(), kIdBytes, laid->begin());
  return laid;
}

// The samples of a "samp" section.
Result<std::vector<Sample>> samples_of(std::span<const uint8_t> data, int subversion) {
  std::vector<Sample> out;
  size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 4) return Status::failure("its samples end inside a sample's length");
    const uint32_t length = be32(&data[at]);
    at += 4;
    if (length > data.size() - at) return Status::failure("a sample runs past the end of its section");
    Result<Bytes> body = as_subversion2(data.subspan(at, length), subversion);
    if (!body.ok()) return body.status();
    if (Result<abr_writer::Tip> tip = decode_sample(*body); !tip.ok()) return tip.status();
    out.push_back({abr_presets::sample_identifier(*body), std::move(*body)});
    at += std::min<size_t>((size_t(length) + 3) & ~size_t(3), data.size() - at);
  }
  return out;
}

Preset preset_from(abr_descriptor::Value entry, size_t index, std::span<const uint8_t> bytes) {
  abr_presets::Preset p = abr_presets::preset_of(entry, index);
  Preset out{.bytes = Bytes(bytes.begin(), bytes.end()),
             .stored_name = p.stored_name,
             .computed = p.computed,
             .sample_id = p.sample_id,
             .spacing = p.spacing.is_number() ? p.spacing.value : 25,
             .texture_id = p.texture.identifier};
  return out;
}

// The presets of a "desc" section, each with its bytes; none when its
// descriptor has no preset list.
Result<std::vector<Preset>> presets_of(std::span<const uint8_t> data) {
  abr_descriptor::Result r = abr_descriptor::read_section(data);
  if (!r.ok())
    return Status::failure("its presets (\"desc\" section) are damaged: " + r.damage.message() + " at byte " +
                           std::to_string(r.damage_offset));
  const abr_descriptor::Value root = r.tree.root();
  std::vector<Preset> out;
  size_t list_end = r.end;
  abr_descriptor::Value list;
  for (abr_descriptor::Value item : root.children()) {
    if (list && list_end == r.end) list_end = item.start();
    if (!list && item.key() == "Brsh" && item.kind() == abr_descriptor::Kind::list) list = item;
  }
  if (!list) return out;
  std::vector<abr_descriptor::Value> entries(list.children().begin(), list.children().end());
  const std::span<const uint8_t> bytes = r.tree.bytes();
  for (size_t i = 0; i < entries.size(); i++) {
    if (entries[i].kind() != abr_descriptor::Kind::object)
      return Status::failure("its preset list holds a value that is no preset");
    const size_t end = i + 1 < entries.size() ? entries[i + 1].start() : list_end;
    out.push_back(preset_from(entries[i], i, bytes.subspan(entries[i].start(), end - entries[i].start())));
  }
  return out;
}

// The patterns of a "patt" section, each its record's bytes.
Result<std::vector<Pattern>> patterns_of(std::span<const uint8_t> data, uint64_t file_size) {
  AbrLoadSettings settings;
  abr_patterns::Patterns read = abr_patterns::read(data, settings, file_size);
  if (!read.damage.ok())
    return Status::failure("its patterns (\"patt\" section) are damaged: " + read.damage.message() + " at byte " +
                           std::to_string(read.damage_offset));
  std::vector<Pattern> out;
  for (size_t i = 0; i < read.patterns.size(); i++) {
    const size_t start = read.patterns[i].offset;
    const size_t end = i + 1 < read.patterns.size() ? read.patterns[i + 1].offset : data.size();
    out.push_back({Bytes(data.begin() + long(start), data.begin() + long(end)), read.patterns[i].identifier});
  }
  return out;
}

struct Sections {
  std::span<const uint8_t> samp, patt, desc;
  bool has_samp = false, has_patt = false, has_desc = false;
};

// The "8BIM" sections after the header, which must end with the file.
Result<Sections> sections_of(std::span<const uint8_t> file) {
  Sections s;
  size_t at = 4;
  while (at < file.size()) {
    if (file.size() - at < 12) return Status::failure("it ends inside a section header");
    if (memcmp(&file[at], "8BIM", 4) != 0) return Status::failure("a section does not start with 8BIM");
    const uint32_t size = be32(&file[at + 8]);
    if (size > file.size() - at - 12) return Status::failure("a section runs past the end of the file");
    const std::span<const uint8_t> data = file.subspan(at + 12, size);
    const std::string_view key(reinterpret_cast<const char *>(&file[at + 4]), 4);
    if (key == "samp" && !s.has_samp) s.samp = data, s.has_samp = true;
    if (key == "patt" && !s.has_patt) s.patt = data, s.has_patt = true;
    if (key == "desc" && !s.has_desc) s.desc = data, s.has_desc = true;
    at += 12 + size;
  }
  return s;
}

Result<Input> read_v6(const std::string &path, std::span<const uint8_t> file, int16_t version) {
  const int subversion = be16(&file[2]);
  if (subversion != 1 && subversion != 2)
    return Status::failure("version " + std::to_string(version) + " subversion " + std::to_string(subversion) +
                           " is none the loader reads");
  Result<Sections> s = sections_of(file);
  if (!s.ok()) return s.status();
  Input in;
  in.version = version;
  Result<std::vector<Sample>> samples = samples_of(s->samp, subversion);
  if (!samples.ok()) return samples.status();
  in.samples = std::move(*samples);
  Result<std::vector<Preset>> presets = presets_of(s->desc);
  if (s->has_desc && !presets.ok()) return presets.status();
  if (s->has_desc) in.presets = std::move(*presets);
  Result<std::vector<Pattern>> patterns = patterns_of(s->patt, file.size());
  if (!patterns.ok()) return patterns.status();
  in.patterns = std::move(*patterns);
  if (!in.presets.empty()) return in;
  // No presets: one for each sample, named as the loader names its layer.
  for (size_t i = 0; i < in.samples.size(); i++) {
    Result<abr_writer::Tip> tip = decode_sample(in.samples[i].body);
    const std::string name = loader_name(path, i);
    Result<std::u16string> units = abr_writer::utf16_from_utf8(name);
    if (!units.ok()) return Status::failure("the name '" + name + "' cannot be stored: " + units.message());
    in.presets.push_back(new_preset(*units, name, *tip, 25, in.samples[i].id));
  }
  return in;
}

}  // namespace

Result<abr_writer::Tip> decode_sample(std::span<const uint8_t> body) {
  if (body.size() < kIdBytes + kWords2) return Status::failure("a sample is cut short");
  return decode_at(body.subspan(kIdBytes + kWords2));
}

Preset new_preset(const std::u16string &name, const std::string &stored_name, const abr_writer::Tip &tip,
                  double spacing, const std::string &sample_id) {
  abr_writer::NewPreset p{
      .name = name, .diameter = double(std::max(tip.width, tip.height)), .spacing = spacing, .sample_id = sample_id};
  return {.bytes = abr_writer::sampled_preset(p),
          .stored_name = stored_name,
          .computed = false,
          .sample_id = sample_id,
          .spacing = spacing,
          .texture_id = ""};
}

Result<Bytes> with_sample_id(std::span<const uint8_t> preset, const std::string &id) {
  if (preset.size() < 4) return Status::failure("a preset is cut short");
  abr_descriptor::Result r = abr_descriptor::read_descriptor(preset.subspan(4));
  abr_descriptor::Value brush = r.tree.root().find("Brsh");
  abr_descriptor::Value data = brush ? brush.find("sampledData") : abr_descriptor::Value();
  if (!r.ok() || !data || data.kind() != abr_descriptor::Kind::text)
    return Status::failure("a preset's sample cannot be named anew");
  // The item: its key, "TEXT", the count of UTF-16 units and the units.
  const std::span<const uint8_t> bytes = r.tree.bytes();
  size_t at = data.start();
  const uint32_t key_length = be32(&bytes[at]);
  at += 4 + (key_length == 0 ? 4 : key_length) + 4;
  const size_t end = at + 4 + 2 * size_t(be32(&bytes[at]));
  abr_writer::Out o;
  o.raw(preset.first(4 + data.start()));
  std::u16string units(id.begin(), id.end());
  abr_writer::desc::text_item(o, data.key(), units);
  o.raw(preset.subspan(4 + end));
  return std::move(o.bytes);
}

namespace {

// One sampled record of a version 1 or 2 file, from its body: a new sample
// and its preset.
Status add_v12_record(const std::string &path, int version, std::span<const uint8_t> body, size_t index, Input &in) {
  if (body.size() < 6) return Status::failure("a brush record is cut short");
  const double spacing = be16(&body[4]) ? be16(&body[4]) : 25;
  size_t at = 6;
  std::string name;
  if (version == 2) {
    if (body.size() - at < 4) return Status::failure("a brush record is cut short");
    const uint32_t n = be32(&body[at]);
    at += 4;
    if (n > (body.size() - at) / 2) return Status::failure("a brush name runs past its record");
    name = abr_descriptor::utf8_from_utf16be(body.subspan(at, 2 * size_t(n)));
    at += 2 * size_t(n);
  }
  if (name.empty()) name = loader_name(path, index);
  if (body.size() - at < 9) return Status::failure("a brush record is cut short");
  Result<abr_writer::Tip> tip = decode_at(body.subspan(at + 9));
  if (!tip.ok()) return tip.status();
  Result<std::u16string> units = abr_writer::utf16_from_utf8(name);
  if (!units.ok()) return Status::failure("the name '" + name + "' cannot be stored: " + units.message());
  const std::string id = abr_writer::new_identifier();
  Result<Bytes> sample = abr_writer::v6_sample_body(id, *tip);
  if (!sample.ok()) return sample.status();
  in.samples.push_back({id, std::move(*sample)});
  in.presets.push_back(new_preset(*units, name, *tip, spacing, id));
  return {};
}

Result<Input> read_v12(const std::string &path, std::span<const uint8_t> file, int16_t version) {
  Input in;
  in.version = version;
  const int16_t count = int16_t(be16(&file[2]));
  size_t at = 4, computed = 0;
  for (int i = 0; i < count; i++) {
    if (file.size() - at < 6) return Status::failure("it ends inside brush record " + std::to_string(i));
    const int16_t type = int16_t(be16(&file[at]));
    const uint32_t size = be32(&file[at + 2]);
    at += 6;
    if (size > file.size() - at) return Status::failure("brush record " + std::to_string(i) + " runs past the end");
    if (type == 2) {
      if (Status s = add_v12_record(path, version, file.subspan(at, size), size_t(i), in); !s.ok()) return s;
    } else {
      computed++;
    }
    at += size;
  }
  in.left_out = computed;
  return in;
}

}  // namespace

Result<Input> read_abr(const std::string &path, std::span<const uint8_t> file) {
  if (file.size() < 4) return Status::failure("it is not a brush file");
  const int16_t version = int16_t(be16(&file[0]));
  if (version == 1 || version == 2) return read_v12(path, file, version);
  if (version == 6 || version == 9 || version == 10) return read_v6(path, file, version);
  return Status::failure("it is not a brush file");
}

}  // namespace pack_input
