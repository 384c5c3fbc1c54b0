// Patterns as the tool writes them.
#include "output/pattern-text.h"

#include <algorithm>
#include <vector>

namespace abrlayers {

namespace {

// Turns the properties of a pattern into text and JSON. The shared step takes a function from
// plane to text, keeps each result the first time it turns up and joins them with commas, so
// planes of depth 8, 16 and 8 give "8,16". depth_text and compression_text only supply that
// function, and pattern_json uses the latter to sum up the pattern beside its list of single
// planes.
std::string distinct(const abr_patterns::Pattern &p, std::string (*of)(const abr_patterns::Plane &)) {
  if (!p.read()) return "-";
  std::vector<std::string> seen;
  for (const abr_patterns::Plane &pl : p.planes)
    if (std::string v = of(pl); std::find(seen.begin(), seen.end(), v) == seen.end()) seen.push_back(v);
  std::string out;
  for (const std::string &v : seen) out += (out.empty() ? "" : ",") + v;
  return out;
}

}  // namespace

std::string compression_name(int compression) {
  switch (compression) {
    case 0:
      return "raw";
    case 1:
      return "packbits";
    case 2:
      return "zip";
    case 3:
      return "zip-predicted";
    default:
      // A code without a name here still shows, as its number: 7 gives "7".
      return std::to_string(compression);
  }
}

std::string depth_text(const abr_patterns::Pattern &p) {
  return distinct(p, [](const abr_patterns::Plane &pl) { return std::to_string(pl.depth); });
}

std::string compression_text(const abr_patterns::Pattern &p) {
  return distinct(p, [](const abr_patterns::Plane &pl) { return compression_name(pl.compression); });
}

nlohmann::ordered_json pattern_json(const abr_patterns::Pattern &p) {
  nlohmann::ordered_json j = {{"index", p.index},
                              {"name", p.name},
                              {"stored_name", p.stored_name},
                              {"id", p.identifier},
                              {"mode", abr_patterns::mode_name(p.mode)},
                              {"width", p.width},
                              {"height", p.height}};
  // Returning here keeps a pattern without pixels away from the plane code below.
  if (!p.read()) {
    j["not_read"] = p.not_read;
    return j;
  }
  nlohmann::ordered_json planes = nlohmann::ordered_json::array();
  for (const abr_patterns::Plane &pl : p.planes)
    planes.push_back(
        {{"slot", pl.slot}, {"depth", pl.depth}, {"compression", compression_name(pl.compression)}, {"mask", pl.mask}});
  j["channels"] = p.channels;
  // front() needs at least one plane, so a pattern that counts as read must not come with an empty
  // list.
  j["depth"] = p.planes.front().depth;
  j["compression"] = compression_text(p);
  j["planes"] = std::move(planes);
  return j;
}

}  // namespace abrlayers
