// A peer for libgimp 2.10's plug-in pipe that plays the editor's side: it
// starts a plug-in executable the way GIMP 2.10 does, speaks the messages of
// wire-codec.h, answers the procedure calls a file-load plug-in makes the
// way the editor's core does (images, layers, drawable queries, invert,
// canvas resize, progress, messages), holds the layers' tiles, and records
// every message, call, argument and reply in order.
//
// Its core keeps each layer's pixels itself, as the editor does: tiles the
// plug-in sends are written into them when they arrive, and an invert
// inverts what the core holds at that moment.
//
// A layout that does not match fails the session loudly (Result::error): a
// message that does not arrive in time, an unknown or unexpected message
// type, a message that ends early, bytes left over after the plug-in quit,
// a plug-in that does not end. A procedure the peer does not know is
// answered with a calling error and recorded.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "wire-codec.h"

namespace wire_host {

enum class TileMode {
  inline_data,    // tile pixels travel inside the tile messages
  shared_memory,  // through a SysV segment named in the configuration
};

struct Options {
  TileMode tiles = TileMode::inline_data;
  int timeout_ms = 20000;                       // longest wait for one message or for the exit
  int session_timeout_ms = 600000;              // longest whole session (a plug-in that never stops talking)
  std::set<std::string> refuse;                 // procedures answered with an execution error
  bool keep_events = true;                      // false: no event texts (for long runs)
  std::vector<std::string> env;                 // extra NAME=VALUE for the plug-in
  std::optional<std::string> stack_trace_mode;  // argv[5], "0" by default
  // The libgimp-calls library to preload into the plug-in (empty: none):
  // Result::libgimp_calls then lists the plug-in's flushes and detaches,
  // which leave no trace on the pipe.
  std::string libgimp_calls;
  // The configuration message sent before the run (its shm_id is set by
  // the session).
  wire::Config config;
};

// One message on the pipe, in the order they passed.
struct Event {
  bool to_plugin = false;
  uint32_t type = 0;
  std::string text;  // e.g. "PROC_RUN gimp-image-new(INT32 100, INT32 100, INT32 1)"
};

// A procedure call of the plug-in and the core's reply.
struct Call {
  std::string name;
  std::vector<wire::Param> args;
  std::vector<wire::Param> reply;  // status first
  bool known = true;               // false: answered as an unknown procedure
};

// One tile exchange.
struct TileEvent {
  enum class Kind { get, put } kind;
  int32_t drawable = 0;
  uint32_t tile = 0;
  size_t after_call = 0;  // how many calls had been answered before it
};

struct Layer {
  int32_t id = -1;
  int32_t image = -1;
  std::string name;
  int32_t width = 0, height = 0;
  int32_t type = 0;  // GimpImageType
  double opacity = 0;
  int32_t mode = 0;
  int32_t bpp = 1;
  std::vector<uint8_t> pixels;  // bpp * width * height, rows top to bottom
  bool inserted = false;
  int32_t parent = 0, position = 0;
  int inverts = 0;
  int tiles_put = 0;
  // For each invert: how many of the layer's tiles had come back written
  // from the plug-in when the invert arrived.
  std::vector<int> tiles_put_at_invert;
};

struct Image {
  int32_t id = -1;
  int32_t width = 0, height = 0;
  int32_t base_type = 0;
  std::optional<std::string> filename;
  std::vector<int32_t> layers;  // in the order they were inserted
  int resizes_to_layers = 0;
};

struct Result {
  std::string error;  // empty when the session went as the protocol asks
  std::vector<Event> events;
  std::vector<wire::ProcInstall> installs;
  std::vector<Call> calls;
  std::vector<TileEvent> tiles;
  std::optional<wire::ProcCall> reply;  // the plug-in's reply to the run
  bool quit = false;                    // the plug-in said it quits
  int exit_status = -1;                 // -1 unless it exited normally
  int term_signal = 0;
  std::string plugin_stdout, plugin_stderr;  // what it wrote there
  std::vector<std::string> libgimp_calls;    // "get 2", "set_rect 2", "flush 2", "detach 2"
  std::map<int32_t, Image> images;
  std::map<int32_t, Layer> layers;
  double run_seconds = 0;                                     // from the run request to the plug-in's reply
  double first_message_seconds = 0;                           // from the run request to its first message
  double plugin_user_seconds = 0, plugin_system_seconds = 0;  // its CPU time
  size_t messages_to_plugin = 0, messages_from_plugin = 0;
  uint64_t bytes_to_plugin = 0, bytes_from_plugin = 0;

  // The calls of one procedure, in order.
  std::vector<const Call *> calls_of(const std::string &name) const;
  // Texts of the host message calls (gimp-message), in order.
  std::vector<std::string> messages() const;
  // The layers of an image in insertion order.
  std::vector<const Layer *> image_layers(int32_t image) const;
  // Names of the calls in order.
  std::vector<std::string> call_names() const;
};

// Starts `exe -gimp READ WRITE -query 0`.
Result query(const std::string &exe, const Options &options = {});

// Starts `exe -gimp READ WRITE -run 0`, sends the configuration and the
// call, serves it and lets the plug-in end.
Result run(const std::string &exe, const wire::ProcCall &call, const Options &options = {});

// The call the editor makes to open a file with a load procedure.
wire::ProcCall load_call(const std::string &procedure, const std::string &filename, int32_t run_mode = 1);

}  // namespace wire_host
