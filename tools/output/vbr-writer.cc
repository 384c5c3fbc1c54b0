// .vbr output.
#include "output/vbr-writer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "output/gimp-brush.h"
#include "output/preset-text.h"
#include "output/safe-output.h"

namespace gimp_vbr {

namespace {

// Text, a value in another unit, NaN and infinity all give the fallback, so a setting never brings
// NaN into the clamps of fields().
double number_or(const abr_presets::Setting &s, const char *unit, double fallback) {
  if (!s.is_number() || !std::isfinite(s.value) || (s.unit != unit && !s.unit.empty())) return fallback;
  return s.value;
}

// GIMP 2.10 keeps a generated brush's aspect ratio to [1, 20].
constexpr double kMaxAspect = 20;

}  // namespace

bool is_generated(const abr_presets::Preset &p) { return p.computed && p.brush_class == "computedBrush"; }

std::optional<Fields> fields(const abr_presets::Preset &p, const std::string &name) {
  // NAN marks a diameter that is missing or in a unit other than pixels, since any finite fallback
  // would pass for a real size.
  const double diameter = number_or(p.diameter, "px", NAN);
  if (!std::isfinite(diameter)) return std::nullopt;
  Fields f;
  f.name = gimp_brush::one_line_utf8(name);
  f.spacing = std::clamp(abrlayers::gimp_spacing(&p, 25), 1.0, 1000.0);
  f.radius = std::clamp(diameter, 1.0, 5000.0) / 2;
  f.hardness = std::clamp(number_or(p.hardness, "%", 100) / 100, 0.0, 1.0);
  const double roundness = number_or(p.roundness, "%", 100);
  // A roundness of 5 or less, zero and negatives included, is taken out before the division. 50
  // gives 2, and 200 gives 0.5, which the clamp raises to 1.
  f.aspect_ratio = roundness <= 100 / kMaxAspect ? kMaxAspect : std::clamp(100 / roundness, 1.0, kMaxAspect);
  // fmod keeps the sign of its input, so -30 stays -30 and becomes 150 below, while 190 becomes
  // 10.
  double angle = std::fmod(number_or(p.angle, "deg", 0), 180);
  if (angle < 0) angle += 180;
  f.angle = angle >= 180 ? 0 : angle;  // -1e-20 + 180 is 180
  return f;
}

std::string number(double v) {
  // to_chars ignores the locale and gives the shortest text that reads back, which 64 bytes hold
  // for any double.
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  return ec == std::errc() ? std::string(text, end) : "0";
}

std::string text(const Fields &f) {
  return "GIMP-VBR\n1.0\n" + f.name + "\n" + number(f.spacing) + "\n" + number(f.radius) + "\n" + number(f.hardness) +
         "\n" + number(f.aspect_ratio) + "\n" + number(f.angle) + "\n";
}

abrlayers::Status write(const abrlayers::StagedOutput &output, const std::string &file, const Fields &f) {
  safe_output::File out;
  abrlayers::Status s = out.open(output.add(file));
  const std::string lines = text(f);
  if (s.ok() && fwrite(lines.data(), 1, lines.size(), out.stream()) != lines.size())
    s = abrlayers::Status::failure(strerror(errno));
  // The file is closed even after a failed write, and a close error counts only if nothing failed
  // before it.
  abrlayers::Status closed = out.close();
  if (s.ok()) s = closed;
  if (!s.ok()) return abrlayers::Status::failure("cannot write '" + output.shown(file) + "': " + s.message());
  return s;
}

}  // namespace gimp_vbr
