// abrlayers: Photoshop brush files (.abr) on the command line, loaded by the
// same code as the editor's plug-in, against an in-memory host. The sheet
// command's work is in sheet-command.cc (abrlayers-sheet) or handed over to
// that program by sheet-exec.cc (abrlayers); see sheet-command.h.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "brush-load.h"
#include "memory-host.h"
#include "png-writer.h"
#include "session.h"
#include "sheet-command.h"
#include "sheet-layout.h"

#ifndef ABRLAYERS_VERSION
// Used when the build gives no version; a build that does must pass a string literal, since
// --version prints the macro with %s.
#define ABRLAYERS_VERSION "unknown"
#endif

namespace {

namespace fs = std::filesystem;
using abrlayers::kExitFailed, abrlayers::kExitOk, abrlayers::kExitUsage, abrlayers::Session;

constexpr int kPngLevel = 1;  // brush files can be large: favour speed

// Shared by usage_error, which sends it to standard error, and by a plain --help, which prints it
// above kHelp.
const char kUsage[] =
    "Usage: abrlayers list FILE.abr...\n"
    "       abrlayers export FILE.abr... DIR\n"
    "       abrlayers sheet [--columns N] [--tile PX] FILE.abr... OUT.png\n"
    "       abrlayers --help | --version | COMMAND --help\n";

const char kHelp[] =
    "abrlayers opens Photoshop brush files (.abr, versions 1, 2 and 6) with the\n"
    "same loader as the GIMP plug-in file-abr: one grayscale layer per sampled\n"
    "brush, inverted (dark paint on white), named as the plug-in names it.\n"
    "\n"
    "Commands:\n"
    "  list FILE.abr...         print the canvas size and one line per layer\n"
    "  export FILE.abr... DIR   write DIR/image.json and one 8-bit gray PNG per\n"
    "                           layer (layer-000.png, ...); with several files,\n"
    "                           one sub-folder per file\n"
    "  sheet FILE.abr... OUT.png\n"
    "                           draw every brush as a tile with its name and size\n"
    "\n"
    "Options:\n"
    "  --columns N              sheet: tiles per row (default 8, more for files\n"
    "                           with very many brushes)\n"
    "  --tile PX                sheet: tile side in pixels, 16 to 1024 (default\n"
    "                           128, smaller for sheets of very many brushes)\n"
    "  --progress=WHEN          auto (default: only when standard error is a\n"
    "                           terminal), always or never\n"
    "  --help                   this text (also after a command)\n"
    "  --version                the version\n"
    "\n"
    "The loader's messages go to standard error, one per line, exactly as the\n"
    "plug-in logs them; standard output carries only the command's output.\n"
    "\n"
    "Exit status: 0 when every file gave an image (and its output was written),\n"
    "1 when a file could not be loaded or its output not written (with several\n"
    "files: when any of them failed; the others are still done, and each failed\n"
    "one is named in a line \"abrlayers: could not load 'FILE'\"), 2 on a usage\n"
    "error.\n";

const char kListHelp[] =
    "Usage: abrlayers list FILE.abr...\n"
    "\n"
    "For each file, prints the canvas size, then one line per layer in the order\n"
    "the layers were made:\n"
    "  canvas WIDTH HEIGHT\n"
    "  POSITION WIDTH HEIGHT NAME\n"
    "With several files each block starts with a line \"file PATH\". In names a\n"
    "backslash is written \\\\ and control characters \\n, \\t or \\xHH.\n";

const char kExportHelp[] =
    "Usage: abrlayers export FILE.abr... DIR\n"
    "\n"
    "Writes DIR/image.json:\n"
    "  {\"file\": PATH, \"canvas\": {\"width\": W, \"height\": H},\n"
    "   \"layers\": [{\"name\": ..., \"width\": ..., \"height\": ..., \"file\": \"layer-000.png\"}, ...]}\n"
    "and DIR/layer-000.png, layer-001.png, ...: each layer's pixels exactly, as\n"
    "8-bit grayscale. With several files, each goes to DIR/NAME/, where NAME is\n"
    "the file's base name without .abr, reduced to letters, digits, '.', '_'\n"
    "and '-' and made unique (NAME-2, NAME-3, ...). No file name is ever made\n"
    "from a brush name.\n";

// The ranges for N and PX are written out here, while main checks against the constants in
// sheet_layout, so a change to those constants has to be repeated in this text and in kHelp.
const char kSheetHelp[] =
    "Usage: abrlayers sheet [--columns N] [--tile PX] FILE.abr... OUT.png\n"
    "\n"
    "Draws one PNG picture of every brush: for each file a title line, then a\n"
    "grid of tiles, each brush scaled to fit its tile (aspect kept, small ones\n"
    "enlarged up to 4 times), dark on light, with its name and size under it.\n"
    "  --columns N   tiles per row, 1 to 1000 (default 8, more for files with\n"
    "                very many brushes)\n"
    "  --tile PX     tile side in pixels, 16 to 1024 (default 128; 96, 64 or 48\n"
    "                for sheets of more than 256, 1024 or 4096 brushes, and\n"
    "                smaller still if the picture would pass 32767 pixels)\n"
    "OUT.png must end in .png.\n";

// Compares the tails byte by byte, ignoring case. The length test comes first because the index
// s.size() - suffix.size() would wrap round for a shorter s. For "A.ABR" and ".abr" the comparison
// starts at index 1 and succeeds.
bool ends_with_ci(const std::string &s, const std::string &suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); i++)
    if (tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) !=
        tolower(static_cast<unsigned char>(suffix[i])))
      return false;
  return true;
}

// A name as one line of text: backslash and control characters escaped.
std::string escaped(const std::string &s) {
  std::string out;
  for (char c : s) {
    // The range test below needs the unsigned value: where char is signed, a UTF-8 byte such as
    // 0xC3 would be negative, count as less than 0x20 and be escaped. As it is, bytes from 0x80 up
    // pass through unchanged.
    auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      char hex[8];
      // Always two hex digits, so an escape byte becomes \x1B; with the ending zero that takes
      // five of the eight bytes.
      snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// A folder name for a brush file: its base name without ".abr", reduced to
// [A-Za-z0-9._-], never hidden or empty, unique among `taken`.
std::string folder_name(const std::string &path, std::set<std::string> &taken) {
  std::string base = fs::path(path).filename().string();
  if (ends_with_ci(base, ".abr")) base.resize(base.size() - 4);
  std::string safe;
  // Works on bytes, not characters: in the C locale each byte of a multi-byte UTF-8 letter becomes
  // its own underscore. "my brushes.ABR" has lost its ending by now and gives "my_brushes".
  for (char c : base) safe += (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') ? c : '_';
  if (safe.size() > 100) safe.resize(100);
  // Besides hidden folders this rules out "." and "..", which would otherwise point at the target
  // folder itself or its parent; ".." becomes "_.".
  if (!safe.empty() && safe[0] == '.') safe[0] = '_';
  if (safe.empty()) safe = "brushes";
  // Names are compared in lower case because some file systems treat "Foo" and "foo" as one
  // folder, and two exports would then mix their files.
  auto key = [](std::string s) {
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string name = safe;
  // Counts up from 2 until the name is free. With a/Foo.abr and b/foo.abr the first gets "Foo" and
  // the second "foo-2", keeping its own case; only the key in `taken` is lowered.
  for (int n = 2; taken.count(key(name)); n++) name = safe + "-" + std::to_string(n);
  taken.insert(key(name));
  return name;
}

// What main gathers from the command line before it checks that the parts fit together. Unset
// columns and a tile of 0 both mean the option was not given, which is also how main notices sheet
// options used with another command.
struct Options {
  std::string command;
  std::vector<std::string> args;
  std::optional<int> columns;
  int tile = 0;  // sheet: 0 for the default
  enum class Progress { automatic, always, never } progress = Progress::automatic;
  bool help = false;
};

// Returns the exit status so that main can report and leave in one statement.
int usage_error(const std::string &text) {
  fprintf(stderr, "abrlayers: %s\n%s", text.c_str(), kUsage);
  return kExitUsage;
}

// Accepts a decimal number only if the whole string is used up and the value lies in lo to hi,
// both included; "12x" is refused. On failure *out keeps its old value.
bool parse_int(const std::string &s, int lo, int hi, int *out) {
  // strtol turns an empty string into 0 with nothing left over, which would pass as a number
  // whenever the range includes 0.
  if (s.empty()) return false;
  char *end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old error would make a good number
  // fail.
  errno = 0;
  long v = strtol(s.c_str(), &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// Prints one block per file and carries on after a failure, so a single bad file changes the exit
// status but not the output for the others.
int run_list(Session &session, const std::vector<std::string> &files) {
  int status = kExitOk;
  for (const std::string &file : files) {
    if (files.size() > 1) {
      printf("file %s\n", escaped(file).c_str());
      // Standard output is buffered when it goes to a file or pipe. Flushing here puts the heading
      // out before anything the load writes to standard error, so the two streams stay in order
      // when they share a destination.
      fflush(stdout);
    }
    brush_load::Result r = session.load(file, nullptr, files.size() > 1);
    if (!r.ok) {
      status = kExitFailed;
      continue;
    }
    // Printed only after a successful load; with several files, a failed one leaves just its
    // "file" line.
    printf("canvas %d %d\n", r.canvas_width, r.canvas_height);
    for (size_t i = 0; i < r.layers.size(); i++)
      printf("%zu %d %d %s\n", i, r.layers[i].width, r.layers[i].height, escaped(r.layers[i].name).c_str());
    fflush(stdout);
  }
  return status;
}

// Three digits are a minimum: index 7 gives layer-007.png and 1000 gives layer-1000.png. Even a
// 20-digit index fits the 32 bytes. Both the PNG writer and image.json take their names from here,
// so they agree.
std::string layer_file(size_t index) {
  char name[32];
  snprintf(name, sizeof name, "layer-%03zu.png", index);
  return name;
}

// Writes each layer's PNG from the callback handed to the load, then image.json from the returned
// result. The JSON comes last and only if the load and all PNG writes succeeded, though PNGs
// written before a failure stay in the folder.
int run_export(Session &session, const std::vector<std::string> &files, const std::string &dir) {
  int status = kExitOk;
  std::set<std::string> taken;
  for (const std::string &file : files) {
    // The folder name is claimed before loading, so it depends on the order of the arguments and
    // not on whether earlier files loaded.
    fs::path out = files.size() > 1 ? fs::path(dir) / folder_name(file, taken) : fs::path(dir);
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) {
      session.error("cannot create '" + out.string() + "': " + ec.message());
      status = kExitFailed;
      continue;
    }
    std::string write_error;
    brush_load::Result r = session.load(
        file,
        [&](size_t index, const memory_host::Layer &layer) {
          // Keeps the first write error and skips the remaining layers, as the callback has no
          // return value with which to stop the load.
          if (!write_error.empty()) return;
          std::string p = (out / layer_file(index)).string();
          std::string e = png_writer::write_gray(p, layer.pixels.data(), layer.width, layer.height, kPngLevel);
          if (!e.empty()) write_error = "cannot write '" + p + "': " + e;
        },
        files.size() > 1);
    // Looked at before r.ok, so a failed write is reported with its path whatever the load
    // returned.
    if (!write_error.empty()) {
      session.error(write_error);
      status = kExitFailed;
      continue;
    }
    if (!r.ok) {
      status = kExitFailed;
      continue;
    }
    // The ordered variant keeps keys as inserted, giving the layout shown in kExportHelp.
    nlohmann::ordered_json layers = nlohmann::ordered_json::array();
    for (const brush_load::LayerInfo &l : r.layers)
      layers.push_back({{"name", l.name}, {"width", l.width}, {"height", l.height}, {"file", layer_file(l.index)}});
    nlohmann::ordered_json doc = {{"file", file},
                                  {"canvas", {{"width", r.canvas_width}, {"height", r.canvas_height}}},
                                  {"layers", std::move(layers)}};
    std::string p = (out / "image.json").string();
    std::ofstream json(p, std::ios::binary | std::ios::trunc);
    // Names and paths may hold bytes that are not valid UTF-8, on which dump throws by default;
    // the replace handler writes U+FFFD instead. Other non-ASCII text is kept as it is.
    json << doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    // Closing before the test pushes out buffered data, so an error such as a full disk shows up
    // in the stream state.
    json.close();
    if (!json) {
      session.error("cannot write '" + p + "'");
      status = kExitFailed;
    }
  }
  return status;
}

}  // namespace

// Reads all words first, then checks the command against its options and file count, and only then
// does any work. Options may therefore stand before or after the command. The sheet command leaves
// through run_sheet; list and export share one Session for all their files.
int main(int argc, char **argv) {
  Options o;
  std::vector<std::string> words(argv + 1, argv + argc);
  bool options_done = false;
  for (size_t i = 0; i < words.size(); i++) {
    const std::string &w = words[i];
    // Gives an option's value from "--tile=64" or from the next word, in which case it moves i on
    // so that the loop does not read that word again. The next word is taken even if it starts
    // with a dash. An option at the very end gives nullopt, while "--tile=" gives an empty string,
    // which parse_int refuses.
    auto value = [&](const std::string &flag) -> std::optional<std::string> {
      if (w.rfind(flag + "=", 0) == 0) return w.substr(flag.size() + 1);
      if (w == flag && i + 1 < words.size()) return words[++i];
      return std::nullopt;
    };
    // The first such word is the command and the later ones are its arguments. After "--" a file
    // named "-x.abr" can be given, and a lone "-" counts as a plain word.
    if (options_done || w.empty() || w[0] != '-' || w == "-") {
      if (o.command.empty())
        o.command = w;
      else
        o.args.push_back(w);
    } else if (w == "--") {
      options_done = true;
    } else if (w == "--help" || w == "-h") {
      // Only noted here, because the command that picks the help text may still follow; --version,
      // by contrast, answers at once and ignores the words after it.
      o.help = true;
    } else if (w == "--version") {
      printf("abrlayers %s\n", ABRLAYERS_VERSION);
      return kExitOk;
    } else if (w == "--columns" || w.rfind("--columns=", 0) == 0) {
      auto v = value("--columns");
      int n = 0;
      if (!v || !parse_int(*v, 1, sheet_layout::kMaxColumns, &n))
        return usage_error("--columns needs a number from 1 to " + std::to_string(sheet_layout::kMaxColumns));
      o.columns = n;
    } else if (w == "--tile" || w.rfind("--tile=", 0) == 0) {
      auto v = value("--tile");
      if (!v || !parse_int(*v, sheet_layout::kMinTile, sheet_layout::kMaxTile, &o.tile))
        return usage_error("--tile needs a number from " + std::to_string(sheet_layout::kMinTile) + " to " +
                           std::to_string(sheet_layout::kMaxTile));
    } else if (w == "--progress" || w.rfind("--progress=", 0) == 0) {
      // A missing value compares unequal to all three words and so ends in the usage error too.
      auto v = value("--progress");
      if (v == "auto")
        o.progress = Options::Progress::automatic;
      else if (v == "always")
        o.progress = Options::Progress::always;
      else if (v == "never")
        o.progress = Options::Progress::never;
      else
        return usage_error("--progress needs auto, always or never");
    } else {
      return usage_error("unknown option '" + w + "'");
    }
  }

  // Comes before the file checks so that "abrlayers sheet --help" works without any files.
  if (o.help) {
    if (o.command == "list")
      fputs(kListHelp, stdout);
    else if (o.command == "export")
      fputs(kExportHelp, stdout);
    else if (o.command == "sheet")
      fputs(kSheetHelp, stdout);
    else if (o.command.empty())
      printf("%s\n%s", kUsage, kHelp);
    else
      return usage_error("unknown command '" + o.command + "'");
    return kExitOk;
  }
  if (o.command.empty()) return usage_error("no command given");
  if (o.command != "list" && o.command != "export" && o.command != "sheet")
    return usage_error("unknown command '" + o.command + "'");
  if ((o.columns || o.tile != 0) && o.command != "sheet") return usage_error("--columns and --tile belong to sheet");

  std::vector<std::string> files = o.args;
  std::string target;
  if (o.command != "list") {
    if (files.size() < 2)
      return usage_error(o.command + " needs at least one brush file and " +
                         (o.command == "export" ? "a folder" : "an output .png"));
    // The last word is the output, the rest are inputs: "sheet a.abr out.png" leaves a.abr in
    // files. Because of the .png test below, "sheet a.abr b.abr" with the output forgotten is
    // refused instead of taking b.abr as the file to write.
    target = files.back();
    files.pop_back();
    if (o.command == "sheet" && !ends_with_ci(target, ".png"))
      return usage_error("the sheet's output must end in .png: '" + target + "'");
  } else if (files.empty()) {
    return usage_error("list needs at least one brush file");
  }

  bool progress =
      o.progress == Options::Progress::always || (o.progress == Options::Progress::automatic && isatty(fileno(stderr)));
  // The sheet writes nothing to standard output.
  if (o.command == "sheet") return abrlayers::run_sheet({argv, files, target, o.tile, o.columns, progress});
  Session session(progress);
  int status = o.command == "list" ? run_list(session, files) : run_export(session, files, target);
  // Buffered output may fail only when flushed, and ferror remembers failures of earlier writes.
  // Without this test, a listing sent to a full disk could end with status 0.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    session.error(std::string("cannot write the standard output: ") + strerror(errno));
    return kExitFailed;
  }
  return status;
}
