/*
 * Runs one plug-in process as a child and answers it over a pair of pipes until it quits, filling
 * a Result on the way. query, init and run all go through session(), which starts the child, for a
 * run sends the configuration and the call, and then stays in a loop that reads a message type and
 * acts on it. Tile messages and procedure calls work on the same image and layer maps in the
 * Result, so pixels the plug-in puts are what a later invert changes. A WireError thrown on that
 * path ends the session and becomes Result::error, with the events recorded so far kept.
 */
#include "wire3-host.h"

#include <babl/babl.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "wire-result.h"

namespace wire3_host {

using wire3::Param;
using wire3::WireError;

namespace {

// GimpPDBStatusType
constexpr int32_t kExecutionError = 0, kCallingError = 1, kSuccess = 3;
// GimpImageType
constexpr int32_t kRgb = 0, kRgba = 1, kGray = 2, kGraya = 3, kIndexed = 4, kIndexeda = 5;
// The largest image side GIMP makes.
constexpr int32_t kMaxImageSize = 524288;
// The segment holds one tile of up to 16 bytes a pixel.
constexpr size_t kShmSize = 64 * 64 * 16;

using wire_common::Child;
using wire_common::Clock;
using wire_common::Fd;
using wire_common::FdSource;
using wire_common::make_pipe;
using wire_common::Pipe;
using wire_common::SharedMemory;

std::string describe_args(const std::vector<Param> &ps) {
  std::string s = "(";
  for (size_t k = 0; k < ps.size(); k++) s += (k ? ", " : "") + wire3::describe(ps[k]);
  return s + ")";
}

Param status(int32_t s) { return wire3::int_param(s, "GimpPDBStatusType"); }
Param boolean(bool b) { return wire3::int_param(b ? 1 : 0, "gboolean"); }

// An unknown type gives 0. Indexed types have a size here although encoding_of() has no name for
// them.
int bytes_per_pixel(int32_t type) {
  switch (type) {
    case kRgb:
      return 3;
    case kRgba:
      return 4;
    case kGray:
    case kIndexed:
      return 1;
    case kGraya:
    case kIndexeda:
      return 2;
    default:
      return 0;
  }
}

// The babl encoding of a layer of the given type in an 8-bit image whose
// values are perceptual, as GIMP 3 makes them by default.
const char *encoding_of(int32_t type) {
  // Null for indexed and unknown types. gimp-layer-new refuses those, so gimp-drawable-get-format
  // can pass the result on for an existing layer.
  switch (type) {
    case kRgb:
      return "R'G'B' u8";
    case kRgba:
      return "R'G'B'A u8";
    case kGray:
      return "Y' u8";
    case kGraya:
      return "Y'A u8";
    default:
      return nullptr;
  }
}

// A gray of the checkerboard as the editor sends it: R'G'B'A doubles in
// sRGB, with sRGB's ICC profile (from babl).
wire3::Color checker_color(double gray) {
  // Built once, on the first call. babl has to be initialised before the space is looked up, and
  // the profile is copied into a vector of our own.
  static const std::vector<uint8_t> srgb = [] {
    babl_init();
    int length = 0;
    const char *icc = babl_space_get_icc(babl_space("sRGB"), &length);
    return std::vector<uint8_t>(icc, icc + length);
  }();
  wire3::Color c;
  const double rgba[4] = {gray, gray, gray, 1.0};
  c.data.resize(sizeof rgba);
  memcpy(c.data.data(), rgba, sizeof rgba);
  c.encoding = "R'G'B'A double";
  c.profile = srgb;
  return c;
}

// A process given the descriptor shares its file offset, which stands at the end once it has
// printed, so the rewind is needed to read from the first byte. A null stream, as after a failed
// tmpfile(), gives an empty string.
std::string slurp(FILE *f) {
  std::string s;
  if (!f) return s;
  fflush(f);
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// One conversation with one plug-in. It keeps references to the options and the result, so both
// must outlive it. The order is start(), for a run send_config() and send_run(), then serve(), and
// collect_output() last.
class Session {
 public:
  Session(const Options &o, Result &r) : options_(o), result_(r) {}

  // tmpfile() files vanish when closed, so collect_output() must have copied their text before
  // this.
  ~Session() {
    for (FILE *f : {stdout_file_, stderr_file_})
      if (f) fclose(f);
  }

  void start(const std::string &exe, const char *mode) {
    // The segment has to exist before send_config(), which sends its id. In inline mode shm_ stays
    // empty, and the tile code tests that to know the mode.
    if (options_.tiles == TileMode::shared_memory) shm_.emplace(kShmSize);
    Pipe to_plugin = make_pipe(), from_plugin = make_pipe();
    // Clears close-on-exec on the two ends the plug-in uses, so that they survive the exec under
    // the numbers passed as arguments.
    fcntl(to_plugin.read.get(), F_SETFD, 0);
    fcntl(from_plugin.write.get(), F_SETFD, 0);
    stdout_file_ = tmpfile();
    stderr_file_ = tmpfile();
    if (!stdout_file_ || !stderr_file_) throw WireError("tmpfile failed");
    child_.start({exe, "-gimp", std::to_string(wire3::kProtocolVersion), std::to_string(to_plugin.read.get()),
                  std::to_string(from_plugin.write.get()), mode, "0"},
                 {}, fileno(stdout_file_), fileno(stderr_file_));
    // The host must drop its copies of the plug-in's ends. Holding the write end would keep in_
    // from ever reaching end of file, and holding the read end would keep writes to a dead plug-in
    // from failing with EPIPE.
    to_plugin.read.reset();
    from_plugin.write.reset();
    out_ = std::move(to_plugin.write);
    in_ = std::move(from_plugin.read);
    // Non-blocking, so that a silent plug-in cannot hold the host inside read() past its deadline.
    fcntl(in_.get(), F_SETFL, fcntl(in_.get(), F_GETFL) | O_NONBLOCK);
    source_.emplace(in_.get());
    // Otherwise a write to a plug-in that has gone would kill the host; now write() fails with
    // EPIPE, which send() turns into a WireError. The setting is process-wide and outlasts the
    // session.
    signal(SIGPIPE, SIG_IGN);
  }

  void send_config() {
    wire3::Config c = options_.config;
    // A colour with an empty profile counts as unset and is replaced whole, by gray 0.4 for the
    // first and 0.6 for the second.
    for (wire3::Color *color : {&c.check_custom_color1, &c.check_custom_color2})
      if (color->profile.empty()) *color = checker_color(color == &c.check_custom_color1 ? 0.4 : 0.6);
    c.shm_id = shm_ ? shm_->id() : -1;
    send(wire3::encode(c), wire3::kConfig, "CONFIG tiles 64 x 64, shm " + std::to_string(c.shm_id));
  }

  void send_run(const wire3::ProcCall &call) {
    send(wire3::encode_proc(wire3::kProcRun, call), wire3::kProcRun,
         "PROC_RUN " + call.name + describe_args(call.params));
  }

  // Each pass handles one message in full, with the exchange it sets off, before it reads the next
  // type. serve_tile() reads its follow-up messages itself through expect(), so a TILE_DATA or
  // TILE_ACK that arrives here is out of turn and fails as unexpected.
  void serve() {
    auto session_end = Clock::now() + std::chrono::milliseconds(options_.session_timeout_ms);
    for (;;) {
      // Looked at between messages only, so a session can overrun by as long as one message takes.
      // It stops a plug-in that keeps within the limit of each message but never quits.
      if (Clock::now() > session_end) throw WireError("the plug-in did not finish within the session's time");
      arm();
      if (!source_->more()) throw WireError("the plug-in closed its pipe without quitting");
      uint32_t type = dec().u32();
      switch (type) {
        case wire3::kProcInstall: {
          wire3::ProcInstall p = dec().proc_install();
          // The text is built before the move below, which takes the name out of p.
          note(false, type, "PROC_INSTALL " + p.name.value_or("(null)"));
          result_.installs.push_back(std::move(p));
          break;
        }
        case wire3::kProcRun:
          serve_call(dec().proc());
          break;
        case wire3::kProcReturn: {
          wire3::ProcCall reply = dec().proc();
          note(false, type, "PROC_RETURN " + reply.name + describe_args(reply.params));
          // A second PROC_RETURN would replace the first here, while both stay in the events.
          result_.reply = std::move(reply);
          break;
        }
        case wire3::kTileReq:
          serve_tile(dec().tile_req());
          break;
        case wire3::kQuit:
          note(false, type, "QUIT");
          // Set before finish(), so a result can show that QUIT came and still carry an error from
          // what followed.
          result_.quit = true;
          finish();
          return;
        case wire3::kHasInit:
          note(false, type, "HAS_INIT");
          break;
        default:
          throw WireError(std::string("unexpected message from the plug-in: type ") + std::to_string(type) + " (" +
                          wire3::msg_type_name(type) + ")");
      }
    }
  }

  // After QUIT: nothing more on the pipe, and the process ends.
  void finish() {
    arm();
    if (source_->more()) throw WireError("bytes left over after the plug-in quit");
    reap();
  }

  void reap() {
    int st = 0;
    // A normal exit fills exit_status and leaves term_signal at 0; death by a signal fills
    // term_signal and leaves exit_status at -1. Neither is an error in itself.
    if (!child_.wait(options_.timeout_ms, &st)) throw WireError("the plug-in did not exit");
    if (WIFEXITED(st)) result_.exit_status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) result_.term_signal = WTERMSIG(st);
  }

  // On failure: let the plug-in go, keep what it printed.
  void abandon() {
    // Closing the write end gives a plug-in that waits for input an end of file, so that it can
    // leave by itself within two seconds. If it does not, the exit fields keep their defaults and
    // the first error stays the one reported.
    out_.reset();
    int st = 0;
    if (child_.wait(2000, &st)) {
      if (WIFEXITED(st)) result_.exit_status = WEXITSTATUS(st);
      if (WIFSIGNALED(st)) result_.term_signal = WTERMSIG(st);
    }
  }

  void collect_output() {
    result_.plugin_stdout = slurp(stdout_file_);
    result_.plugin_stderr = slurp(stderr_file_);
  }

 private:
  // Each call makes a new decoder over the same source, so one can read a message's type and the
  // next its body. This works only while a decoder holds no bytes back.
  wire3::Decoder dec() { return wire3::Decoder(*source_); }

  // Starts the time limit of one message afresh; its type and body share it.
  void arm() { source_->set_deadline(Clock::now() + std::chrono::milliseconds(options_.timeout_ms)); }

  void note(bool to_plugin, uint32_t type, std::string text) {
    result_.events.push_back({to_plugin, type, std::move(text)});
  }

  void send(const std::vector<uint8_t> &bytes, uint32_t type, std::string text) {
    // Noted before the write, so after a failure the last event shows what was being sent.
    note(true, type, std::move(text));
    const uint8_t *p = bytes.data();
    size_t n = bytes.size();
    auto deadline = Clock::now() + std::chrono::milliseconds(options_.timeout_ms);
    while (n) {
      // A pipe may take only part of a message. If 4096 of 10000 bytes go, the next write starts
      // at offset 4096 with 5904 left.
      ssize_t w = ::write(out_.get(), p, n);
      if (w > 0) {
        p += w;
        n -= size_t(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno == EPIPE) throw WireError("the plug-in closed its end of the pipe");
      if (Clock::now() > deadline) throw WireError("the plug-in does not read its pipe");
    }
  }

  // Reads the type alone and leaves the body to the caller. Any other message at this point, even
  // a procedure call, fails the session.
  void expect(uint32_t type) {
    arm();
    uint32_t t = dec().u32();
    if (t != type)
      throw WireError(std::string("expected ") + wire3::msg_type_name(type) + ", got " + wire3::msg_type_name(t));
  }

  // --- Tiles ---------------------------------------------------------------

  struct TileGeometry {
    uint32_t x, y, width, height;
  };

  // The reference points into a std::map, which keeps its elements in place, so it stays valid
  // through the rest of the exchange.
  Layer &layer_for_tiles(int32_t id, uint32_t shadow) {
    auto it = result_.layers.find(id);
    if (it == result_.layers.end()) throw WireError("tile of drawable " + std::to_string(id) + ", which is none");
    if (shadow) throw WireError("tile of the shadow of drawable " + std::to_string(id));
    return it->second;
  }

  static TileGeometry tile_of(const Layer &l, uint32_t tile_num) {
    // Tiles are numbered row by row, and those at the right and bottom edges are cut to the layer.
    // A layer of 100 x 70 has 2 columns and 2 rows: tile 3 starts at (64, 64) and is 36 x 6, and
    // tile 4 is refused.
    uint32_t cols = (uint32_t(l.width) + 63) / 64, rows = (uint32_t(l.height) + 63) / 64;
    if (tile_num >= cols * rows)
      throw WireError("tile " + std::to_string(tile_num) + " of drawable " + std::to_string(l.id) + " is outside it");
    uint32_t x = (tile_num % cols) * 64, y = (tile_num / cols) * 64;
    return {x, y, std::min(64u, uint32_t(l.width) - x), std::min(64u, uint32_t(l.height) - y)};
  }

  // Drawable -1 starts a put, any other id is a get. In a get the host waits for the plug-in's
  // TILE_ACK before it goes on, because the segment holds a single tile and the next one would
  // overwrite it.
  void serve_tile(const wire3::TileReq &req) {
    if (req.drawable_id == -1) {
      // The plug-in sends a tile: it asks with drawable -1 and waits for
      // the core's word on how the data may travel.
      note(false, wire3::kTileReq, "TILE_REQ put");
      wire3::TileData ready;
      ready.drawable_id = -1;
      ready.use_shm = shm_ ? 1 : 0;
      send(wire3::encode(ready), wire3::kTileData, std::string("TILE_DATA ready, use_shm ") + (shm_ ? "1" : "0"));
      expect(wire3::kTileData);
      wire3::TileData t = dec().tile_data();
      Layer &l = layer_for_tiles(t.drawable_id, t.shadow);
      TileGeometry g = tile_of(l, t.tile_num);
      // Checked before the copy, whose row length and row count come from the host's own geometry.
      if (t.width != g.width || t.height != g.height || t.bpp != uint32_t(l.bpp))
        throw WireError("tile " + std::to_string(t.tile_num) + " of drawable " + std::to_string(l.id) +
                        " comes back as " + std::to_string(t.width) + " x " + std::to_string(t.height) + " x " +
                        std::to_string(t.bpp));
      // The source below is chosen by the host's mode, so a plug-in that used the other way would
      // have left its pixels elsewhere.
      if (bool(t.use_shm) != bool(shm_)) throw WireError("tile data sent the other way than the core asked");
      const uint8_t *src = shm_ ? shm_->addr() : t.data.data();
      // Rows are packed in the tile but l.width pixels apart in the layer. For tile 3 of a 100 x
      // 70 RGB layer a row is 36 * 3 = 108 bytes, and the first goes to offset (64 * 100 + 64) * 3
      // = 19392.
      size_t row = size_t(g.width) * l.bpp;
      for (uint32_t y = 0; y < g.height; y++)
        memcpy(l.pixels.data() + (size_t(g.y + y) * l.width + g.x) * l.bpp, src + y * row, row);
      // Counts arrivals, so a tile that is put twice counts twice.
      l.tiles_put++;
      note(false, wire3::kTileData,
           "TILE_DATA drawable " + std::to_string(l.id) + " tile " + std::to_string(t.tile_num) + " " +
               std::to_string(g.width) + " x " + std::to_string(g.height));
      // Sent only after the copy, since it frees the plug-in to reuse the segment.
      send(wire3::encode_tile_ack(), wire3::kTileAck, "TILE_ACK");
      return;
    }
    note(false, wire3::kTileReq,
         "TILE_REQ drawable " + std::to_string(req.drawable_id) + " tile " + std::to_string(req.tile_num) + " shadow " +
             std::to_string(req.shadow));
    Layer &l = layer_for_tiles(req.drawable_id, req.shadow);
    TileGeometry g = tile_of(l, req.tile_num);
    wire3::TileData t;
    t.drawable_id = l.id;
    t.tile_num = req.tile_num;
    t.bpp = uint32_t(l.bpp);
    t.width = g.width;
    t.height = g.height;
    t.use_shm = shm_ ? 1 : 0;
    size_t row = size_t(g.width) * l.bpp;
    std::vector<uint8_t> data(row * g.height);
    for (uint32_t y = 0; y < g.height; y++)
      memcpy(data.data() + y * row, l.pixels.data() + (size_t(g.y + y) * l.width + g.x) * l.bpp, row);
    // The segment is filled before the message goes out, as the plug-in may read it on arrival.
    // The largest tile, 64 * 64 * 4 = 16384 bytes for RGBA, fits its 65536.
    if (shm_)
      memcpy(shm_->addr(), data.data(), data.size());
    else
      t.data = std::move(data);
    send(wire3::encode(t), wire3::kTileData,
         "TILE_DATA drawable " + std::to_string(l.id) + " tile " + std::to_string(t.tile_num));
    expect(wire3::kTileAck);
    note(false, wire3::kTileAck, "TILE_ACK");
  }

  // --- Procedure calls -----------------------------------------------------

  void serve_call(wire3::ProcCall call) {
    note(false, wire3::kProcRun, "PROC_RUN " + call.name + describe_args(call.params));
    Call c{call.name, call.params, {}, true};
    // A refused procedure never reaches answer(), so it changes no image or layer, and it stays
    // marked as known.
    if (options_.refuse.count(call.name))
      c.reply = {status(kExecutionError), wire3::string_param("Procedure '" + call.name + "' refused by the test")};
    else
      c.reply = answer(call, &c.known);
    send(wire3::encode_proc(wire3::kProcReturn, {call.name, c.reply}), wire3::kProcReturn,
         "PROC_RETURN " + call.name + describe_args(c.reply));
    // Recorded after the reply is sent, so a call whose reply could not be written appears in the
    // events but not here.
    result_.calls.push_back(std::move(c));
  }

  // The arguments a procedure takes, by wire kind and GType; a call with
  // others gets the calling error the core gives.
  static bool shape(const std::vector<Param> &args, std::initializer_list<std::pair<uint32_t, const char *>> types) {
    // The count is compared first, so the loop cannot index past the end of args. Names must match
    // exactly: an int typed GimpLayer does not pass for a GimpDrawable.
    if (args.size() != types.size()) return false;
    size_t k = 0;
    for (const auto &[type, name] : types) {
      if (args[k].type != type || args[k].type_name != name) return false;
      k++;
    }
    return true;
  }

  static std::vector<Param> calling_error(const std::string &name) {
    return {status(kCallingError),
            wire3::string_param("Procedure '" + name + "' has been called with wrong arguments")};
  }
  static std::vector<Param> execution_error(const std::string &text) {
    return {status(kExecutionError), wire3::string_param(text)};
  }
  static std::vector<Param> success(std::vector<Param> values = {}) {
    // Callers pass only the return values, and the status goes in front of them.
    values.insert(values.begin(), status(kSuccess));
    return values;
  }

  // Null for an id that was not handed out. Using find() keeps a mere lookup from creating an
  // entry, as operator[] would.
  Image *image(int32_t id) {
    auto it = result_.images.find(id);
    return it == result_.images.end() ? nullptr : &it->second;
  }
  Layer *layer(int32_t id) {
    auto it = result_.layers.find(id);
    return it == result_.layers.end() ? nullptr : &it->second;
  }

  // Tries the known names in turn. The branches check the arguments before they change an image or
  // layer, so an error reply leaves both as they were.
  std::vector<Param> answer(const wire3::ProcCall &call, bool *known) {
    using wire3::kDouble;
    using wire3::kFile;
    using wire3::kInt;
    using wire3::kString;
    const std::string &n = call.name;
    const std::vector<Param> &a = call.params;

    // Registration: what the plug-in says of its procedures.
    if (n.rfind("gimp-pdb-set-", 0) == 0 || n == "gimp-plug-in-help-register" ||
        n == "gimp-plug-in-menu-branch-register")
      return a.empty() || a[0].type != kString ? calling_error(n) : success();

    if (n == "gimp-message") return shape(a, {{kString, "gchararray"}}) ? success() : calling_error(n);
    if (n == "gimp-progress-init")
      return shape(a, {{kString, "gchararray"}, {kInt, "GimpDisplay"}}) ? success() : calling_error(n);
    if (n == "gimp-progress-update") return shape(a, {{kDouble, "gdouble"}}) ? success() : calling_error(n);
    if (n == "gimp-progress-set-text") return shape(a, {{kString, "gchararray"}}) ? success() : calling_error(n);

    if (n == "gimp-image-new") {
      if (!shape(a, {{kInt, "gint"}, {kInt, "gint"}, {kInt, "GimpImageBaseType"}})) return calling_error(n);
      if (a[0].i < 1 || a[1].i < 1 || a[0].i > kMaxImageSize || a[1].i > kMaxImageSize || a[2].i < 0 || a[2].i > 2)
        return calling_error(n);
      Image im;
      im.id = next_image_++;
      im.width = a[0].i;
      im.height = a[1].i;
      im.base_type = a[2].i;
      result_.images[im.id] = im;
      return success({wire3::int_param(im.id, "GimpImage")});
    }
    // A missing image is an answer here, not an error: the null pointer becomes false and the
    // status is still success.
    if (n == "gimp-image-id-is-valid")
      return shape(a, {{kInt, "gint"}}) ? success({boolean(image(a[0].i))}) : calling_error(n);
    if (n == "gimp-image-set-file") {
      if (!shape(a, {{kInt, "GimpImage"}, {kFile, "GFile"}})) return calling_error(n);
      Image *im = image(a[0].i);
      if (!im) return calling_error(n);
      im->file = a[1].s;
      return success();
    }
    if (n == "gimp-image-set-metadata") {
      // What the load procedure keeps of the file's metadata, as XML.
      if (!shape(a, {{kInt, "GimpImage"}, {kString, "gchararray"}}) || !image(a[0].i)) return calling_error(n);
      image(a[0].i)->metadata = a[1].s;
      return success();
    }
    if (n == "gimp-image-get-color-profile") {
      if (!shape(a, {{kInt, "GimpImage"}}) || !image(a[0].i)) return calling_error(n);
      return success({wire3::bytes_param({})});  // none: the built-in sRGB or gray profile
    }
    if (n == "gimp-image-insert-layer") {
      if (!shape(a, {{kInt, "GimpImage"}, {kInt, "GimpLayer"}, {kInt, "GimpLayer"}, {kInt, "gint"}}))
        return calling_error(n);
      Image *im = image(a[0].i);
      Layer *l = layer(a[1].i);
      // The layer must have been made for this image, and only -1, no parent layer, is taken as
      // the parent.
      if (!im || !l || l->image != im->id || a[2].i != -1) return calling_error(n);
      if (l->inserted) return execution_error("Item '" + l->name + "' is already attached");
      l->inserted = true;
      l->parent = a[2].i;
      l->position = a[3].i;
      // The position asked for is only stored in the layer; it does not decide the place in this
      // list.
      im->layers.push_back(l->id);
      return success();
    }
    if (n == "gimp-image-resize-to-layers") {
      if (!shape(a, {{kInt, "GimpImage"}})) return calling_error(n);
      Image *im = image(a[0].i);
      if (!im) return calling_error(n);
      im->resizes_to_layers++;
      // Layers have no offsets here, so the canvas takes the largest width and the largest height
      // separately: 100 x 20 and 50 x 80 give 100 x 80. With no layer inserted the size stays, but
      // the call is still counted.
      if (!im->layers.empty()) {
        int32_t w = 0, h = 0;
        for (int32_t id : im->layers) {
          w = std::max(w, result_.layers[id].width);
          h = std::max(h, result_.layers[id].height);
        }
        im->width = w;
        im->height = h;
      }
      return success();
    }

    if (n == "gimp-layer-new") {
      if (!shape(a, {{kInt, "GimpImage"},
                     {kString, "gchararray"},
                     {kInt, "gint"},
                     {kInt, "gint"},
                     {kInt, "GimpImageType"},
                     {kDouble, "gdouble"},
                     {kInt, "GimpLayerMode"}}))
        return calling_error(n);
      Image *im = image(a[0].i);
      int bpp = bytes_per_pixel(a[4].i);
      // The encoding test is what turns away indexed types, since bytes_per_pixel() gives them a
      // size.
      if (!im || a[2].i < 1 || a[3].i < 1 || a[2].i > kMaxImageSize || a[3].i > kMaxImageSize || !encoding_of(a[4].i))
        return calling_error(n);
      // A missing name is allowed and becomes empty; one that is present must be valid UTF-8.
      if (a[1].s && !g_utf8_validate(a[1].s->data(), gssize(a[1].s->size()), nullptr)) return calling_error(n);
      Layer l;
      l.id = next_item_++;
      l.image = im->id;
      l.name = a[1].s.value_or("");
      l.width = a[2].i;
      l.height = a[3].i;
      l.type = a[4].i;
      l.opacity = a[5].f;
      l.mode = a[6].i;
      l.bpp = bpp;
      // The factors are widened before they are multiplied: 50000 x 50000 x 4 bytes would not fit
      // 32 bits.
      l.pixels.assign(size_t(bpp) * size_t(l.width) * size_t(l.height), 0);
      result_.layers[l.id] = std::move(l);
      // Ids only grow and layers are not removed, so the last key is the one just added.
      return success({wire3::int_param(result_.layers.rbegin()->first, "GimpLayer")});
    }

    // What kind of item an ID is: every item here is a layer.
    if (n.rfind("gimp-item-id-is-", 0) == 0) {
      if (!shape(a, {{kInt, "gint"}})) return calling_error(n);
      std::string kind = n.substr(strlen("gimp-item-id-is-"));
      bool is_layer = layer(a[0].i) != nullptr;
      if (kind == "valid" || kind == "drawable" || kind == "layer") return success({boolean(is_layer)});
      // Kinds that no item here has get a plain false. Any other suffix falls through to the end
      // and counts as an unknown procedure.
      static const char *const others[] = {"text-layer", "group-layer", "layer-mask", "selection",
                                           "channel",    "path",        "vectors"};
      for (const char *o : others)
        if (kind == o) return success({boolean(false)});
    }
    if (n == "gimp-item-get-image") {
      if (!shape(a, {{kInt, "GimpItem"}})) return calling_error(n);
      Layer *l = layer(a[0].i);
      return l ? success({wire3::int_param(l->image, "GimpImage")}) : calling_error(n);
    }

    // Drawable queries and the invert.
    auto drawable = [&]() -> Layer * { return shape(a, {{kInt, "GimpDrawable"}}) ? layer(a[0].i) : nullptr; };
    if (n == "gimp-drawable-get-format") {
      // Null both for wrong arguments and for an id that is no layer, so one test covers the two.
      Layer *l = drawable();
      return l ? success({wire3::string_param(encoding_of(l->type))}) : calling_error(n);
    }
    if (n == "gimp-drawable-is-indexed") {
      Layer *l = drawable();
      return l ? success({boolean(l->type == kIndexed || l->type == kIndexeda)}) : calling_error(n);
    }
    if (n == "gimp-drawable-get-width" || n == "gimp-drawable-get-height" || n == "gimp-drawable-get-bpp") {
      Layer *l = drawable();
      if (!l) return calling_error(n);
      int32_t v = n == "gimp-drawable-get-width" ? l->width : n == "gimp-drawable-get-height" ? l->height : l->bpp;
      return success({wire3::int_param(v)});
    }
    if (n == "gimp-drawable-invert") {
      if (!shape(a, {{kInt, "GimpDrawable"}, {kInt, "gboolean"}})) return calling_error(n);
      Layer *l = layer(a[0].i);
      if (!l) return calling_error(n);
      // In the perceptual space (linear false) an 8-bit value v becomes
      // 255 - v.
      if (a[1].i) return execution_error("this peer inverts in the perceptual space only");
      l->inverts++;
      // Keeps the count as it stands now: an invert after 4 tiles adds a 4.
      l->tiles_put_at_invert.push_back(l->tiles_put);
      for (auto &v : l->pixels) v = static_cast<uint8_t>(255 - v);
      return success();
    }

    *known = false;
    // The same reply as for wrong arguments; only the known flag tells the two apart.
    return calling_error(n);
  }

  const Options &options_;
  Result &result_;
  Child child_;
  Fd out_, in_;
  // Made in start() from the number of in_'s descriptor, so in_ has to stay open while it reads.
  std::optional<FdSource> source_;
  std::optional<SharedMemory> shm_;
  FILE *stdout_file_ = nullptr;
  FILE *stderr_file_ = nullptr;
  // Images and layers are looked up in separate maps, so a second image may share the id 2 with
  // the first layer.
  int32_t next_image_ = 1, next_item_ = 2;
};

Result session(const std::string &exe, const char *mode, const std::optional<wire3::ProcCall> &call,
               const Options &options) {
  Result r;
  Session s(options, r);
  try {
    s.start(exe, mode);
    // Without a call the host sends nothing first and leaves the plug-in to speak.
    if (call) {
      s.send_config();
      s.send_run(*call);
    }
    s.serve();
  } catch (const WireError &e) {
    r.error = e.what();
    s.abandon();
  }
  // Done on success and failure alike, once the child has ended or been given its time to.
  // Exceptions other than WireError skip this and reach the caller.
  s.collect_output();
  return r;
}

}  // namespace

std::vector<const Call *> Result::calls_of(const std::string &name) const { return wire_common::calls_of(calls, name); }

std::vector<std::string> Result::messages() const { return wire_common::messages(calls); }

std::vector<const Layer *> Result::image_layers(int32_t image) const {
  return wire_common::image_layers(images, layers, image);
}

std::vector<std::string> Result::call_names() const { return wire_common::call_names(calls); }

Result query(const std::string &exe, const Options &options) { return session(exe, "-query", std::nullopt, options); }

Result init(const std::string &exe, const Options &options) { return session(exe, "-init", std::nullopt, options); }

Result run(const std::string &exe, const wire3::ProcCall &call, const Options &options) {
  return session(exe, "-run", call, options);
}

// g_filename_to_uri() takes only absolute paths, hence the first step. It returns null on failure,
// which gives an empty string here. Both strings are ours to free.
std::string file_uri(const std::string &path) {
  gchar *absolute = g_canonicalize_filename(path.c_str(), nullptr);  // from the current folder
  gchar *uri = g_filename_to_uri(absolute, nullptr, nullptr);
  g_free(absolute);
  std::string s = uri ? uri : "";
  g_free(uri);
  return s;
}

wire3::ProcCall load_call(const std::string &procedure, const std::string &path, int32_t run_mode) {
  return {procedure, {wire3::int_param(run_mode, "GimpRunMode"), wire3::file_param(file_uri(path))}};
}

}  // namespace wire3_host
