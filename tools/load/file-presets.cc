// Brush presets next to the loader's layers.
#include "load/file-presets.h"

#include <algorithm>

#include "abr.h"
#include "load/file-sections.h"

namespace abrlayers {

int FilePresets::layer_of(const abr_presets::Preset &p) const {
  if (p.sample < 0 || size_t(p.sample) >= layer_of_sample.size()) return -1;
  return layer_of_sample[size_t(p.sample)];
}

std::optional<abr_presets::Preset> FilePresets::preset_of_brush(int brush) const {
  return abrlayers::preset_of_brush(presets, brush);
}

bool gave_what_is_asked(const AskedOfFile &asks, const LoadedFile &l, size_t drawn) {
  const bool image = brush_load::made_image(l.result);
  const bool readable = l.presets && l.presets->readable;
  if (asks.listing) return image || readable;
  // An image without a layer gives nothing.
  const bool layers = brush_load::gave_layers(l.result);
  if (layers && !asks.brushes) return true;
  if (layers)
    for (const brush_load::LayerInfo &layer : l.result->layers)
      if (asks.brushes->contains(layer.brush)) return true;
  if (asks.computed && drawn > 0) return true;
  if (asks.patterns && l.patterns)
    for (const abr_patterns::Pattern &p : l.patterns->patterns.patterns)
      if (p.read()) return true;
  return false;
}

std::string gave_instead_text(const std::string &file, const LoadedFile &l, size_t drawn, size_t patterns,
                              const std::string &patterns_verb) {
  if (brush_load::gave_layers(l.result) || (drawn == 0 && patterns == 0)) return "";
  std::string text;
  if (drawn > 0) text = "drew " + std::to_string(drawn) + (drawn == 1 ? " computed brush" : " computed brushes");
  if (drawn > 0 && patterns > 0) text += " and ";
  if (patterns > 0) text += patterns_verb + " " + std::to_string(patterns) + (patterns == 1 ? " pattern" : " patterns");
  return "'" + file + "': " + text;
}

size_t patterns_read(const LoadedFile &l) {
  if (!l.patterns) return 0;
  const auto &all = l.patterns->patterns.patterns;
  return size_t(std::count_if(all.begin(), all.end(), [](const abr_patterns::Pattern &p) { return p.read(); }));
}

std::string selection_text(const BrushSelection &selection, const brush_load::Load &load, const std::string &file) {
  const int count = int(load.report.brushes.size());
  std::string past;
  for (const BrushSelection::Range &r : selection.ranges) {
    if (r.last < count) continue;
    const int first = std::max(r.first, count);
    past += (past.empty() ? "" : ",") + std::to_string(first) + (r.last > first ? "-" + std::to_string(r.last) : "");
  }
  bool any = false;
  for (int b = 0; b < count && !any; b++) any = selection.contains(b);
  const std::string brushes = std::to_string(count) + (count == 1 ? " brush" : " brushes");
  if (!any)
    return "--brush selects none of the " + brushes + " of '" + file + "'" +
           (past.empty() || count == 0 ? "" : " (" + past + " past its last, " + std::to_string(count - 1) + ")");
  if (!past.empty())
    return "--brush names " + past + ", past the last of the " + brushes + " of '" + file + "' (" +
           std::to_string(count - 1) + ")";
  return "";
}

std::string nothing_selected_text(const BrushSelection &selection, const brush_load::Load &load,
                                  const std::string &file) {
  std::string text = selection_text(selection, load, file);
  if (text.rfind("--brush selects none", 0) == 0) return text;
  return "--brush selects only brushes of '" + file + "' that gave no layer";
}

std::optional<abr_presets::Preset> preset_of_brush(const abr_presets::Presets &p, int brush) {
  int i = p.preset_of_sample(brush);
  if (i < 0) return std::nullopt;
  return p.preset(size_t(i));
}

std::string brush_name(const abr_presets::Presets *p, int brush, const std::string &layer_name) {
  std::optional<abr_presets::Preset> preset;
  if (p) preset = preset_of_brush(*p, brush);
  return preset && !preset->name.empty() ? preset->name : layer_name;
}

namespace {

// The presets of the file the loader reads, from its "desc" section, read
// once the loader has walked the sections, with the samples of the brushes
// it has gone through so far.
struct PresetsReader {
  bool tried = false;
  Status failed;  // the section could not be read from the file
  std::optional<abr_presets::Presets> read;

  void update(const AbrLoadReport &report) {
    if (!tried) {
      tried = true;
      Result<SectionBytes> desc =
          read_section(report.file, uint64_t(std::max<gint64>(report.file_size, 0)), report, "desc");
      if (!desc.ok())
        failed = desc.status();
      else
        read = desc->found ? abr_presets::read_desc(std::move(desc->bytes)) : abr_presets::Presets();
    }
    if (read) read->add_samples(report);
  }
};

abr_presets::Setting number_setting(double value, const char *unit) {
  abr_presets::Setting s;
  s.kind = abr_presets::Setting::Kind::number;
  s.value = value;
  s.unit = unit;
  return s;
}

// The presets pack makes of a file without a "desc" section: one of each
// sampled brush the loader went through.
void add_implied(FilePresets &f, const brush_load::Load &load) {
  const AbrLoadReport &report = load.report;
  std::vector<int> layer_of(report.brushes.size(), -1);
  for (size_t i = 0; i < load.layers.size(); i++)
    if (int b = load.layers[i].brush; b >= 0 && size_t(b) < layer_of.size()) layer_of[size_t(b)] = int(i);
  for (size_t b = 0; b < report.brushes.size(); b++) {
    const AbrBrushReport &brush = report.brushes[b];
    if (brush.kind != AbrBrushKind::sampled) continue;
    abr_presets::Preset p;
    p.index = f.implied.size();
    p.brush_class = "sampledBrush";
    p.sample = int(b);
    // Name and size from its layer: a brush that gave none has neither.
    if (layer_of[b] >= 0) {
      const brush_load::LayerInfo &layer = load.layers[size_t(layer_of[b])];
      p.name = p.stored_name = layer.name;
      p.diameter = number_setting(double(std::max(layer.width, layer.height)), "px");
    }
    // The record's spacing as the loader read it (a version 6 sample has
    // none of its own).
    const int spacing = brush.spacing;
    p.spacing = number_setting(spacing > 0 ? spacing : 25, "%");
    f.implied.push_back(std::move(p));
    f.implied_layer.push_back(layer_of[b]);
  }
}

// The presets as the file gave them, matched to its layers.
FilePresets file_presets(abr_presets::Presets presets, const brush_load::Load &load, const AbrLoadSettings &settings,
                         bool implied) {
  FilePresets f;
  f.presets = std::move(presets);
  const AbrLoadReport &report = load.report;
  f.version = report.header.version;
  f.subversion =
      abr_layout(report.header.version, settings) == AbrLayout::v12 ? report.header.count : report.stored_subversion;
  f.readable = report.supported;
  // A file too short for the header's two fields is no brush file, whatever
  // the loader made of its first one.
  if (load.file_size < 4) {
    f.version = f.subversion = 0;
    f.readable = false;
  }
  f.layer_of_sample.assign(f.presets.sample_ids().size(), -1);
  for (size_t i = 0; i < load.layers.size(); i++) {
    int b = load.layers[i].brush;
    if (b >= 0 && size_t(b) < f.layer_of_sample.size()) f.layer_of_sample[size_t(b)] = int(i);
  }
  if (implied && f.readable && !f.presets.has_desc) add_implied(f, load);
  return f;
}

// Whether the hint for a file that gave no image may need its presets: it
// was read, but had no sample to load.
bool hint_needs_presets(const Result<brush_load::Load> &r) {
  return r.ok() && !r->image && r->report.supported && r->report.header.count <= 0 && r->file;
}

}  // namespace

LoadedFile load_with_presets(Session &session, const LoadRequest &request, const PresetsLayerSink &sink) {
  PresetsReader reader;
  brush_load::Hooks hooks;
  bool sized = false;
  hooks.on_report = [&](const std::string &, const AbrLoadReport &report) {
    if (!sized && request.with_size) request.with_size(uint64_t(std::max<gint64>(report.file_size, 0)));
    sized = true;
    if (request.presets && report.file >= 0) reader.update(report);
  };
  if (sink)
    hooks.on_layer = [&](const brush_load::LayerInfo &info, memory_host::Layer &layer) {
      sink(info, layer, reader.read ? &*reader.read : nullptr);
    };
  LoadedFile l{session.load(request, hooks)};
  if (!l.result.ok()) return l;
  brush_load::Load &load = *l.result;
  l.file_size = load.file_size;
  if (!reader.tried && hint_needs_presets(l.result)) {
    AbrLoadReport with_file = load.report;
    with_file.file = load.file.get();
    reader.update(with_file);
  }
  // The patterns once the loader is done, from the sections its walk
  // found: their pixels (up to a byte of the file each) are not held
  // beside its raster and the layers.
  if (request.patterns && load.file) l.patterns = read_patterns(load, session.settings);
  if (!reader.failed.ok())
    l.presets_read =
        Status::failure("cannot read the brush presets of '" + request.file + "': " + reader.failed.message());
  else if (reader.read && !reader.read->damage.ok())
    l.presets_read =
        Status::failure("cannot read the brush presets of '" + request.file + "': " + reader.read->damage.message());
  session.say_after_load(request.file, load, reader.read ? &*reader.read : nullptr);
  if (!l.presets_read.ok() && request.report_presets_damage) session.error(l.presets_read.message());
  if (reader.read && (request.presets || reader.read->size() > 0))
    l.presets = file_presets(std::move(*reader.read), load, session.settings, request.implied);
  else if (request.presets)
    l.presets = file_presets(abr_presets::Presets(), load, session.settings, request.implied);
  return l;
}

}  // namespace abrlayers
