// libgimp-3.0's pipe messages, field by field (see wire3-codec.h).
#include "wire3-codec.h"

#include <cstring>

namespace wire3 {

// Turns the plug-in pipe's messages into bytes and back. An encode function fills a fresh Encoder,
// message type first and then the fields through chained calls, and hands over its buffer; a
// Decoder method pulls the same fields from its Source in the same order. No field is tagged, so a
// write sequence and its read counterpart must change together. The two sides differ in one point:
// the encode functions write the type word, while the caller reads it with u32() before choosing
// config(), proc() or another message method.
const char *msg_type_name(uint32_t type) {
  static const char *const names[] = {
      "QUIT",          "CONFIG",           "TILE_REQ",     "TILE_ACK",       "TILE_DATA",     "PROC_RUN", "PROC_RETURN",
      "TEMP_PROC_RUN", "TEMP_PROC_RETURN", "PROC_INSTALL", "PROC_UNINSTALL", "EXTENSION_ACK", "HAS_INIT"};
  // Entries are indexed by wire number, so their order must follow MsgType: 12 gives "HAS_INIT",
  // 13 is past the end and gives "unknown".
  return type < sizeof names / sizeof *names ? names[type] : "unknown";
}

const char *param_type_name(uint32_t type) {
  static const char *const names[] = {"INT", "DOUBLE", "STRING", "STRV", "BYTES", "FILE", "BABL_FORMAT"};
  return type < sizeof names / sizeof *names ? names[type] : "unknown";
}

// Only the type name tells an image ID from a plain number: both travel as kInt with the same
// 32-bit value.
Param int_param(int32_t v, const std::string &type_name) {
  Param p;
  p.type = kInt;
  p.type_name = type_name;
  p.i = v;
  return p;
}

Param double_param(double v) {
  Param p;
  p.type = kDouble;
  p.type_name = "gdouble";
  p.f = v;
  return p;
}

// A null text and an empty one stay distinct on the wire: null has length 0, "" has length 1 for
// its NUL.
Param string_param(std::optional<std::string> s) {
  Param p;
  p.type = kString;
  p.type_name = "gchararray";
  p.s = std::move(s);
  return p;
}

Param bytes_param(std::vector<uint8_t> b, const std::string &type_name) {
  Param p;
  p.type = kBytes;
  p.type_name = type_name;
  p.bytes = std::move(b);
  return p;
}

Param file_param(const std::string &uri) {
  Param p;
  p.type = kFile;
  p.type_name = "GFile";
  p.s = uri;
  return p;
}

std::string describe(const Param &p) {
  std::string out = p.type_name + " ";
  switch (p.type) {
    case kInt:
      return out + std::to_string(p.i);
    case kDouble: {
      char b[32];
      // %g keeps six significant digits, so 0.1234567 shows as 0.123457; the text is for reading,
      // not for comparing values.
      snprintf(b, sizeof b, "%g", p.f);
      return out + b;
    }
    case kString:
    case kFile:
    case kBablFormat:
      // The quotes keep an empty string, shown as "", apart from a null one, shown as (null).
      out += p.s ? "\"" + *p.s + "\"" : "(null)";
      if (p.type == kBablFormat) out += " profile of " + std::to_string(p.bytes.size()) + " bytes";
      return out;
    case kBytes:
      return out + std::to_string(p.bytes.size()) + " bytes";
    // kStrv and unknown numbers end here, so a parameter that cannot be written can still be
    // described.
    default:
      return out + "?";
  }
}

// --- Writing ----------------------------------------------------------------

Encoder &Encoder::block(const std::vector<uint8_t> &b) { return u32(uint32_t(b.size())).raw(b.data(), b.size()); }

Encoder &Encoder::param(const Param &p) {
  // These two fields are already in the buffer when an unsupported kind throws below, so the
  // encoder must be dropped after a WireError, as encode_proc does with its local one.
  u32(p.type).str(p.type_name);
  switch (p.type) {
    case kInt:
      return i32(p.i);
    case kDouble:
      return f64(p.f);
    case kString:
    case kFile:
      return str(p.s);
    case kBytes:
      return block(p.bytes);
    case kBablFormat:
      return str(p.s).block(p.bytes);
    default:
      throw WireError(std::string("cannot write a parameter of type ") + param_type_name(p.type));
  }
}

// The count goes first because nothing marks the end of the list; an empty list is just a zero.
Encoder &Encoder::params(const std::vector<Param> &ps) {
  u32(uint32_t(ps.size()));
  for (const Param &p : ps) param(p);
  return *this;
}

Encoder &Encoder::color(const Color &c) { return block(c.data).str(c.encoding).block(c.profile); }

// The common fields come first for every kind; def_type alone tells the reader which fields follow
// flags.
Encoder &Encoder::param_def(const ParamDef &d) {
  u32(d.def_type).str(d.type_name).str(d.value_type_name).str(d.name).str(d.nick).str(d.blurb).u32(d.flags);
  switch (d.def_type) {
    case kDefDefault:
      return *this;
    case kDefEnum:
      return i32(d.default_value);
    case kDefId:
      return u32(d.none_ok);
    case kDefFile:
      return u32(d.action).u32(d.none_ok).str(d.default_uri);
    default:
      throw WireError("cannot write a parameter definition of type " + std::to_string(d.def_type));
  }
}

std::vector<uint8_t> encode(const Config &c) {
  Encoder e;
  e.u32(kConfig).u32(c.tile_width).u32(c.tile_height).i32(c.shm_id).i8(c.check_size).i8(c.check_type);
  e.color(c.check_custom_color1).color(c.check_custom_color2);
  e.i8(c.show_help_button).i8(c.use_cpu_accel).i8(c.use_opencl).i8(c.export_color_profile).i8(c.export_comment);
  e.i8(c.export_exif).i8(c.export_xmp).i8(c.export_iptc).i32(c.default_display_id);
  e.str(c.app_name).str(c.wm_class).str(c.display_name).i32(c.monitor_number).u32(c.timestamp).str(c.icon_theme_dir);
  e.u64(c.tile_cache_size).str(c.swap_path).str(c.swap_compression).i32(c.num_processors);
  // The buffer is a member of e, not a local itself, so without std::move the return would copy
  // it.
  return std::move(e.bytes);
}

std::vector<uint8_t> encode(const TileReq &t) {
  Encoder e;
  e.u32(kTileReq).i32(t.drawable_id).u32(t.tile_num).u32(t.shadow);
  return std::move(e.bytes);
}

std::vector<uint8_t> encode(const TileData &t) {
  Encoder e;
  e.u32(kTileData).i32(t.drawable_id).u32(t.tile_num).u32(t.shadow).u32(t.bpp).u32(t.width).u32(t.height);
  e.u32(t.use_shm);
  if (!t.use_shm) {
    // The receiver works out the pixel count from these fields, so a wrong size would shift
    // everything after it. For bpp 1, width 6 and height 2, data must hold 12 bytes. Widening the
    // first factor makes the product size_t rather than 32-bit.
    if (t.data.size() != size_t(t.bpp) * t.width * t.height) throw WireError("tile data of the wrong size");
    e.raw(t.data.data(), t.data.size());
  }
  return std::move(e.bytes);
}

std::vector<uint8_t> encode_tile_ack() { return Encoder().u32(kTileAck).bytes; }
std::vector<uint8_t> encode_quit() { return Encoder().u32(kQuit).bytes; }

std::vector<uint8_t> encode_proc(uint32_t type, const ProcCall &c) {
  Encoder e;
  e.u32(type).str(c.name).params(c.params);
  return std::move(e.bytes);
}

std::vector<uint8_t> encode(const ProcInstall &p) {
  Encoder e;
  // Both counts precede both lists, so neither list can be written until the two sizes are known.
  e.u32(kProcInstall).str(p.name).u32(p.type).u32(uint32_t(p.params.size())).u32(uint32_t(p.return_vals.size()));
  for (const ParamDef &d : p.params) e.param_def(d);
  for (const ParamDef &d : p.return_vals) e.param_def(d);
  return std::move(e.bytes);
}

// --- Reading ------------------------------------------------------------------

void BufferSource::read(uint8_t *p, size_t n) {
  // Comparing with left() avoids a sum that could wrap, and throwing before the copy leaves pos_
  // where it was.
  if (n > left()) throw WireError("message ends early");
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (n) memcpy(p, bytes_.data() + pos_, n);
  pos_ += n;
}

std::vector<uint8_t> Decoder::block() {
  uint32_t n = u32();
  // The length is checked before raw() is asked for that many bytes, so a misread number fails
  // here.
  if (n > kMaxLength) throw WireError("block of " + std::to_string(n) + " bytes");
  return raw(n);
}

Param Decoder::param() {
  Param p;
  p.type = u32();
  std::optional<std::string> type_name = str();
  // Param keeps its type name as a plain string, which cannot hold null; an empty name passes.
  if (!type_name) throw WireError("parameter without a type name");
  p.type_name = *type_name;
  switch (p.type) {
    case kInt:
      p.i = i32();
      break;
    case kDouble:
      p.f = f64();
      break;
    case kString:
    case kFile:
      p.s = str();
      break;
    case kBytes:
      p.bytes = block();
      break;
    case kBablFormat:
      p.s = str();
      p.bytes = block();
      break;
    default:
      // A value of an unknown kind has no known length, so it cannot be skipped to reach the next
      // parameter.
      throw WireError("parameter " + p.type_name + " of wire type " + std::to_string(p.type) +
                      ", which this peer does not read");
  }
  return p;
}

std::vector<Param> Decoder::params() {
  uint32_t n = u32();
  // Exactly 4096 parameters pass, 4097 throw; the check stops a misread count before the loop
  // starts.
  if (n > 4096) throw WireError(std::to_string(n) + " parameters");
  std::vector<Param> ps;
  for (uint32_t k = 0; k < n; k++) ps.push_back(param());
  return ps;
}

Color Decoder::color() {
  Color c;
  c.data = block();
  c.encoding = str();
  c.profile = block();
  return c;
}

ParamDef Decoder::param_def() {
  ParamDef d;
  d.def_type = u32();
  d.type_name = str();
  d.value_type_name = str();
  d.name = str();
  d.nick = str();
  d.blurb = str();
  d.flags = u32();
  switch (d.def_type) {
    case kDefDefault:
      break;
    case kDefEnum:
      d.default_value = i32();
      break;
    case kDefId:
      d.none_ok = u32();
      break;
    case kDefFile:
      d.action = u32();
      d.none_ok = u32();
      d.default_uri = str();
      break;
    default:
      // The type name may be null here, as param_def accepts null texts, hence the fallback to an
      // empty one.
      throw WireError("parameter definition of type " + std::to_string(d.def_type) + " (" + d.type_name.value_or("") +
                      "), which this peer does not read");
  }
  return d;
}

Config Decoder::config() {
  // Each read advances the source, so these statements must keep the order in which encode(Config)
  // writes the fields.
  Config c;
  c.tile_width = u32();
  c.tile_height = u32();
  c.shm_id = i32();
  c.check_size = i8();
  c.check_type = i8();
  c.check_custom_color1 = color();
  c.check_custom_color2 = color();
  c.show_help_button = i8();
  c.use_cpu_accel = i8();
  c.use_opencl = i8();
  c.export_color_profile = i8();
  c.export_comment = i8();
  c.export_exif = i8();
  c.export_xmp = i8();
  c.export_iptc = i8();
  c.default_display_id = i32();
  c.app_name = str();
  c.wm_class = str();
  c.display_name = str();
  c.monitor_number = i32();
  c.timestamp = u32();
  c.icon_theme_dir = str();
  c.tile_cache_size = u64();
  c.swap_path = str();
  c.swap_compression = str();
  c.num_processors = i32();
  return c;
}

TileReq Decoder::tile_req() {
  TileReq t;
  t.drawable_id = i32();
  t.tile_num = u32();
  t.shadow = u32();
  return t;
}

TileData Decoder::tile_data() {
  TileData t;
  t.drawable_id = i32();
  t.tile_num = u32();
  t.shadow = u32();
  t.bpp = u32();
  t.width = u32();
  t.height = u32();
  t.use_shm = u32();
  // With use_shm set the message ends here and data stays empty.
  if (!t.use_shm) {
    uint64_t n = uint64_t(t.bpp) * t.width * t.height;
    if (n > kMaxLength) throw WireError("tile of " + std::to_string(n) + " bytes");
    t.data = raw(size_t(n));
  }
  return t;
}

ProcCall Decoder::proc() {
  ProcCall c;
  std::optional<std::string> name = str();
  if (!name) throw WireError("procedure call without a name");
  c.name = *name;
  c.params = params();
  return c;
}

ProcInstall Decoder::proc_install() {
  ProcInstall p;
  p.name = str();
  p.type = u32();
  // Declarators are evaluated left to right, so n takes the first count and r the second; as
  // arguments of one function call the two reads would have no fixed order.
  uint32_t n = u32(), r = u32();
  if (n > 4096 || r > 4096)
    throw WireError("procedure with " + std::to_string(n) + " + " + std::to_string(r) + " parameters");
  // Only the counts separate the two lists: with n = 3 and r = 1, the fourth definition is the
  // return value.
  for (uint32_t k = 0; k < n; k++) p.params.push_back(param_def());
  for (uint32_t k = 0; k < r; k++) p.return_vals.push_back(param_def());
  return p;
}

}  // namespace wire3
