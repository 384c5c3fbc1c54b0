/*
 * Turns messages into the bytes of the plug-in pipe and back. The encode functions fill an Encoder
 * and hand over its buffer, type word first; the Decoder's methods expect the type to have been
 * read already and take the remaining fields from a source in the same order, so a field changed
 * on one side must change on the other. Param and params carry the typed arguments of procedure
 * calls, where an array finds its length in the argument before it. Both directions throw
 * WireError on an impossible value, after which a partly filled encoder or a partly read source is
 * of no more use.
 */
#include "wire-codec.h"

#include <cstring>
#include <sstream>

namespace wire {

// The list is indexed by the enum's value, so its order must follow MsgType. The type comes
// straight from the pipe when a bad message is reported, hence the bound: 13 gives UNKNOWN.
const char *msg_type_name(uint32_t type) {
  static const char *const names[] = {
      "QUIT",          "CONFIG",           "TILE_REQ",     "TILE_ACK",       "TILE_DATA",     "PROC_RUN", "PROC_RETURN",
      "TEMP_PROC_RUN", "TEMP_PROC_RETURN", "PROC_INSTALL", "PROC_UNINSTALL", "EXTENSION_ACK", "HAS_INIT"};
  return type < sizeof names / sizeof names[0] ? names[type] : "UNKNOWN";
}

const char *arg_type_name(uint32_t type) {
  // Same order as ArgType, from 0 for INT32 to 21 for STATUS; a type inserted in the enum needs
  // its name at the same place here.
  static const char *const names[] = {"INT32",      "INT16",     "INT8",       "FLOAT",       "STRING",   "INT32ARRAY",
                                      "INT16ARRAY", "INT8ARRAY", "FLOATARRAY", "STRINGARRAY", "COLOR",    "ITEM",
                                      "DISPLAY",    "IMAGE",     "LAYER",      "CHANNEL",     "DRAWABLE", "SELECTION",
                                      "COLORARRAY", "VECTORS",   "PARASITE",   "STATUS"};
  return type < sizeof names / sizeof names[0] ? names[type] : "UNKNOWN";
}

Param int32_param(int32_t v, uint32_t type) {
  Param p;
  p.type = type;
  p.i = v;
  return p;
}

Param float_param(double v) {
  Param p;
  p.type = kFloat;
  p.f = v;
  return p;
}

Param string_param(std::optional<std::string> s) {
  Param p;
  p.type = kString;
  // The optional is moved on as it is, so a null string stays distinct from an empty one through
  // encoding and describing.
  p.s = std::move(s);
  return p;
}

static std::string quoted(const std::optional<std::string> &s) {
  // A null string prints as NULL without quotes, which keeps it apart from a string holding those
  // four letters. Newlines are escaped too, so they do not break the description into several
  // lines.
  if (!s) return "NULL";
  std::string out = "\"";
  for (unsigned char c : *s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + char(c);
    else
      out += char(c);
  }
  return out + "\"";
}

// Arrays and colors show how many values they hold, not the values, which keeps a description
// short: two colors in a COLORARRAY print as [8]. A parasite shows its name alone.
std::string describe(const Param &p) {
  std::ostringstream os;
  os << arg_type_name(p.type) << ' ';
  switch (p.type) {
    case kFloat:
      // The stream's default precision of six digits applies, so 0.123456789 prints as 0.123457;
      // descriptions are no exact record of a float.
      os << p.f;
      break;
    case kString:
      os << quoted(p.s);
      break;
    case kInt32Array:
    case kInt16Array:
      os << '[' << p.ints.size() << ']';
      break;
    case kInt8Array:
      os << '[' << p.bytes.size() << ']';
      break;
    case kFloatArray:
    case kColorArray:
    case kColor:
      os << '[' << p.floats.size() << ']';
      break;
    case kStringArray:
      os << '[' << p.strings.size() << ']';
      break;
    case kParasite:
      os << quoted(p.s);
      break;
    default:
      os << p.i;
  }
  return os.str();
}

// --- Encoder --------------------------------------------------------------------

// INT32 and the types written as one: ids of items, displays, images and
// the like, and the status.
static bool is_int32_type(uint32_t type) {
  // Encoder and Decoder both ask this before their own switch, so a type added here changes
  // writing and reading together.
  switch (type) {
    case kInt32:
    case kItem:
    case kDisplay:
    case kImage:
    case kLayer:
    case kChannel:
    case kDrawable:
    case kSelection:
    case kVectors:
    case kStatus:
      return true;
    default:
      return false;
  }
}

// An array's length is the INT32 argument before it, not written again.
static size_t array_length(const Param *previous) {
  // Serves both directions. A negative length is refused before the cast, which would turn -1 into
  // a huge size_t. An array as the first argument has no previous one and is refused as well.
  if (!previous || previous->type != kInt32 || previous->i < 0)
    throw WireError("an array argument must follow its INT32 length");
  return static_cast<size_t>(previous->i);
}

// An array to write holds as many items as its INT32 length says (`per`
// values an item).
static void check_length(size_t items, const Param *previous, size_t per = 1) {
  // Without this check a mismatch would go out unnoticed and shift the reading of what follows. An
  // INT32 of 2 before a COLORARRAY demands 2 * 4 = 8 values.
  if (items != array_length(previous) * per) throw WireError("array length differs from its INT32 argument");
}

// Writes the type word and then the value. The caller passes the argument before this one, which
// matters for arrays alone: their length must already have gone out as that INT32.
Encoder &Encoder::param(const Param &p, const Param *previous) {
  u32(p.type);
  if (is_int32_type(p.type)) return i32(p.i);
  switch (p.type) {
    case kInt16:
      // The value is cut to its low 16 bits: 70000 goes out as 4464.
      return i16(static_cast<int16_t>(p.i));
    case kInt8:
      return i8(static_cast<int8_t>(p.i));
    case kFloat:
      return f64(p.f);
    case kString:
      return str(p.s);
    case kInt32Array:
    case kInt16Array: {
      check_length(p.ints.size(), previous);
      for (int32_t v : p.ints) {
        if (p.type == kInt32Array)
          i32(v);
        else
          i16(static_cast<int16_t>(v));
      }
      return *this;
    }
    case kInt8Array:
      check_length(p.bytes.size(), previous);
      return raw(p.bytes.data(), p.bytes.size());
    case kFloatArray:
    case kColorArray:
      check_length(p.floats.size(), previous, p.type == kColorArray ? 4 : 1);
      for (double v : p.floats) f64(v);
      return *this;
    case kStringArray:
      check_length(p.strings.size(), previous);
      for (const auto &s : p.strings) str(s);
      return *this;
    case kColor:
      // A color has a fixed size and no length argument before it, so the count is checked against
      // the constant.
      if (p.floats.size() != 4) throw WireError("a color has 4 components");
      for (double v : p.floats) f64(v);
      return *this;
    case kParasite:
      str(p.s);
      // A parasite without a name ends after the null string; flags, size and data follow only a
      // name. The decoder stops at the same point.
      if (!p.s) return *this;
      u32(static_cast<uint32_t>(p.i));
      u32(static_cast<uint32_t>(p.bytes.size()));
      return raw(p.bytes.data(), p.bytes.size());
    default:
      throw WireError("unknown argument type " + std::to_string(p.type));
  }
}

Encoder &Encoder::params(const std::vector<Param> &ps) {
  u32(static_cast<uint32_t>(ps.size()));
  // The first argument has no predecessor, so a null pointer stands for it and an array there
  // throws.
  for (size_t k = 0; k < ps.size(); k++) param(ps[k], k ? &ps[k - 1] : nullptr);
  return *this;
}

std::vector<uint8_t> encode(const Config &c) {
  Encoder e;
  // The field order is the wire layout and has to match Decoder::config; the struct's own order
  // plays no part.
  e.u32(kConfig).u32(c.version).u32(c.tile_width).u32(c.tile_height).i32(c.shm_id);
  e.i8(c.check_size).i8(c.check_type).i8(c.show_help_button).i8(c.use_cpu_accel).i8(c.use_opencl);
  e.i8(c.export_exif).i8(c.export_xmp).i8(c.export_iptc).i8(c.export_profile).i8(c.show_tooltips);
  e.i32(c.min_colors).i32(c.gdisp_id).str(c.app_name).str(c.wm_class).str(c.display_name);
  e.i32(c.monitor_number).u32(c.timestamp).str(c.icon_theme_dir).u64(c.tile_cache_size).str(c.swap_path);
  e.i32(c.num_processors).str(c.swap_compression);
  // Bytes is a member, not a local variable, so without the explicit move the buffer would be
  // copied.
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
  // With shared memory the pixels travel in the segment and the message ends at the flag; data is
  // then ignored. Inline, 64 x 64 pixels of 4 bytes demand exactly 16384 bytes.
  if (!t.use_shm) {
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
  e.u32(kProcInstall).str(p.name).str(p.blurb).str(p.help).str(p.author).str(p.copyright).str(p.date);
  e.str(p.menu_path).str(p.image_types).u32(p.type);
  // Both counts come first, then the definitions of the parameters and after them those of the
  // return values.
  e.u32(static_cast<uint32_t>(p.params.size())).u32(static_cast<uint32_t>(p.return_vals.size()));
  for (const auto *defs : {&p.params, &p.return_vals})
    for (const ParamDef &d : *defs) e.u32(d.type).str(d.name).str(d.description);
  return std::move(e.bytes);
}

// --- Decoder --------------------------------------------------------------------

void BufferSource::read(uint8_t *p, size_t n) {
  // Checked before copying, so a short read leaves the position where it was, and pos_ never
  // passes the end, which keeps left() from wrapping.
  if (n > left())
    throw WireError("message ends early: " + std::to_string(n) + " bytes wanted, " + std::to_string(left()) + " left");
  memcpy(p, bytes_.data() + pos_, n);
  pos_ += n;
}

std::vector<uint8_t> Decoder::raw(size_t n) {
  // The length may come from the pipe, so it is bounded before memory is taken for it.
  if (n > kMaxLength) throw WireError("block of " + std::to_string(n) + " bytes");
  std::vector<uint8_t> b(n);
  if (n) src_.read(b.data(), n);
  return b;
}

// Mirrors Encoder::param: the type decides which fields of the result are filled, the others keep
// their defaults. An unknown type throws, since its size, and so the start of the next argument,
// cannot be known.
Param Decoder::param(const Param *previous) {
  Param p;
  p.type = u32();
  if (is_int32_type(p.type)) {
    p.i = i32();
    return p;
  }
  switch (p.type) {
    case kInt16:
      p.i = i16();
      break;
    case kInt8:
      // An 8-bit value is taken as unsigned: the byte 0xff gives 255, and a -1 that was encoded
      // comes back as 255. The 16-bit case above keeps its sign.
      p.i = static_cast<uint8_t>(i8());
      break;
    case kFloat:
      p.f = f64();
      break;
    case kString:
      p.s = str();
      break;
    case kInt32Array:
    case kInt16Array: {
      size_t n = array_length(previous);
      // The limit in bytes is divided by the four bytes of an item, so a wild length is refused
      // before the loop starts.
      if (n > kMaxLength / 4) throw WireError("array too long");
      for (size_t k = 0; k < n; k++) {
        p.ints.push_back(p.type == kInt32Array ? i32() : i16());
      }
      break;
    }
    case kInt8Array:
      p.bytes = raw(array_length(previous));
      break;
    case kFloatArray:
    case kColorArray: {
      // Counts doubles, not colors: a COLORARRAY of length 3 reads 12 of them.
      size_t n = array_length(previous) * (p.type == kColorArray ? 4 : 1);
      if (n > kMaxLength / 8) throw WireError("array too long");
      for (size_t k = 0; k < n; k++) p.floats.push_back(f64());
      break;
    }
    case kStringArray: {
      size_t n = array_length(previous);
      // Even a null string takes the four bytes of its length word, hence the same divisor as for
      // integers.
      if (n > kMaxLength / 4) throw WireError("array too long");
      for (size_t k = 0; k < n; k++) p.strings.push_back(str());
      break;
    }
    case kColor:
      for (int k = 0; k < 4; k++) p.floats.push_back(f64());
      break;
    case kParasite:
      p.s = str();
      if (p.s) {
        p.i = i32();
        p.bytes = raw(u32());
      }
      break;
    default:
      throw WireError("unknown argument type " + std::to_string(p.type));
  }
  return p;
}

std::vector<Param> Decoder::params() {
  uint32_t n = u32();
  // A misread layout tends to show as an absurd count; this stops it before the loop.
  if (n > 4096) throw WireError(std::to_string(n) + " arguments");
  std::vector<Param> ps;
  // The pointer into ps is used up inside param, before push_back can move the elements.
  for (uint32_t k = 0; k < n; k++) ps.push_back(param(k ? &ps[k - 1] : nullptr));
  return ps;
}

Config Decoder::config() {
  Config c;
  c.version = u32();
  c.tile_width = u32();
  c.tile_height = u32();
  c.shm_id = i32();
  for (int8_t *f : {&c.check_size, &c.check_type, &c.show_help_button, &c.use_cpu_accel, &c.use_opencl, &c.export_exif,
                    &c.export_xmp, &c.export_iptc, &c.export_profile, &c.show_tooltips})
    *f = i8();
  c.min_colors = i32();
  c.gdisp_id = i32();
  c.app_name = str();
  c.wm_class = str();
  c.display_name = str();
  c.monitor_number = i32();
  c.timestamp = u32();
  c.icon_theme_dir = str();
  c.tile_cache_size = u64();
  c.swap_path = str();
  c.num_processors = i32();
  c.swap_compression = str();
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
  if (!t.use_shm) {
    uint64_t n = uint64_t(t.bpp) * t.width * t.height;
    // Refused while still 64 bits wide, before the cast to size_t and the allocation in raw.
    if (n > kMaxLength) throw WireError("tile of " + std::to_string(n) + " bytes");
    t.data = raw(static_cast<size_t>(n));
  }
  return t;
}

ProcCall Decoder::proc() {
  ProcCall c;
  auto name = str();
  // ProcCall holds a plain string, so a null name has no representation there and is an error.
  if (!name) throw WireError("procedure without a name");
  c.name = *name;
  c.params = params();
  return c;
}

ProcInstall Decoder::proc_install() {
  ProcInstall p;
  for (auto *s : {&p.name, &p.blurb, &p.help, &p.author, &p.copyright, &p.date, &p.menu_path, &p.image_types})
    *s = str();
  p.type = u32();
  uint32_t nparams = u32(), nreturn = u32();
  // With each count limited on its own, the sum used by the loop is at most 8192 and cannot wrap.
  if (nparams > 4096 || nreturn > 4096) throw WireError("too many parameter definitions");
  // One loop reads both lists: with 3 parameters and 1 return value, k from 0 to 2 goes to params
  // and 3 to return_vals.
  for (uint32_t k = 0; k < nparams + nreturn; k++) {
    ParamDef d;
    d.type = u32();
    d.name = str();
    d.description = str();
    (k < nparams ? p.params : p.return_vals).push_back(std::move(d));
  }
  return p;
}

}  // namespace wire
