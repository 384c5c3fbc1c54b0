// The folder an export writes into, and the names of what it writes there.
//
// The target folder must be empty or new, unless `force`: then what an
// earlier export left there goes, and nothing else: the files an export
// of any format writes (format-table.h), layer-NNN.EXT and
// computed-NNN.EXT (EXT: a format's extension), preset-NNN.EXT (and
// .vbr), pattern-NNN.png and pattern-NNN.pat, image.json, image.gih and
// image.gih.part (and links of those names, never what they point to), in
// the folder and in each of its sub-folders that holds an image.json
// (such a sub-folder goes too once it is empty). They go only once the new
// export that replaces them is complete (see StagedOutput), the rest of them at
// the end. With several files each goes to a sub-folder of its own, named
// after it and never one that is there already. A file that fails leaves
// nothing behind, not even its folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "output/format-table.h"
#include "output/json-stream.h"
#include "output/safe-output.h"

namespace abrlayers {

constexpr char kManifest[] = "image.json";
constexpr char kPipe[] = "image.gih";
constexpr char kPipePart[] = "image.gih.part";

// The stems of the files an export writes, one for each brush or pattern.
constexpr char kLayerStem[] = "layer";        // by the layer's position
constexpr char kComputedStem[] = "computed";  // by the computed preset's index
constexpr char kPresetStem[] = "preset";      // by the preset's index, by preset
constexpr char kPatternStem[] = "pattern";    // by the pattern's index

// STEM-NNN.EXTENSION: NNN the index, at least three digits.
std::string numbered_file(const char *stem, size_t index, const char *extension);

// True for the names of the files an export writes.
bool is_export_file(const std::string &name);

// layer-NNN.png or layer-NNN.gbr (NNN: the layer's position).
std::string layer_file(size_t index, Format format);

// A computed preset drawn from its settings: computed-NNN.gbr for --format
// gbr, otherwise computed-NNN.png (NNN: the preset's index); with --format
// gih it is a cell of the image pipe instead.
std::string computed_file(size_t preset, Format format);

// The longest name safe_file_name gives, in bytes.
constexpr size_t kMaxSafeName = 100;

// A name, as it stands in any script, made fit to name a file or folder:
// each '/', control character (U+0000 to U+001F, DEL, U+0080 to U+009F)
// and byte that does not begin a valid UTF-8 sequence becomes '_', as does
// a leading '.'; it is cut to kMaxSafeName bytes, never inside a
// character, and an empty name is "brushes".
std::string safe_file_name(std::string_view name);

// The name of a brush file as every name made from it takes it, the rule
// by which the loader names its layers ("Leaves 000"): its last component
// ("stdin" for standard input, "-"), cut at its last ".abr" as written
// (LEAVES.ABR stays "LEAVES.ABR", a.abr.bak is "a").
std::string file_base_name(const std::string &path);

// A folder name for a brush file: its file_base_name, made safe
// (safe_file_name), unique among `taken` (compared without ASCII case):
// the first of NAME, NAME-2, NAME-3, ... not taken. It goes
// into `taken`, with the last number given to its NAME (an entry that
// starts with '/').
std::string folder_name(const std::string &path, std::set<std::string> &taken);

// The image pipe's name: the brush file's file_base_name, "brushes" for
// an empty one.
std::string pipe_name(const std::string &path);

// The folders where an earlier export lies: the target itself and its
// sub-folders that hold an image.json. Each goes once this export has
// replaced it (StagedOutput::commit does), or at the end: its export files, and a
// sub-folder itself when that leaves it empty.
struct EarlierExports {
  std::filesystem::path top;                   // the target, which stays
  std::vector<std::filesystem::path> folders;  // it (when it holds an export) and those sub-folders

  void replaced(const std::filesystem::path &folder) { std::erase(folders, folder); }
  Status remove_rest();
};

// Checks that `dir` is new, empty, or (with `force`) holds an earlier
// export, which stays until this one replaces it (`earlier`). `taken` gets
// the names that are there, but for an earlier export's sub-folders: they
// may be used again.
Status prepare_target(const std::filesystem::path &dir, bool force, std::set<std::string> &taken,
                      EarlierExports &earlier);

// The output of one brush file: its files, assembled in a staging folder
// beside `folder` and moved there whole by commit() (safe-output.h); on
// every other way out, an interruption included, removed with the staging
// folder.
class StagedOutput {
 public:
  // `placeholder`: `folder` is an empty folder made for this output
  // (safe_output::Claim), which commit() may replace whole.
  StagedOutput(std::filesystem::path folder, bool placeholder)
      : folder_(std::move(folder)), placeholder_(placeholder) {}

  const std::filesystem::path &folder() const { return folder_; }
  // Makes the staging folder, once: only when something is to be written,
  // so that a file that gives nothing costs no folder made and removed.
  Status begin() { return staging_.begun() ? Status() : staging_.begin(folder_.string()); }
  // Where to write the file `name`, and how messages name it.
  std::string add(const std::string &name) const { return staging_.path(name); }
  std::string shown(const std::string &name) const { return (folder_ / name).string(); }
  // Moves the files to the folder; with `force` they replace an earlier
  // export's there.
  Status commit(bool force);

 private:
  std::filesystem::path folder_;
  bool placeholder_ = false;
  safe_output::Staging staging_;
};

// Writes the JSON document that `write` gives, as it gives it (indented by
// 2, a line feed at its end), to the new file `path`.
Status write_json(const std::string &path, const std::string &shown,
                  const std::function<void(json_stream::Writer &w)> &write);

}  // namespace abrlayers
