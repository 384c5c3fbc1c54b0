// The brushes of a pack for GIMP (commands/gimp.h): a brush file loaded,
// its presets' brushes written as export --by-preset --computed
// --format=gbr writes them into brushes/PACK, staged, and what became of
// each preset.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "abr-presets.h"
#include "base/status.h"
#include "load/file-presets.h"
#include "load/session.h"

namespace abrlayers {

// What the brushes of one preset came to.
struct PackBrush {
  std::string preset_name;  // as presets shows it (preset_base_name)
  std::string file;         // its brush file in brushes/PACK; "" for none
  std::string name;         // the brush's name, unique in the profile
  double size = 0;          // the larger side of the brush as written: its size in GIMP
  std::string reason;       // why it has no brush
};

struct PackBrushesRequest {
  std::string file;
  bool several = false;
  std::filesystem::path folder;    // brushes/PACK, claimed and checked
  bool force = false;              // an earlier run's brushes there go
  std::vector<std::string> taken;  // the brushes' names in the profile outside PACK
};

class PackBrushes {
 public:
  PackBrushes(Session &session, PackBrushesRequest request);
  ~PackBrushes();

  // Loads the file and stages its brushes; returns the file's exit status
  // (what failed has been said).
  int run();
  // Each preset (those pack makes of a file without presets), in order.
  size_t size() const { return brushes_.size(); }
  const PackBrush &brush(size_t i) const { return brushes_[i]; }
  // The file's stored presets (null for a file without a "desc" section)
  // and patterns (null when it has none).
  const abr_presets::Presets *presets() const;
  const FilePatterns *patterns() const;
  // Moves the staged brushes into brushes/PACK; `moved` gets the paths of
  // the new files.
  Status commit(std::vector<std::string> &moved);

 private:
  Session &session_;
  PackBrushesRequest request_;
  std::vector<PackBrush> brushes_;
  Loaded loaded_{Status::failure("not loaded")};
};

}  // namespace abrlayers
