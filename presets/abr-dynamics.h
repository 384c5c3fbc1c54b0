// What a brush preset varies as it paints: its dynamics, as the preset's
// descriptor object stores them (abr-presets.h reads the rest of it).
//
// Each varied setting is an object (of class brVr) among the preset's items:
//
//   bVTy     the control, an integer: 0 off, 1 fade, 2 pen pressure,
//            3 pen tilt, 4 stylus wheel, 5 rotation, 6 and 7 the stroke's
//            direction (initial and running)
//   jitter   the random variation, percent
//   Mnm      the least the control brings the setting down to, percent
//   fStp     the steps of a fade
//
// The preset's switches say which apply: useTipDynamics the size (szVr,
// whose least is the preset's minimumDiameter, its own Mnm being 0), the
// angle (angleDynamics) and the roundness (roundnessDynamics, least
// minimumRoundness); usePaintDynamics the opacity (prVr) and the flow
// (opVr); useScatter the scatter (scatterDynamics, whose jitter may reach
// 1000 %), bothAxes, the count (Cnt) and its variation (countDynamics). Rpt
// is the airbrush's build-up. What else the preset may use is only noted:
// colour dynamics (useColorDynamics), a texture (useTexture), a dual brush
// (useDualBrush), wet edges (Wtdg) and noise (Nose).
//
// Every value is taken from an untrusted file: a value of another type than
// its key's, or a number that is not finite, counts as not given; numbers
// are kept to their ranges.
#pragma once

#include <cstdint>

#include "abr-descriptor.h"

namespace abr_dynamics {

// What drives a varied setting: bVTy's codes, 6 and 7 both `direction`,
// 5 and any other code `other` (its code kept in Variation::code).
enum class Control : uint8_t { off, fade, pressure, tilt, wheel, direction, other };

// The control a code stands for.
Control control_of(int64_t code);

struct Variation {
  Control control = Control::off;
  int64_t code = 0;        // bVTy as stored, 0 when not given
  double jitter = 0;       // percent: 0 to 100 (scatter: 0 to kMaxScatter)
  double minimum = 0;      // Mnm, percent: 0 to 100
  int64_t fade_steps = 0;  // fStp: 0 to 9999

  // Whether it varies anything: a control, or a jitter above 0.
  bool varies() const { return control != Control::off || jitter > 0; }
  bool operator==(const Variation &) const = default;
};

// Photoshop's scatter reaches 1000 %.
constexpr double kMaxScatter = 1000;
// And its count 16; more is kept to this.
constexpr double kMaxCount = 1000;

// The dynamics of one preset. A group whose switch is off reads as all off.
struct Dynamics {
  bool tip = false;  // useTipDynamics
  Variation size, angle, roundness;
  double minimum_diameter = 0, minimum_roundness = 0;  // percent, 0 to 100

  bool paint = false;  // usePaintDynamics
  Variation opacity, flow;

  bool scatter_on = false;  // useScatter
  Variation scatter;
  bool both_axes = true;  // bothAxes (true when not given)
  double count = 1;       // Cnt, 1 to kMaxCount
  Variation count_variation;

  bool airbrush = false;  // Rpt

  // What no GIMP output carries. fade: some variation that applies is
  // driven by the fade (the scatter's only when it scatters).
  bool fade = false, colour = false, texture = false, dual_brush = false, wet_edges = false, noise = false;

  bool operator==(const Dynamics &) const = default;
};

// The dynamics of a preset's descriptor object (an entry of the preset
// list: abr_presets::Presets::entry). None (a false value): all off.
Dynamics read(abr_descriptor::Value preset);

}  // namespace abr_dynamics
