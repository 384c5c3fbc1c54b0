// The GIMP 3 peer's message layouts against the installed libgimpbase-3.0:
// every message the peer writes is read back by libgimpbase's own readers
// (registered by gp_init), which must take exactly its bytes, and written
// again by libgimpbase's writers, which must give the same bytes. A field
// too many, too few or of the wrong size breaks one or the other.
#include "wire3-codec.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
// libgimpbase's exported wire functions (no installed header declares
// them). A message is its 32-bit type and a pointer to its fields.
struct WireMessage {
  guint32 type;
  gpointer data;
};
using WireIoFunc = gboolean (*)(GIOChannel *, guint8 *, gulong, gpointer);
using WireWriteFunc = gboolean (*)(GIOChannel *, const guint8 *, gulong, gpointer);
using WireFlushFunc = gboolean (*)(GIOChannel *, gpointer);
void gp_init(void);
void gimp_wire_set_reader(WireIoFunc);
void gimp_wire_set_writer(WireWriteFunc);
void gimp_wire_set_flusher(WireFlushFunc);
gboolean gimp_wire_read_msg(GIOChannel *, WireMessage *, gpointer);
gboolean gimp_wire_write_msg(GIOChannel *, WireMessage *, gpointer);
void gimp_wire_destroy(WireMessage *);
}

namespace {

using Bytes = std::vector<uint8_t>;
using wire3::Param;

struct Io {
  const Bytes *in = nullptr;
  size_t pos = 0;
  Bytes out;
};

gboolean reader(GIOChannel *, guint8 *buf, gulong count, gpointer user_data) {
  Io *io = static_cast<Io *>(user_data);
  if (io->pos + count > io->in->size()) return FALSE;
  if (count == 0) return TRUE;
  memcpy(buf, io->in->data() + io->pos, count);
  io->pos += count;
  return TRUE;
}

gboolean writer(GIOChannel *, const guint8 *buf, gulong count, gpointer user_data) {
  Io *io = static_cast<Io *>(user_data);
  if (count) io->out.insert(io->out.end(), buf, buf + count);
  return TRUE;
}

gboolean flusher(GIOChannel *, gpointer) { return TRUE; }

class Wire3CodecTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    gp_init();
    gimp_wire_set_reader(reader);
    gimp_wire_set_writer(writer);
    gimp_wire_set_flusher(flusher);
  }

  // libgimpbase reads `bytes` as one message, all of them, and writes the
  // same bytes again.
  static void round_trip(const Bytes &bytes) {
    Io io;
    io.in = &bytes;
    WireMessage msg{0, nullptr};
    ASSERT_TRUE(gimp_wire_read_msg(nullptr, &msg, &io)) << "libgimpbase could not read the message";
    EXPECT_EQ(io.pos, bytes.size()) << "libgimpbase left bytes unread";
    EXPECT_TRUE(gimp_wire_write_msg(nullptr, &msg, &io));
    gimp_wire_destroy(&msg);
    EXPECT_EQ(io.out, bytes) << "libgimpbase writes the message otherwise";
  }
};

wire3::Color color(double gray) {
  wire3::Color c;
  const double rgba[4] = {gray, gray, gray, 1};
  c.data.resize(sizeof rgba);
  memcpy(c.data.data(), rgba, sizeof rgba);
  c.encoding = "R'G'B'A double";
  c.profile = Bytes(130, 7);  // stands for an ICC profile: libgimpbase only carries it
  return c;
}

TEST_F(Wire3CodecTest, ConfigurationWithItsColorsAndTexts) {
  wire3::Config c;
  c.shm_id = 1234;
  c.check_custom_color1 = color(0.4);
  c.check_custom_color2 = color(0.6);
  c.display_name = std::nullopt;  // a null text as well as empty ones
  c.tile_cache_size = (uint64_t(1) << 40) + 5;
  round_trip(wire3::encode(c));
  // Each field counts: the decoder takes back what was written.
  Bytes b = wire3::encode(c);
  wire3::BufferSource src(b);
  wire3::Decoder d(src);
  EXPECT_EQ(d.u32(), uint32_t(wire3::kConfig));
  wire3::Config back = d.config();
  EXPECT_EQ(src.left(), 0u);
  EXPECT_EQ(back.shm_id, 1234);
  EXPECT_EQ(back.check_custom_color2.data, c.check_custom_color2.data);
  EXPECT_EQ(back.tile_cache_size, c.tile_cache_size);
  EXPECT_EQ(back.swap_compression, c.swap_compression);
}

TEST_F(Wire3CodecTest, TileMessages) {
  round_trip(wire3::encode(wire3::TileReq{7, 3, 0}));
  round_trip(wire3::encode(wire3::TileReq{-1, 0, 0}));
  wire3::TileData inline_tile{7, 3, 0, 1, 6, 2, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
  round_trip(wire3::encode(inline_tile));
  round_trip(wire3::encode(wire3::TileData{7, 3, 0, 1, 64, 64, 1, {}}));  // through shared memory
  round_trip(wire3::encode(wire3::TileData{-1, 0, 0, 0, 0, 0, 0, {}}));   // ready for a tile
  round_trip(wire3::encode_tile_ack());
  round_trip(wire3::encode_quit());
}

TEST_F(Wire3CodecTest, ProcedureCallsWithEveryKindOfParameter) {
  wire3::Param format;
  format.type = wire3::kBablFormat;
  format.type_name = "GimpBablFormat";
  format.s = "Y' u8";
  format.bytes = Bytes(20, 3);
  const std::vector<Param> params = {
      wire3::int_param(-5),
      wire3::int_param(2, "GimpImage"),
      wire3::int_param(1, "GimpRunMode"),
      wire3::double_param(0.375),
      wire3::string_param("\u2605 text"),
      wire3::string_param(std::nullopt),
      wire3::bytes_param({0, 1, 2, 255}),
      wire3::bytes_param({}),
      wire3::file_param("file:///tmp/Leaves%20%231.abr"),
      format,
  };
  for (uint32_t type : {wire3::kProcRun, wire3::kProcReturn}) {
    SCOPED_TRACE(wire3::msg_type_name(type));
    Bytes b = wire3::encode_proc(type, {"gimp-some-procedure", params});
    round_trip(b);
    wire3::BufferSource src(b);
    wire3::Decoder d(src);
    EXPECT_EQ(d.u32(), type);
    wire3::ProcCall back = d.proc();
    EXPECT_EQ(back.params, params);
    EXPECT_EQ(src.left(), 0u);
  }
}

wire3::ParamDef def(uint32_t def_type, const char *type_name, const char *value_type_name, const char *name,
                    std::optional<std::string> blurb, uint32_t flags) {
  wire3::ParamDef d;
  d.def_type = def_type;
  d.type_name = type_name;
  d.value_type_name = value_type_name;
  d.name = name;
  d.nick = name;
  d.blurb = std::move(blurb);
  d.flags = flags;
  return d;
}

TEST_F(Wire3CodecTest, ProcedureInstallWithTheLoadProceduresDefinitions) {
  wire3::ProcInstall p;
  p.name = "file-abr-load";
  p.type = 1;
  wire3::ParamDef run_mode = def(wire3::kDefEnum, "GParamEnum", "GimpRunMode", "run-mode", "The run mode", 3);
  run_mode.default_value = 1;
  wire3::ParamDef file = def(wire3::kDefFile, "GimpParamFile", "GFile", "file", "The file to load", 0xe3);
  file.default_uri = "file:///tmp/x.abr";
  file.none_ok = 1;
  wire3::ParamDef image = def(wire3::kDefId, "GimpParamImage", "GimpImage", "image", "Output image", 0xe3);
  image.none_ok = 1;
  wire3::ParamDef plain = def(wire3::kDefDefault, "GParamObject", "GObject", "thing", std::nullopt, 3);
  p.params = {run_mode, file, plain};
  p.return_vals = {image};
  Bytes b = wire3::encode(p);
  round_trip(b);
  wire3::BufferSource src(b);
  wire3::Decoder d(src);
  EXPECT_EQ(d.u32(), uint32_t(wire3::kProcInstall));
  wire3::ProcInstall back = d.proc_install();
  EXPECT_EQ(back.params, p.params);
  EXPECT_EQ(back.return_vals, p.return_vals);
}

// What the peer refuses to read fails loudly, never as a wrong value.
TEST(Wire3Decoder, MismatchesAreErrors) {
  struct Case {
    const char *what;
    bool param;  // read as a parameter, else as a string
    Bytes bytes;
  };
  const Case cases[] = {
      {"a string without its NUL", false, {0, 0, 0, 2, 'x', 'y'}},
      {"a length beyond any message", false, {0x7f, 0xff, 0xff, 0xff}},
      {"a string cut short", false, {0, 0, 0, 9, 'a'}},
      {"a parameter of a kind not read (STRV)", true, {0, 0, 0, 3, 0, 0, 0, 2, 'x', 0, 0, 0, 0, 0}},
      {"a parameter without a type name", true, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    wire3::BufferSource src(c.bytes);
    wire3::Decoder d(src);
    if (c.param)
      EXPECT_THROW(d.param(), wire3::WireError);
    else
      EXPECT_THROW(d.str(), wire3::WireError);
  }
}

}  // namespace
