// abrlayers: Photoshop brush files (.abr) on the command line, loaded by the
// same code as the editor's plug-in, against an in-memory host.
//
// Everything about the command line is here, in two tables: the commands
// (name, operands, help, what runs them) and the options (name, value, the
// commands that take them, help, how the value is stored). Usage lines and
// help texts are made from the tables, so a new command or option is one
// row. The commands' work is elsewhere, in commands/: list.cc, export.cc,
// presets.cc, patterns.cc and sheet.cc, whose sheet abrlayers-sheet draws
// (see commands/sheet.h).
#include "cli/command-line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/exit-status.h"
#include "base/interrupt.h"
#include "base/options.h"
#include "base/status.h"
#include "commands/export.h"
#include "commands/list.h"
#include "commands/patterns.h"
#include "commands/presets.h"
#include "commands/sheet.h"
#include "load/session.h"
#include "output/sheet-layout.h"

#ifndef ABRLAYERS_VERSION
#define ABRLAYERS_VERSION "unknown"
#endif

namespace abrlayers {

namespace {

// --- The commands ------------------------------------------------------------------

struct Command {
  const char *name;
  const char *operands;     // after the options in the usage line
  const char *summary;      // in the list of commands of --help
  const char *description;  // the command's own help, after its usage line
  int (*run)(const Options &options, char **argv);
};

int run_list_command(const Options &o, char **argv);
int run_export_command(const Options &o, char **argv);
int run_sheet_command(const Options &o, char **argv);
int run_presets_command(const Options &o, char **argv);
int run_patterns_command(const Options &o, char **argv);
int run_help_command(const Options &o, char **argv);

const Command kCommands[] = {
    {"list", "FILE.abr...", "print each file's canvas size and one line per layer",
     "For each file, prints the canvas size, then one line per layer in the order\n"
     "the layers were made:\n"
     "  canvas WIDTH HEIGHT\n"
     "  POSITION WIDTH HEIGHT NAME\n"
     "With several files each block starts with a line \"file PATH\". In names a\n"
     "backslash is written \\\\ and control characters \\n, \\t or \\xHH.\n"
     "With --json, each file is one line of JSON instead, as export's image.json\n"
     "(without \"file\" in the layers); a file that gave no image has \"error\",\n"
     "the loader's last message.\n",
     run_list_command},
    {"export", "FILE.abr... DIR", "write each layer as a file of its own, with DIR/image.json",
     "Writes DIR/image.json:\n"
     "  {\"file\": PATH, \"version\": V, \"subversion\": S,\n"
     "   \"canvas\": {\"width\": W, \"height\": H},\n"
     "   \"layers\": [{\"brush\": INDEX, \"name\": ..., \"width\": ..., \"height\": ...,\n"
     "               \"depth\": 8, \"file\": \"layer-000.png\"}, ...],\n"
     "   \"skipped\": [{\"brush\": INDEX, \"reason\": \"computed\"}, ...]}\n"
     "and one file per layer, in the order the layers were made:\n"
     "  png    layer-000.png, ...: the layer's pixels exactly, 8-bit gray (0 is\n"
     "         full paint)\n"
     "  alpha  layer-000.png, ...: black, with the tip as alpha (255 full paint)\n"
     "  gbr    layer-000.gbr, ...: GIMP brushes (version 2), each named as its\n"
     "         preset, else as its layer; spacing from the preset, else 25\n"
     "  gih    image.gih: one GIMP image pipe, a cell per layer (\"cell\": N),\n"
     "         then with --computed one per drawn preset; a pipe without a\n"
     "         cell is an error\n"
     "INDEX is the brush's index in the file, as the loader's warnings count it;\n"
     "a skipped brush's reason, as the loader tells it, is \"computed\", \"unknown\n"
     "kind\", \"too tall\", \"impossible geometry\", \"over the raster cap\", \"over\n"
     "the file's budget\", \"damaged data\", \"out of memory\" or \"refused by the\n"
     "host\".\n"
     "A layer whose sample a stored brush preset uses gets \"preset\": {\"index\",\n"
     "\"kind\", \"name\", \"stored_name\", \"settings\"} (see 'abrlayers presets'),\n"
     "and a GIMP brush takes the preset's name and spacing; \"computed_presets\"\n"
     "lists the presets of computed brushes. With --computed each of them is\n"
     "drawn from its settings into computed-NNN.png (.gbr with --format gbr, a\n"
     "cell of image.gih with --format gih; NNN is the preset's index), marked\n"
     "\"drawn_from_settings\": true; a file of computed brushes only is then\n"
     "exported too (with the loader's \"error\"). The tips of a file and its\n"
     "layers stay within the pixels the loader allows it (64 times its size, at\n"
     "least 64 MiB, less 8 a byte), and a file has at most one tip drawn for\n"
     "each 256 of its bytes (at least 4096): a tip past that is left undrawn\n"
     "(\"drawn_from_settings\": false, \"reason\": \"over the file's budget\"),\n"
     "and a line on standard error says how many were.\n"
     "With --patterns the file's patterns (the textures of textured presets)\n"
     "are written too: pattern-NNN.png, gray, gray and alpha, RGB or RGBA as\n"
     "stored (NNN is the pattern's index), with --format gbr or gih also GIMP\n"
     "patterns pattern-NNN.pat. \"patterns\" lists them as 'abrlayers patterns'\n"
     "does, each with its \"file\" (and \"pat\"); each preset's \"texture\" gives\n"
     "the \"pattern\" it uses, by index.\n"
     "\n"
     "DIR must be new or empty. With --force, what an earlier export left there\n"
     "is replaced (layer-NNN.*, computed-NNN.*, pattern-NNN.*, image.json and\n"
     "image.gih, there and in its sub-folders that hold an image.json), and\n"
     "nothing else.\n"
     "With several files, each goes to DIR/NAME/, where NAME is the file's base\n"
     "name without .abr, reduced to letters, digits, '.', '_' and '-' and made\n"
     "unique (NAME-2, NAME-3, ...). No file name is ever made from a brush name.\n"
     "A file that fails leaves nothing behind.\n"
     "\n"
     "Each file's export is made in a hidden folder beside its target and moved\n"
     "there once complete. Exports into one folder, or into folders that hold\n"
     "one another, take turns; exports into different folders run side by side.\n"
     "SIGINT, SIGTERM or SIGHUP stop the run: each target is left as it was, or\n"
     "complete.\n",
     run_export_command},
    {"sheet", "FILE.abr... OUT.png", "draw every brush as a tile with its name and size",
     "Draws one PNG picture of every brush: for each file a title line, then a\n"
     "grid of tiles, each brush scaled to fit its tile (aspect kept, small ones\n"
     "enlarged up to 4 times), dark on light, with its name and size under it:\n"
     "the name of the stored brush preset that uses it, where there is one,\n"
     "otherwise the layer's (--label chooses the index instead, or both). With\n"
     "--computed, computed brush presets follow, drawn from their settings and\n"
     "captioned \"\u25c7 NAME\" (a note under the file's tiles says what the sign\n"
     "means), as many as the file's budget of pixels allows (see 'abrlayers\n"
     "export --help'); a file of computed brushes only then gives a section too.\n"
     "Under the tiles of a file, a line for each kind of brush that gave no\n"
     "layer (\"skipped, computed: #2, #5-7\"); for a file that failed, the\n"
     "loader's message. Names too long for their tile keep both ends (\"Drop\n"
     "Shad\u2026ushes 007\", \"\u25c7 Hard Mec\u2026 Round 30\"). With --patterns, a\n"
     "section of the file's patterns (the textures of textured presets) follows\n"
     "its brushes, each captioned with its name, drawn in gray. OUT.png must\n"
     "end in .png, or be - for the PNG on standard output; one that exists is\n"
     "replaced only with --force.\n",
     run_sheet_command},
    {"presets", "FILE.abr...", "print the brush presets each file stores",
     "For each file, prints one line per brush preset stored in it (version 6\n"
     "files keep them in their \"desc\" section), in the stored order:\n"
     "  INDEX KIND LAYER DIAMETER SPACING ANGLE ROUNDNESS HARDNESS NAME\n"
     "KIND is sampled or computed; LAYER the position of the layer made from the\n"
     "preset's sample (as list shows it), or - when none; the settings as stored\n"
     "(45px, 25%, 30deg, on/off), - when absent. Localisation keys such as\n"
     "\"$$$/Presets/Set/Circle1=Circle 1\" show as their text after the '='.\n"
     "A textured preset's NAME is followed by \" (texture: PATTERN)\", the name of\n"
     "the pattern it uses (see 'abrlayers patterns').\n"
     "With several files each block starts with a line \"file PATH\". With --json,\n"
     "the same as JSON (an array of them for several files), with the stored\n"
     "names, the samples and the samples that no preset uses; a textured\n"
     "preset's \"texture\" is {\"name\", \"id\"}, and \"enabled\" when it stores\n"
     "useTexture.\n",
     run_presets_command},
    {"patterns", "FILE.abr...", "print the patterns (textures) each file stores",
     "For each file, prints one line per pattern stored in it (version 6 files\n"
     "keep them in their \"patt\" section), in the stored order:\n"
     "  INDEX MODE WIDTH HEIGHT CHANNELS DEPTH COMPRESSION ID PRESETS NAME\n"
     "MODE is gray, RGB, indexed, bitmap, duotone, CMYK, multichannel or Lab;\n"
     "CHANNELS what its pixels are made into: 1 gray, 2 gray and alpha, 3 RGB,\n"
     "4 RGBA; DEPTH the bits per sample as stored (1, 8 or 16) and COMPRESSION\n"
     "raw, packbits, zip or zip-predicted, each a list (8,16) where its planes\n"
     "differ; ID the pattern's identifier; PRESETS the indices of the brush\n"
     "presets whose texture it is (see 'abrlayers presets'), - when none.\n"
     "Patterns that are not read (CMYK, multichannel and Lab ones, 32-bit\n"
     "samples) show - for CHANNELS, DEPTH and COMPRESSION, and a line on\n"
     "standard error says why. A damaged \"patt\" section: the patterns before\n"
     "the damage are shown, and the file fails. With several files each block\n"
     "starts with a line \"file PATH\". With --json, the same as JSON (an array\n"
     "of them for several files), with each pattern's planes and the names of\n"
     "the presets.\n",
     run_patterns_command},
    {"help", "[COMMAND]", "this text, or the help of COMMAND", "Prints the help of COMMAND, or of abrlayers.\n",
     run_help_command},
};

const Command *find_command(const std::string &name) {
  for (const Command &c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// --- The options -------------------------------------------------------------------

struct Option {
  const char *name;      // the long form, "--tile"
  char letter;           // the short form, or 0
  const char *value;     // the value's name in help and usage; null for a flag
  const char *commands;  // the commands that take it, space-separated; "" for all
  bool in_usage;         // shown in the commands' usage lines
  const char *help;      // lines separated by '\n'
  // Stores the value; a wrong one fails with what it should have been.
  Status (*set)(Options &o, const std::string &value);
};

std::optional<int> parse_int(const std::string &s, int lo, int hi) {
  if (s.empty()) return std::nullopt;
  char *end = nullptr;
  errno = 0;
  long v = strtol(s.c_str(), &end, 10);
  if (errno || *end || v < lo || v > hi) return std::nullopt;
  return static_cast<int>(v);
}

// The words an option takes for the values of an enum.
template <class E>
struct Word {
  const char *word;
  E value;
};

constexpr Word<Format> kFormats[] = {
    {"png", Format::png}, {"alpha", Format::alpha}, {"gbr", Format::gbr}, {"gih", Format::gih}};
constexpr Word<Label> kLabels[] = {{"name", Label::name}, {"index", Label::index}, {"both", Label::both}};
constexpr Word<Progress> kProgress[] = {
    {"auto", Progress::automatic}, {"always", Progress::always}, {"never", Progress::never}};

// Stores the value of `word` in `out`; another word fails with the list
// of them ("png, alpha, gbr or gih").
template <class E, size_t N>
Status choose(const Word<E> (&words)[N], const std::string &word, E &out) {
  for (const Word<E> &w : words)
    if (word == w.word) {
      out = w.value;
      return {};
    }
  std::string list;
  for (size_t i = 0; i < N; i++) list += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + words[i].word;
  return Status::failure(list);
}

Status set_json(Options &o, const std::string &) {
  o.json = true;
  return {};
}

Status set_patterns(Options &o, const std::string &) {
  o.patterns = true;
  return {};
}

const Option kOptions[] = {
    // An option whose help differs by command has an entry for each.
    {"--json", 0, nullptr, "list", true,
     "print JSON instead of lines: one line for each\nfile, with each layer's brush index and depth and\n"
     "the brushes that gave none, with the reason",
     set_json},
    {"--json", 0, nullptr, "presets", true,
     "print JSON instead of lines: the presets with\ntheir stored names, the samples and the samples\n"
     "that no preset uses (an array for several files)",
     set_json},
    {"--json", 0, nullptr, "patterns", true,
     "print JSON instead of lines: the patterns with\ntheir planes and the presets that use them (an\n"
     "array for several files)",
     set_json},
    {"--format", 0, "FORMAT", "export", true,
     "png (the default: the layer as it is, 8-bit gray,\ninverted), alpha (black with the tip as alpha),\n"
     "gbr (a GIMP brush per tip) or gih (one GIMP\nimage pipe of all the tips)",
     [](Options &o, const std::string &v) { return choose(kFormats, v, o.format); }},
    {"--force", 0, nullptr, "export", true,
     "export into a folder that is not empty, replacing\nwhat an earlier export left there",
     [](Options &o, const std::string &) {
       o.force = true;
       return Status();
     }},
    {"--force", 0, nullptr, "sheet", true, "replace OUT.png when it exists",
     [](Options &o, const std::string &) {
       o.force = true;
       return Status();
     }},
    {"--brush", 0, "LIST", "export sheet", true,
     "only the brushes of these indices (counted from 0,\nas the loader's warnings count them), e.g. 3,5-7",
     [](Options &o, const std::string &v) {
       o.brushes = parse_brush_selection(v);
       return o.brushes ? Status() : Status::failure("brush indices from 0 to 32766 such as 3,5-7");
     }},
    {"--columns", 0, "N", "sheet", true, "tiles per row, 1 to 1000 (default 8, more for\nfiles with very many brushes)",
     [](Options &o, const std::string &v) {
       o.columns = parse_int(v, 1, sheet_layout::kMaxColumns);
       return o.columns ? Status() : Status::failure("a number from 1 to " + std::to_string(sheet_layout::kMaxColumns));
     }},
    {"--tile", 0, "PX", "sheet", true,
     "tile side in pixels, 16 to 1024 (default 128; 96, 64\nor 48 for sheets of more than 256, 1024 or 4096\n"
     "brushes, and smaller still if the picture would\npass 32767 pixels)",
     [](Options &o, const std::string &v) {
       std::optional<int> tile = parse_int(v, sheet_layout::kMinTile, sheet_layout::kMaxTile);
       if (!tile)
         return Status::failure("a number from " + std::to_string(sheet_layout::kMinTile) + " to " +
                                std::to_string(sheet_layout::kMaxTile));
       o.tile = *tile;
       return Status();
     }},
    {"--label", 0, "WHAT", "sheet", true,
     "what each tile's first line says: name (the\ndefault), index (#3, the brush's index in the\nfile) or both",
     [](Options &o, const std::string &v) { return choose(kLabels, v, o.label); }},
    {"--progress", 0, "WHEN", "", true,
     "show a progress bar on standard error: auto (only\nwhen it is a terminal, the default), always or\nnever",
     [](Options &o, const std::string &v) { return choose(kProgress, v, o.progress); }},
    {"--computed", 0, nullptr, "export sheet", true,
     "also draw each computed brush preset from its\nstored settings (diameter, roundness, angle,\nhardness)",
     [](Options &o, const std::string &) {
       o.computed = true;
       return Status();
     }},
    {"--patterns", 0, nullptr, "export", true,
     "also write the file's patterns: pattern-NNN.png,\nand pattern-NNN.pat with --format gbr or gih", set_patterns},
    {"--patterns", 0, nullptr, "sheet", true, "also draw the file's patterns, in a section under\nits brushes",
     set_patterns},
    {"--newer", 0, nullptr, "list export sheet presets patterns", true,
     "read versions 9 and 10 (subversion 1 or 2) as version\n6, which the plug-in refuses",
     [](Options &o, const std::string &) {
       o.newer = true;
       return Status();
     }},
    {"--help", 'h', nullptr, "", false, "show this help and exit",
     [](Options &o, const std::string &) {
       o.help = true;
       return Status();
     }},
    {"--version", 'V', nullptr, "", false, "show the version and exit",
     [](Options &o, const std::string &) {
       o.version = true;
       return Status();
     }},
};

bool takes(const Option &opt, const std::string &command) {
  std::string list = std::string(" ") + opt.commands + " ";
  return opt.commands[0] == '\0' || list.find(" " + command + " ") != std::string::npos;
}

// The entry of opt's name that `command` takes, or null.
const Option *entry_for(const Option &opt, const std::string &command) {
  for (const Option &entry : kOptions)
    if (std::string(entry.name) == opt.name && takes(entry, command)) return &entry;
  return nullptr;
}

// --- Usage and help --------------------------------------------------------------

// Help and usage lines are at most this many characters wide.
constexpr size_t kColumns = 80;

// The usage of command `c` after `lead` ("Usage: " or "  or:  "): every
// option in brackets, then the operands, wrapped as GNU tools wrap theirs:
// continuation lines start under the first option. `brief` writes the
// options as "[OPTION]...".
std::string usage_lines(const Command &c, const std::string &lead, bool brief = false) {
  std::vector<std::string> words;
  if (std::string(c.name) != "help") {
    if (brief) words.push_back("[OPTION]...");
    for (const Option &opt : kOptions)
      if (!brief && opt.in_usage && takes(opt, c.name))
        words.push_back(std::string("[") + opt.name + (opt.value ? std::string("=") + opt.value : "") + "]");
  }
  words.push_back(c.operands);
  std::string head = lead + "abrlayers " + c.name;
  std::string text, line = head;
  for (const std::string &w : words) {
    if (line.size() > head.size() && line.size() + 1 + w.size() > kColumns) {
      text += line + "\n";
      line = std::string(head.size(), ' ');
    }
    line += " " + w;
  }
  return text + line + "\n";
}

// The commands, one line each.
std::string usage_all() {
  std::string text;
  for (const Command &c : kCommands) text += usage_lines(c, text.empty() ? "Usage: " : "  or:  ", true);
  return text + "  or:  abrlayers -h | --help | -V | --version\n";
}

// "  -h, --help        text", the text aligned in one column and wrapped
// as written.
// All the options of `command`.
std::string option_lines(const std::string &command) {
  std::string out;
  for (const Option &opt : kOptions) {
    if (!takes(opt, command)) continue;
    std::string left = opt.letter ? std::string("  -") + opt.letter + ", " : "      ";
    left += opt.name;
    if (opt.value) left += std::string("=") + opt.value;
    const int column = 24;
    std::string help = opt.help;
    size_t start = 0;
    bool first = true;
    while (start <= help.size()) {
      size_t nl = help.find('\n', start);
      std::string piece = help.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (first && static_cast<int>(left.size()) < column - 1) {
        out += left + std::string(column - left.size(), ' ') + piece + "\n";
      } else {
        if (first) out += left + "\n";
        out += std::string(column, ' ') + piece + "\n";
      }
      first = false;
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  return out;
}

// Short: the commands, and where to read more.
std::string main_help() {
  std::string text = usage_all();
  text +=
      "Open Photoshop brush files (.abr, versions 1, 2 and 6; 9 and 10 with\n"
      "--newer) with the same loader as the GIMP plug-in file-abr: one grayscale\n"
      "layer per sampled brush, inverted (dark paint on white), named as the\n"
      "plug-in names it.\n"
      "\n"
      "Commands:\n";
  for (const Command &c : kCommands) {
    std::string left = std::string("  ") + c.name;
    text += left + std::string(12 - left.size(), ' ') + c.summary + "\n";
  }
  text +=
      "\n"
      "'abrlayers help COMMAND' or 'abrlayers COMMAND --help' shows the command's\n"
      "options, what it writes and its exit status; 'man abrlayers' all of them.\n";
  return text;
}

// Said in the help of every command that reads brush files.
const char kInputNote[] =
    "A FILE.abr of '-' is standard input. Standard input, and a pipe or FIFO\n"
    "given by name, is read to its end first (at most 1 GiB, and no more than\n"
    "is free there), into a temporary file in TMPDIR that is removed\n"
    "afterwards, on an interruption too; messages name it as given (\"-\"), and\n"
    "it names its layers as a file called \"stdin\" would. The loader's\n"
    "messages go to standard error, one per line, exactly as the plug-in logs\n"
    "them; standard output carries only the command's output.\n";

const char kExitStatus[] =
    "Exit status:\n"
    "  0  every file gave an image (and its output was written)\n"
    "  1  a file could not be loaded or its output not written (with several\n"
    "     files: any of them; the others are still done, and each failed one\n"
    "     is named in a line \"abrlayers: could not load 'FILE'\")\n"
    "  2  the command line was wrong\n"
    "  128+N  signal N (SIGINT, SIGTERM or SIGHUP) stopped the run, which\n"
    "     removed what it had not finished\n";

std::string command_help(const Command &c) {
  std::string text = usage_lines(c, "Usage: ") + c.description;
  bool reads_files = std::string(c.operands).find("FILE.abr") != std::string::npos;
  if (reads_files) text += std::string("\n") + kInputNote;
  text += "\nOptions:\n" + option_lines(c.name);
  if (reads_files) text += std::string("\n") + kExitStatus;
  return text;
}

// A usage error: what was wrong, the usage of the command (or of all of
// them) and where to read more. Exit status 2.
int usage_error(const Command *c, const std::string &text) {
  std::string hint = c ? std::string("abrlayers ") + c->name + " --help" : "abrlayers --help";
  fprintf(stderr, "abrlayers: %s\n%sTry '%s' for more information.\n", text.c_str(),
          (c ? usage_lines(*c, "Usage: ") : usage_all()).c_str(), hint.c_str());
  return kExitUsage;
}

// Standard output must have taken everything: a failed write (a full disk,
// a closed pipe) fails the command.
int finish_output(int status) {
  // A closed pipe ends the run by SIGPIPE, as it would without the handler,
  // once what is unfinished is removed.
  fflush(stdout);
  interrupt::check();
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "abrlayers: cannot write the standard output: %s\n", strerror(errno));
    return kExitFailed;
  }
  return status;
}

int print(const std::string &text) {
  fputs(text.c_str(), stdout);
  return finish_output(kExitOk);
}

bool show_progress(const Options &o) {
  return o.progress == Progress::always || (o.progress == Progress::automatic && isatty(fileno(stderr)));
}

// --- Running the commands ------------------------------------------------------

// Standard input can be read once.
bool stdin_twice(const std::vector<std::string> &files) { return std::count(files.begin(), files.end(), "-") > 1; }
const char kStdinTwice[] = "standard input ('-') can be read only once";

int run_list_command(const Options &o, char **) {
  if (o.operands.empty()) return usage_error(find_command("list"), "list needs at least one brush file");
  if (stdin_twice(o.operands)) return usage_error(find_command("list"), kStdinTwice);
  Session session(show_progress(o));
  session.settings.newer_versions = o.newer;
  return finish_output(run_list(session, {.files = o.operands, .json = o.json}));
}

int run_export_command(const Options &o, char **) {
  const Command *c = find_command("export");
  if (o.operands.size() < 2) return usage_error(c, "export needs at least one brush file and a folder");
  std::vector<std::string> files(o.operands.begin(), o.operands.end() - 1);
  if (stdin_twice(files)) return usage_error(c, kStdinTwice);
  ExportRequest r;
  r.files = std::move(files);
  r.dir = o.operands.back();
  r.format = o.format;
  r.force = o.force;
  r.brushes = o.brushes ? &*o.brushes : nullptr;
  r.computed = o.computed;
  r.patterns = o.patterns;
  Session session(show_progress(o));
  session.settings.newer_versions = o.newer;
  return finish_output(run_export(session, r));
}

bool ends_with_png(const std::string &s) {
  if (s.size() < 4) return false;
  std::string tail = s.substr(s.size() - 4);
  for (char &ch : tail) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  return tail == ".png";
}

int run_sheet_command(const Options &o, char **) {
  const Command *c = find_command("sheet");
  if (o.operands.size() < 2) return usage_error(c, "sheet needs at least one brush file and an output .png");
  const std::string &png = o.operands.back();
  if (png != "-" && !ends_with_png(png))
    return usage_error(c, "the sheet's output must end in .png (or be - for standard output), not '" + png + "'");
  SheetRequest r;
  r.files.assign(o.operands.begin(), o.operands.end() - 1);
  if (stdin_twice(r.files)) return usage_error(c, kStdinTwice);
  r.png = png;
  r.force = o.force;
  r.tile = o.tile;
  r.columns = o.columns;
  r.progress = show_progress(o);
  r.newer = o.newer;
  r.computed = o.computed;
  r.patterns = o.patterns;
  r.brushes = o.brushes;
  r.label = o.label;
  // The sheet writes nothing to standard output.
  return run_sheet(r);
}

int run_presets_command(const Options &o, char **) {
  if (o.operands.empty()) return usage_error(find_command("presets"), "presets needs at least one brush file");
  if (stdin_twice(o.operands)) return usage_error(find_command("presets"), kStdinTwice);
  Session session(show_progress(o));
  session.settings.newer_versions = o.newer;
  return finish_output(run_presets(session, {.files = o.operands, .json = o.json}));
}

int run_patterns_command(const Options &o, char **) {
  if (o.operands.empty()) return usage_error(find_command("patterns"), "patterns needs at least one brush file");
  if (stdin_twice(o.operands)) return usage_error(find_command("patterns"), kStdinTwice);
  Session session(show_progress(o));
  session.settings.newer_versions = o.newer;
  return finish_output(run_patterns(session, {.files = o.operands, .json = o.json}));
}

int run_help_command(const Options &o, char **) {
  if (o.operands.empty()) return print(main_help());
  const Command *c = find_command(o.operands[0]);
  if (!c || o.operands.size() > 1) return usage_error(find_command("help"), "no such command: '" + o.operands[0] + "'");
  return print(command_help(*c));
}

// --- Parsing ---------------------------------------------------------------------

struct Parsed {
  Options options;
  std::optional<int> status;  // set when parsing already decided the outcome
};

Parsed parse(int argc, char **argv) {
  Parsed p;
  Options &o = p.options;
  std::vector<std::string> words(argv + 1, argv + argc);
  bool options_done = false;
  const Command *command = nullptr;
  std::vector<std::pair<const Option *, std::string>> values;
  for (size_t i = 0; i < words.size(); i++) {
    const std::string &w = words[i];
    if (options_done || w.empty() || w[0] != '-' || w == "-") {
      if (o.command.empty()) {
        o.command = w;
        command = find_command(w);
        if (!command) {
          p.status = usage_error(nullptr, "unknown command '" + w + "'");
          return p;
        }
      } else {
        o.operands.push_back(w);
      }
      continue;
    }
    if (w == "--") {
      options_done = true;
      continue;
    }
    const Option *opt = nullptr;
    std::optional<std::string> value;
    for (const Option &candidate : kOptions) {
      std::string name = candidate.name;
      if (w == name || (candidate.letter && w == std::string("-") + candidate.letter)) {
        opt = &candidate;
      } else if (w.rfind(name + "=", 0) == 0) {
        opt = &candidate;
        value = w.substr(name.size() + 1);
      }
      if (opt) break;
    }
    if (!opt) {
      p.status = usage_error(command, "unknown option '" + w + "'");
      return p;
    }
    if (opt->value && !value) {
      if (i + 1 >= words.size()) {
        p.status = usage_error(command, std::string(opt->name) + " needs a value (" + opt->value + ")");
        return p;
      }
      value = words[++i];
    } else if (!opt->value && value) {
      p.status = usage_error(command, std::string(opt->name) + " takes no value, not '" + *value + "'");
      return p;
    }
    values.emplace_back(opt, value.value_or(""));
  }
  // Options may come before the command: they are checked once it is known.
  for (auto [opt, value] : values) {
    if (command) {
      const Option *entry = entry_for(*opt, command->name);
      if (!entry) {
        p.status = usage_error(command, std::string(opt->name) + " is not an option of " + command->name);
        return p;
      }
      opt = entry;
    }
    if (Status s = opt->set(o, value); !s.ok()) {
      p.status = usage_error(command, std::string(opt->name) + " needs " + s.message() + ", not '" + value + "'");
      return p;
    }
  }
  return p;
}

}  // namespace

int run_command_line(int argc, char **argv) {
  Parsed p = parse(argc, argv);
  if (p.status) return *p.status;
  const Options &o = p.options;
  const Command *command = find_command(o.command);
  if (o.version) return print(std::string("abrlayers ") + ABRLAYERS_VERSION + "\n");
  if (o.help) return print(command ? command_help(*command) : main_help());
  if (!command) return usage_error(nullptr, "no command given");
  return command->run(o, argv);
}

}  // namespace abrlayers
