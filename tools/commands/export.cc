// abrlayers export.
#include "commands/export.h"

#include <filesystem>
#include <set>

#include "base/exit-status.h"
#include "base/interrupt.h"
#include "commands/export-file.h"
#include "output/encode-pool.h"
#include "output/export-folder.h"
#include "output/safe-output.h"

namespace abrlayers {

namespace {

namespace fs = std::filesystem;

// Takes the claim on the target, made empty when it is missing, then checks
// what is there (export-folder.h).
Status claim_target(Session &session, const std::filesystem::path &dir, bool several, bool force,
                    safe_output::MadeFolders &made, safe_output::Claim &claim, std::set<std::string> &taken,
                    EarlierExports &earlier) {
  const fs::path holder = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
  Status ready = made.make(holder.string());
  if (ready.ok())
    ready = claim.take(dir.string(), made,
                       [&] { session.error("waiting for another export into '" + dir.string() + "' to end"); });
  if (ready.ok()) ready = prepare_target(dir, force, taken, earlier);
  if (ready.ok() && several) ready = made.make(dir.string());
  return ready;
}

}  // namespace

int run_export(Session &session, const ExportRequest &request) {
  const std::vector<std::string> &files = request.files;
  session.computed_hint = request.computed ? "" : "--computed";
  session.share_floor = true;
  const bool several = files.size() > 1;
  // A link given as the folder is followed here, once: the export is moved
  // into the folder it names, beside which it is staged.
  fs::path dir = request.dir;
  std::error_code ec;
  if (fs::is_symlink(dir, ec) && fs::is_directory(dir, ec)) dir = fs::canonical(dir, ec);
  while (dir.has_relative_path() && !dir.has_filename()) dir = dir.parent_path();  // "out/" is "out"

  // Exports into one folder, or into folders that hold one another, take
  // turns, and each looks at its target only once it has the claim: two
  // never mix their files. Exports into different folders run side by side.
  // The claim outlives the folders made: one made in vain goes while it is
  // still held.
  safe_output::Claim claim;
  safe_output::MadeFolders made;
  std::set<std::string> taken;
  EarlierExports earlier;
  if (Status ready = claim_target(session, dir, several, request.force, made, claim, taken, earlier); !ready.ok()) {
    session.error(ready.message());
    return kExitFailed;
  }
  ExportLayout layout;
  layout.format = request.format;
  layout.by_preset = request.by_preset;
  layout.computed = request.computed;
  layout.patterns = request.patterns;
  layout.brushes = request.brushes;
  layout.presets = request.presets;
  encode_pool::Pool pool(request.threads ? request.threads : encode_pool::usable_cores());
  int status = kExitOk;
  for (const std::string &file : files) {
    interrupt::check();
    // A single file's export replaces the empty folder its claim made whole.
    StagedOutput output(several ? dir / folder_name(file, taken) : dir, !several && claim.made_target());
    if (export_file(session, layout, pool, output, {.file = file, .several = several, .force = request.force}) !=
        kExitOk) {
      status = kExitFailed;
      continue;
    }
    earlier.replaced(output.folder());
    made.keep();
  }
  // What is left of an earlier export goes once this one is in place.
  interrupt::check();
  if (Status s = earlier.remove_rest(); !s.ok()) {
    session.error(s.message());
    status = kExitFailed;
  }
  return status;
}

}  // namespace abrlayers
