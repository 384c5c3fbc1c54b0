// GIMP's paint dynamics (.gdyn), made from a preset's dynamics
// (abr-dynamics.h).
//
// A .gdyn is text in GIMP's configuration syntax, laid out as GIMP 2.10
// writes it and as its shipped dynamics are:
//
//   # GIMP dynamics file
//
//   (name "NAME")
//   (opacity-output
//       (use-pressure no)  ... use-velocity, use-direction, use-tilt,
//                              use-wheel, use-random, use-fade
//       (pressure-curve
//           (curve-type smooth)
//           (n-points 17)
//           (points 34 X Y ...)
//           (n-samples 256)
//           (samples 256 V ...))
//       ... velocity-curve, direction-curve, tilt-curve, wheel-curve,
//           random-curve, fade-curve)
//   ... size-output, angle-output, color-output, force-output,
//       hardness-output, aspect-ratio-output, spacing-output, rate-output,
//       flow-output, jitter-output
//
//   # end of GIMP dynamics file
//
// Every curve here has two points: 17 point slots, each point in the slot
// nearest 16 x its x, the others -1 -1; the samples are the straight line
// between the points, flat outside them, sample i its value at i / 255.
// Numbers are written with six decimals and a dot, whatever the locale;
// names as GIMP's configuration strings hold them (config_string).
//
// How a preset's dynamics become GIMP's, output by output (a jitter j, in
// percent; a curve from (0, a) to (1, b) written a -> b):
//   - size: pen pressure, tilt or wheel drive it from minimumDiameter / 100
//     -> 1; a jitter is the random input, 1 - j / 100 -> 1;
//   - angle: the stroke's direction, tilt or pressure drive it, 0 -> 1; a
//     jitter is random, 0.5 - j / 200 -> 0.5 + j / 200 (GIMP's span of a
//     random angle is not Photoshop's: this is near it);
//   - aspect ratio: the roundness's controls as for size, from
//     minimumRoundness / 100; its jitter random from the larger of 1 - j /
//     100 and minimumRoundness / 100, so that it jitters no further than
//     the least roundness allows;
//   - opacity (prVr) and flow (opVr): pen pressure from the variation's
//     minimum / 100 -> 1; a jitter random, 1 - j / 100 -> 1;
//   - jitter: the scatter's control (pressure, tilt or wheel), 0 -> 1, when
//     it scatters at all (the amount is the tool preset's,
//     gimp-tool-preset.h).
// Where two inputs drive one output, GIMP mixes them by its own rule.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "abr-dynamics.h"
#include "base/status.h"
#include "output/export-folder.h"

namespace gimp_dynamics {

// GIMP's own dynamics that varies nothing, named by a tool preset whose
// preset carries no dynamics (no file is written for it).
inline constexpr const char *kDynamicsOff = "Dynamics Off";

// The outputs and the inputs of GIMP's dynamics, in the files' order.
enum Output { opacity, size, angle, color, force, hardness, aspect_ratio, spacing, rate, flow, jitter, kOutputs };
enum Input { pressure, velocity, direction, tilt, wheel, random, fade, kInputs };

// A curve of two points, (x0, y0) and (x1, y1), x0 < x1, all 0 to 1. The
// default is GIMP's: the identity.
struct Curve {
  double x0 = 0, y0 = 0, x1 = 1, y1 = 1;
  bool operator==(const Curve &) const = default;
};

struct OutputSettings {
  std::array<bool, kInputs> use{};
  std::array<Curve, kInputs> curves{};
  bool operator==(const OutputSettings &) const = default;
};

// One set of GIMP dynamics: equal sets can share one file.
struct Dynamics {
  std::array<OutputSettings, kOutputs> outputs{};

  // Whether any input drives any output: without, the preset takes GIMP's
  // "Dynamics Off".
  bool varies() const;
  bool operator==(const Dynamics &) const = default;
};

// A short text, equal for equal sets and only for them (for a map).
std::string key(const Dynamics &d);

// The mapping above.
Dynamics from(const abr_dynamics::Dynamics &d);

// What of the preset's dynamics no GIMP output carries, in this order:
// "count" (more than one tip a spot, or a varied count), "scatter on one
// axis only", "fade", "colour dynamics", "texture", "dual brush", "wet
// edges", "noise", then for each control that its setting cannot follow
// "SETTING control N" (SETTING one of size, angle, roundness, opacity, flow,
// scatter, the scatter only when it scatters; N the stored code).
std::vector<std::string> not_carried(const abr_dynamics::Dynamics &d);

// The curve's samples: sample i its value at i / 255.
std::array<double, 256> samples(const Curve &c);

// A number as GIMP's files write a double: six decimals, a dot.
std::string config_number(double v);

// A text as a string of GIMP's configuration syntax, made valid UTF-8 up to
// its first NUL: in double quotes, a backslash and a double quote after a
// backslash, \b \f \n \r \t for those controls, the other controls as
// three octal digits after a backslash.
std::string config_string(const std::string &text);

// The whole file, named `name`.
std::string text(const Dynamics &d, const std::string &name);

// Writes `text(d, name)` as the file `file` into `output`'s staging folder.
abrlayers::Status write(const abrlayers::StagedOutput &output, const std::string &file, const Dynamics &d,
                        const std::string &name);

}  // namespace gimp_dynamics
