// .gtp output.
#include "output/gimp-tool-preset.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "output/gimp-dynamics.h"
#include "output/safe-output.h"

namespace gimp_tool_preset {

using gimp_dynamics::config_number;
using gimp_dynamics::config_string;

// Makes a GIMP tool preset from a brush, its dynamics and its scatter, and writes it as text.
// fields() settles the values and their ranges, text() only lays them out, and write() puts that
// text into a staged file. The airbrush switch changes the icon, the options type and the tool
// together, so the three stay in step.
Fields fields(const abr_dynamics::Dynamics &d, const std::string &name, const std::string &brush,
              const std::string &dynamics, double brush_size) {
  Fields f;
  f.name = name;
  f.brush = brush;
  f.dynamics = dynamics;
  // std::max(NaN, 1.0) would return the NaN, so a size that is not finite is caught first and
  // becomes 1.
  f.brush_size = std::isfinite(brush_size) ? std::max(brush_size, 1.0) : 1;
  f.airbrush = d.airbrush;
  // A scatter of 35 gives 0.35 and one of 6000 is held at 50; at 0 the optional stays empty and
  // text() leaves out both jitter lines.
  if (const double j = d.scatter.jitter / 100; j > 0) f.jitter = std::min(j, kMaxJitter);
  return f;
}

std::string text(const Fields &f) {
  const char *tool = f.airbrush ? "airbrush" : "paintbrush";
  std::string out = "# GIMP tool preset file\n\n(icon-name \"gimp-tool-" + std::string(tool) + "\")\n(name " +
                    config_string(f.name) + ")\n(tool-options " +
                    (f.airbrush ? "\"GimpAirbrushOptions\"" : "\"GimpPaintOptions\"") + "\n    (tool \"gimp-" + tool +
                    "-tool\")\n    (brush " + config_string(f.brush) + ")\n    (dynamics " + config_string(f.dynamics) +
                    ")\n    (brush-size " + config_number(f.brush_size) + ")";
  if (f.jitter) out += "\n    (use-jitter yes)\n    (jitter-amount " + config_number(*f.jitter) + ")";
  return out +
         ")\n(use-fg-bg no)\n(use-brush yes)\n(use-dynamics yes)\n(use-gradient no)\n(use-pattern no)\n"
         "(use-palette no)\n(use-font no)\n\n# end of GIMP tool preset file\n";
}

abrlayers::Status write(const abrlayers::StagedOutput &output, const std::string &file, const Fields &f) {
  safe_output::File out;
  abrlayers::Status s = out.open(output.add(file));
  const std::string t = text(f);
  if (s.ok() && fwrite(t.data(), 1, t.size(), out.stream()) != t.size())
    s = abrlayers::Status::failure(strerror(errno));
  abrlayers::Status closed = out.close();
  if (s.ok()) s = closed;
  if (!s.ok()) return abrlayers::Status::failure("cannot write '" + output.shown(file) + "': " + s.message());
  return s;
}

}  // namespace gimp_tool_preset
