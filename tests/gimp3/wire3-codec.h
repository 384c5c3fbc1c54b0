// The messages of libgimp-3.0's plug-in pipe, as this project's peer reads
// and writes them.
//
// As on libgimp 2's pipe, a message is a 32-bit type followed by its fields,
// every number big-endian, a string a 32-bit length that counts its closing
// NUL (0 for none) followed by its bytes; a block of bytes is a 32-bit length
// and the bytes. A message carries no length of its own. What is new:
// parameters name their GType ("gint", "GimpImage", "GFile", ...) beside one
// of a few wire kinds (GPParam), procedures install GParamSpec-like
// definitions (GPParamDef), the protocol version travels on the command line
// instead of in the configuration, and the configuration carries the two
// checkerboard colors as pixel bytes, a babl encoding and an ICC profile.
// The layouts were taken from the bytes libgimp-3.0 writes and from what the
// installed libgimpbase-3.0 (its gp_* readers and writers) reads back;
// wire3-codec-test checks them against that library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "wire-bytes.h"
#include "wire-process.h"

namespace wire3 {

enum MsgType : uint32_t {
  kQuit = 0,
  kConfig = 1,
  kTileReq = 2,
  kTileAck = 3,
  kTileData = 4,
  kProcRun = 5,
  kProcReturn = 6,
  kTempProcRun = 7,
  kTempProcReturn = 8,
  kProcInstall = 9,
  kProcUninstall = 10,
  kExtensionAck = 11,
  kHasInit = 12,
};

const char *msg_type_name(uint32_t type);

// The protocol version libgimp-3.0 3.0.4 accepts as the second argument
// after -gimp (it refuses others as "older" or "newer").
constexpr uint32_t kProtocolVersion = 277;

using wire_common::WireError;

// The wire kinds of a parameter's value (libgimp-3.0 numbers them so).
enum ParamType : uint32_t {
  kInt = 0,         // i: integers, booleans, enums and the IDs of images, items, displays
  kDouble = 1,      // f
  kString = 2,      // s
  kStrv = 3,        // not read by this peer
  kBytes = 4,       // bytes (GBytes, color profiles)
  kFile = 5,        // s: the file's URI
  kBablFormat = 6,  // s: the encoding, bytes: the ICC profile
};

const char *param_type_name(uint32_t type);

struct Param {
  uint32_t type = kInt;
  std::string type_name;  // the value's GType, e.g. "gint", "GimpImage"
  int32_t i = 0;
  double f = 0;
  std::optional<std::string> s;
  std::vector<uint8_t> bytes;
  bool operator==(const Param &) const = default;
};

Param int_param(int32_t v, const std::string &type_name = "gint");
Param double_param(double v);
Param string_param(std::optional<std::string> s);
Param bytes_param(std::vector<uint8_t> b, const std::string &type_name = "GBytes");
Param file_param(const std::string &uri);
std::string describe(const Param &p);  // e.g. gint 5, gchararray "x", GimpImage 1

// The kinds of parameter definitions read (libgimp-3.0's numbering), with
// the fields that follow the common ones.
enum ParamDefType : uint32_t {
  kDefDefault = 0,  // nothing more
  kDefEnum = 3,     // default value
  kDefId = 9,       // none_ok
  kDefFile = 13,    // action, none_ok, default URI
};

struct ParamDef {
  uint32_t def_type = 0;
  std::optional<std::string> type_name, value_type_name, name, nick, blurb;
  uint32_t flags = 0;
  int32_t default_value = 0;  // kDefEnum
  uint32_t none_ok = 0;       // kDefId, kDefFile
  uint32_t action = 0;        // kDefFile
  std::optional<std::string> default_uri;
  bool operator==(const ParamDef &) const = default;
};

struct ProcInstall {
  std::optional<std::string> name;
  uint32_t type = 0;  // GimpPDBProcType
  std::vector<ParamDef> params, return_vals;
};

// A checkerboard color of the configuration: pixel bytes in a babl encoding
// with an ICC profile.
struct Color {
  std::vector<uint8_t> data;
  std::optional<std::string> encoding;
  std::vector<uint8_t> profile;
};

// The configuration the editor sends before a procedure call.
struct Config {
  uint32_t tile_width = 64;
  uint32_t tile_height = 64;
  int32_t shm_id = -1;  // SysV shared memory segment for tiles, -1 for none
  int8_t check_size = 1;
  int8_t check_type = 1;
  Color check_custom_color1, check_custom_color2;
  int8_t show_help_button = 1;
  int8_t use_cpu_accel = 1;
  int8_t use_opencl = 0;
  int8_t export_color_profile = 1;
  int8_t export_comment = 1;
  int8_t export_exif = 1;
  int8_t export_xmp = 1;
  int8_t export_iptc = 1;
  int32_t default_display_id = -1;
  std::optional<std::string> app_name = "GNU Image Manipulation Program";
  std::optional<std::string> wm_class = "gimp";
  std::optional<std::string> display_name = "";
  int32_t monitor_number = 0;
  uint32_t timestamp = 0;
  std::optional<std::string> icon_theme_dir = "";
  uint64_t tile_cache_size = 64ull << 20;
  std::optional<std::string> swap_path = "/tmp";
  std::optional<std::string> swap_compression = "fast";
  int32_t num_processors = 1;
};

struct TileReq {
  int32_t drawable_id = 0;
  uint32_t tile_num = 0;
  uint32_t shadow = 0;
};

// The pixels follow only when use_shm is 0 (bpp * width * height bytes).
struct TileData {
  int32_t drawable_id = 0;
  uint32_t tile_num = 0;
  uint32_t shadow = 0;
  uint32_t bpp = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t use_shm = 0;
  std::vector<uint8_t> data;
};

// A procedure call (kProcRun) or its reply (kProcReturn).
struct ProcCall {
  std::string name;
  std::vector<Param> params;
};

// --- Writing ----------------------------------------------------------------

class Encoder : public wire_common::ByteEncoder<Encoder> {
 public:
  Encoder &block(const std::vector<uint8_t> &b);  // length, then the bytes
  Encoder &param(const Param &p);
  Encoder &params(const std::vector<Param> &ps);
  Encoder &color(const Color &c);
  Encoder &param_def(const ParamDef &d);
};

std::vector<uint8_t> encode(const Config &c);
std::vector<uint8_t> encode(const TileReq &t);
std::vector<uint8_t> encode(const TileData &t);
std::vector<uint8_t> encode_tile_ack();
std::vector<uint8_t> encode_quit();
std::vector<uint8_t> encode_proc(uint32_t type, const ProcCall &c);  // kProcRun or kProcReturn
std::vector<uint8_t> encode(const ProcInstall &p);

// --- Reading ------------------------------------------------------------------

using wire_common::Source;  // throws WireError when the bytes cannot be had

class BufferSource : public Source {
 public:
  explicit BufferSource(const std::vector<uint8_t> &b) : bytes_(b) {}
  void read(uint8_t *p, size_t n) override;
  size_t left() const { return bytes_.size() - pos_; }

 private:
  const std::vector<uint8_t> &bytes_;
  size_t pos_ = 0;
};

class Decoder : public wire_common::ByteDecoder {
 public:
  using ByteDecoder::ByteDecoder;
  std::vector<uint8_t> block();
  Param param();
  std::vector<Param> params();
  Color color();
  ParamDef param_def();

  Config config();
  TileReq tile_req();
  TileData tile_data();
  ProcCall proc();
  ProcInstall proc_install();
};

// Largest string, block or list the peer accepts: more is a layout mismatch.
using wire_common::kMaxLength;

}  // namespace wire3
