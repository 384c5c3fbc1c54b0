// The session of one command, which loads brush files and routes the
// loader's messages and progress to standard error.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "abr-presets.h"
#include "base/escaped.h"
#include "base/exit-status.h"
#include "base/interrupt.h"
#include "base/progress-bar.h"
#include "load/brush-load.h"
#include "load/load-hints.h"
#include "memory-host.h"

namespace abrlayers {

// One brush file to load, and how.
struct LoadRequest {
  std::string file;      // "-": standard input
  bool several = false;  // one of several files: a failed one is named after the loader's messages
  // For load_with_presets: a damaged "desc" section is said through the
  // session too.
  bool report_presets_damage = false;
  // For load_with_presets: told the size of what the loader reads (the
  // copy, for standard input) before its first layer.
  std::function<void(uint64_t file_size)> with_size = nullptr;
  // For load_with_presets: the file's presets are read (without them, only
  // when a file of computed brushes only is to be told from others).
  bool presets = true;
  // For load_with_presets: the file's patterns are read too.
  bool patterns = false;
  // For load_with_presets: a file without presets has those pack makes of
  // its sampled brushes (FilePresets::implied).
  bool implied = false;
};

// The memory host's callbacks, routed to standard error through the
// progress bar, for as long as the session lives. Each step of the loader's
// progress (two a brush) is a safe point for a signal (interrupt.h).
class Session {
 public:
  // Messages go to `messages` (standard error unless a caller has a
  // place of its own for them).
  explicit Session(bool progress, FILE *messages = stderr) : bar_(messages, progress) {
    memory_host::capture_messages();
  }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Loads the file (brush_load::load); a failure has been said here.
  Result<brush_load::Load> load(const LoadRequest &request, const brush_load::Hooks &hooks = {}) {
    if (files > 1) bar_.file(++loaded_, files);
    if (share_floor) {
      if (floor_left_ < 0) floor_left_ = settings.min_raster_limit;
      settings.min_raster_limit = floor_at_file_ = floor_left_;
      file_size_ = file_used_ = 0;
    }
    Result<brush_load::Load> r = brush_load::load(request.file, settings, hooks);
    if (share_floor && r.ok()) {
      file_size_ = r->file_size;
      take_from_floor(uint64_t(std::max<gint64>(r->report.raster_charged, 0)));
    }
    bar_.clear();
    if (!r.ok()) error(r.message());
    return r;
  }

  // The tool's lines after the loader's messages for a file it loaded: a
  // hint for one that gave no image (load-hints.h; `presets` are its
  // presets when they were read), and the line of a file cut short.
  void say_after_load(const std::string &file, const brush_load::Load &load, const abr_presets::Presets *presets) {
    if (std::string hint = load_hint(file, load, settings, presets, computed_hint); !hint.empty()) error(hint);
    if (std::string cut = brush_load::cut_short_text(file, load); !cut.empty()) error(cut);
  }

  // How a file ended: it gave what the command asks of it
  // (file-presets.h), or it gave nothing, said or not by a line of the
  // tool's own.
  enum class FileEnd { gave, gave_nothing, gave_nothing_said_why };
  static FileEnd ended(bool gave) { return gave ? FileEnd::gave : FileEnd::gave_nothing; }

  // The exit status of one file, by how it ended; with several files, one
  // that gave nothing is named, unless a line of the tool's own has said
  // why.
  int end_file(const LoadRequest &request, FileEnd end) {
    if (end == FileEnd::gave_nothing && request.several) error("could not load '" + request.file + "'");
    return end == FileEnd::gave ? kExitOk : kExitFailed;
  }

  AbrLoadSettings settings;  // for every load of the session
  // The files the command loads one after another (one load each): with
  // more than one, the bar counts them.
  size_t files = 0;
  // Whether the loader's floor (settings.min_raster_limit, the pixels any
  // file may yield however small it is) is the run's rather than each
  // file's: every file may still yield 64 times its size, but what the
  // files of one run take beyond that, their layers and the tips drawn from
  // their settings together, comes out of one floor. One file loads as the
  // plug-in loads it; many small files do no more work than one.
  bool share_floor = false;
  // Pixels made of the file loaded last (its layers' raster, which load
  // charges, and tips drawn from its settings): with share_floor, what
  // passes the file's own 64 times its size takes from the run's floor.
  void take_from_floor(uint64_t pixels) {
    if (!share_floor) return;
    file_used_ += pixels;
    const uint64_t own = std::min<uint64_t>(file_size_, UINT64_MAX / 64) * 64;
    const uint64_t beyond = file_used_ > own ? file_used_ - own : 0;
    floor_left_ = beyond < uint64_t(floor_at_file_) ? floor_at_file_ - int64_t(beyond) : 0;
  }
  // What draws the brush presets of a file of computed brushes only, said
  // after a file that gave no image: the option (export and sheet), or the
  // command and option (list, patterns); "" when the command shows them
  // already (presets, or --computed).
  std::string computed_hint = "abrlayers export --computed";
  // The tool's own complaints, prefixed with its name.
  // Each is one line: what it quotes of a file or the command line is
  // escaped (base/escaped.h).
  void error(const std::string &text) { bar_.text("abrlayers: " + escaped(text), true); }

 private:
  size_t loaded_ = 0;          // loads so far
  int64_t floor_left_ = -1;    // of the run's floor; -1 before the first load
  int64_t floor_at_file_ = 0;  // as it was when the last file began
  uint64_t file_size_ = 0;     // of the last file
  uint64_t file_used_ = 0;     // raster bytes and drawn pixels of the last file
  progress_bar::ProgressBar bar_;
  interrupt::Cleanup clear_bar_{[this] { bar_.clear(); }};
  memory_host::CallbackGuard callbacks_{{
      // The loader's words, what they quote of a file name escaped.
      .on_message = [this](const std::string &t) { bar_.text(escaped_line(t), true); },
      .on_print = [this](const std::string &t) { bar_.text(escaped_line(t), false); },
      .on_progress =
          [this](const memory_host::ProgressEvent &e) {
            interrupt::check();
            bar_.event(e);
          },
  }};
};

}  // namespace abrlayers
