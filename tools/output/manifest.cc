// The JSON of manifest.h.
#include "output/manifest.h"

namespace manifest {

Json document(const std::string &file, const abrlayers::Result<brush_load::Load> &load,
              const abrlayers::BrushSelection *selection, const Placement &placement) {
  Json doc = {{"file", file}};
  if (load.ok() && load->report.opened) {
    doc["version"] = load->report.header.version;
    doc["subversion"] = load->report.stored_subversion;
  }
  if (!brush_load::made_image(load)) {
    doc["error"] = brush_load::why_no_image(load);
    return doc;
  }
  const brush_load::Load &r = *load;
  doc["canvas"] = {{"width", r.canvas_width}, {"height", r.canvas_height}};
  Json layers = Json::array();
  for (const brush_load::LayerInfo &l : r.layers) {
    if (selection && !selection->contains(l.brush)) continue;
    Json entry = {{"brush", l.brush}, {"name", l.name}, {"width", l.width}, {"height", l.height}};
    int depth = brush_load::depth_of(r, l.brush);
    entry["depth"] = depth > 0 ? Json(depth) : Json(nullptr);
    if (placement) placement(l, entry);
    layers.push_back(std::move(entry));
  }
  doc["layers"] = std::move(layers);
  Json skipped = Json::array();
  for (const brush_load::Skipped &s : r.skipped) {
    if (selection && !selection->contains(s.brush)) continue;
    skipped.push_back({{"brush", s.brush}, {"reason", brush_load::skip_reason(s.outcome)}});
  }
  doc["skipped"] = std::move(skipped);
  return doc;
}

std::string text(const Json &doc, int indent) { return doc.dump(indent, ' ', false, Json::error_handler_t::replace); }

}  // namespace manifest
