// GIMP's tool presets (.gtp): a paint tool with a brush, its size and
// dynamics, and the scatter, as one entry of GIMP's Tool Presets dialog.
//
// A .gtp is text in GIMP's configuration syntax, laid out as GIMP 2.10's
// shipped tool presets are:
//
//   # GIMP tool preset file
//
//   (icon-name "gimp-tool-paintbrush")
//   (name "NAME")
//   (tool-options "GimpPaintOptions"
//       (tool "gimp-paintbrush-tool")
//       (brush "BRUSH")
//       (dynamics "DYNAMICS")
//       (brush-size 80.000000)
//       (use-jitter yes)
//       (jitter-amount 0.350000))
//   (use-fg-bg no)
//   (use-brush yes)
//   (use-dynamics yes)
//   (use-gradient no)
//   (use-pattern no)
//   (use-palette no)
//   (use-font no)
//
//   # end of GIMP tool preset file
//
// use-jitter and jitter-amount only for a preset that scatters. An airbrush
// preset (Rpt) takes "GimpAirbrushOptions", the tool "gimp-airbrush-tool"
// and the icon "gimp-tool-airbrush". Texts and numbers are written as in
// gimp-dynamics.h.
#pragma once

#include <optional>
#include <string>

#include "abr-dynamics.h"
#include "base/status.h"
#include "output/export-folder.h"

namespace gimp_tool_preset {

// GIMP's jitter amount reaches 50.
constexpr double kMaxJitter = 50;

struct Fields {
  std::string name;
  std::string brush;      // the name of the brush it paints with
  std::string dynamics;   // the name of its dynamics, or "Dynamics Off"
  double brush_size = 1;  // the brush's size in GIMP: its larger side, so that nothing is scaled
  bool airbrush = false;
  std::optional<double> jitter;  // scatter / 100, kept to [0, kMaxJitter]; none when it does not scatter
};

// The fields of a preset with dynamics `d` (its switches applied, as read).
Fields fields(const abr_dynamics::Dynamics &d, const std::string &name, const std::string &brush,
              const std::string &dynamics, double brush_size);

// The whole file.
std::string text(const Fields &f);

// Writes `text(f)` as the file `file` into `output`'s staging folder.
abrlayers::Status write(const abrlayers::StagedOutput &output, const std::string &file, const Fields &f);

}  // namespace gimp_tool_preset
