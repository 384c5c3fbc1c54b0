// A peer for libgimp-3.0's plug-in pipe that plays GIMP 3's side: it starts
// a plug-in executable as GIMP 3 does (`-gimp PROTOCOL READ WRITE MODE 0`,
// MODE being -query, -init or -run), speaks the messages of wire3-codec.h,
// answers the procedures a file-load plug-in calls the way the editor's core
// does (registration, images, layers, item and drawable queries, invert,
// canvas resize, progress, messages), holds each layer's pixels and serves
// or takes its tiles, inline or through a SysV shared memory segment, and
// records every message, call, argument and reply in order.
//
// A layout that does not match fails the session loudly (Result::error): a
// message that does not arrive in time, an unknown or unexpected message
// type, a message that ends early, bytes left over after the plug-in quit, a
// plug-in that does not end. A procedure the peer does not know is answered
// with a calling error and recorded.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "wire3-codec.h"

namespace wire3_host {

enum class TileMode {
  inline_data,    // tile pixels travel inside the tile messages
  shared_memory,  // through a SysV segment named in the configuration
};

struct Options {
  TileMode tiles = TileMode::inline_data;
  int timeout_ms = 20000;           // longest wait for one message or for the exit
  int session_timeout_ms = 600000;  // longest whole session
  std::set<std::string> refuse;     // procedures answered with an execution error
  wire3::Config config;             // its shm_id is set by the session
};

struct Event {
  bool to_plugin = false;
  uint32_t type = 0;
  std::string text;  // e.g. "PROC_RUN gimp-image-new(gint 100, gint 100, GimpImageBaseType 1)"
};

struct Call {
  std::string name;
  std::vector<wire3::Param> args;
  std::vector<wire3::Param> reply;  // status first
  bool known = true;                // false: answered as an unknown procedure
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
  // For each invert: how many tiles had come back from the plug-in then.
  std::vector<int> tiles_put_at_invert;
};

struct Image {
  int32_t id = -1;
  int32_t width = 0, height = 0;
  int32_t base_type = 0;
  std::optional<std::string> file;      // its URI
  std::optional<std::string> metadata;  // as XML, when the plug-in set it
  std::vector<int32_t> layers;          // in the order they were inserted
  int resizes_to_layers = 0;
};

struct Result {
  std::string error;  // empty when the session went as the protocol asks
  std::vector<Event> events;
  std::vector<wire3::ProcInstall> installs;
  std::vector<Call> calls;
  std::optional<wire3::ProcCall> reply;  // the plug-in's reply to the run
  bool quit = false;
  int exit_status = -1;  // -1 unless it exited normally
  int term_signal = 0;
  std::string plugin_stdout, plugin_stderr;
  std::map<int32_t, Image> images;
  std::map<int32_t, Layer> layers;

  std::vector<const Call *> calls_of(const std::string &name) const;
  std::vector<std::string> messages() const;  // texts of gimp-message, in order
  std::vector<const Layer *> image_layers(int32_t image) const;
  std::vector<std::string> call_names() const;
};

// `exe -gimp 277 READ WRITE -query 0`, or -init: the registration.
Result query(const std::string &exe, const Options &options = {});
Result init(const std::string &exe, const Options &options = {});

// `exe -gimp 277 READ WRITE -run 0`: sends the configuration and the call,
// serves it and lets the plug-in end.
Result run(const std::string &exe, const wire3::ProcCall &call, const Options &options = {});

// The call GIMP 3 makes to open a file with a load procedure: the run mode
// and the file (by URI).
wire3::ProcCall load_call(const std::string &procedure, const std::string &path, int32_t run_mode = 1);

// A file's URI, as GFile gives it for a local path (a relative one from
// the current folder).
std::string file_uri(const std::string &path);

}  // namespace wire3_host
