// The messages of libgimp 2.10's plug-in pipe, as this project's peer reads
// and writes them.
//
// Every message is a 32-bit type followed by its fields; every number is
// big-endian, an 8-bit value is one byte, a double is its 8 bytes, a string
// is a 32-bit length that counts the closing NUL (0 for no string) followed
// by its bytes and the NUL. A message carries no length of its own, so a
// field too many or too few shows as a short read or as bytes left over.
// The layouts were taken from the bytes the plug-in writes and from the
// installed libgimpbase-2.0 (its gp_*_write functions and the readers it
// registers in gp_init); wire-codec-test checks them against that library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "wire-bytes.h"
#include "wire-process.h"

namespace wire {

// The message types (libgimpbase registers 0 to 12 in gp_init).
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

// The protocol version libgimp 2.10.34 accepts in the configuration message
// (it refuses anything else as "older" or "obsolete").
constexpr uint32_t kProtocolVersion = 0x1a;

// A layout that does not match: a short read, a length that cannot be, an
// unknown type, bytes left over.
using wire_common::WireError;

// Argument types, numbered as GimpPDBArgType.
enum ArgType : uint32_t {
  kInt32 = 0,
  kInt16,
  kInt8,
  kFloat,
  kString,
  kInt32Array,
  kInt16Array,
  kInt8Array,
  kFloatArray,
  kStringArray,
  kColor,
  kItem,
  kDisplay,
  kImage,
  kLayer,
  kChannel,
  kDrawable,
  kSelection,
  kColorArray,
  kVectors,
  kParasite,
  kStatus,
};

const char *arg_type_name(uint32_t type);

// One argument or return value. Which fields count depends on `type`:
// i for the integer and ID types, f for a float, s for a string (none is a
// null string), ints/floats/strings for the arrays (their length is the
// INT32 argument before them), floats (4 per color) for colors, s/i/bytes
// for a parasite's name, flags and data.
struct Param {
  uint32_t type = kInt32;
  int32_t i = 0;
  double f = 0;
  std::optional<std::string> s;
  std::vector<int32_t> ints;
  std::vector<double> floats;
  std::vector<std::optional<std::string>> strings;
  std::vector<uint8_t> bytes;

  bool operator==(const Param &) const = default;
};

Param int32_param(int32_t v, uint32_t type = kInt32);
Param float_param(double v);
Param string_param(std::optional<std::string> s);
std::string describe(const Param &p);  // e.g. INT32 5, STRING "x", IMAGE 1

// The configuration message the editor sends before a procedure call.
struct Config {
  uint32_t version = kProtocolVersion;
  uint32_t tile_width = 64;
  uint32_t tile_height = 64;
  int32_t shm_id = -1;  // SysV shared memory segment for tiles, -1 for none
  int8_t check_size = 1;
  int8_t check_type = 1;
  int8_t show_help_button = 1;
  int8_t use_cpu_accel = 1;
  int8_t use_opencl = 0;
  int8_t export_exif = 1;
  int8_t export_xmp = 1;
  int8_t export_iptc = 1;
  int8_t export_profile = 1;
  int8_t show_tooltips = 1;
  int32_t min_colors = 144;
  int32_t gdisp_id = -1;
  std::optional<std::string> app_name = "GNU Image Manipulation Program";
  std::optional<std::string> wm_class = "gimp";
  std::optional<std::string> display_name = "";
  int32_t monitor_number = 0;
  uint32_t timestamp = 0;
  std::optional<std::string> icon_theme_dir = "";
  uint64_t tile_cache_size = 64ull << 20;
  std::optional<std::string> swap_path = "/tmp";
  int32_t num_processors = 1;
  std::optional<std::string> swap_compression = "fast";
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

struct ParamDef {
  uint32_t type = 0;
  std::optional<std::string> name, description;
  bool operator==(const ParamDef &) const = default;
};

struct ProcInstall {
  std::optional<std::string> name, blurb, help, author, copyright, date, menu_path, image_types;
  uint32_t type = 0;
  std::vector<ParamDef> params, return_vals;
};

// --- Writing ----------------------------------------------------------------

class Encoder : public wire_common::ByteEncoder<Encoder> {
 public:
  Encoder &param(const Param &p, const Param *previous);
  Encoder &params(const std::vector<Param> &ps);
};

std::vector<uint8_t> encode(const Config &c);
std::vector<uint8_t> encode(const TileReq &t);
std::vector<uint8_t> encode(const TileData &t);
std::vector<uint8_t> encode_tile_ack();
std::vector<uint8_t> encode_quit();
std::vector<uint8_t> encode_proc(uint32_t type, const ProcCall &c);  // kProcRun or kProcReturn
std::vector<uint8_t> encode(const ProcInstall &p);

// --- Reading ------------------------------------------------------------------

// Where a decoder takes its bytes from: it throws WireError when they
// cannot be had.
using wire_common::Source;

// A source over bytes in memory.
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
  std::vector<uint8_t> raw(size_t n);  // at most kMaxLength
  Param param(const Param *previous);
  std::vector<Param> params();

  Config config();
  TileReq tile_req();
  TileData tile_data();
  ProcCall proc();
  ProcInstall proc_install();
};

// Largest string or array the peer accepts: more is a layout mismatch.
using wire_common::kMaxLength;

}  // namespace wire
