// The JSON of manifest.h.
#include "output/manifest.h"

namespace abrlayers::manifest {

namespace {

// Writes what a load gave as a JSON document straight into the streaming writer, so the order of
// the calls is the order of the members. Both kinds of document start with write_header(); write()
// goes on with the canvas, layers and skipped brushes, or with an error when no image was made. A
// null selection stands for every brush, in write() as in selects_any().
void write_header(json_stream::Writer &w, const std::string &file, const abrlayers::Result<brush_load::Load> &load) {
  w.member("file", file);
  if (load.ok() && load->report.opened) {
    w.member("version", load->report.header.version);
    w.member("subversion", load->report.stored_subversion);
    // Present only when true, so a reader takes its absence as false.
    if (brush_load::cut_short(*load)) w.member("cut_short", true);
  }
}

}  // namespace

void write_failed(json_stream::Writer &w, const std::string &file, const abrlayers::Result<brush_load::Load> &load) {
  w.begin_object();
  write_header(w, file, load);
  w.member("error", brush_load::why_no_layer(load));
  w.end_object();
}

void write(json_stream::Writer &w, const std::string &file, const abrlayers::Result<brush_load::Load> &load,
           const abrlayers::BrushSelection *selection, const Placement &placement, const More &more,
           const LayerTail &tail) {
  w.begin_object();
  write_header(w, file, load);
  if (!brush_load::made_image(load)) {
    w.member("error", brush_load::why_no_image(load));
  } else {
    const brush_load::Load &r = *load;
    w.member("canvas", {{"width", r.canvas_width}, {"height", r.canvas_height}});
    w.key("layers");
    w.begin_array();
    for (const brush_load::LayerInfo &l : r.layers) {
      if (selection && !selection->contains(l.brush)) continue;
      Json entry = {{"brush", l.brush}, {"name", l.name}, {"width", l.width}, {"height", l.height}};
      int depth = brush_load::depth_of(r, l.brush);
      entry["depth"] = depth > 0 ? Json(depth) : Json(nullptr);
      if (placement) placement(l, entry);
      if (!tail) {
        w.value(entry);
        continue;
      }
      // The entry is given member by member, so that its object is still open when tail streams
      // its own members into it.
      w.begin_object();
      for (auto m = entry.begin(); m != entry.end(); ++m) w.member(m.key(), m.value());
      tail(l, w);
      w.end_object();
    }
    w.end_array();
    w.key("skipped");
    w.begin_array();
    for (const brush_load::Skipped &s : r.skipped)
      if (!selection || selection->contains(s.brush))
        w.value({{"brush", s.brush}, {"reason", brush_load::skip_reason(s.outcome)}});
    w.end_array();
  }
  // Runs after an error too, while the object is still open.
  if (more) more(w);
  w.end_object();
}

bool selects_any(const brush_load::Load &r, const abrlayers::BrushSelection *selection) {
  if (!selection) return !r.layers.empty() || !r.skipped.empty();
  for (const brush_load::LayerInfo &l : r.layers)
    if (selection->contains(l.brush)) return true;
  // Skipped brushes count as well, since write() lists them: a selection of nothing else still has
  // a document to show.
  for (const brush_load::Skipped &s : r.skipped)
    if (selection->contains(s.brush)) return true;
  return false;
}

}  // namespace abrlayers::manifest
