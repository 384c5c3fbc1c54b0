// abrlayers patterns.
#include "commands/patterns.h"

#include <cstdio>

#include "base/escaped.h"
#include "base/exit-status.h"
#include "commands/file-listing.h"
#include "load/file-presets.h"
#include "output/json-stream.h"
#include "output/pattern-text.h"
#include "output/preset-text.h"

namespace abrlayers {

namespace {

// The presets that use each pattern, by the pattern's index.
std::vector<std::vector<abr_presets::Preset>> users(const FilePresets &f, const FilePatterns &patterns) {
  // One slot per pattern, so a pattern that no preset uses keeps an empty list. Callers look up by
  // p.index, which therefore has to equal the pattern's place in this vector.
  std::vector<std::vector<abr_presets::Preset>> out(patterns.patterns.patterns.size());
  for (size_t i = 0; i < f.presets.size(); i++) {
    abr_presets::Preset p = f.presets.preset(i);
    if (!p.texture.given()) continue;
    // A negative k means no stored pattern matches the texture, and the preset is left out.
    // Presets are visited in order, so each list is ascending: if presets 1 and 4 use pattern 0,
    // out[0] holds 1 then 4, printed as "1,4".
    if (int k = patterns.pattern_of(p.texture); k >= 0) out[size_t(k)].push_back(std::move(p));
  }
  return out;
}

void print_text(const FilePatterns &patterns, const std::vector<std::vector<abr_presets::Preset>> &used) {
  for (const abr_patterns::Pattern &p : patterns.patterns.patterns) {
    std::string presets;
    for (const abr_presets::Preset &pr : used[p.index])
      presets += (presets.empty() ? "" : ",") + std::to_string(pr.index);
    // A dash stands in for the channels of an unread pattern and for an empty preset list, so that
    // neither column vanishes and shifts those after it.
    printf("%zu %s %u %u %s %s %s %s %s %s\n", p.index, abr_patterns::mode_name(p.mode).c_str(), p.width, p.height,
           p.read() ? std::to_string(p.channels).c_str() : "-", depth_text(p).c_str(), compression_text(p).c_str(),
           escaped_word(p.identifier).c_str(), presets.empty() ? "-" : presets.c_str(), escaped(p.name).c_str());
  }
}

// One file's document, written a pattern at a time.
void write_document(json_stream::Writer &w, const std::string &file, const LoadedFile &l, const FilePatterns &patterns,
                    const std::vector<std::vector<abr_presets::Preset>> &used, const Status &damage) {
  w.begin_object();
  write_file_header(w, file, l);
  w.key("patterns");
  w.begin_array();
  for (const abr_patterns::Pattern &p : patterns.patterns.patterns) {
    nlohmann::ordered_json j = pattern_json(p);
    // Made an array explicitly: an unused pattern then gives [], where a default-constructed value
    // would give null.
    nlohmann::ordered_json presets = nlohmann::ordered_json::array();
    for (const abr_presets::Preset &pr : used[p.index]) presets.push_back({{"index", pr.index}, {"name", pr.name}});
    j["presets"] = std::move(presets);
    w.value(j);
  }
  w.end_array();
  // Follows the closed array, so the key sits beside "patterns" in the file's object, and is there
  // only when the section is damaged.
  if (!damage.ok()) w.member("patterns_error", damage.message());
  w.end_object();
}

}  // namespace

int run_patterns(Session &session, const FilesRequest &request) {
  Listing listing{.files = request.files, .json = request.json, .asks = {.listing = true}};
  listing.how.patterns = true;
  return list_files(session, listing, [&](const std::string &file, LoadedFile &l, json_stream::Writer *json) {
    // Without patterns from the load, an empty set takes their place, and the steps below run
    // unchanged with nothing to list.
    if (!l.patterns) l.patterns.emplace();
    const FilePatterns &patterns = *l.patterns;
    // Unread patterns are reported but still listed; the status returned below depends on the
    // damage alone.
    for (const abr_patterns::Pattern &p : patterns.patterns.patterns)
      if (!p.read())
        session.error("pattern " + std::to_string(p.index) + " of '" + file + "' is not read: " + p.not_read);
    // A damaged section: the patterns before the damage are shown, and
    // the file fails.
    const Status damage = patterns.damage(file);
    if (!damage.ok()) session.error(damage.message());
    const auto used = users(*l.presets, patterns);
    if (json)
      write_document(*json, file, l, patterns, used, damage);
    else
      print_text(patterns, used);
    return damage.ok() ? kExitOk : kExitFailed;
  });
}

}  // namespace abrlayers
