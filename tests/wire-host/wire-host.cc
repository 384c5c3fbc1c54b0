/*
 * Plays the editor's side of the plug-in pipe: it starts a plug-in, may send it a configuration
 * and a procedure call, and answers its tile requests and calls from images and layers held in
 * memory. The function session drives one Session in a fixed order: start, for a run send_config
 * and send_run, then serve until the plug-in quits and ends, then collect_output. Session writes
 * into a Result owned by the caller, so what happened before a failure is still reported. Messages
 * are handled one at a time; a tile exchange reads its own follow-up messages inside serve_tile.
 */
#include "wire-host.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <type_traits>

#include "wire-result.h"

namespace wire_host {

using wire::Param;
using wire::WireError;

namespace {

// GimpPDBStatusType
constexpr int32_t kExecutionError = 0, kCallingError = 1, kSuccess = 3;
// GimpImageType
constexpr int32_t kRgb = 0, kRgba = 1, kGray = 2, kGraya = 3, kIndexed = 4, kIndexeda = 5;

// The editor's shared memory segment holds one tile of up to 16 bytes a
// pixel.
constexpr size_t kShmSize = 64 * 64 * 16;

using wire_common::Child;
using wire_common::Clock;
using wire_common::Fd;
using wire_common::FdSource;
using wire_common::make_pipe;
using wire_common::Pipe;
using wire_common::SharedMemory;

// Gives the arguments in one pair of parentheses, such as (INT32 1, STRING "x"), and () for none.
std::string describe_args(const std::vector<Param> &ps) {
  std::string s = "(";
  for (size_t k = 0; k < ps.size(); k++) s += (k ? ", " : "") + wire::describe(ps[k]);
  return s + ")";
}

Param status(int32_t s) { return wire::int32_param(s, wire::kStatus); }

// Returns 0 for a type outside the six known ones, which gimp-layer-new takes as a wrong argument.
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

// One plug-in process and the state of the editor it talks to. It lives for a single session: IDs,
// counters and pipes are not reset for a second start.
class Session {
 public:
  Session(const Options &o, Result &r) : options_(o), result_(r) {}

  // Sets up shared memory, pipes, environment and output files before the process starts, since
  // the child gets them at its start. Pieces made before a throw stay in the members, and the
  // destructor and collect_output cope with those still missing.
  void start(const std::string &exe, const char *mode) {
    if (options_.tiles == TileMode::shared_memory) shm_.emplace(kShmSize);
    Pipe to_plugin = make_pipe(), from_plugin = make_pipe();
    // The plug-in's ends stay open across exec.
    fcntl(to_plugin.read.get(), F_SETFD, 0);
    // Clearing the descriptor flags removes close-on-exec. The plug-in receives these two
    // descriptors as numbers on its command line, so they must still be open under the same
    // numbers after exec.
    fcntl(from_plugin.write.get(), F_SETFD, 0);
    std::vector<std::string> env = options_.env;
    if (!options_.libgimp_calls.empty()) {
      calls_path_ = (getenv("TMPDIR") ? std::string(getenv("TMPDIR")) : std::string("/tmp")) + "/wire-calls-XXXXXX";
      // Creates the file and replaces the six X in place, so calls_path_ then holds the real name.
      // The descriptor is not needed: the preloaded library opens the file itself, by the path in
      // its environment.
      int fd = mkstemp(calls_path_.data());
      if (fd < 0) throw WireError(std::string("mkstemp: ") + strerror(errno));
      close(fd);
      env.push_back("LD_PRELOAD=" + options_.libgimp_calls);
      env.push_back("WIRE_LIBGIMP_CALLS=" + calls_path_);
      // An AddressSanitizer build would refuse a library loaded before its
      // runtime.
      const char *asan = getenv("ASAN_OPTIONS");
      // Placed after the options already set, joined by a colon, so those are kept.
      env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
    }
    // Files rather than pipes take the plug-in's output: nobody reads it during the session, and a
    // full pipe would block the plug-in.
    stdout_file_ = tmpfile();
    stderr_file_ = tmpfile();
    if (!stdout_file_ || !stderr_file_) throw WireError("tmpfile failed");
    // The plug-in reads from the first descriptor and writes to the second, so the host's ends are
    // the opposite ones.
    child_.start({exe, "-gimp", std::to_string(to_plugin.read.get()), std::to_string(from_plugin.write.get()), mode,
                  options_.stack_trace_mode.value_or("0")},
                 env, fileno(stdout_file_), fileno(stderr_file_));
    // The host must drop its copies of the plug-in's ends. While it held the write end itself, the
    // end of the plug-in would never show as end of file on in_.
    to_plugin.read.reset();
    from_plugin.write.reset();
    out_ = std::move(to_plugin.write);
    in_ = std::move(from_plugin.read);
    // Reading must not block in the kernel, or the deadline set by arm could not take effect.
    fcntl(in_.get(), F_SETFL, fcntl(in_.get(), F_GETFL) | O_NONBLOCK);
    source_.emplace(in_.get());
    // A plug-in that dies must not kill the peer with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
  }

  // Runs after collect_output, which still needs the output files and the list of calls.
  ~Session() {
    for (FILE *f : {stdout_file_, stderr_file_})
      if (f) fclose(f);
    if (!calls_path_.empty()) unlink(calls_path_.c_str());
  }

  void send_config() {
    // The options stay untouched; the copy gets the ID of the segment this session created, or -1,
    // whatever the options hold there.
    wire::Config c = options_.config;
    c.shm_id = shm_ ? shm_->id() : -1;
    send(wire::encode(c), wire::kConfig,
         "CONFIG protocol " + std::to_string(c.version) + ", tiles 64 x 64, shm " + std::to_string(c.shm_id));
  }

  void send_run(const wire::ProcCall &call) {
    send(wire::encode_proc(wire::kProcRun, call), wire::kProcRun, "PROC_RUN " + call.name + describe_args(call.params));
    // The clock starts once the call has been written, so the time spent sending is not part of
    // the run's measured time.
    run_started_ = Clock::now();
    run_sent_ = true;
  }

  // Serves the plug-in until it quits and ends.
  void serve() {
    // Two limits work together: this one covers the whole session and is checked between messages,
    // while arm gives each wait a fresh timeout.
    auto session_end = Clock::now() + std::chrono::milliseconds(options_.session_timeout_ms);
    for (;;) {
      if (Clock::now() > session_end) throw WireError("the plug-in did not finish within the session's time");
      arm();
      // End of file is an error here, because an orderly end announces itself with QUIT, which
      // leaves the loop below.
      if (!source_->more()) throw WireError("the plug-in closed its pipe without quitting");
      uint32_t type = next_type();
      switch (type) {
        case wire::kProcInstall: {
          wire::ProcInstall p = dec().proc_install();
          // The note needs the name, so it comes before p is moved away.
          note(false, type, "PROC_INSTALL " + p.name.value_or("NULL"));
          result_.installs.push_back(std::move(p));
          break;
        }
        case wire::kProcRun:
          serve_call(dec().proc());
          break;
        case wire::kProcReturn: {
          wire::ProcCall reply = dec().proc();
          // Taken before the reply is described, which keeps the formatting out of the measured
          // time.
          result_.run_seconds = std::chrono::duration<double>(Clock::now() - run_started_).count();
          note(false, type, "PROC_RETURN " + reply.name + describe_args(reply.params));
          // Noted first and refused afterwards, so the event list shows the surplus reply as well.
          if (result_.reply) throw WireError("a second reply to the run");
          result_.reply = std::move(reply);
          break;
        }
        case wire::kTileReq:
          serve_tile(dec().tile_req());
          break;
        case wire::kQuit:
          note(false, type, "QUIT");
          // Set before finish, so a plug-in that quits but then hangs or writes more still counts
          // as having sent QUIT, next to the error.
          result_.quit = true;
          finish();
          return;
        case wire::kHasInit:
          note(false, type, "HAS_INIT");
          break;
        default:
          throw WireError(std::string("unexpected message from the plug-in: type ") + std::to_string(type) + " (" +
                          wire::msg_type_name(type) + ")");
      }
    }
  }

  // After QUIT: nothing more on the pipe, and the process ends.
  void finish() {
    arm();
    if (source_->more()) {
      uint8_t b;
      // One byte is enough to prove that a message was longer than its layout or that something
      // followed QUIT.
      source_->read(&b, 1);
      throw WireError("bytes left over after the plug-in quit");
    }
    reap();
  }

  void reap() {
    int st = 0;
    rusage usage{};
    // The wait has its own timeout, counted from here. Processor times and status are stored only
    // when the process has really ended.
    if (!child_.wait(options_.timeout_ms, &st, &usage)) throw WireError("the plug-in did not end after quitting");
    result_.plugin_user_seconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6;
    result_.plugin_system_seconds = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
    // A process either exits or is killed by a signal; the field that does not apply keeps its
    // default.
    if (WIFEXITED(st)) result_.exit_status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) result_.term_signal = WTERMSIG(st);
  }

  void collect_output() {
    // This also runs after a failed start, when the source or the files may not exist yet.
    if (source_) result_.bytes_from_plugin = source_->bytes();
    for (auto [f, text] :
         {std::pair{stdout_file_, &result_.plugin_stdout}, std::pair{stderr_file_, &result_.plugin_stderr}}) {
      if (!f) continue;
      // The plug-in wrote through the same open file, so the shared position stands at the end of
      // its output; without rewinding nothing would be read.
      rewind(f);
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    }
    if (calls_path_.empty()) return;
    std::ifstream calls(calls_path_);
    for (std::string line; std::getline(calls, line);) result_.libgimp_calls.push_back(line);
  }

 private:
  // A new decoder for each use is enough, because the position in the stream belongs to source_:
  // one reads the type, the next goes on with the fields.
  wire::Decoder dec() { return wire::Decoder(*source_); }
  uint32_t next_type() {
    // Tested before the count goes up, so it holds just for the first message, and only in a run.
    // In a query there is no call to measure from.
    if (run_sent_ && !result_.messages_from_plugin)
      result_.first_message_seconds = std::chrono::duration<double>(Clock::now() - run_started_).count();
    result_.messages_from_plugin++;
    return dec().u32();
  }
  // Starts the timeout anew from now; needed before each wait, or time spent on earlier messages
  // would count against the next.
  void arm() { source_->set_deadline(Clock::now() + std::chrono::milliseconds(options_.timeout_ms)); }

  // An event's text, or a function that makes it only when events are kept.
  template <class Text>
  static std::string text_of(Text &&t) {
    // A callable is run here and not earlier, so a caller that passes a lambda spares the
    // formatting when events are off.
    if constexpr (std::is_invocable_v<Text>)
      return t();
    else
      return std::string(std::forward<Text>(t));
  }

  template <class Text>
  void note(bool to_plugin, uint32_t type, Text &&text) {
    if (options_.keep_events) result_.events.push_back({to_plugin, type, text_of(std::forward<Text>(text))});
  }

  // A plug-in that has closed its end cannot be written to: what it wrote
  // before is still read, and reading then tells what went wrong.
  template <class Text>
  void send(const std::vector<uint8_t> &bytes, uint32_t type, Text &&text) {
    // The text is made before writing, so it carries the remark only when an earlier write had
    // already found the pipe closed.
    if (options_.keep_events)
      note(true, type,
           text_of(std::forward<Text>(text)) + (plugin_gone_ ? " (not delivered: the plug-in closed its end)" : ""));
    // Messages and bytes are counted in full even when the plug-in is gone and nothing is written.
    result_.messages_to_plugin++;
    result_.bytes_to_plugin += bytes.size();
    const uint8_t *p = bytes.data();
    size_t n = plugin_gone_ ? 0 : bytes.size();
    while (n) {
      // A pipe may take part of the bytes; p and n then move on and the loop writes the rest.
      ssize_t w = ::write(out_.get(), p, n);
      if (w < 0 && errno == EINTR) continue;
      // With SIGPIPE ignored, a closed pipe shows as EPIPE. The flag stays set, so later sends
      // skip the loop.
      if (w < 0 && errno == EPIPE) {
        plugin_gone_ = true;
        return;
      }
      if (w <= 0) throw WireError(std::string("write to the plug-in: ") + strerror(errno));
      p += w;
      n -= static_cast<size_t>(w);
    }
  }

  // Used inside a tile exchange, where the protocol allows a single next message; anything else
  // ends the session. It reads the type alone, the fields are left to the caller.
  uint32_t expect(uint32_t wanted) {
    arm();
    uint32_t type = next_type();
    if (type != wanted)
      throw WireError(std::string("expected ") + wire::msg_type_name(wanted) + " from the plug-in, got type " +
                      std::to_string(type) + " (" + wire::msg_type_name(type) + ")");
    return type;
  }

  // --- Tiles ---------------------------------------------------------------

  struct TileGeometry {
    uint32_t x, y, width, height;
  };

  // Tiles are numbered row by row, and those at the right and bottom edges are cut to the layer. A
  // layer of 130 x 70 has 3 columns and 2 rows; tile 5 starts at x 128, y 64 and measures 2 x 6.
  TileGeometry tile_of(const Layer &l, uint32_t tile) {
    uint32_t cols = (uint32_t(l.width) + 63) / 64, rows = (uint32_t(l.height) + 63) / 64;
    if (tile >= cols * rows)
      throw WireError("tile " + std::to_string(tile) + " outside layer " + std::to_string(l.id) + " (" +
                      std::to_string(cols * rows) + " tiles)");
    TileGeometry g;
    g.x = (tile % cols) * 64;
    g.y = (tile / cols) * 64;
    g.width = std::min<uint32_t>(64, uint32_t(l.width) - g.x);
    g.height = std::min<uint32_t>(64, uint32_t(l.height) - g.y);
    return g;
  }

  // A bad drawable here ends the session by throwing, unlike a bad argument in a procedure call,
  // because a tile request has no error reply.
  Layer &layer_for_tiles(int32_t id, uint32_t shadow) {
    auto it = result_.layers.find(id);
    if (it == result_.layers.end()) throw WireError("tile of unknown drawable " + std::to_string(id));
    if (shadow) throw WireError("shadow tile requested for drawable " + std::to_string(id));
    return it->second;
  }

  // Handles both directions. A get is request, data, acknowledgement; a put is request, ready
  // message, data, acknowledgement, with the roles swapped. Each exchange is completed before
  // serve reads on.
  void serve_tile(const wire::TileReq &req) {
    if (req.drawable_id == -1) {
      // The plug-in wants to send a tile: it asks with drawable -1 and
      // waits for the core's tile message telling how the data may travel.
      note(false, wire::kTileReq, "TILE_REQ put");
      wire::TileData ready;
      ready.drawable_id = -1;
      ready.use_shm = shm_ ? 1 : 0;
      send(wire::encode(ready), wire::kTileData, std::string("TILE_DATA ready, use_shm ") + (shm_ ? "1" : "0"));
      expect(wire::kTileData);
      wire::TileData t = dec().tile_data();
      Layer &l = layer_for_tiles(t.drawable_id, t.shadow);
      TileGeometry g = tile_of(l, t.tile_num);
      // These checks also guard the copy below: with the size matching the geometry, the inline
      // data is exactly as long as the rows read from it.
      if (t.width != g.width || t.height != g.height || t.bpp != uint32_t(l.bpp))
        throw WireError("tile " + std::to_string(t.tile_num) + " of drawable " + std::to_string(l.id) +
                        " comes back as " + std::to_string(t.width) + " x " + std::to_string(t.height) + " x " +
                        std::to_string(t.bpp));
      if (bool(t.use_shm) != bool(shm_)) throw WireError("tile data sent the other way than the core asked");
      // The segment has room for the largest tile here, 64 * 64 * 4 = 16384 bytes of its 65536.
      const uint8_t *src = shm_ ? shm_->addr() : t.data.data();
      size_t row = size_t(g.width) * l.bpp;
      // Tile rows are packed, layer rows are l.width pixels apart. In a layer 130 wide with 3
      // bytes a pixel, row 1 of tile 4 (x 64, y 64) lands at (65 * 130 + 64) * 3 = 25542.
      for (uint32_t y = 0; y < g.height; y++)
        memcpy(l.pixels.data() + (size_t(g.y + y) * l.width + g.x) * l.bpp, src + y * row, row);
      l.tiles_put++;
      note(false, wire::kTileData, [&] {
        return std::string("TILE_DATA drawable " + std::to_string(l.id) + " tile " + std::to_string(t.tile_num) + " " +
                           std::to_string(g.width) + " x " + std::to_string(g.height) +
                           (shm_ ? " (shm)" : " (inline)"));
      });
      // The number of calls answered so far places the tile between the procedure calls, so the
      // order of pixels and calls can be checked later.
      result_.tiles.push_back({TileEvent::Kind::put, l.id, t.tile_num, result_.calls.size()});
      // Sent after the copy: once it is acknowledged, the plug-in may overwrite the shared segment
      // with its next tile.
      send(wire::encode_tile_ack(), wire::kTileAck, "TILE_ACK");
      return;
    }
    note(false, wire::kTileReq, [&] {
      return std::string("TILE_REQ drawable " + std::to_string(req.drawable_id) + " tile " +
                         std::to_string(req.tile_num) + " shadow " + std::to_string(req.shadow));
    });
    Layer &l = layer_for_tiles(req.drawable_id, req.shadow);
    TileGeometry g = tile_of(l, req.tile_num);
    wire::TileData t;
    t.drawable_id = l.id;
    t.tile_num = req.tile_num;
    // The shadow field keeps its 0, since a request for a shadow tile has already thrown.
    t.bpp = uint32_t(l.bpp);
    t.width = g.width;
    t.height = g.height;
    t.use_shm = shm_ ? 1 : 0;
    size_t row = size_t(g.width) * l.bpp;
    std::vector<uint8_t> data(row * g.height);
    for (uint32_t y = 0; y < g.height; y++)
      memcpy(data.data() + y * row, l.pixels.data() + (size_t(g.y + y) * l.width + g.x) * l.bpp, row);
    // The segment must be filled before the message goes out, as the message tells the plug-in
    // that the pixels are there.
    if (shm_)
      memcpy(shm_->addr(), data.data(), data.size());
    else
      t.data = std::move(data);
    send(wire::encode(t), wire::kTileData, [&] {
      return std::string("TILE_DATA drawable " + std::to_string(l.id) + " tile " + std::to_string(t.tile_num) + " " +
                         std::to_string(g.width) + " x " + std::to_string(g.height) + (shm_ ? " (shm)" : " (inline)"));
    });
    result_.tiles.push_back({TileEvent::Kind::get, l.id, req.tile_num, result_.calls.size()});
    // The plug-in has to acknowledge before anything else, which means it is done with the segment
    // and the next tile may use it.
    expect(wire::kTileAck);
    note(false, wire::kTileAck, "TILE_ACK");
  }

  // --- Procedure calls -----------------------------------------------------

  void serve_call(wire::ProcCall call) {
    note(false, wire::kProcRun, [&] { return "PROC_RUN " + call.name + describe_args(call.params); });
    // The call counts as known from the start; answer clears the flag for a procedure it does not
    // offer. A refused call stays known.
    Call c{call.name, call.params, {}, true};
    // Refusal comes before the procedure is carried out, so a refused call changes no image or
    // layer.
    if (options_.refuse.count(call.name)) {
      c.reply = {status(kExecutionError), wire::string_param("Procedure '" + call.name + "' refused by the test")};
    } else {
      c.reply = answer(call, &c.known);
    }
    send(wire::encode_proc(wire::kProcReturn, {call.name, c.reply}), wire::kProcReturn,
         [&] { return "PROC_RETURN " + call.name + describe_args(c.reply); });
    // Recorded after the reply is sent, so calls holds answered calls in the order they came in.
    result_.calls.push_back(std::move(c));
  }

  // The argument types a procedure takes; a call with others gets the
  // calling error the core gives.
  static bool shape(const std::vector<Param> &args, std::initializer_list<uint32_t> types) {
    // The sizes are compared first, which keeps the index below within args. Values are not looked
    // at; callers check ranges themselves.
    if (args.size() != types.size()) return false;
    size_t k = 0;
    for (uint32_t t : types)
      if (args[k++].type != t) return false;
    return true;
  }

  // The reply consists of a status and a text, without return values; the session goes on, and the
  // plug-in has to deal with the error.
  static std::vector<Param> calling_error(const std::string &why) {
    return {status(kCallingError), wire::string_param(why)};
  }

  // Null for an unknown ID, which callers turn into a calling error.
  Image *image(int32_t id) {
    auto it = result_.images.find(id);
    return it == result_.images.end() ? nullptr : &it->second;
  }
  Layer *layer(int32_t id) {
    auto it = result_.layers.find(id);
    return it == result_.layers.end() ? nullptr : &it->second;
  }

  // Carries out one procedure on the images and layers in result_ and returns its reply, status
  // first. Each branch checks types and values before it changes anything, so a call answered with
  // an error leaves the pictures as they were.
  std::vector<Param> answer(const wire::ProcCall &call, bool *known) {
    using namespace wire;
    const std::string &n = call.name;
    const std::vector<Param> &args = call.params;
    std::string bad = "Procedure '" + n + "' has been called with wrong arguments";
    if (n == "gimp-image-new") {
      if (!shape(args, {kInt32, kInt32, kInt32})) return calling_error(bad);
      // Sides run from 1 to 524288 and the base type from 0 to 2.
      if (args[0].i < 1 || args[1].i < 1 || args[0].i > 524288 || args[1].i > 524288 || args[2].i < 0 || args[2].i > 2)
        return calling_error(bad);
      Image im;
      im.id = next_image_++;
      im.width = args[0].i;
      im.height = args[1].i;
      im.base_type = args[2].i;
      result_.images[im.id] = im;
      return {status(kSuccess), int32_param(im.id, kImage)};
    }
    if (n == "gimp-image-set-filename") {
      if (!shape(args, {kImage, kString})) return calling_error(bad);
      Image *im = image(args[0].i);
      if (!im || !args[1].s) return calling_error(bad);
      im->filename = args[1].s;
      return {status(kSuccess)};
    }
    if (n == "gimp-layer-new") {
      if (!shape(args, {kImage, kInt32, kInt32, kInt32, kString, kFloat, kInt32})) return calling_error(bad);
      Image *im = image(args[0].i);
      int bpp = bytes_per_pixel(args[3].i);
      // The layer type is checked through bpp, which is 0 for an unknown one. Opacity is a
      // percentage from 0 to 100.
      if (!im || args[1].i < 1 || args[2].i < 1 || args[1].i > 524288 || args[2].i > 524288 || !bpp || args[5].f < 0 ||
          args[5].f > 100)
        return calling_error(bad);
      Layer l;
      // Items count from 2 and images from 1, separately, so the first layer's ID differs from
      // that of the first image. The layer knows its image already but joins the image's list only
      // when inserted.
      l.id = next_item_++;
      l.image = im->id;
      l.width = args[1].i;
      l.height = args[2].i;
      l.type = args[3].i;
      // A null name is stored as an empty one.
      l.name = args[4].s.value_or("");
      l.opacity = args[5].f;
      l.mode = args[6].i;
      l.bpp = bpp;
      // A new layer of the editor is transparent black, gray 0 here.
      l.pixels.assign(size_t(l.width) * size_t(l.height) * size_t(bpp), 0);
      int32_t id = l.id;
      result_.layers[id] = std::move(l);
      return {status(kSuccess), int32_param(id, kLayer)};
    }
    // gimp_image_add_layer calls the older of the two, which has no parent.
    bool add = n == "gimp-image-add-layer";
    if (add || n == "gimp-image-insert-layer") {
      // The two forms differ by the parent in third place, which moves the position from index 2
      // to index 3.
      if (add ? !shape(args, {kImage, kLayer, kInt32}) : !shape(args, {kImage, kLayer, kLayer, kInt32}))
        return calling_error(bad);
      Image *im = image(args[0].i);
      Layer *l = layer(args[1].i);
      int32_t parent = add ? 0 : args[2].i;
      // A layer can be inserted once, and only into the image it was made for. Both 0 and -1 are
      // accepted as no parent; another value would name a group, which is not offered.
      if (!im || !l || l->image != im->id || l->inserted || (parent != 0 && parent != -1)) return calling_error(bad);
      l->inserted = true;
      l->parent = parent;
      l->position = args[add ? 2 : 3].i;
      // The list keeps the order of the calls, while the position asked for is stored in the
      // layer.
      im->layers.push_back(l->id);
      return {status(kSuccess)};
    }
    if (n == "gimp-image-resize-to-layers") {
      if (!shape(args, {kImage})) return calling_error(bad);
      Image *im = image(args[0].i);
      if (!im) return calling_error(bad);
      // Counted even when there is no layer; the size then stays as it was.
      im->resizes_to_layers++;
      if (!im->layers.empty()) {
        // Every layer sits at the origin.
        int32_t w = 0, h = 0;
        // Each side takes its own maximum: layers of 100 x 20 and 30 x 50 give an image of 100 x
        // 50.
        for (int32_t id : im->layers) {
          w = std::max(w, result_.layers[id].width);
          h = std::max(h, result_.layers[id].height);
        }
        im->width = w;
        im->height = h;
      }
      return {status(kSuccess)};
    }
    // Drawable queries and the invert: on an item the core knows.
    if (n.rfind("gimp-drawable-", 0) == 0 || n.rfind("gimp-item-", 0) == 0 || n == "gimp-invert") {
      if (args.empty()) return calling_error(bad);
      Layer *l = layer(args[0].i);
      uint32_t t = args[0].type;
      // The three item types are accepted alike, because the plug-in may name one layer by any of
      // them.
      bool item_arg = t == kDrawable || t == kItem || t == kLayer;
      if (!item_arg) return calling_error(bad);
      // Has to come before the null check: for an unknown item the right answer is a success with
      // 0, not an error.
      if (n == "gimp-item-is-valid" && args.size() == 1) return {status(kSuccess), int32_param(l ? 1 : 0)};
      if (!l) return calling_error(bad);
      if (n == "gimp-invert" || n == "gimp-drawable-invert") {
        if (n == "gimp-drawable-invert" && !shape(args, {kDrawable, kInt32})) return calling_error(bad);
        if (n == "gimp-invert" && args.size() != 1) return calling_error(bad);
        // The core inverts the pixels it holds now.
        l->tiles_put_at_invert.push_back(l->tiles_put);
        for (uint8_t &v : l->pixels) v = static_cast<uint8_t>(255 - v);
        l->inverts++;
        return {status(kSuccess)};
      }
      // The queries below take the item alone; with further arguments the call is treated as an
      // unknown procedure.
      if (args.size() != 1) {
        *known = false;
        return calling_error("Procedure '" + n + "' not found");
      }
      if (n == "gimp-drawable-width") return {status(kSuccess), int32_param(l->width)};
      if (n == "gimp-drawable-height") return {status(kSuccess), int32_param(l->height)};
      if (n == "gimp-drawable-bpp") return {status(kSuccess), int32_param(l->bpp)};
      if (n == "gimp-drawable-type") return {status(kSuccess), int32_param(l->type)};
      // The types with alpha are the odd ones, 1, 3 and 5.
      if (n == "gimp-drawable-has-alpha") return {status(kSuccess), int32_param(l->type % 2)};
      if (n == "gimp-drawable-is-gray") return {status(kSuccess), int32_param(l->type == kGray || l->type == kGraya)};
      if (n == "gimp-drawable-is-rgb") return {status(kSuccess), int32_param(l->type == kRgb || l->type == kRgba)};
      if (n == "gimp-drawable-is-indexed")
        return {status(kSuccess), int32_param(l->type == kIndexed || l->type == kIndexeda)};
      // Items are created by gimp-layer-new alone, so these answers do not depend on which item is
      // meant.
      if (n == "gimp-item-is-layer") return {status(kSuccess), int32_param(1)};
      if (n == "gimp-item-is-layer-mask" || n == "gimp-item-is-channel" || n == "gimp-item-is-selection")
        return {status(kSuccess), int32_param(0)};
      if (n == "gimp-item-get-image") return {status(kSuccess), int32_param(l->image, kImage)};
      if (n == "gimp-item-get-name") return {status(kSuccess), string_param(l->name)};
    }
    // From here on the procedures are accepted without changing an image or a layer; serve_call
    // still records their arguments.
    if (n == "gimp-progress-init") {
      if (!shape(args, {kString, kDisplay})) return calling_error(bad);
      return {status(kSuccess)};
    }
    if (n == "gimp-progress-update") {
      if (!shape(args, {kFloat})) return calling_error(bad);
      return {status(kSuccess)};
    }
    if (n == "gimp-progress-set-text") {
      if (!shape(args, {kString})) return calling_error(bad);
      return {status(kSuccess)};
    }
    if (n == "gimp-message") {
      if (!shape(args, {kString})) return calling_error(bad);
      return {status(kSuccess)};
    }
    if (n == "gimp-register-file-handler-mime") {
      if (!shape(args, {kString, kString})) return calling_error(bad);
      return {status(kSuccess)};
    }
    if (n == "gimp-register-magic-load-handler") {
      if (!shape(args, {kString, kString, kString, kString})) return calling_error(bad);
      return {status(kSuccess)};
    }
    *known = false;
    // Names with a known prefix but no branch of their own end up here too.
    return calling_error("Procedure '" + n + "' not found");
  }

  // Held by reference, so the options and the result have to outlive the session.
  const Options &options_;
  Result &result_;
  // Empty when tiles travel inline; its presence is the test used in both tile directions.
  std::optional<SharedMemory> shm_;
  // Members are destroyed in reverse order, so the pipe ends below close before this one goes, and
  // the shared memory after it.
  Child child_;
  Fd out_, in_;
  // Optional because it needs the descriptor that start creates; an empty one means start did not
  // get that far.
  std::optional<FdSource> source_;
  std::string calls_path_;
  FILE *stdout_file_ = nullptr;
  FILE *stderr_file_ = nullptr;
  // Meaningful once run_sent_ is set.
  Clock::time_point run_started_ = Clock::now();
  bool plugin_gone_ = false;
  bool run_sent_ = false;
  int32_t next_image_ = 1;
  int32_t next_item_ = 2;
};

// Shared by query and run; a null call means a query, where nothing is sent before serving.
// Failures are returned as text in error, not thrown on.
Result session(const std::string &exe, const char *mode, const wire::ProcCall *call, const Options &options) {
  Result result;
  try {
    Session s(options, result);
    // The inner try ends a failed exchange without skipping collect_output, so the plug-in's own
    // output is there to explain the error.
    try {
      s.start(exe, mode);
      if (call) {
        s.send_config();
        s.send_run(*call);
      }
      s.serve();
    } catch (const WireError &e) {
      result.error = e.what();
    }
    s.collect_output();
  } catch (const WireError &e) {
    // The first error is the cause and is kept; one from collecting the output counts only when
    // nothing failed before.
    if (result.error.empty()) result.error = e.what();
  }
  // A plug-in may quit in good order without having answered; for a run that is still a failure.
  if (result.error.empty() && call && !result.reply) result.error = "the plug-in quit without replying to the run";
  return result;
}

}  // namespace

std::vector<const Call *> Result::calls_of(const std::string &name) const { return wire_common::calls_of(calls, name); }

std::vector<std::string> Result::messages() const { return wire_common::messages(calls); }

std::vector<const Layer *> Result::image_layers(int32_t image) const {
  return wire_common::image_layers(images, layers, image);
}

std::vector<std::string> Result::call_names() const { return wire_common::call_names(calls); }

Result query(const std::string &exe, const Options &options) { return session(exe, "-query", nullptr, options); }

Result run(const std::string &exe, const wire::ProcCall &call, const Options &options) {
  return session(exe, "-run", &call, options);
}

wire::ProcCall load_call(const std::string &procedure, const std::string &filename, int32_t run_mode) {
  // The file name is given twice, since a load procedure takes the name and the name as the user
  // entered it.
  return {procedure, {wire::int32_param(run_mode), wire::string_param(filename), wire::string_param(filename)}};
}

}  // namespace wire_host
