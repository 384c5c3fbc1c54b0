// abrlayers gimp.
#include "commands/gimp.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "abr-dynamics.h"
#include "base/exit-status.h"
#include "base/interrupt.h"
#include "commands/gimp-brushes.h"
#include "output/export-folder.h"
#include "output/gimp-dynamics.h"
#include "output/gimp-tool-preset.h"
#include "output/manifest.h"
#include "output/preset-files.h"
#include "output/safe-output.h"

namespace abrlayers {

namespace fs = std::filesystem;

// --- The profile -----------------------------------------------------------------

namespace {

bool is_version(const std::string &name) {
  if (name.empty() || !isdigit(static_cast<unsigned char>(name.front())) ||
      !isdigit(static_cast<unsigned char>(name.back())))
    return false;
  for (size_t i = 0; i < name.size(); i++)
    if (name[i] == '.' ? name[i - 1] == '.' : !isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// The numbers of a version, "2.10" as {2, 10}; each kept to 9 digits.
std::vector<unsigned long> numbers_of(const std::string &v) {
  std::vector<unsigned long> out;
  size_t at = 0;
  while (at < v.size()) {
    size_t dot = v.find('.', at);
    if (dot == std::string::npos) dot = v.size();
    std::string part = v.substr(at, dot - at);
    part.erase(0, std::min(part.find_first_not_of('0'), part.size()));
    out.push_back(part.size() > 9 ? 999999999UL : part.empty() ? 0 : std::stoul(part));
    at = dot + 1;
  }
  return out;
}

}  // namespace

bool newer_version(const std::string &a, const std::string &b) { return numbers_of(a) > numbers_of(b); }

std::string config_home() {
  if (const char *xdg = getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
  if (const char *home = getenv("HOME"); home && *home) return std::string(home) + "/.config";
  return "";
}

Result<fs::path> gimp_profile(const std::string &given, const std::string &config) {
  std::error_code ec;
  if (!given.empty()) {
    if (!fs::is_directory(given, ec))
      return Status::failure("the GIMP profile '" + given + "' given by --profile is not a folder");
    return fs::path(given);
  }
  if (config.empty())
    return Status::failure(
        "no GIMP profile: neither XDG_CONFIG_HOME nor HOME is set; give its folder with "
        "--profile=DIR");
  const fs::path gimp = fs::path(config) / "GIMP";
  std::string newest;
  for (fs::directory_iterator it(gimp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    if (is_version(name) && it->is_directory(kind) && (newest.empty() || newer_version(name, newest))) newest = name;
  }
  if (newest.empty())
    return Status::failure("no GIMP profile in '" + gimp.string() +
                           "' (GIMP makes one there when it first runs); give its folder with --profile=DIR");
  return gimp / newest;
}

// --- Names in the profile --------------------------------------------------------

namespace {

// The string of GIMP's configuration syntax that starts at `at` (its
// opening quote), unescaped; none when it is not closed.
std::optional<std::string> config_text(const std::string &s, size_t at) {
  std::string out;
  for (size_t i = at + 1; i < s.size(); i++) {
    char c = s[i];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    c = s[i];
    if (c >= '0' && c <= '7') {
      int v = 0;
      for (int k = 0; k < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; k++, i++) v = v * 8 + (s[i] - '0');
      i--;
      out += char(v);
    } else {
      out += c == 'b' ? '\b' : c == 'f' ? '\f' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
  }
  return std::nullopt;
}

// The name the header of one resource file gives, if it is one of `kind`.
std::optional<std::string> resource_name(const fs::path &path, GimpKind kind) {
  if (kind == GimpKind::brushes) {
    std::optional<BrushHeader> b = read_brush_header(path);
    if (!b) return std::nullopt;
    return std::move(b->name);
  }
  if (path.extension() != (kind == GimpKind::dynamics ? ".gdyn" : ".gtp")) return std::nullopt;
  return config_name(file_head(path, kMaxNameBytes));
}

void read_names(const fs::path &folder, const fs::path &skip, GimpKind kind, int depth, size_t &files,
                std::vector<std::string> &names) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && files < kMaxNamedFiles; it.increment(ec)) {
    interrupt::check();
    const fs::path &p = it->path();
    // Hidden ones GIMP does not list (a run's staging folder among them).
    if (p.filename().string().starts_with('.')) continue;
    std::error_code entry;
    if (it->is_directory(entry)) {
      if (p != skip && !it->is_symlink(entry) && depth < kMaxNameDepth)
        read_names(p, skip, kind, depth + 1, files, names);
      continue;
    }
    if (!it->is_regular_file(entry)) continue;
    files++;
    if (std::optional<std::string> name = resource_name(p, kind)) names.push_back(std::move(*name));
  }
}

}  // namespace

std::optional<std::string> config_name(const std::string &head) {
  for (size_t at = head.find("(name \""); at != std::string::npos; at = head.find("(name \"", at + 1))
    if (at == 0 || head[at - 1] == '\n') return config_text(head, at + 6);
  return std::nullopt;
}

std::vector<std::string> profile_names(const fs::path &folder, const fs::path &skip, GimpKind kind) {
  std::vector<std::string> names;
  size_t files = 0;
  read_names(folder, skip, kind, 0, files, names);
  return names;
}

namespace {

// --- A pack's folders ------------------------------------------------------------

constexpr char kGimpManifest[] = "gimp.json";

// NAME-NNN.EXT, NNN at least three digits.
bool numbered_file(const std::string &name, const char *prefix, const char *extension) {
  const size_t p = strlen(prefix), e = strlen(extension);
  if (name.size() < p + 3 + e || name.compare(0, p, prefix) != 0 || name.compare(name.size() - e, e, extension) != 0)
    return false;
  return std::all_of(name.begin() + long(p), name.end() - long(e), [](char c) { return isdigit((unsigned char)c); });
}
bool is_pattern_file(const std::string &name) { return numbered_file(name, "pattern-", ".pat"); }
bool is_dynamics_file(const std::string &name) { return numbered_file(name, "preset-", ".gdyn"); }
bool is_tool_preset_file(const std::string &name) {
  return name == kGimpManifest || numbered_file(name, "preset-", ".gtp");
}

// One of a pack's folders in the profile: claimed, checked, staged beside
// its place and moved there. Which files of an earlier run --force
// replaces: `ours`.
class PackFolder {
 public:
  PackFolder(fs::path folder, bool (*ours)(const std::string &), const char *last = "")
      : folder_(std::move(folder)), ours_(ours), last_(last) {}

  const fs::path &folder() const { return folder_; }
  // Waits for the claim (the folder is made, empty, when it is missing),
  // then checks what is there.
  Status claim(Session &session, bool force) {
    Status s = made_.make(folder_.parent_path().string());
    if (s.ok())
      s = claim_.take(folder_.string(), made_,
                      [&] { session.error("waiting for another run into '" + folder_.string() + "' to end"); });
    if (!s.ok()) return s;
    std::error_code ec;
    if (!fs::is_directory(folder_, ec) || fs::is_symlink(folder_, ec))
      return Status::failure("cannot write into '" + folder_.string() + "': not a folder");
    if (!claim_.made_target() && !fs::is_empty(folder_, ec) && !force)
      return Status::failure("'" + folder_.string() +
                             "' is not empty; give --force to replace an earlier pack there (only its files are "
                             "removed)");
    return {};
  }
  // Whether the claim made the folder, empty: it may be replaced whole.
  bool placeholder() const { return claim_.made_target(); }
  Status begin() { return staging_.begun() ? Status() : staging_.begin(folder_.string()); }
  bool begun() const { return staging_.begun(); }
  std::string add(const std::string &name) const { return staging_.path(name); }
  std::string shown(const std::string &name) const { return (folder_ / name).string(); }

  // Moves the staged files into place, replacing an earlier run's (with
  // `force`); with nothing staged, an earlier run's files go and the folder
  // with them when that leaves it empty. `moved` gets the new files' paths.
  Status commit(bool force, std::vector<std::string> &moved) {
    if (!staging_.begun()) {
      for (const std::string &name : our_files())
        if (unlink((folder_ / name).c_str()) != 0 && errno != ENOENT)
          return Status::failure("cannot remove '" + shown(name) + "': " + strerror(errno));
      return {};  // the folder itself goes with made_, or below when it is empty
    }
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(staging_.path(""), ec))
      names.push_back(e.path().filename().string());
    Status s = staging_.commit(
        {.is_export_file = ours_, .earlier = force, .last = last_, .placeholder = claim_.made_target()});
    if (!s.ok()) return s;
    for (const std::string &n : names) moved.push_back((folder_ / n).string());
    made_.keep();
    return {};
  }
  // Removes the folder when it is empty and was there only for this run's
  // claim or emptied by commit().
  void drop_if_empty() {
    std::error_code ec;
    if (fs::is_empty(folder_, ec)) fs::remove(folder_, ec);
  }

 private:
  std::set<std::string> our_files() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(folder_, ec))
      if ((e.is_symlink(ec) || e.is_regular_file(ec)) && ours_(e.path().filename().string()))
        out.insert(e.path().filename().string());
    return out;
  }

  fs::path folder_;
  bool (*ours_)(const std::string &);
  std::string last_;
  safe_output::MadeFolders made_;
  safe_output::Claim claim_;
  safe_output::Staging staging_;
};

Status write_text(const PackFolder &folder, const std::string &name, const std::string &text) {
  Status s = safe_output::write_new(folder.add(name), text);
  if (!s.ok()) return Status::failure("cannot write '" + folder.shown(name) + "': " + s.message());
  return s;
}

// Names told apart from those given and from those of `taken`.
UniqueNames names_after(const std::vector<std::string> &taken) {
  UniqueNames names;
  for (const std::string &n : taken) names.take_number(n);
  return names;
}

// What of a GIMP dynamics set a preset's tool preset carries, for the
// manifest: "OUTPUT: INPUT" for each input that drives an output.
manifest::Json carried_json(const gimp_dynamics::Dynamics &d, const gimp_tool_preset::Fields &f) {
  static constexpr const char *kOutputs[] = {"opacity",      "size",    "angle", "color", "force", "hardness",
                                             "aspect ratio", "spacing", "rate",  "flow",  "jitter"};
  static constexpr const char *kInputs[] = {"pressure", "velocity", "direction", "tilt", "wheel", "random", "fade"};
  manifest::Json out = manifest::Json::array();
  for (int o = 0; o < gimp_dynamics::kOutputs; o++)
    for (int i = 0; i < gimp_dynamics::kInputs; i++)
      if (d.outputs[o].use[i]) out.push_back(std::string(kOutputs[o]) + ": " + kInputs[i]);
  if (f.jitter) out.push_back("scatter");
  if (f.airbrush) out.push_back("airbrush");
  return out;
}

// --- One pack --------------------------------------------------------------------

class PackRun {
 public:
  PackRun(Session &session, encode_pool::Pool &pool, const GimpRequest &request, const fs::path &profile,
          const std::string &pack)
      : session_(session),
        pool_(pool),
        request_(request),
        pack_(pack),
        brushes_(profile / "brushes" / pack, is_export_file, kManifest),
        patterns_(profile / "patterns" / pack, is_pattern_file),
        dynamics_(profile / "dynamics" / pack, is_dynamics_file),
        tool_presets_(profile / "tool-presets" / pack, is_tool_preset_file, kGimpManifest) {}

  int run(const std::string &file, bool several);

 private:
  int fail(const Status &s) {
    session_.error(s.message());
    return kExitFailed;
  }
  Status take_pattern(const fs::path &pat);
  // The names of the tool presets and dynamics, told apart from the
  // profile's; each distinct set of dynamics by its key: its file and name.
  struct PresetNames {
    UniqueNames presets, dynamics;
    std::map<std::string, std::pair<std::string, std::string>> sets;
  };
  Result<manifest::Json> write_preset(const PackBrush &b, PresetNames &names);
  Status write_presets(const std::string &file, const PackBrushes &brushes);
  Status commit(PackBrushes &brushes);

  Session &session_;
  encode_pool::Pool &pool_;
  const GimpRequest &request_;
  std::string pack_;
  // In the order of their claims and of their moves: the tool presets
  // last, once what they name is in place.
  PackFolder brushes_, patterns_, dynamics_, tool_presets_;
  std::vector<std::string> patterns_written_;  // in patterns/PACK
};

// A pattern's .pat, as the export wrote it, into patterns/PACK.
Status PackRun::take_pattern(const fs::path &pat) {
  if (Status s = patterns_.begin(); !s.ok()) return s;
  const std::string name = pat.filename().string();
  if (rename(pat.c_str(), patterns_.add(name).c_str()) != 0)
    return Status::failure("cannot write '" + patterns_.shown(name) + "': " + strerror(errno));
  patterns_written_.push_back(name);
  return {};
}

// A preset's dynamics (once for each distinct set) and tool preset; its
// entry in gimp.json.
Result<manifest::Json> PackRun::write_preset(const PackBrush &b, PresetNames &names) {
  const size_t i = b.index;
  const gimp_dynamics::Dynamics d = gimp_dynamics::from(b.dynamics);
  manifest::Json entry;
  entry["index"] = i;
  entry["name"] = b.preset_name;
  if (b.file.empty()) {
    entry["reason"] = "no brush: " + b.reason;
    return entry;
  }
  std::string dynamics = gimp_dynamics::kDynamicsOff;
  if (d.varies()) {
    auto [set, fresh] = names.sets.try_emplace(gimp_dynamics::key(d));
    if (fresh) {
      set->second = {preset_file(i, "gdyn"), names.dynamics.take(pack_ + ": " + b.preset_name)};
      Status s = dynamics_.begin();
      if (s.ok()) s = write_text(dynamics_, set->second.first, gimp_dynamics::text(d, set->second.second));
      if (!s.ok()) return s;
    }
    entry["dynamics_file"] = set->second.first;
    dynamics = set->second.second;
  }
  const gimp_tool_preset::Fields f =
      gimp_tool_preset::fields(b.dynamics, names.presets.take(b.preset_name), b.name, dynamics, b.size);
  if (Status s = write_text(tool_presets_, preset_file(i, "gtp"), gimp_tool_preset::text(f)); !s.ok()) return s;
  entry["tool_preset"] = preset_file(i, "gtp");
  entry["tool_preset_name"] = f.name;
  entry["brush_file"] = b.file;
  entry["brush_name"] = b.name;
  entry["brush_size"] = f.brush_size;
  entry["dynamics"] = dynamics;
  entry["carried"] = carried_json(d, f);
  manifest::Json not_carried = manifest::Json::array();
  for (const std::string &n : gimp_dynamics::not_carried(b.dynamics)) not_carried.push_back(n);
  entry["not_carried"] = std::move(not_carried);
  return entry;
}

// The tool presets and dynamics, and gimp.json, written a preset at a time.
Status PackRun::write_presets(const std::string &file, const PackBrushes &brushes) {
  const fs::path profile = tool_presets_.folder().parent_path().parent_path();
  PresetNames names{
      .presets = names_after(profile_names(profile / "tool-presets", tool_presets_.folder(), GimpKind::tool_presets)),
      .dynamics = names_after(profile_names(profile / "dynamics", dynamics_.folder(), GimpKind::dynamics)),
      .sets = {}};
  if (Status s = tool_presets_.begin(); !s.ok()) return s;
  Status failure;
  Status written =
      write_json(tool_presets_.add(kGimpManifest), tool_presets_.shown(kGimpManifest), [&](json_stream::Writer &w) {
        w.begin_object();
        w.member("file", file);
        w.member("pack", pack_);
        w.key("presets");
        w.begin_array();
        for (size_t i = 0; i < brushes.size(); i++) {
          interrupt::check();
          Result<manifest::Json> entry = write_preset(brushes.brush(i), names);
          if (!entry.ok()) {
            failure = entry.status();
            break;
          }
          w.value(*entry);
        }
        w.end_array();
        manifest::Json patterns = manifest::Json::array();
        for (const std::string &p : patterns_written_) patterns.push_back(p);
        w.member("patterns", patterns);
        w.end_object();
      });
  return failure.ok() ? written : failure;
}

// The four moves, with no safe point between them: a signal finds the
// pack as it was or complete. When a move fails, the new files already
// moved are taken back.
Status PackRun::commit(PackBrushes &brushes) {
  std::vector<std::string> moved;
  Status s = brushes.commit(request_.force, moved);
  if (s.ok())
    for (PackFolder *f : {&patterns_, &dynamics_, &tool_presets_}) {
      s = f->commit(request_.force, moved);
      if (!s.ok()) break;
    }
  if (!s.ok())
    for (const std::string &m : moved) unlink(m.c_str());
  for (PackFolder *f : {&patterns_, &dynamics_}) f->drop_if_empty();
  return s;
}

int PackRun::run(const std::string &file, bool several) {
  // Every folder claimed and checked before anything is written.
  for (PackFolder *f : {&brushes_, &dynamics_, &patterns_, &tool_presets_})
    if (Status s = f->claim(session_, request_.force); !s.ok()) return fail(s);
  const fs::path profile = brushes_.folder().parent_path().parent_path();
  const std::vector<std::string> taken = profile_names(profile / "brushes", brushes_.folder(), GimpKind::brushes);
  PackBrushes brushes(session_, pool_,
                      {.file = file,
                       .several = several,
                       .folder = brushes_.folder(),
                       .placeholder = brushes_.placeholder(),
                       .taken = taken,
                       .take_pattern = [this](const fs::path &pat) { return take_pattern(pat); }});
  if (int status = brushes.run(); status != kExitOk) return status;
  if (Status s = write_presets(file, brushes); !s.ok()) return fail(s);
  // The last safe point before the moves.
  interrupt::check();
  if (Status s = commit(brushes); !s.ok()) return fail(s);
  return kExitOk;
}

}  // namespace

int run_gimp(Session &session, const GimpRequest &request) {
  session.settings.newer_versions = true;  // gimp reads every version
  session.computed_hint = "";
  session.share_floor = true;
  Result<fs::path> profile = gimp_profile(request.profile, config_home());
  if (!profile.ok()) {
    session.error(profile.message());
    return kExitFailed;
  }
  std::set<std::string> taken;
  encode_pool::Pool pool(encode_pool::usable_cores());
  int status = kExitOk;
  for (const std::string &file : request.files) {
    interrupt::check();
    PackRun one(session, pool, request, *profile, folder_name(file, taken));
    if (one.run(file, request.files.size() > 1) != kExitOk) status = kExitFailed;
  }
  return status;
}

}  // namespace abrlayers
