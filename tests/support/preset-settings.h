// Settings of brush presets, made for tests as the presets reader makes
// them from a descriptor.
#pragma once

#include "abr-presets.h"

namespace preset_settings {

// A number with its unit ("#Pxl", "#Prc", "#Ang", or "" for none).
inline abr_presets::Setting num(double v, const char *unit) {
  abr_presets::Setting s;
  s.kind = abr_presets::Setting::Kind::number;
  s.value = v;
  s.unit = unit;
  return s;
}

}  // namespace preset_settings
