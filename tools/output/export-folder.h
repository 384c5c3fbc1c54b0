// The folder an export writes into, and the names of what it writes there.
//
// The target folder must be empty or new, unless `force`: then what an
// earlier export left there is removed first, and nothing else: the files
// layer-NNN.png, layer-NNN.gbr, computed-NNN.png, computed-NNN.gbr,
// image.json and image.gih (and links of those names, which would be
// written through), in the folder and in each of its sub-folders that holds
// an image.json (such a sub-folder goes too once it is empty). With several
// files each goes to a sub-folder of its own, named after it and never one
// that is there already. A file that fails leaves nothing behind, not even
// its folder; only files are removed then, never what stood in their way.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cli/options.h"

namespace abrlayers {

constexpr char kManifest[] = "image.json";
constexpr char kPipe[] = "image.gih";
constexpr char kPipePart[] = "image.gih.part";

// True for the names of the files an export writes.
bool is_export_file(const std::string &name);

// layer-NNN.png or layer-NNN.gbr (NNN: the layer's position).
std::string layer_file(size_t index, Format format);

// A computed preset drawn from its settings: computed-NNN.gbr for --format
// gbr, otherwise computed-NNN.png (NNN: the preset's index), never part of
// an image pipe.
std::string computed_file(size_t preset, Format format);

// A folder name for a brush file: its base name without ".abr", reduced to
// [A-Za-z0-9._-], never hidden or empty, unique among `taken` (compared
// without case).
std::string folder_name(const std::string &path, std::set<std::string> &taken);

// The image pipe's name: the brush file's base name without ".abr".
std::string pipe_name(const std::string &path);

// Makes `dir` ready: new, empty, or (with `force`) cleared of an earlier
// export. `taken` gets the names that are there still, but for an earlier
// export's sub-folders: one that keeps a file of the user's is used again.
// Returns an empty text, or what went wrong.
std::string prepare_target(const std::filesystem::path &dir, bool force, std::set<std::string> &taken);

// The output of one brush file: its folder, made when the first file goes
// into it, and everything written there, removed again if the file fails.
class Output {
 public:
  explicit Output(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~Output() {
    if (!kept_) discard();
  }
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  const std::filesystem::path &folder() const { return folder_; }
  // Makes the folder (and missing parents); false with `error` set.
  bool ready(std::string &error);
  // The path of the file `name` in the folder, noted as written.
  std::filesystem::path add(const std::string &name);
  void keep() { kept_ = true; }
  void discard();

 private:
  std::filesystem::path folder_;
  bool made_ = false, kept_ = false;
  std::vector<std::filesystem::path> created_;  // folders made for this output, innermost first
  std::mutex mutex_;
  std::vector<std::filesystem::path> written_;
};

// Writes `bytes` to `path`, made or emptied first; false with `error` set.
bool write_bytes(const std::filesystem::path &path, const std::string &bytes, std::string &error);

}  // namespace abrlayers
