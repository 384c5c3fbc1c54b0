// The tool's own line after the loader's messages for a file it gave no
// image or no layer of, when the tool can tell what the file really is or what would
// read it. Decided from what the loader reports (abr-report.h), never from
// the texts of its messages.
#pragma once

#include <string>

#include "abr-presets.h"
#include "abr-settings.h"
#include "load/brush-load.h"

namespace abrlayers {

// For `r`, the load of `path` (as given) with `settings`: one of
//   'F' is a folder
//   'F' is not a brush file                  (a header version no layout has)
//   'F' is a brush file of version 9.2, newer than the plug-in reads; ...
//   'F' holds only computed brushes (N presets); DRAWS draws them
//   'F' gives no layer: its 2 brushes are skipped (unknown kind)
//                                            (an image without a layer, not cut short)
// or "" when there is nothing to add (the file was loaded, or could not be
// opened, or the loader's message says it all). `presets` are the file's
// (null when not read); `draws` says what draws computed presets, "" for a
// command that shows them already.
std::string load_hint(const std::string &path, const brush_load::Load &r, const AbrLoadSettings &settings,
                      const abr_presets::Presets *presets, const std::string &draws);

}  // namespace abrlayers
