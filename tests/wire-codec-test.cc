// The wire host's message layouts against the installed libgimpbase-2.0:
// every message the peer writes is read back by libgimpbase's own readers
// (registered by gp_init), which must take exactly its bytes, and written
// again by libgimpbase's writers, which must give the same bytes. A field
// too many, too few or of the wrong size breaks one or the other.
#include "wire-codec.h"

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
gboolean gp_quit_write(GIOChannel *, gpointer);
gboolean gp_has_init_write(GIOChannel *, gpointer);
gboolean gp_tile_ack_write(GIOChannel *, gpointer);
// Takes its fields through an untyped pointer, so the caller must pass memory laid out as the
// library expects; TileMessages does so with a struct of three 32-bit fields.
gboolean gp_tile_req_write(GIOChannel *, void *, gpointer);
}

namespace {

using Bytes = std::vector<uint8_t>;

// The user data of one exchange: the library hands it through to reader and writer, so one object
// both feeds a message in and collects what comes out. `in` is borrowed and must outlive the
// calls; it may stay null where a test just writes.
struct Io {
  const Bytes *in = nullptr;
  size_t pos = 0;
  Bytes out;
};

// All or nothing: a request for more than is left returns FALSE and leaves `pos` where it was, so
// a message that is too short fails in gimp_wire_read_msg instead of yielding stale bytes.
gboolean reader(GIOChannel *, guint8 *buf, gulong count, gpointer user_data) {
  Io *io = static_cast<Io *>(user_data);
  if (io->pos + count > io->in->size()) return FALSE;
  if (count == 0) return TRUE;  // an empty block comes with no buffer
  memcpy(buf, io->in->data() + io->pos, count);
  io->pos += count;
  return TRUE;
}

gboolean writer(GIOChannel *, const guint8 *buf, gulong count, gpointer user_data) {
  Io *io = static_cast<Io *>(user_data);
  if (count == 0) return TRUE;
  io->out.insert(io->out.end(), buf, buf + count);
  return TRUE;
}

// Nothing to do, since writer appends to `out` at once and holds nothing back.
gboolean flusher(GIOChannel *, gpointer) { return TRUE; }

class WireCodecTest : public testing::Test {
 protected:
  // Runs once, before the first test of the suite. The handlers are global to the library, so each
  // test passes its own Io rather than registering again. The WireDecoder test below needs none of
  // this and does without the fixture.
  static void SetUpTestSuite() {
    gp_init();
    gimp_wire_set_reader(reader);
    gimp_wire_set_writer(writer);
    gimp_wire_set_flusher(flusher);
  }

  // libgimpbase reads `bytes` as one message and writes it again.
  static void round_trip(const Bytes &bytes) {
    // `pos` and `out` start afresh for each message, which lets the checks below compare them with
    // the whole of `bytes`.
    Io io;
    io.in = &bytes;
    WireMessage msg{0, nullptr};
    ASSERT_TRUE(gimp_wire_read_msg(nullptr, &msg, &io)) << "libgimpbase could not read the message";
    EXPECT_EQ(io.pos, bytes.size()) << "libgimpbase left bytes unread";
    EXPECT_TRUE(gimp_wire_write_msg(nullptr, &msg, &io));
    // Frees the fields the read allocated, hence after the write that still needs them; `out`
    // holds its own copy.
    gimp_wire_destroy(&msg);
    EXPECT_EQ(io.out, bytes);
  }
};

TEST_F(WireCodecTest, ConfigurationAsLibgimpReadsIt) {
  wire::Config c;
  c.shm_id = 1234;
  // Wider than 32 bits (0x12 above 0x3456789a), so a codec that dropped or swapped the upper half
  // would show.
  c.tile_cache_size = 0x123456789aull;
  c.swap_compression = std::nullopt;  // a null text as well
  Bytes bytes = wire::encode(c);
  round_trip(bytes);
  wire::BufferSource src(bytes);
  wire::Decoder d(src);
  // The type word comes off first: config() starts at the fields behind it.
  EXPECT_EQ(d.u32(), uint32_t(wire::kConfig));
  wire::Config back = d.config();
  EXPECT_EQ(src.left(), 0u);
  EXPECT_EQ(back.shm_id, 1234);
  EXPECT_EQ(back.tile_cache_size, c.tile_cache_size);
  EXPECT_EQ(back.swap_compression, std::nullopt);
  EXPECT_EQ(back.app_name, c.app_name);
}

TEST_F(WireCodecTest, TileMessages) {
  wire::TileData inline_tile;
  inline_tile.drawable_id = 7;
  inline_tile.tile_num = 3;
  inline_tile.bpp = 2;
  inline_tile.width = 5;
  inline_tile.height = 3;
  // 5 x 3 pixels of 2 bytes each make 30.
  inline_tile.data.assign(30, 0xab);
  round_trip(wire::encode(inline_tile));
  wire::TileData shm_tile = inline_tile;
  shm_tile.use_shm = 1;
  // With use_shm set the pixels do not travel in the message, so there are none to encode.
  shm_tile.data.clear();
  round_trip(wire::encode(shm_tile));
  wire::TileData ready;
  ready.drawable_id = -1;
  round_trip(wire::encode(ready));
  round_trip(wire::encode(wire::TileReq{-1, 0, 0}));
  round_trip(wire::encode_tile_ack());

  // And what libgimpbase's own writers put on the pipe.
  struct {
    gint32 drawable_id;
    guint32 tile_num, shadow;
  } req = {42, 9, 1};
  Io io;
  ASSERT_TRUE(gp_tile_req_write(nullptr, &req, &io));
  EXPECT_EQ(io.out, wire::encode(wire::TileReq{42, 9, 1}));
  // writer appends, so without this the next comparison would see the previous message as well.
  io.out.clear();
  ASSERT_TRUE(gp_tile_ack_write(nullptr, &io));
  EXPECT_EQ(io.out, wire::encode_tile_ack());
  io.out.clear();
  ASSERT_TRUE(gp_quit_write(nullptr, &io));
  EXPECT_EQ(io.out, wire::encode_quit());
  io.out.clear();
  ASSERT_TRUE(gp_has_init_write(nullptr, &io));
  // A message without fields is just its type as a big-endian 32-bit word.
  EXPECT_EQ(io.out, Bytes({0, 0, 0, wire::kHasInit}));
}

TEST_F(WireCodecTest, EveryArgumentType) {
  using namespace wire;
  // Makes a parameter of the given type and lets `fill` set the members that type uses; the others
  // keep their defaults, so the comparison after decoding covers them too.
  auto with = [](uint32_t type, auto fill) {
    Param p;
    p.type = type;
    fill(p);
    return p;
  };
  // Order matters: an array does not carry its own length but takes it from the int32 argument
  // just before it. The three 16-bit values, for example, follow int32_param(3).
  std::vector<Param> ps = {
      int32_param(-5),
      with(kInt16, [](Param &p) { p.i = -2; }),
      with(kInt8, [](Param &p) { p.i = 200; }),
      float_param(0.75),
      string_param("text"),
      string_param(std::nullopt),
      string_param(""),
      int32_param(2),
      with(kInt32Array,
           [](Param &p) {
             p.ints = {1, -1};
           }),
      int32_param(3),
      with(kInt16Array,
           [](Param &p) {
             // 300 needs both bytes (0x012C) and -1 needs the sign, so a one-byte element would
             // not survive.
             p.ints = {1, -1, 300};
           }),
      int32_param(2),
      with(kInt8Array,
           [](Param &p) {
             p.bytes = {1, 255};
           }),
      int32_param(2),
      with(kFloatArray,
           [](Param &p) {
             p.floats = {0.5, -2};
           }),
      int32_param(2),
      with(kStringArray,
           [](Param &p) {
             p.strings = {"a", std::nullopt};
           }),
      with(kColor,
           [](Param &p) {
             // 0.1, 0.2 and 0.3 have no exact binary form, so they compare equal at the end only
             // if no precision is lost on the way.
             p.floats = {0.1, 0.2, 0.3, 1};
           }),
      int32_param(1),
      with(kColorArray,
           [](Param &p) {
             // One colour is four numbers, so the length before it is 1, not 4.
             p.floats = {1, 0, 0, 1};
           }),
      with(kParasite,
           [](Param &p) {
             p.s = "gimp-comment";
             p.i = 1;
             p.bytes = {'h', 'i', 0};
           }),
  };
  // The value depends on the type (10 would give 10001), so arguments that changed places would
  // not compare equal.
  for (uint32_t t : {kItem, kDisplay, kImage, kLayer, kChannel, kDrawable, kSelection, kVectors, kStatus})
    ps.push_back(int32_param(int32_t(t) * 1000 + 1, t));
  // A call and its return share one layout and differ in the type word, so the same arguments
  // serve for both.
  for (uint32_t type : {kProcRun, kProcReturn}) {
    ProcCall call{"gimp-test", ps};
    Bytes bytes = encode_proc(type, call);
    round_trip(bytes);
    BufferSource src(bytes);
    Decoder d(src);
    EXPECT_EQ(d.u32(), type);
    ProcCall back = d.proc();
    EXPECT_EQ(src.left(), 0u);
    EXPECT_EQ(back.name, call.name);
    EXPECT_EQ(back.params, call.params);
  }
}

TEST_F(WireCodecTest, ProcedureInstall) {
  wire::ProcInstall p;
  p.name = "file_x_load";
  p.blurb = "b";
  p.help = "h";
  p.author = p.copyright = "a";
  p.date = "2007";
  p.menu_path = "X";
  p.type = 1;
  // The second description is null, which must come back as null and not as an empty text.
  p.params = {{wire::kInt32, "run_mode", "d"}, {wire::kString, "filename", std::nullopt}};
  p.return_vals = {{wire::kImage, "image", "Output image"}};
  Bytes bytes = wire::encode(p);
  round_trip(bytes);
  wire::BufferSource src(bytes);
  wire::Decoder d(src);
  EXPECT_EQ(d.u32(), uint32_t(wire::kProcInstall));
  wire::ProcInstall back = d.proc_install();
  EXPECT_EQ(src.left(), 0u);
  EXPECT_EQ(back.params, p.params);
  EXPECT_EQ(back.return_vals, p.return_vals);
  // Never set above, so it travels as a null text.
  EXPECT_EQ(back.image_types, std::nullopt);
}

TEST(WireDecoder, RefusesWhatCannotBe) {
  struct Case {
    const char *what;
    Bytes bytes;
  };
  // A string's length counts its closing zero, so "x" has length 2. The first case promises 5
  // bytes and holds 2; the second promises 0x7fffffff and holds none. The last two are calls named
  // "x" with one argument, of type 99 or of array type 5 with no int32 before it.
  const Case cases[] = {
      {"short string", {0, 0, 0, 5, 'a', 'b'}},
      {"huge string", {0x7f, 0xff, 0xff, 0xff}},
      {"unknown argument type", {0, 0, 0, 2, 'x', 0, 0, 0, 0, 1, 0, 0, 0, 99}},
      {"array without its length", {0, 0, 0, 2, 'x', 0, 0, 0, 0, 1, 0, 0, 0, 5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    wire::BufferSource src(c.bytes);
    wire::Decoder d(src);
    // The two string cases are 6 and 4 bytes long and the two calls 14, so the size picks the
    // method. These bytes carry no type word, so decoding starts at once. Another exception, such
    // as a failed allocation for the huge length, would fail the test.
    EXPECT_THROW(
        {
          if (c.bytes.size() <= 6)
            d.str();
          else
            d.proc();
        },
        wire::WireError);
  }
}

}  // namespace
