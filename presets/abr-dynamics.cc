/*
 * Turns a preset's descriptor object into a Dynamics record of plain, clamped settings. A group
 * such as tip, paint or scatter is read only when its switch is on; otherwise its fields keep
 * their defaults. The helpers turn a missing item, a wrong type or a wrong unit into a fallback
 * value, so reading reports no errors. The fade flag is worked out from the variations and so has
 * to come after them.
 */
#include "abr-dynamics.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace abr_dynamics {

namespace {

using abr_descriptor::Kind;
using abr_descriptor::Value;

using abr_descriptor::is_object;

// A number: a plain one, or a unit float in `unit` (any unit when empty).
std::optional<double> number(const Value &v, std::string_view unit = "") {
  if (!v) return std::nullopt;
  switch (v.kind()) {
    case Kind::unit_float:
      if (!unit.empty() && v.unit() != unit) return std::nullopt;
      break;
    case Kind::real:
    case Kind::integer:
    case Kind::large_integer:
      break;
    default:
      return std::nullopt;
  }
  const double n = v.number();
  // A stored double can be any bit pattern. NaN would pass straight through std::clamp in the
  // callers, so it is refused here along with the infinities.
  if (!std::isfinite(n)) return std::nullopt;
  return n;
}

// Plain numbers count as percentages too. With a maximum of 100, 150 gives 100 and -5 gives 0; a
// value in another unit gives 0.
double percent(const Value &v, double max) { return std::clamp(number(v, "#Prc").value_or(0), 0.0, max); }

// An integer, as long and comp store it.
std::optional<int64_t> integer(const Value &v) {
  if (!v || (v.kind() != Kind::integer && v.kind() != Kind::large_integer)) return std::nullopt;
  return v.count();
}

// A missing item, or one that is not a boolean, counts as off.
bool on(const Value &object, std::string_view key) {
  Value v = object.find(key);
  return v && v.kind() == Kind::boolean && v.boolean();
}

// Keeps the stored code beside the control derived from it, so a code that maps to Control::other
// is not lost. Without an object under `key` the defaults are returned.
Variation variation(const Value &preset, std::string_view key, double max_jitter) {
  Variation out;
  Value v = preset.find(key);
  if (!is_object(v)) return out;
  out.code = integer(v.find("bVTy")).value_or(0);
  out.control = control_of(out.code);
  out.jitter = percent(v.find("jitter"), max_jitter);
  out.minimum = percent(v.find("Mnm "), 100);
  out.fade_steps = std::clamp<int64_t>(integer(v.find("fStp")).value_or(0), 0, 9999);
  return out;
}

}  // namespace

// Codes without a case, such as 5 or a negative one, become Control::other and are not taken for
// off.
Control control_of(int64_t code) {
  switch (code) {
    case 0:
      return Control::off;
    case 1:
      return Control::fade;
    case 2:
      return Control::pressure;
    case 3:
      return Control::tilt;
    case 4:
      return Control::wheel;
    case 6:
    case 7:
      return Control::direction;
    default:
      return Control::other;
  }
}

Dynamics read(Value preset) {
  Dynamics d;
  if (!is_object(preset)) return d;
  // The assignment inside the condition is intended: the switch is recorded even when it is off
  // and the group is skipped.
  if ((d.tip = on(preset, "useTipDynamics"))) {
    d.size = variation(preset, "szVr", 100);
    d.angle = variation(preset, "angleDynamics", 100);
    d.roundness = variation(preset, "roundnessDynamics", 100);
    d.minimum_diameter = percent(preset.find("minimumDiameter"), 100);
    d.minimum_roundness = percent(preset.find("minimumRoundness"), 100);
  }
  if ((d.paint = on(preset, "usePaintDynamics"))) {
    d.opacity = variation(preset, "prVr", 100);
    d.flow = variation(preset, "opVr", 100);
  }
  if ((d.scatter_on = on(preset, "useScatter"))) {
    d.scatter = variation(preset, "scatterDynamics", kMaxScatter);
    if (Value both = preset.find("bothAxes"); both && both.kind() == Kind::boolean) d.both_axes = both.boolean();
    // A missing count means 1, and the limits keep it from falling to 0 or exceeding kMaxCount.
    d.count = std::clamp(number(preset.find("Cnt ")).value_or(1), 1.0, kMaxCount);
    d.count_variation = variation(preset, "countDynamics", 100);
  }
  d.airbrush = on(preset, "Rpt ");
  // A scatter's control varies nothing when it does not scatter.
  for (const Variation *v : {&d.size, &d.angle, &d.roundness, &d.opacity, &d.flow, &d.count_variation})
    if (v->control == Control::fade) d.fade = true;
  // The jitter is clamped by now, so a missing or negative one is 0 and leaves the flag as the
  // loop set it.
  if (d.scatter.control == Control::fade && d.scatter.jitter > 0) d.fade = true;
  // For these features just the switch is recorded; their own settings are not read here.
  d.colour = on(preset, "useColorDynamics");
  d.texture = on(preset, "useTexture");
  d.dual_brush = on(preset, "useDualBrush");
  d.wet_edges = on(preset, "Wtdg");
  d.noise = on(preset, "Nose");
  return d;
}

}  // namespace abr_dynamics
