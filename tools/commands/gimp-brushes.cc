// The brushes of a pack for GIMP.
#include "commands/gimp-brushes.h"

#include "base/exit-status.h"
#include "output/preset-files.h"

namespace abrlayers {

PackBrushes::PackBrushes(Session &session, PackBrushesRequest request)
    : session_(session), request_(std::move(request)) {}

PackBrushes::~PackBrushes() = default;

int PackBrushes::run() {
  LoadRequest how{.file = request_.file, .several = request_.several, .patterns = true, .implied = true};
  loaded_ = load_with_presets(session_, how);
  if (!loaded_.presets || !loaded_.presets->readable) return session_.end_file(how, false);
  const FilePresets &f = *loaded_.presets;
  const size_t count = f.presets.has_desc ? f.presets.size() : f.implied.size();
  for (size_t i = 0; i < count; i++) {
    const abr_presets::Preset p = f.presets.has_desc ? f.presets.preset(i) : f.implied[i];
    PackBrush b;
    b.preset_name = preset_base_name(p, request_.file);
    b.reason = "not written";
    brushes_.push_back(std::move(b));
  }
  return kExitOk;
}

const abr_presets::Presets *PackBrushes::presets() const {
  return loaded_.presets && loaded_.presets->presets.has_desc ? &loaded_.presets->presets : nullptr;
}

const FilePatterns *PackBrushes::patterns() const { return loaded_.patterns ? &*loaded_.patterns : nullptr; }

Status PackBrushes::commit(std::vector<std::string> &) { return {}; }

}  // namespace abrlayers
