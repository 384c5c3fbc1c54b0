// The brushes of a pack for GIMP.
#include "commands/gimp-brushes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/exit-status.h"
#include "base/interrupt.h"
#include "commands/export-file.h"
#include "load/file-presets.h"
#include "output/export-plan.h"
#include "output/pattern-files.h"
#include "output/preset-files.h"

namespace abrlayers {

namespace fs = std::filesystem;

namespace {

// The caller checks that four bytes are there from `at`. The uint8_t casts keep a byte above 0x7f
// from spreading its sign into the higher bits: 00 00 00 1C gives 28.
uint32_t be32_at(const std::string &s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint32_t(uint8_t(s[at + 3]));
}

// Line `index` of `text` (from 0), without its line break; none when the
// text has fewer whole lines.
std::optional<std::string> line_of(const std::string &text, size_t index) {
  // Each pass steps over one line break: index 2 in "a\nb\nc\n" starts at 4 and gives "c".
  size_t at = 0;
  for (size_t i = 0; i < index; i++) {
    at = text.find('\n', at);
    if (at == std::string::npos) return std::nullopt;
    at++;
  }
  const size_t end = text.find('\n', at);
  // An unended last line counts as missing, since a head cut at its limit may stop in the middle
  // of it.
  if (end == std::string::npos) return std::nullopt;
  return text.substr(at, end - at);
}

// Only the name is lowered, so `extension` must be given in lower case. A name that is nothing but
// the extension does not match.
bool has_extension(const std::string &name, const char *extension) {
  const size_t n = strlen(extension);
  if (name.size() <= n) return false;
  for (size_t i = 0; i < n; i++)
    if (tolower(static_cast<unsigned char>(name[name.size() - n + i])) != extension[i]) return false;
  return true;
}

}  // namespace

std::string file_head(const fs::path &path, size_t limit) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; fstat then turns away what
  // is not a regular file.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  struct stat st;
  std::string out;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    out.resize(limit);
    size_t got = 0;
    // A read may give less than asked, so it goes on until the limit, the end or an error; what
    // was read before an error is kept.
    while (got < limit) {
      const ssize_t n = read(fd, out.data() + got, limit - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    out.resize(got);
  }
  close(fd);
  return out;
}

std::optional<BrushHeader> brush_header(const std::string &h, BrushKind kind) {
  BrushHeader b;
  switch (kind) {
    case BrushKind::gbr: {
      // The 28 bytes asked here keep the fixed offsets read below within the string.
      if (h.size() < 28 || h.compare(20, 4, "GIMP") != 0) return std::nullopt;
      const uint32_t header = be32_at(h, 0);
      // A header of exactly 28 bytes has no room for a name, and a smaller one would make the
      // subtraction below wrap.
      if (header <= 28) return std::nullopt;
      // The name is clipped to the bytes at hand, then cut at its first NUL: a header of 40 leaves
      // at most 12 bytes. Without a NUL, find gives npos and the length stays.
      b.name = h.substr(28, std::min<size_t>(header - 28, h.size() - 28));
      b.name.resize(std::min(b.name.size(), b.name.find('\0')));
      b.size = std::max(be32_at(h, 8), be32_at(h, 12));
      return b;
    }
    case BrushKind::gih: {
      std::optional<std::string> name = line_of(h, 0);
      if (!name) return std::nullopt;
      b.name = std::move(*name);
      return b;
    }
    case BrushKind::vbr: {
      // Lines count from 0: the name is the third line, the radius the fifth.
      std::optional<std::string> name = line_of(h, 2), radius = line_of(h, 4);
      if (h.rfind("GIMP-VBR\n", 0) != 0 || !name) return std::nullopt;
      b.name = std::move(*name);
      const double r = radius ? strtod(radius->c_str(), nullptr) : 0;
      // strtod also accepts "inf" and "nan", hence the test. A radius of 12.5 gives 25; a missing
      // or unusable one gives 0, and the brush still has its name.
      b.size = std::isfinite(r) && r > 0 ? 2 * r : 0;
      return b;
    }
  }
  return std::nullopt;
}

std::optional<BrushHeader> read_brush_header(const fs::path &path) {
  // Names are short: a header past this is no brush of these.
  constexpr size_t kHead = 4096;
  const std::string file = path.filename().string();
  for (auto [extension, kind] : {std::pair{".gbr", BrushKind::gbr}, {".gih", BrushKind::gih}, {".vbr", BrushKind::vbr}})
    if (has_extension(file, extension)) return brush_header(file_head(path, kHead), kind);
  return std::nullopt;
}

// Each preset's name and dynamics, or of a file without presets each
// layer's name; and the patterns' .pat files, taken out of the staging
// folder.
Status PackBrushes::take(const LoadedFile &loaded) {
  if (loaded.presets && loaded.presets->presets.size() > 0) {
    const abr_presets::Presets &presets = loaded.presets->presets;
    // Presets without a brush get an entry too, so position equals preset index, which run()
    // relies on to look them up.
    brushes_.resize(presets.size());
    for (size_t i = 0; i < presets.size(); i++) {
      interrupt::check();
      brushes_[i].index = i;
      brushes_[i].preset_name = preset_base_name(presets.preset(i), request_.file);
      brushes_[i].dynamics = abr_dynamics::read(presets.entry(i));
    }
  } else if (brush_load::made_image(loaded.result)) {
    // One for each layer, named as the loader names it, as pack makes them.
    const std::vector<brush_load::LayerInfo> &layers = loaded.result->layers;
    for (const brush_load::LayerInfo &l : layers) {
      interrupt::check();
      PackBrush b;
      // A negative `sampled` falls back to the layer's own index.
      b.index = l.sampled >= 0 ? size_t(l.sampled) : l.index;
      b.preset_name = l.name;
      b.file = layer_file(l.index, Format::gbr);
      if (std::optional<BrushHeader> h = read_brush_header(output_.add(b.file))) {
        b.name = std::move(h->name);
        b.size = h->size;
      } else {
        // The empty file name is what makes write_preset in gimp.cc record the reason instead of a
        // tool preset.
        b.file.clear();
        b.reason = "its brush could not be read back";
      }
      brushes_.push_back(std::move(b));
    }
  }
  if (loaded.patterns && request_.take_pattern)
    for (const abr_patterns::Pattern &p : loaded.patterns->patterns.patterns) {
      interrupt::check();
      if (!p.read()) continue;
      // The callback in gimp.cc renames the .pat away, so commit() does not move it in among the
      // brushes.
      if (Status s = request_.take_pattern(output_.add(pattern_file(p.index, "pat"))); !s.ok()) return s;
    }
  return {};
}

int PackBrushes::run() {
  ExportLayout layout;
  layout.format = Format::gbr;
  layout.by_preset = true;
  layout.computed = true;
  layout.patterns = true;
  layout.taken_names = request_.taken;
  std::vector<PresetWritten> written;
  // export_file calls take() before it returns, so brushes_ is filled when the loop below adds
  // each written file. With commit false the files stay staged until commit().
  const int status = export_file(session_, layout, pool_, output_,
                                 {.file = request_.file,
                                  .several = request_.several,
                                  .commit = false,
                                  .written = &written,
                                  .before_commit = [this](const LoadedFile &l) { return take(l); }});
  if (status != kExitOk) return status;
  for (const PresetWritten &w : written) {
    if (w.preset >= brushes_.size()) continue;
    PackBrush &b = brushes_[w.preset];
    b.file = w.file;
    b.name = w.brush_name;
    b.reason = w.reason;
    b.size = std::max(w.width, w.height);
  }
  return kExitOk;
}

Status PackBrushes::commit(bool force, std::vector<std::string> &moved) {
  std::vector<std::string> names;
  std::error_code ec;
  // The names are listed before the move, while the files are still in the staging folder.
  for (const fs::directory_entry &e : fs::directory_iterator(output_.add(""), ec))
    names.push_back(e.path().filename().string());
  Status s = output_.commit(force);
  // Paths are reported only after a successful move: PackRun::commit unlinks them if a later
  // folder fails.
  if (s.ok())
    for (const std::string &n : names) moved.push_back((request_.folder / n).string());
  return s;
}

}  // namespace abrlayers
