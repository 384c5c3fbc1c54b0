// .vbr output.
#include "output/vbr-writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/limits.h"
#include "output/gimp-brush.h"
#include "output/preset-text.h"
#include "output/safe-output.h"

namespace abrlayers::gimp_vbr {

namespace {

using abr_presets::number_in;

// GIMP 2.10 keeps a generated brush's aspect ratio to [1, 20].
constexpr double kMaxAspect = 20;

}  // namespace

bool is_generated(const abr_presets::Preset &p) { return p.computed && p.brush_class == "computedBrush"; }

std::optional<Fields> fields(const abr_presets::Preset &p, const std::string &name) {
  const double diameter = number_in(p.diameter, "px", NAN);
  if (!std::isfinite(diameter)) return std::nullopt;
  Fields f;
  f.name = gimp_brush::one_line_utf8(name);
  f.spacing = abrlayers::gimp_spacing(&p, abr_presets::kDefaultSpacing);
  f.radius = std::clamp(diameter, 1.0, double(abrlayers::kToolLimits.max_tip_side)) / 2;
  f.hardness = std::clamp(number_in(p.hardness, "%", 100) / 100, 0.0, 1.0);
  const double roundness = number_in(p.roundness, "%", 100);
  f.aspect_ratio = roundness <= 100 / kMaxAspect ? kMaxAspect : std::clamp(100 / roundness, 1.0, kMaxAspect);
  double angle = std::fmod(number_in(p.angle, "deg", 0), 180);
  if (angle < 0) angle += 180;
  f.angle = angle >= 180 ? 0 : angle;  // -1e-20 + 180 is 180
  return f;
}

std::string number(double v) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  return ec == std::errc() ? std::string(text, end) : "0";
}

std::string text(const Fields &f) {
  return "GIMP-VBR\n1.0\n" + f.name + "\n" + number(f.spacing) + "\n" + number(f.radius) + "\n" + number(f.hardness) +
         "\n" + number(f.aspect_ratio) + "\n" + number(f.angle) + "\n";
}

abrlayers::Status write(const abrlayers::StagedOutput &output, const std::string &file, const Fields &f) {
  abrlayers::Status s = safe_output::write_new(output.add(file), text(f));
  if (!s.ok()) return abrlayers::Status::failure("cannot write '" + output.shown(file) + "': " + s.message());
  return s;
}

}  // namespace abrlayers::gimp_vbr
