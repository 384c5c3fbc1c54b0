// Fuzz target: the tool's own code around the loader, on inputs of at most
// 64 KiB, loaded as the commands load them (the presets read beside the
// loader, with its report), with the loader's raster limits lowered as in
// fuzz_load_image (and a version 1/2 brush count cut as there) so that
// each input stays cheap.
//
// Checked on every input:
//   - presets matched to layers: the preset of each layer (its spacing, its
//     name) and a manifest entry's "preset" and "other_presets" are those a
//     plain scan of all presets finds; each preset's layer is the layer of
//     its sample;
//   - names: each preset's and each texture's name is shown as the model of
//     the patterns' reader shows a stored name, in the JSON ("name" shown,
//     "stored_name" stored) and in the presets command's texture suffix;
//   - the JSON writers (image.json's manifest, list --json on one line,
//     presets --json): each document parses, is laid out exactly as
//     nlohmann lays out the same document (with DEL, the C1 controls and
//     the bidirectional overrides and isolates as \u escapes), and stays within 64 KiB + 64 x
//     the input;
//   - caption fitting: for every name, at several widths of a made-up font
//     (glyphs 0 to 12 pixels wide), the fitted caption is the one a walk
//     over every cut finds, both ends of the name, measured a few times on
//     at most 256 characters;
//   - tips drawn from computed presets: within the file's budget, each the
//     size its shape says and, for small ones, the pixels of a plain
//     pixel-by-pixel drawing;
//   - export by preset: each sampled preset's plan for its layer's size
//     (bounded, the tip itself when unchanged, byte for byte), small tips
//     drawn the size planned; each round computed preset's generated brush
//     within GIMP's ranges, eight lines with no decimal comma;
//   - dynamics and tool presets for GIMP: each preset's dynamics (the first
//     64) read from its descriptor within their ranges, its GIMP dynamics'
//     curves within [0, 1], equal sets with equal keys and only those,
//     what is not carried among the known items; the .gdyn of the first
//     two sets that vary and each .gtp laid out line for line as any other
//     (a name never breaks a line), without a decimal comma, its name read
//     back as gimp reads the profile's names;
//   - the input as the head of a brush (.gbr, .gih, .vbr), dynamics or tool
//     preset already in a GIMP profile: the name gimp reads from it within
//     the head, a brush's size finite.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "commands/gimp-brushes.h"
#include "commands/gimp.h"
#include "fuzz-file.h"
#include "load/file-presets.h"
#include "load/session.h"
#include "output/computed-tip.h"
#include "output/gimp-dynamics.h"
#include "output/gimp-tool-preset.h"
#include "output/json-stream.h"
#include "output/manifest.h"
#include "output/preset-text.h"
#include "output/preset-tip.h"
#include "output/sheet-layout.h"
#include "output/vbr-writer.h"
#include "reference-patterns.h"
#include "reference-tool.h"

using fuzz_support::check;
using Json = nlohmann::ordered_json;

namespace {

constexpr size_t kMaxInput = 64 * 1024;
constexpr AbrLoadSettings kSettings = {
    .max_brush_raster = 64 * 1024,
    .min_raster_limit = 256 * 1024,
};

// A document written by `write` into memory, with `indent`.
template <typename Write>
std::string written(int indent, const Write &write) {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  check(f != nullptr, "memory stream");
  {
    abrlayers::json_stream::Writer w(f, indent);
    write(w);
    w.flush();
    check(!ferror(f), "writes to memory succeed");
  }
  fclose(f);
  std::string out(text, size);
  free(text);
  return out;
}

// Output in proportion to the file: 64 bytes for each of its bytes, and a
// little for each brush the loader went through (a file of a few bytes
// may make it go through up to 32 767, each an entry of the manifest).
// Output in proportion to the file: 64 bytes for each of its bytes, and a
// little for each brush the loader went through (a file of a few bytes
// may make it go through up to 32 767, each an entry of the manifest).
void check_json(const std::string &text, int indent, size_t input, size_t brushes, const char *what) {
  check(text.size() <= kMaxInput + 64 * input + 128 * brushes, what);
  check(reference_tool::laid_out_as_nlohmann(text, indent), "laid out as nlohmann lays out the same document");
}

// The presets naming sample `brush`, by a plain scan of all of them:
// their samples as matched now (samples[i] is preset i's).
std::vector<size_t> scanned(const std::vector<int> &samples, int brush) {
  std::vector<size_t> out;
  for (size_t i = 0; i < samples.size(); i++)
    if (samples[i] == brush && brush >= 0) out.push_back(i);
  return out;
}

std::vector<int> samples_of(const abr_presets::Presets &p) {
  std::vector<int> out;
  for (size_t i = 0; i < p.size(); i++) out.push_back(p.preset(i).sample);
  return out;
}

void check_fitting(const std::string &name) {
  for (double room : {0.0, 7.0, 60.0, 400.0, 5000.0}) {
    size_t calls = 0;
    auto fits = [&](const std::string &candidate) {
      calls++;
      check(reference_tool::characters(candidate) <= abrlayers::sheet_layout::kMaxCaptionCharacters,
            "no more than a caption's length is measured");
      return reference_tool::text_width(candidate) <= room;
    };
    std::string fitted = abrlayers::sheet_layout::fit_middle(name, fits);
    check(calls <= 11, "a caption is measured a few times");
    check(fitted == reference_tool::walked_caption(name, room), "the caption a walk over every cut finds");
  }
}

// A preset's names and its texture's as the model shows them, and as its
// JSON and its line's texture suffix give them.
void check_names(const abr_presets::Preset &p) {
  check(p.name == reference_patterns::shown_name(p.stored_name), "a preset's name shown as the model shows it");
  const abr_presets::Texture &t = p.texture;
  check(t.name == reference_patterns::shown_name(t.stored_name), "a texture's name shown as the model shows it");
  const Json j = abrlayers::preset_json(p);
  check(j["name"] == p.name && j["stored_name"] == p.stored_name, "a preset's JSON names");
  check(j.contains("texture") == t.given(), "a texture in the JSON when given");
  if (!t.given()) return;
  check(j["texture"]["name"] == t.name && j["texture"]["stored_name"] == t.stored_name, "a texture's JSON names");
  check(abrlayers::texture_text(t) == " (texture: " + (t.name.empty() ? t.identifier : t.name) + ")",
        "a texture shown by its shown name");
}

// A sampled preset's tip as export --by-preset plans and draws it, and a
// round computed preset's generated brush.
void check_by_preset(const abrlayers::LoadedFile &loaded) {
  for (size_t i = 0; i < loaded.presets->presets.size() && i < 64; i++) {
    abr_presets::Preset p = loaded.presets->presets.preset(i);
    if (abrlayers::gimp_vbr::is_generated(p)) {
      std::optional<abrlayers::gimp_vbr::Fields> f = abrlayers::gimp_vbr::fields(p, p.name);
      if (!f) continue;
      check(f->angle >= 0 && f->angle < 180 && f->aspect_ratio >= 1 && f->aspect_ratio <= 20 && f->hardness >= 0 &&
                f->hardness <= 1 && f->radius >= 0.5 && f->radius <= 2500 && f->spacing >= 1 && f->spacing <= 1000,
            "a generated brush within GIMP's ranges");
      const std::string text = abrlayers::gimp_vbr::text(*f);
      // The name (the third line) may hold a comma of its own; the numbers
      // after it never do.
      const size_t numbers = text.find('\n', text.find('\n', text.find('\n') + 1) + 1);
      check(std::count(text.begin(), text.end(), '\n') == 8 && text.find(',', numbers) == std::string::npos,
            "a generated brush is eight lines without a decimal comma");
      continue;
    }
    const int layer = loaded.presets->layer_of(p);
    if (p.computed || layer < 0 || !loaded.result.ok()) continue;
    const abrlayers::brush_load::LayerInfo &l = loaded.result->layers[size_t(layer)];
    abrlayers::Result<abrlayers::preset_tip::Plan> plan = abrlayers::preset_tip::plan(p, l.width, l.height);
    if (!plan.ok()) {
      check(std::max(l.width, l.height) > abrlayers::preset_tip::kMaxSide, "only a tip too large is refused");
      continue;
    }
    check(plan->width >= 1 && plan->height >= 1 && plan->width <= 7072 && plan->height <= 7072,
          "a preset's tip within its bounds");
    if (plan->pixels() > 16384 || size_t(l.width) * size_t(l.height) > 16384) continue;
    std::vector<uint8_t> tip(size_t(l.width) * size_t(l.height));
    for (size_t k = 0; k < tip.size(); k++) tip[k] = uint8_t(k * 37);
    abrlayers::Result<std::vector<uint8_t>> drawn = abrlayers::preset_tip::draw(*plan, tip.data());
    check(drawn.ok() && drawn->size() == plan->pixels(), "a preset's tip drawn the size planned");
    if (plan->unchanged) check(*drawn == tip, "an unchanged tip byte for byte");
  }
}

bool in_unit(double v) { return v >= 0 && v <= 1; }

size_t lines(const std::string &text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// Each preset's dynamics, as GIMP dynamics and a tool preset.
void check_gimp_presets(const abr_presets::Presets &presets) {
  static const size_t gdyn_lines = lines(abrlayers::gimp_dynamics::text({}, "")),
                      gtp_lines = lines(abrlayers::gimp_tool_preset::text(abrlayers::gimp_tool_preset::Fields()));
  std::vector<abrlayers::gimp_dynamics::Dynamics> seen;
  size_t written = 0;
  for (size_t i = 0; i < presets.size() && i < 64; i++) {
    const abr_presets::Preset p = presets.preset(i);
    const abr_dynamics::Dynamics d = abr_dynamics::read(presets.entry(i));
    for (const abr_dynamics::Variation *v :
         {&d.size, &d.angle, &d.roundness, &d.opacity, &d.flow, &d.scatter, &d.count_variation}) {
      check(v->jitter >= 0 && v->jitter <= (v == &d.scatter ? abr_dynamics::kMaxScatter : 100) && v->minimum >= 0 &&
                v->minimum <= 100 && v->fade_steps >= 0 && v->fade_steps <= 9999,
            "a variation within its ranges");
      check(v->control == abr_dynamics::control_of(v->code), "a variation's control is its code's");
    }
    check(in_unit(d.minimum_diameter / 100) && in_unit(d.minimum_roundness / 100) && d.count >= 1 &&
              d.count <= abr_dynamics::kMaxCount,
          "a preset's minimums and count within their ranges");
    const abrlayers::gimp_dynamics::Dynamics g = abrlayers::gimp_dynamics::from(d);
    for (const abrlayers::gimp_dynamics::OutputSettings &o : g.outputs)
      for (const abrlayers::gimp_dynamics::Curve &c : o.curves)
        check(in_unit(c.x0) && in_unit(c.y0) && in_unit(c.x1) && in_unit(c.y1) && c.x0 < c.x1, "a curve within [0, 1]");
    for (const abrlayers::gimp_dynamics::Dynamics &other : seen)
      check((other == g) == (abrlayers::gimp_dynamics::key(other) == abrlayers::gimp_dynamics::key(g)),
            "equal sets and only those share a key");
    if (std::find(seen.begin(), seen.end(), g) == seen.end()) {
      seen.push_back(g);
      if (g.varies() && written++ < 2) {
        const std::string text = abrlayers::gimp_dynamics::text(g, p.name);
        check(lines(text) == gdyn_lines && text.size() < 256 * 1024, "a .gdyn laid out as any other");
        check(text.find(',', text.find("\n(opacity-output")) == std::string::npos, "a .gdyn without a decimal comma");
      }
    }
    for (const std::string &item : abrlayers::gimp_dynamics::not_carried(d)) {
      static const std::vector<std::string> known = {
          "count", "scatter on one axis only", "fade", "colour dynamics", "texture", "dual brush", "wet edges",
          "noise"};
      check(std::find(known.begin(), known.end(), item) != known.end() || item.find(" control ") != std::string::npos,
            "what is not carried is a known item");
    }
    const abrlayers::gimp_tool_preset::Fields f = abrlayers::gimp_tool_preset::fields(
        d, p.name, p.name, g.varies() ? p.name : abrlayers::gimp_dynamics::kDynamicsOff, p.diameter.value);
    check(f.brush_size >= 1 && (!f.jitter || (*f.jitter > 0 && *f.jitter <= abrlayers::gimp_tool_preset::kMaxJitter)),
          "a tool preset's size and jitter within GIMP's ranges");
    const std::string gtp = abrlayers::gimp_tool_preset::text(f);
    check(lines(gtp) == gtp_lines + (f.jitter ? 2 : 0), "a .gtp laid out as any other");
    const size_t size_at = gtp.rfind("\n    (brush-size ");
    check(size_at != std::string::npos && gtp.find(',', size_at) == std::string::npos,
          "a .gtp without a decimal comma");
    // gimp reads a profile's tool preset names back as it writes them.
    const std::optional<std::string> name = abrlayers::config_name(gtp);
    check(name && abrlayers::gimp_dynamics::config_string(*name) == abrlayers::gimp_dynamics::config_string(f.name),
          "a .gtp's name reads back as written");
  }
}

// The input as the header of a brush, dynamics or tool preset already in a
// GIMP profile, as gimp reads their names.
void check_profile_headers(const uint8_t *data, size_t size) {
  const std::string head(reinterpret_cast<const char *>(data), std::min(size, abrlayers::kMaxNameBytes));
  for (abrlayers::BrushKind kind : {abrlayers::BrushKind::gbr, abrlayers::BrushKind::gih, abrlayers::BrushKind::vbr})
    if (std::optional<abrlayers::BrushHeader> h = abrlayers::brush_header(head, kind))
      check(h->name.size() <= head.size() && std::isfinite(h->size) && h->size >= 0,
            "a brush header's name and size within the header");
  if (std::optional<std::string> name = abrlayers::config_name(head))
    check(name->size() <= head.size(), "a configuration file's name within its head");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput) return 0;
  // A version 1/2 brush count is cut as fuzz_load_image cuts it: a few bytes would otherwise make the loader go
  // through 32 767 brushes past the end of the file, and the manifest list
  // them all, on no new path.
  std::vector<uint8_t> bytes = fuzz_support::with_v12_count_cut(data, size);
  static fuzz_support::MemFile file;
  // One session for the run, as for one command: each session sets GLib's
  // log handler anew, which GLib keeps.
  static abrlayers::Session session(false, fopen("/dev/null", "w"));
  file.set(bytes.data(), bytes.size());

  session.settings = kSettings;
  session.settings.newer_versions = size % 2;
  session.computed_hint = "";

  // Each layer takes its preset as export and sheet take it.
  size_t layers = 0;
  abrlayers::LoadedFile loaded = abrlayers::load_with_presets(
      session, {.file = file.path()},
      [&](const abrlayers::brush_load::LayerInfo &info, memory_host::Layer &layer,
          const abr_presets::Presets *presets) {
        layers++;
        std::optional<abr_presets::Preset> p;
        if (presets) p = abrlayers::preset_of_brush(*presets, info.brush);
        std::vector<size_t> want = presets ? scanned(samples_of(*presets), info.brush) : std::vector<size_t>();
        check(p.has_value() == !want.empty() && (!p || p->index == want[0]), "a layer's preset is the first naming it");
        int spacing = abrlayers::gbr_spacing(presets, info.brush, 25);
        check(spacing >= 1 && spacing <= 1000, "a brush's spacing is 1 to 1000");
        check(abrlayers::brush_name(presets, info.brush, layer.name) == (p && !p->name.empty() ? p->name : layer.name),
              "a brush goes by its preset's name");
      });
  const bool image = abrlayers::brush_load::made_image(loaded.result);
  check(!image || loaded.result->layers.size() == layers, "every layer went through the sink");
  check(loaded.file_size == size, "the file's size");

  // Presets and layers: each preset's layer is its sample's.
  if (loaded.presets) {
    const abrlayers::FilePresets &f = *loaded.presets;
    for (size_t i = 0; i < f.presets.size(); i++) {
      abr_presets::Preset p = f.presets.preset(i);
      int layer = f.layer_of(p);
      check(layer < 0 || (image && size_t(layer) < loaded.result->layers.size() &&
                          loaded.result->layers[size_t(layer)].brush == p.sample),
            "a preset's layer is made from its sample");
      check_names(p);
    }
  }

  // The manifest, as export writes it, and as list --json writes it. The
  // presets' samples are matched for good once the load is done.
  const std::vector<int> samples = loaded.presets ? samples_of(loaded.presets->presets) : std::vector<int>();
  auto placement = [&](const abrlayers::brush_load::LayerInfo &l, Json &entry) {
    entry["file"] = "layer.png";
    if (!loaded.presets) return;
    abrlayers::add_layer_presets(*loaded.presets, l.brush, entry);
    std::vector<size_t> want = scanned(samples, l.brush);
    check(entry.contains("preset") == !want.empty(), "an entry has a preset when one names its sample");
    for (size_t k = 0; k < want.size(); k++) {
      const Json &got = k == 0 ? entry["preset"] : entry["other_presets"][k - 1];
      check(got["index"] == want[k], "an entry's presets in their order");
    }
    check(!entry.contains("other_presets") || entry["other_presets"].size() + 1 == want.size(),
          "the other presets are the rest");
  };
  // Tips drawn from computed presets, within the file's budget.
  Json computed = Json::array();
  if (loaded.presets) {
    abrlayers::computed_tip::Budget budget(size, image ? loaded.result->pixels() : 0, kSettings.min_raster_limit);
    uint64_t drawn = 0;
    for (size_t i = 0; i < loaded.presets->presets.size(); i++) {
      abr_presets::Preset p = loaded.presets->presets.preset(i);
      if (!p.computed) continue;
      Json entry = abrlayers::preset_json(p);
      if (std::optional<abrlayers::computed_tip::Shape> s = abrlayers::computed_tip::shape(p); s && budget.take(*s)) {
        abrlayers::computed_tip::Tip tip = abrlayers::computed_tip::draw(*s);
        check(tip.width == s->width && tip.height == s->height && tip.pixels.size() == s->pixels(),
              "a tip is the size of its shape");
        if (s->pixels() <= 4096) check(tip.pixels == reference_tool::plain_tip(*s), "a tip as drawn pixel by pixel");
        drawn += s->pixels();
        entry["width"] = tip.width;
        entry["height"] = tip.height;
      }
      computed.push_back(std::move(entry));
    }
    const uint64_t made = image ? loaded.result->pixels() : 0;
    check(drawn == 0 || drawn + made <= budget.limit(), "the tips and layers stay within the file's budget");
  }
  if (loaded.presets) check_by_preset(loaded);
  if (loaded.presets) check_gimp_presets(loaded.presets->presets);
  check_profile_headers(data, size);
  auto more = [&](abrlayers::json_stream::Writer &w) {
    w.key("computed_presets");
    w.begin_array();
    for (const Json &entry : computed) w.value(entry);
    w.end_array();
    if (!loaded.presets_read.ok()) w.member("presets_error", loaded.presets_read.message());
  };
  const std::string path = file.path();
  const size_t brushes = loaded.result.ok() ? loaded.result->report.brushes.size() : 0;
  check_json(written(2,
                     [&](abrlayers::json_stream::Writer &w) {
                       abrlayers::manifest::write(w, path, loaded.result, nullptr, placement, more);
                     }),
             2, size, brushes, "image.json stays within its bound");
  check_json(
      written(-1,
              [&](abrlayers::json_stream::Writer &w) { abrlayers::manifest::write(w, path, loaded.result, nullptr); }),
      -1, size, brushes, "list --json stays within its bound");
  if (loaded.presets)
    check_json(written(2,
                       [&](abrlayers::json_stream::Writer &w) {
                         abrlayers::write_presets_json(w, path, loaded, loaded.presets_read);
                       }),
               2, size, brushes, "presets --json stays within its bound");

  // Captions: every preset's name and every layer's, as the sheet fits them.
  if (loaded.presets)
    for (size_t i = 0; i < loaded.presets->presets.size() && i < 64; i++)
      check_fitting(loaded.presets->presets.preset(i).name);
  if (image)
    for (size_t i = 0; i < loaded.result->layers.size() && i < 64; i++) check_fitting(loaded.result->layers[i].name);
  return 0;
}
