// abrlayers patterns.
#include "commands/patterns.h"

#include <cstdio>

#include "commands/exit-status.h"
#include "commands/list.h"
#include "load/file-presets.h"
#include "output/json-stream.h"
#include "output/pattern-text.h"

namespace abrlayers {

namespace {

// An identifier as one word: escaped, spaces as \x20, "-" when empty.
std::string word(const std::string &s) {
  if (s.empty()) return "-";
  std::string out;
  for (char c : escaped(s)) out += c == ' ' ? std::string("\\x20") : std::string(1, c);
  return out;
}

// The presets that use each pattern, by the pattern's index.
std::vector<std::vector<abr_presets::Preset>> users(const FilePresets &f, const FilePatterns &patterns) {
  std::vector<std::vector<abr_presets::Preset>> out(patterns.patterns.patterns.size());
  for (size_t i = 0; i < f.presets.size(); i++) {
    abr_presets::Preset p = f.presets.preset(i);
    if (!p.texture.given()) continue;
    if (int k = patterns.pattern_of(p.texture); k >= 0) out[size_t(k)].push_back(std::move(p));
  }
  return out;
}

void print_text(const FilePatterns &patterns, const std::vector<std::vector<abr_presets::Preset>> &used) {
  for (const abr_patterns::Pattern &p : patterns.patterns.patterns) {
    std::string presets;
    for (const abr_presets::Preset &pr : used[p.index])
      presets += (presets.empty() ? "" : ",") + std::to_string(pr.index);
    printf("%zu %s %u %u %s %s %s %s %s %s\n", p.index, abr_patterns::mode_name(p.mode).c_str(), p.width, p.height,
           p.read() ? std::to_string(p.channels).c_str() : "-", depth_text(p).c_str(), compression_text(p).c_str(),
           word(p.identifier).c_str(), presets.empty() ? "-" : presets.c_str(), escaped(p.name).c_str());
  }
}

// One file's document, written a pattern at a time.
void write_document(json_stream::Writer &w, const std::string &file, const FilePresets &f, const FilePatterns &patterns,
                    const std::vector<std::vector<abr_presets::Preset>> &used, const std::string &damage) {
  w.begin_object();
  w.member("file", file);
  w.member("version", f.version);
  w.member("subversion", f.subversion);
  w.key("patterns");
  w.begin_array();
  for (const abr_patterns::Pattern &p : patterns.patterns.patterns) {
    nlohmann::ordered_json j = pattern_json(p);
    nlohmann::ordered_json presets = nlohmann::ordered_json::array();
    for (const abr_presets::Preset &pr : used[p.index]) presets.push_back({{"index", pr.index}, {"name", pr.name}});
    j["presets"] = std::move(presets);
    w.value(j);
  }
  w.end_array();
  if (!damage.empty()) w.member("patterns_error", damage);
  w.end_object();
}

}  // namespace

int run_patterns(Session &session, const PatternsRequest &request) {
  const std::vector<std::string> &files = request.files;
  const bool json = request.json, several = files.size() > 1;
  int status = kExitOk;
  // JSON goes out as it is made: with several files, an array of their
  // documents.
  json_stream::Writer w(stdout, 2);
  if (json && several) w.begin_array();
  for (const std::string &file : files) {
    if (several && !json) {
      printf("file %s\n", escaped(file).c_str());
      fflush(stdout);
    }
    // As for the presets, the loader runs (its messages are printed as
    // ever): its walk finds the sections, and a file without sampled
    // brushes still has its patterns.
    Loaded l = load_with_presets(session, {.file = file, .patterns = true});
    const std::optional<FilePresets> &f = l.presets;
    if (!f || (!brush_load::made_image(l.result) && !f->readable)) {
      if (several) session.error("could not load '" + file + "'");
      status = kExitFailed;
      continue;
    }
    if (!l.patterns) l.patterns.emplace();
    const FilePatterns &patterns = *l.patterns;
    const abr_patterns::Patterns &read = patterns.patterns;
    for (const abr_patterns::Pattern &p : read.patterns)
      if (!p.read())
        session.error("pattern " + std::to_string(p.index) + " of '" + file + "' is not read: " + p.not_read);
    // A damaged section: the patterns before the damage are shown, and the
    // file fails.
    const std::string damage = patterns.damage(file);
    if (!damage.empty()) {
      session.error(damage);
      status = kExitFailed;
    }
    const auto used = users(*f, patterns);
    if (json) {
      write_document(w, file, *f, patterns, used, damage);
      w.flush();
      if (!several) printf("\n");
    } else {
      print_text(patterns, used);
    }
    fflush(stdout);
  }
  if (json && several) {
    w.end_array();
    w.flush();
    printf("\n");
  }
  return status;
}

}  // namespace abrlayers
