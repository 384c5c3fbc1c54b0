// The brush files of a pack, read through the loader (see pack-input.h).
#include "pack/pack-input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "abr-presets.h"
#include "abr-settings.h"
#include "abr.h"
#include "byte-order.h"
#include "load/file-patterns.h"
#include "load/file-sections.h"
#include "load/session.h"

namespace abrlayers::pack_input {

namespace {

using abr_descriptor::Kind;
using abr_descriptor::Value;

using byte_order::be16;
using byte_order::be32;

// Bytes of the Photoshop words between the identifier and the geometry of a
// subversion 2 sample, and of the 10 bytes a subversion 1 sample has there.
constexpr size_t kIdBytes = kAbrSampleIdBytes, kWords2 = 264, kWords1 = 10;
// The geometry, depth and compression.
constexpr size_t kGeometryBytes = 19;
// Bytes of a sample copied at a time.
constexpr size_t kCopyBytes = size_t(1) << 20;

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
  // As the loader reads it: depth / 8 bytes a pixel (rounded down), the
  // tip the raster's first width x height bytes (of two-byte samples, the
  // high bytes).
  if (depth < 8) return Status::failure("a sample of depth " + std::to_string(depth));
  const uint64_t bytes_per = uint64_t(depth >> 3), size = uint64_t(width) * uint64_t(height) * bytes_per;
  if (size > uint64_t(kAbrMaxBrushRaster)) return Status::failure("a sample is over the raster cap");
  Bytes raster(size_t(size), 0);
  if (compression == 0) {
    if (data.size() < size) return Status::failure("a sample's pixels are cut short");
    std::copy_n(data.begin(), size, raster.begin());
  } else if (Status s = unpack_rows(data, uint32_t(height), raster); !s.ok()) {
    return s;
  }
  abr_writer::Tip tip{.top = top, .left = left, .width = uint32_t(width), .height = uint32_t(height), .pixels = {}};
  if (keep_depth && (depth == 8 || depth == 16)) {
    tip.pixels = std::move(raster);
    tip.depth = uint16_t(depth);
  } else if (bytes_per == 2) {
    tip.pixels.resize(raster.size() / 2);
    for (size_t i = 0; i < tip.pixels.size(); i++) tip.pixels[i] = raster[2 * i];
  } else {
    raster.resize(size_t(width) * size_t(height));
    tip.pixels = std::move(raster);
  }
  return tip;
}

// Reads bytes [at, at + out.size()) of the file.
Status read_at(int fd, uint64_t at, std::span<uint8_t> out) {
  for (size_t done = 0; done < out.size();) {
    ssize_t got = pread(fd, out.data() + done, out.size() - done, off_t(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Status::failure(std::string("cannot read it: ") + strerror(errno));
    if (got == 0) return Status::failure("cannot read it: the file is shorter than before");
    done += size_t(got);
  }
  return {};
}

// The first 37 bytes of a sample carrying `id`.
Bytes id_block(const std::string &id) { return abr_writer::with_identifier({}, id); }

// The item of an object with this key holding text, or none.
Value text_item(const Value &object, std::string_view key) {
  if (!object || (object.kind() != Kind::object && object.kind() != Kind::global_object)) return Value();
  Value v = object.find(key);
  return v && v.kind() == Kind::text ? v : Value();
}

using abr_descriptor::is_object;

// The items naming identifiers in a preset's entry: its tip's sampledData,
// its dual brush's tip's, its texture's Idnt.
struct Named {
  Value sample, dual, texture;
};

Named named_in(const Value &entry) {
  Named n;
  Value tip = entry.find("Brsh");
  n.sample = text_item(is_object(tip) ? tip : entry, "sampledData");
  Value dual = entry.find("dualBrush");
  if (is_object(dual)) n.dual = text_item(dual.find("Brsh"), "sampledData");
  if (Value t = abr_presets::texture_of(entry)) n.texture = text_item(t, "Idnt");
  return n;
}

// Where a TEXT item that starts at `at` of `bytes` ends: its key, "TEXT",
// the count of UTF-16 units and the units (the reader checked them).
size_t text_item_end(std::span<const uint8_t> bytes, size_t at) {
  const uint32_t key_length = be32(&bytes[at]);
  at += 4 + (key_length == 0 ? 4 : key_length) + 4;
  return at + 4 + 2 * size_t(be32(&bytes[at]));
}

// The bytes [start, end) of a tree, with these TEXT items given new texts.
Bytes spliced(std::span<const uint8_t> bytes, size_t start, size_t end,
              std::vector<std::pair<Value, std::string>> replaced) {
  std::sort(replaced.begin(), replaced.end(),
            [](const auto &a, const auto &b) { return a.first.start() < b.first.start(); });
  abr_writer::Out o;
  size_t at = start;
  for (const auto &[item, text] : replaced) {
    if (item.start() < at) continue;  // one item named twice
    o.raw(bytes.subspan(at, item.start() - at));
    abr_writer::desc::text_item(o, item.key(), std::u16string(text.begin(), text.end()));
    at = text_item_end(bytes, item.start());
  }
  o.raw(bytes.subspan(at, end - at));
  return std::move(o.bytes);
}

const char *section_damage(AbrSectionsEnd end, const AbrLoadReport &report) {
  switch (end) {
    case AbrSectionsEnd::not_8bim:
      return "a section does not start with 8BIM";
    case AbrSectionsEnd::negative_size:
      return "a section has a negative size";
    default:
      for (const AbrSection &s : report.sections)
        if (s.size < 0 || s.data_offset() + gint64(s.size) > report.file_size)
          return "a section runs past the end of the file";
      return "it ends inside a section header";
  }
}

// Why brush `index` (a sample of a version 6 file) gave no tip, or was
// read only in part; "" when it was read whole.
std::string damage_of(const AbrBrushReport &b, size_t index, bool v6) {
  const std::string what = v6 ? "a sample" : "a brush record";
  const std::string which = " (" + std::string(v6 ? "sample " : "brush ") + std::to_string(index) + ")";
  if (b.outcome != AbrBrushOutcome::layer)
    return what + " cannot be read: " + brush_load::skip_reason(b.outcome) + which;
  if (b.short_data) return what + "'s pixels are cut short by the end of the file" + which;
  if (v6 && b.pixels_end > b.body_offset + gint64(b.body_length))
    return "a sample's pixels run past its length" + which;
  return "";
}

// The samples of a version 6 file, where the loader found them; their
// chain of lengths must fill the "samp" section.
Status samples_of(const AbrLoadReport &report, Input &in) {
  auto samp = std::find_if(report.sections.begin(), report.sections.end(),
                           [](const AbrSection &s) { return memcmp(s.key, "samp", 4) == 0; });
  gint64 at = samp == report.sections.end() ? 0 : samp->data_offset();
  const gint64 end = samp == report.sections.end() ? 0 : at + std::max<gint32>(samp->size, 0);
  for (size_t i = 0; i < report.brushes.size(); i++) {
    const AbrBrushReport &b = report.brushes[i];
    if (std::string why = damage_of(b, i, true); !why.empty()) return Status::failure(why);
    if (b.body_length < 0 || b.body_offset + gint64(b.body_length) > end)
      return Status::failure("a sample runs past the end of its section");
    Sample s;
    s.id = abr_presets::sample_identifier(std::span(b.sample_id, std::min(b.sample_id_bytes, kAbrSampleIdBytes)));
    s.in_file = true;
    s.offset = uint64_t(b.body_offset);
    s.length = uint32_t(b.body_length);
    s.subversion1 = report.header.subversion == 1;
    s.width = uint32_t(b.width);
    s.height = uint32_t(b.height);
    in.samples.push_back(std::move(s));
    at = b.body_offset + ((gint64(b.body_length) + 3) & ~gint64(3));
  }
  if (at < end) return Status::failure("its samples end inside a sample's length");
  return {};
}

// The presets of the "desc" section, each an entry of its preset list
// (none when its descriptor has none).
Status presets_of(const brush_load::Load &load, Input &in) {
  Result<abrlayers::SectionBytes> desc = abrlayers::read_section(load.file.get(), load.file_size, load.report, "desc");
  if (!desc.ok()) return desc.status();
  if (!desc->found) return {};
  abr_descriptor::Result r = abr_descriptor::read_section(std::move(desc->bytes));
  if (!r.ok())
    return Status::failure("its presets (\"desc\" section) are damaged: " +
                           abr_descriptor::damage_at(r.damage, r.damage_offset));
  const Value root = r.tree.root();
  size_t list_end = r.end;
  Value list;
  for (Value item : root.children()) {
    if (list && list_end == r.end) list_end = item.start();
    if (!list && item.key() == "Brsh" && item.kind() == Kind::list) list = item;
  }
  if (!list) return {};
  std::vector<Value> entries(list.children().begin(), list.children().end());
  for (size_t i = 0; i < entries.size(); i++) {
    if (entries[i].kind() != Kind::object) return Status::failure("its preset list holds a value that is no preset");
    const size_t end = i + 1 < entries.size() ? entries[i + 1].start() : list_end;
    in.presets.push_back({entries[i].position(), uint32_t(entries[i].start()), uint32_t(end)});
  }
  in.desc = std::move(r.tree);
  return {};
}

// The patterns of the "patt" section, where their entries lie.
Status patterns_of(const brush_load::Load &load, const AbrLoadSettings &settings, Input &in) {
  abrlayers::FilePatterns read = abrlayers::read_patterns(load, settings);
  if (!read.patterns.damage.ok())
    return Status::failure("its patterns (\"patt\" section) are damaged: " +
                           abr_descriptor::damage_at(read.patterns.damage, read.patterns.damage_offset));
  if (!read.has_patt) return {};
  const AbrSection &patt = *std::find_if(load.report.sections.begin(), load.report.sections.end(),
                                         [](const AbrSection &s) { return memcmp(s.key, "patt", 4) == 0; });
  const std::vector<abr_patterns::Pattern> &p = read.patterns.patterns;
  for (size_t i = 0; i < p.size(); i++) {
    const size_t end = i + 1 < p.size() ? p[i + 1].offset : size_t(std::max<gint32>(patt.size, 0));
    in.patterns.push_back(
        {p[i].identifier, uint64_t(patt.data_offset()) + p[i].offset, uint32_t(end - p[i].offset), {}});
  }
  return {};
}

// Each sample no preset names, or whose identifier an earlier sample
// carries, gets a new identifier and a preset; a second sample of one
// identifier and the same bytes goes.
Status name_samples(Input &in, const std::vector<std::string> &layer_names) {
  std::set<std::string> named;
  for (const Preset &p : in.presets) {
    PresetInfo i = info(in, p);
    if (!i.sample_id.empty()) named.insert(i.sample_id);
    if (!i.dual_id.empty()) named.insert(i.dual_id);
  }
  std::map<std::string, size_t> first;
  std::vector<Sample> kept;
  for (size_t i = 0; i < in.samples.size(); i++) {
    Sample &s = in.samples[i];
    bool fresh = s.id.empty() || !named.count(s.id);
    if (!fresh) {
      auto [it, inserted] = first.try_emplace(s.id, kept.size());
      if (!inserted) {
        Result<Bytes> a = sample_body(in, kept[it->second]), b = sample_body(in, s);
        if (!a.ok()) return a.status();
        if (!b.ok()) return b.status();
        if (*a == *b) continue;
        fresh = true;
      }
    }
    if (fresh) {
      s.id = abr_writer::new_identifier();
      const std::string &name = i < layer_names.size() ? layer_names[i] : "";
      Result<std::u16string> units = abr_writer::utf16_from_utf8(name);
      if (!units.ok()) return Status::failure("the name '" + name + "' cannot be stored: " + units.message());
      abr_writer::Tip size{.top = 0, .left = 0, .width = s.width, .height = s.height, .pixels = {}};
      in.presets.push_back({Preset::kMade, uint32_t(in.made.size()), 0});
      in.made.push_back(new_preset(*units, name, size, 25, s.id));
    }
    kept.push_back(std::move(s));
  }
  in.samples = std::move(kept);
  return {};
}

// The loader's messages are the pack's to say: what a brush file gives is
// told by its report, and refused in pack's own words. Its progress still
// reaches the session (the bar, and the safe points for a signal).
struct QuietLoader {
  memory_host::Callbacks outer =
      memory_host::Callbacks{memory_host::host().on_layer_complete, memory_host::host().on_message,
                             memory_host::host().on_print, memory_host::host().on_progress};
  memory_host::CallbackGuard guard{{
      .on_layer_complete = nullptr,
      .on_message = [](const std::string &) {},
      .on_print = [](const std::string &) {},
      .on_progress = outer.on_progress,
  }};
};

}  // namespace

Result<Input> read_abr(abrlayers::Session &session, const std::string &path) {
  {
    // A file that is no regular file (a FIFO would block the loader) is
    // refused before the loader opens it.
    abrlayers::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return Status::failure(strerror(errno));
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return Status::failure(strerror(errno));
    if (S_ISDIR(st.st_mode)) return Status::failure("it is a folder");
    if (!S_ISREG(st.st_mode)) return Status::failure("it is not a regular file");
  }
  Input in;
  in.path = path;
  Result<brush_load::Load> loaded = [&] {
    QuietLoader quiet;
    return session.load({.file = path});
  }();
  if (!loaded.ok()) return loaded.status();
  brush_load::Load &load = *loaded;
  const AbrLoadReport &r = load.report;
  if (!r.opened) return Status::failure("it cannot be opened");
  const AbrLayout layout = load.file_size < 4 ? AbrLayout::none : abr_layout(r.header.version, session.settings);
  in.version = r.header.version;
  if (layout == AbrLayout::none) return Status::failure("it is not a brush file");
  if (!r.supported)
    return Status::failure("version " + std::to_string(r.header.version) + " subversion " +
                           std::to_string(r.stored_subversion) + " is none the loader reads");
  // The loader names each layer as the brush it made it of.
  std::vector<std::string> names(r.brushes.size());
  for (const brush_load::LayerInfo &l : load.layers)
    if (l.brush >= 0 && size_t(l.brush) < names.size()) names[size_t(l.brush)] = l.name;
  if (layout == AbrLayout::v12) {
    // Each tip a new sample with a preset, of the record's name and
    // spacing; its pixels are read again when the pack is written.
    for (size_t i = 0; i < r.brushes.size(); i++) {
      const AbrBrushReport &b = r.brushes[i];
      if (b.outcome == AbrBrushOutcome::computed || b.outcome == AbrBrushOutcome::unknown_kind) {
        in.left_out++;
        continue;
      }
      if (std::string why = damage_of(b, i, false); !why.empty()) return Status::failure(why);
      if (Status s = abr_writer::check_tip_size(uint64_t(b.width), uint64_t(b.height)); !s.ok()) return s;
      Result<std::u16string> units = abr_writer::utf16_from_utf8(names[i]);
      if (!units.ok()) return Status::failure("the name '" + names[i] + "' cannot be stored: " + units.message());
      const std::string id = abr_writer::new_identifier();
      abr_writer::Tip size{.top = 0, .left = 0, .width = uint32_t(b.width), .height = uint32_t(b.height), .pixels = {}};
      in.presets.push_back({Preset::kMade, uint32_t(in.made.size()), 0});
      in.made.push_back(new_preset(*units, names[i], size, abr_presets::spacing_of(b), id));
      in.samples.push_back({.id = id,
                            .in_file = true,
                            .record = true,
                            .offset = uint64_t(b.geometry_offset),
                            .length = uint32_t(b.pixels_end - b.geometry_offset),
                            .width = size.width,
                            .height = size.height,
                            .body = {}});
    }
    in.file = std::move(load.file);
    return in;
  }
  if (r.sections_end != AbrSectionsEnd::end_of_file) return Status::failure(section_damage(r.sections_end, r));
  if (Status s = samples_of(r, in); !s.ok()) return s;
  if (Status s = presets_of(load, in); !s.ok()) return s;
  if (Status s = patterns_of(load, session.settings, in); !s.ok()) return s;
  in.file = std::move(load.file);
  if (Status s = name_samples(in, names); !s.ok()) return s;
  return in;
}

PresetInfo info(const Input &in, const Preset &p) {
  PresetInfo out;
  if (p.position == Preset::kMade) {
    const MadePreset &m = in.made[p.start];
    out.stored_name = m.stored_name;
    out.brush_class = m.computed ? "computedBrush" : "sampledBrush";
    out.computed = m.computed;
    out.sample_id = m.sample_id;
    out.spacing = m.spacing;
    return out;
  }
  const Value entry = in.desc.at(p.position);
  abr_presets::Preset pr = abr_presets::preset_of(entry, 0);
  out.stored_name = std::move(pr.stored_name);
  out.brush_class = std::move(pr.brush_class);
  out.computed = pr.computed;
  out.sample_id = std::move(pr.sample_id);
  out.texture_id = std::move(pr.texture.identifier);
  out.spacing = abr_presets::spacing_of(pr);
  if (Value dual = named_in(entry).dual) out.dual_id = dual.text();
  return out;
}

Result<Bytes> preset_bytes(const Input &in, const Preset &p, const Renames &samples, const Renames &patterns) {
  if (p.position == Preset::kMade) {
    const MadePreset &m = in.made[p.start];
    if (m.computed) return m.bytes;
    auto it = samples.find(m.sample_id);
    return it == samples.end() ? m.bytes : with_sample_id(m.bytes, it->second);
  }
  const Named n = named_in(in.desc.at(p.position));
  std::vector<std::pair<Value, std::string>> replaced;
  for (const auto &[item, renames] : {std::pair(n.sample, &samples), {n.dual, &samples}, {n.texture, &patterns}})
    if (item)
      if (auto it = renames->find(item.text()); it != renames->end()) replaced.emplace_back(item, it->second);
  const std::span<const uint8_t> bytes = in.desc.bytes();
  if (replaced.empty()) return Bytes(bytes.begin() + p.start, bytes.begin() + p.end);
  return spliced(bytes, p.start, p.end, std::move(replaced));
}

Status copy_sample(const Input &in, const Sample &s, const std::string &id,
                   const std::function<Status(std::span<const uint8_t>)> &put) {
  if (!s.in_file) {
    const Bytes head = id_block(id);
    if (Status st = put(head); !st.ok()) return st;
    return put(std::span(s.body).subspan(std::min(s.body.size(), kIdBytes)));
  }
  if (s.record) {
    Bytes data(s.length);
    if (Status st = read_at(in.file.get(), s.offset, data); !st.ok()) return st;
    Result<abr_writer::Tip> tip = decode_at(data);
    if (!tip.ok()) return tip.status();
    Result<Bytes> body = abr_writer::v6_sample_body(id, *tip);
    if (!body.ok()) return body.status();
    return put(*body);
  }
  // The identifier's 37 bytes as stored when it keeps its identifier
  // (whatever follows the text in them), else written anew.
  size_t at = kIdBytes;
  Bytes head(std::min<size_t>(kIdBytes, s.length));
  if (Status st = read_at(in.file.get(), s.offset, head); !st.ok()) return st;
  if (head.size() < kIdBytes || abr_presets::sample_identifier(head) != id) head = id_block(id);
  if (s.subversion1) {
    // A 6.1 sample is laid out anew as Photoshop lays out 6.2 samples (the
    // 264 bytes of its words, the pixels, the two empty mask slots), at its
    // own depth, after its 37 identifier bytes.
    if (s.length < kIdBytes + kWords1 + kGeometryBytes) return Status::failure("a sample is cut short");
    Bytes data(s.length - kIdBytes - kWords1);
    if (Status st = read_at(in.file.get(), s.offset + kIdBytes + kWords1, data); !st.ok()) return st;
    Result<abr_writer::Tip> tip = decode_at(data, true);
    if (!tip.ok()) return tip.status();
    Result<Bytes> laid = abr_writer::v6_sample_body("", *tip);
    if (!laid.ok()) return laid.status();
    std::copy_n(head.begin(), kIdBytes, laid->begin());
    return put(*laid);
  }
  if (Status st = put(head); !st.ok()) return st;
  Bytes chunk(std::min<size_t>(kCopyBytes, s.length > at ? s.length - at : 0));
  while (at < s.length) {
    const size_t n = std::min<size_t>(chunk.size(), s.length - at);
    if (Status st = read_at(in.file.get(), s.offset + at, std::span(chunk).first(n)); !st.ok()) return st;
    if (Status st = put(std::span(chunk).first(n)); !st.ok()) return st;
    at += n;
  }
  return {};
}

Result<Bytes> sample_body(const Input &in, const Sample &s) {
  Bytes out;
  Status st = copy_sample(in, s, s.id, [&](std::span<const uint8_t> part) {
    out.insert(out.end(), part.begin(), part.end());
    return Status();
  });
  if (!st.ok()) return st;
  return out;
}

Result<Bytes> pattern_entry(const Input &in, const Pattern &p, const std::string &id) {
  Bytes entry = p.entry;
  if (p.entry.empty()) {
    entry.resize(p.size);
    if (Status st = read_at(in.file.get(), p.offset, entry); !st.ok()) return st;
  }
  if (id.empty() || id == p.identifier) return entry;
  // The record: version, mode, height, width, the name (a count of UTF-16
  // units and the units), then the identifier (a length byte and its
  // characters). The reader checked them.
  if (entry.size() < 4 + 16) return Status::failure("a pattern is cut short");
  const size_t record = be32(&entry[0]), name_end = 4 + 16 + 2 * size_t(be32(&entry[4 + 12]));
  if (record > entry.size() - 4 || name_end >= 4 + record || name_end + 1 + entry[name_end] > 4 + record)
    return Status::failure("a pattern is cut short");
  if (id.size() > 255) return Status::failure("a pattern identifier longer than 255 characters");
  abr_writer::Out r;
  r.raw(std::span(entry).subspan(4, name_end - 4)).u8(unsigned(id.size())).chars(id);
  const size_t rest = name_end + 1 + entry[name_end];
  r.raw(std::span(entry).subspan(rest, 4 + record - rest));
  abr_writer::Out e;
  e.be32(uint32_t(r.bytes.size())).raw(r.bytes);
  while (e.bytes.size() % 4) e.u8(0);
  return std::move(e.bytes);
}

Result<abr_writer::Tip> decode_sample(std::span<const uint8_t> body) {
  if (body.size() < kIdBytes + kWords2) return Status::failure("a sample is cut short");
  return decode_at(body.subspan(kIdBytes + kWords2));
}

MadePreset new_preset(const std::u16string &name, const std::string &stored_name, const abr_writer::Tip &tip,
                      double spacing, const std::string &sample_id) {
  abr_writer::NewPreset p{
      .name = name, .diameter = double(std::max(tip.width, tip.height)), .spacing = spacing, .sample_id = sample_id};
  return {
      .bytes = abr_writer::sampled_preset(p), .stored_name = stored_name, .sample_id = sample_id, .spacing = spacing};
}

Result<Bytes> with_sample_id(std::span<const uint8_t> preset, const std::string &id) {
  if (preset.size() < 4) return Status::failure("a preset is cut short");
  abr_descriptor::Result r = abr_descriptor::read_descriptor(preset.subspan(4));
  abr_descriptor::Value brush = r.tree.root().find("Brsh");
  abr_descriptor::Value data = brush ? brush.find("sampledData") : abr_descriptor::Value();
  if (!r.ok() || !data || data.kind() != abr_descriptor::Kind::text)
    return Status::failure("a preset's sample cannot be named anew");
  abr_writer::Out o;
  o.raw(preset.first(4));
  const Bytes rest = spliced(r.tree.bytes(), 0, r.tree.bytes().size(), {{data, id}});
  o.raw(rest);
  return std::move(o.bytes);
}

}  // namespace abrlayers::pack_input
