// Hints after the loader's messages.
#include "load/load-hints.h"

#include <filesystem>

#include "abr.h"

namespace abrlayers {

std::string load_hint(const std::string &path, const brush_load::Load &r, const AbrLoadSettings &settings,
                      const abr_presets::Presets *presets, const std::string &draws) {
  const AbrLoadReport &report = r.report;
  const std::string file = "'" + path + "'";
  // An image without a layer; the line of a file cut short says why.
  if (r.image && r.layers.empty() && !brush_load::cut_short(r)) return file + " gives " + brush_load::skipped_text(r);
  if (r.image || !report.opened) return "";
  std::error_code ec;
  if (path != "-" && std::filesystem::is_directory(path, ec)) return file + " is a folder";
  // A version no settings would read: not a brush file at all (text, a
  // picture, an empty file).
  AbrLoadSettings any = settings;
  any.newer_versions = TRUE;
  if (abr_layout(report.header.version, any) == AbrLayout::none) return file + " is not a brush file";
  if (!report.supported && report.supported_when_newer)
    return file + " is a brush file of version " + std::to_string(report.header.version) + "." +
           std::to_string(report.stored_subversion) + ", newer than the plug-in reads; --newer reads it as version 6";
  // Read, but without a sample to load: perhaps presets of computed brushes,
  // which carry no pixels.
  if (!report.supported || report.header.count > 0 || draws.empty() || !presets) return "";
  size_t n = presets->size();
  if (n == 0) return "";
  for (size_t i = 0; i < n; i++)
    if (!presets->preset(i).computed) return "";
  return file + " holds only computed brushes (" + std::to_string(n) + (n == 1 ? " preset" : " presets") + "); " +
         draws + " draws them";
}

}  // namespace abrlayers
