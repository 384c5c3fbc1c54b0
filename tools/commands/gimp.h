// abrlayers gimp: each brush file put into a GIMP profile as one pack, every
// preset a GIMP tool preset that names its brush and its paint dynamics.
//
// For each file, PACK after its base name (the export's folder rule,
// folder_name), the run writes into the profile:
//
//   brushes/PACK/       a brush per preset as it paints, as export
//                       --by-preset --computed --format=gbr writes them
//                       (preset-NNN.gbr, preset-NNN.vbr for a round
//                       computed preset, layer-NNN.gbr for a sample no
//                       preset uses), with that export's image.json
//   patterns/PACK/      pattern-NNN.pat, when the file has patterns
//   dynamics/PACK/      preset-NNN.gdyn, one for each distinct set of
//                       dynamics (NNN: the first preset that sets it)
//   tool-presets/PACK/  preset-NNN.gtp, one for each preset with a brush,
//                       and gimp.json, the manifest: per preset what GIMP
//                       carries of it and what not
//
// The four folders are claimed as an export's target is (exports and runs
// into one folder take turns), checked together before anything is
// written (a folder there and not empty needs --force, which replaces the
// files of an earlier run of these names only), staged beside their places
// and moved there together; a file that fails, or an interruption, leaves
// nothing. Names that GIMP lists together are unique in the profile: a
// tool preset's name among the profile's tool presets, a brush's among its
// brushes, a dynamics' ("PACK: PRESET") among its dynamics, each with
// " #2", " #3", ... where one is taken (only the names in the files'
// headers are read, and only of files outside PACK).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "load/session.h"
#include "status.h"

namespace abrlayers {

struct GimpRequest {
  std::vector<std::string> files;
  std::string profile;  // --profile; "": the newest GIMP profile (gimp_profile)
  bool force = false;
};

// Returns the exit status.
int run_gimp(Session &session, const GimpRequest &request);

// The profile folder: `given` when not empty (an existing folder), else the
// newest version folder (such as 2.10, 3.0: numbers and dots, compared
// number by number) under `config`/GIMP, `config` being $XDG_CONFIG_HOME
// or, when that is unset or empty, $HOME/.config. A failure names
// --profile.
Result<std::filesystem::path> gimp_profile(const std::string &given, const std::string &config);
// $XDG_CONFIG_HOME, else $HOME/.config ("" when neither is set).
std::string config_home();

// Whether `a` names a newer GIMP version than `b` (both numbers and dots).
bool newer_version(const std::string &a, const std::string &b);

// The kinds of GIMP resources whose names a run reads from the profile.
enum class GimpKind { brushes, dynamics, tool_presets };

// The names of the resources of `kind` in the folder `folder` and its
// sub-folders, but for `skip` and hidden ones: of each file of an
// extension GIMP reads for that kind, the name its header gives (a .gbr's,
// the first line of a .gih, the third of a .vbr, the (name ...) of a .gdyn
// or .gtp). At most kMaxNamedFiles files are read, kMaxNameBytes of each,
// kMaxNameDepth folders deep: what lies past those counts is not looked
// at.
constexpr size_t kMaxNamedFiles = 20000;
constexpr size_t kMaxNameBytes = 4096;
constexpr int kMaxNameDepth = 8;
// The name a .gdyn or .gtp gives at the start of one of its lines in its
// first bytes `head`, (name "..."), unescaped; none without one.
std::optional<std::string> config_name(const std::string &head);
std::vector<std::string> profile_names(const std::filesystem::path &folder, const std::filesystem::path &skip,
                                       GimpKind kind);

}  // namespace abrlayers
