// The brushes of a pack for GIMP (commands/gimp.h): a brush file's presets'
// brushes written by the export's plan as export --by-preset --computed
// --format=gbr writes them, named apart from the profile's brushes, staged
// for brushes/PACK; and what became of each preset.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "abr-dynamics.h"
#include "load/session.h"
#include "output/encode-pool.h"
#include "output/export-folder.h"
#include "status.h"

namespace abrlayers {

// The first `limit` bytes of a file ("" when it cannot be opened; a link
// is followed, a folder or other kind of file gives nothing).
std::string file_head(const std::filesystem::path &path, size_t limit);

// What the header of a GIMP brush says: its name and its size in GIMP (a
// .gbr's larger side, twice a .vbr's radius, 0 for a .gih). None for a file
// that is none of these by its extension and header.
struct BrushHeader {
  std::string name;
  double size = 0;
};
std::optional<BrushHeader> read_brush_header(const std::filesystem::path &path);
// The same of a file's first bytes `head`, of a kind told by its extension.
enum class BrushKind { gbr, gih, vbr };
std::optional<BrushHeader> brush_header(const std::string &head, BrushKind kind);

// What one preset came to.
struct PackBrush {
  size_t index = 0;                 // as presets prints it
  std::string preset_name;          // as presets shows it (preset_base_name)
  abr_dynamics::Dynamics dynamics;  // as its descriptor stores them (none for a file without presets)
  std::string file;                 // its brush file in brushes/PACK; "" for none
  std::string name;                 // the brush's name
  double size = 0;                  // the brush's larger side as written: its size in GIMP
  std::string reason;               // why it has no brush
};

struct PackBrushesRequest {
  std::string file;
  bool several = false;
  std::filesystem::path folder;    // brushes/PACK, claimed and checked
  bool placeholder = false;        // it is the empty folder the claim made
  std::vector<std::string> taken;  // the brushes' names in the profile outside PACK
  // Takes each pattern's .pat (pattern-NNN.pat) from the staging folder; a
  // failure fails the file.
  std::function<Status(const std::filesystem::path &pat)> take_pattern = nullptr;
};

class PackBrushes {
 public:
  PackBrushes(Session &session, encode_pool::Pool &pool, PackBrushesRequest request)
      : session_(session), pool_(pool), request_(std::move(request)), output_(request_.folder, request_.placeholder) {}

  // Writes the brushes into the staging folder; returns the file's exit
  // status (what failed has been said).
  int run();
  // Each preset (of a file without presets, one for each layer), in order.
  size_t size() const { return brushes_.size(); }
  const PackBrush &brush(size_t i) const { return brushes_[i]; }
  // Moves the staged brushes into brushes/PACK, replacing an earlier
  // pack's brushes there with `force`. `moved` gets the paths of the new
  // files.
  Status commit(bool force, std::vector<std::string> &moved);

 private:
  Status take(const struct LoadedFile &loaded);

  Session &session_;
  encode_pool::Pool &pool_;
  PackBrushesRequest request_;
  std::vector<PackBrush> brushes_;
  StagedOutput output_;
};

}  // namespace abrlayers
