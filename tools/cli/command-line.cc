// abrlayers: Photoshop brush files (.abr) on the command line, loaded by the
// same code as the editor's plug-in, against an in-memory host.
//
// Everything about the command line is here, in two tables: the commands
// (name, operands, help, exit status, what runs them) and the options
// (name, value, the commands that take them, help, and the one line that
// stores the value in the field of a command's request, cli/options.h).
// Usage lines and help texts are made from the tables, so a new command is
// one row with its request, and a new option one row with the field it
// fills. Each command's work is elsewhere, in commands/, in the files
// named after it.
#include "cli/command-line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/escaped.h"
#include "base/exit-status.h"
#include "base/extension.h"
#include "base/interrupt.h"
#include "cli/options.h"
#include "commands/export.h"
#include "commands/gimp.h"
#include "commands/list.h"
#include "commands/pack.h"
#include "commands/patterns.h"
#include "commands/presets.h"
#include "commands/sheet.h"
#include "load/session.h"
#include "output/format-table.h"
#include "output/sheet-layout.h"
#include "pack/tip-input.h"
#include "status.h"

#ifndef ABRLAYERS_VERSION
// A build that does not define the macro still compiles; --version then prints "abrlayers
// unknown".
#define ABRLAYERS_VERSION "unknown"
#endif

namespace abrlayers {

namespace {

// --- The commands ------------------------------------------------------------------

// What a command that reads brush files is given: the files, and the
// target after them (the folder or the sheet) when its operands name one.
struct Operands {
  std::vector<std::string> files;
  std::string target;
};

// Each command's exit status, as its help says it: that of the commands
// that read brush files, pack's and help's.
const char kExitStatus[] =
    "Exit status:\n"
    "  0  every file gave what the command was asked for and its output was\n"
    "     written\n"
    "  1  a file gave nothing of what was asked, or its output could not be\n"
    "     written (with several files: any of them; the others are still\n"
    "     done; a file that gave nothing is named in a line \"abrlayers: could\n"
    "     not load 'FILE'\", other failures in a line naming the file)\n"
    "  2  the command line was wrong\n"
    "  128+N  signal N (SIGINT, SIGTERM or SIGHUP) stopped the run, which\n"
    "     removed what it had not finished\n";

const char kPackExitStatus[] =
    "Exit status:\n"
    "  0  OUT.abr was written\n"
    "  1  an input could not be packed, or OUT.abr could not be written:\n"
    "     nothing was written\n"
    "  2  the command line was wrong\n"
    "  128+N  signal N (SIGINT, SIGTERM or SIGHUP) stopped the run, which\n"
    "     removed what it had not finished\n";

const char kHelpExitStatus[] =
    "Exit status:\n"
    "  0  the help was written\n"
    "  1  it could not be written (standard output full or closed)\n"
    "  2  the command line was wrong\n";

struct Command {
  const char *name;
  const char *operands;     // after the options in the usage line: "FILE.abr...", then the target if any
  const char *summary;      // in the list of commands of --help
  const char *description;  // the command's own help, after its usage line
  const char *exit_status;  // the end of its help
  // What makes a command line of it wrong that no option or operand shows
  // alone: the usage error's text, "" when nothing does. Null when nothing
  // can.
  std::string (*wrong)(const Options &o, const Operands &in);
  // Runs the command's request with the session made for it
  // (run_files_command): run_request. Null for help.
  int (*run)(Session &session, Options &o, Operands &in);
};

// Runs the command's request, Options::*`request` as its options filled
// it, by `run`, with the operands' files in its field `files` and their
// target in its field `target` (nullptr for a command without one).
template <auto request, auto files, auto target, auto run>
int run_request(Session &session, Options &o, Operands &in) {
  auto &r = o.*request;
  r.*files = std::move(in.files);
  if constexpr (target != nullptr) r.*target = std::move(in.target);
  return run(session, r);
}

// export --preset chooses among the presets of --by-preset.
std::string export_wrong(const Options &o, const Operands &) {
  return o.exports.presets && !o.exports.by_preset ? "--preset chooses presets of --by-preset; --brush selects layers"
                                                   : "";
}

// pack reads its inputs by name, and --preset picks presets of one brush
// file (an input that is no tip, see tip_input::is_tip_input).
std::string pack_wrong(const Options &o, const Operands &in) {
  if (std::count(in.files.begin(), in.files.end(), "-") > 0)
    return "pack reads no standard input ('-'); give the file by name";
  const size_t abr_inputs = size_t(std::count_if(in.files.begin(), in.files.end(),
                                                 [](const std::string &p) { return !tip_input::is_tip_input(p); }));
  if (o.pack.presets && abr_inputs != 1)
    return "--preset picks presets of one brush file, not of " + std::to_string(abr_inputs);
  return "";
}

const Command kCommands[] = {
    {"list", "FILE.abr...", "print each file's canvas size and one line per layer",
     "For each file, prints its canvas size, then one line per layer in the order\n"
     "the layers were made:\n"
     "  canvas WIDTH HEIGHT\n"
     "  POSITION WIDTH HEIGHT NAME\n"
     "With several files each block starts with a line \"file PATH\". A file that\n"
     "gives no layer fails.\n",
     kExitStatus, nullptr, run_request<&Options::list, &FilesRequest::files, nullptr, run_list>},
    {"export", "FILE.abr... DIR", "write each layer as a file of its own, with DIR/image.json",
     "Writes each layer of each file as a file of its own in DIR, as --format\n"
     "says (layer-000.png, ...; one image.gih for gih), and DIR/image.json that\n"
     "describes them. DIR must be new or empty (--force replaces an earlier\n"
     "export); with several files, each goes to DIR/NAME/. A file fails when it\n"
     "gives none of what is asked: layers, drawn tips or patterns.\n",
     kExitStatus, export_wrong, run_request<&Options::exports, &ExportRequest::files, &ExportRequest::dir, run_export>},
    {"sheet", "FILE.abr... OUT.png", "draw every brush as a tile with its name and size",
     "Draws one PNG of every brush: for each file a title line, then a grid of\n"
     "tiles, each brush scaled to fit its tile with its name and size under it\n"
     "(its preset's name where it has one). OUT.png must end in .png and be new\n"
     "(--force replaces it); missing folders are made; - writes the PNG to\n"
     "standard output.\n",
     kExitStatus, nullptr, run_request<&Options::sheet, &SheetRequest::files, &SheetRequest::png, run_sheet>},
    {"presets", "FILE.abr...", "print the brush presets each file stores",
     "For each file, prints one line per brush preset stored in it (version 6\n"
     "files keep them in their \"desc\" section), in the stored order, or of a\n"
     "file without presets those pack makes, one per sampled brush:\n"
     "  INDEX KIND LAYER DIAMETER SPACING ANGLE ROUNDNESS HARDNESS NAME\n"
     "KIND is sampled or computed; LAYER the position of the layer made from the\n"
     "preset's sample (as list shows it), - when none. With several files each\n"
     "block starts with a line \"file PATH\".\n",
     kExitStatus, nullptr, run_request<&Options::presets, &FilesRequest::files, nullptr, run_presets>},
    {"patterns", "FILE.abr...", "print the patterns (textures) each file stores",
     "For each file, prints one line per pattern stored in it (version 6 files\n"
     "keep them in their \"patt\" section), in the stored order:\n"
     "  INDEX MODE WIDTH HEIGHT CHANNELS DEPTH COMPRESSION ID PRESETS NAME\n"
     "CHANNELS is 1 gray, 2 gray and alpha, 3 RGB or 4 RGBA, - for a pattern not\n"
     "read; PRESETS the presets whose texture it is, - when none. With several\n"
     "files each block starts with a line \"file PATH\".\n",
     kExitStatus, nullptr, run_request<&Options::patterns, &FilesRequest::files, nullptr, run_patterns>},
    {"pack", "INPUT... OUT.abr", "write one brush file of brush files, tips and exports",
     "Writes OUT.abr, a brush file for Photoshop, of the inputs' presets, in\n"
     "input order: each brush file's presets, the samples they use as tip or\n"
     "dual brush (identifiers and bytes as they were) and the patterns their\n"
     "textures use. A sample or pattern met twice is stored once; an identifier\n"
     "met twice with other bytes gets a new one. A sample no preset names gets\n"
     "one. Every input is checked before anything is written; OUT.abr must end\n"
     "in .abr and be new (--force replaces it).\n",
     kPackExitStatus, pack_wrong, run_request<&Options::pack, &PackRequest::inputs, &PackRequest::out, run_pack>},
    {"gimp", "FILE.abr...", "put each file into GIMP: brushes, dynamics, tool presets",
     "Puts each file into a GIMP profile (2.10 or 3.x) as a pack named after it,\n"
     "PACK: a brush per preset as it paints in brushes/PACK/, the patterns in\n"
     "patterns/PACK/, the paint dynamics in dynamics/PACK/ and a tool preset per\n"
     "preset in tool-presets/PACK/, which GIMP's Tool Presets dialog lists, with\n"
     "tool-presets/PACK/gimp.json saying what each carries and what not. The\n"
     "profile is --profile=DIR, else the newest one in $XDG_CONFIG_HOME/GIMP/\n"
     "(~/.config/GIMP/). A PACK folder there and not empty needs --force (only\n"
     "the files of an earlier pack go); the four are written together or not at\n"
     "all. Every version the tool reads is read, without --newer.\n",
     kExitStatus, nullptr, run_request<&Options::gimp, &GimpRequest::files, nullptr, run_gimp>},
    {"help", "[COMMAND]", "this text, or the help of COMMAND",
     "Prints the help of COMMAND, or of abrlayers: its commands, one line each.\n", kHelpExitStatus, nullptr, nullptr},
};

// Exact and case-sensitive, with no abbreviations. The pointer leads into the static table, so it
// stays valid for the whole run. An empty name matches no row and gives null, which is how
// run_command_line notices that no command was given.
const Command *find_command(const std::string &name) {
  for (const Command &c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// --- The options -------------------------------------------------------------------

struct Option {
  // Includes the two dashes, as parse compares it with the typed word as it is, and with "=" added
  // for the joined form "--tile=64".
  const char *name;      // the long form, "--tile"
  char letter;           // the short form, or 0
  // More than help text: parse demands a value when this is set and refuses one when it is null.
  const char *value;     // the value's name in help and usage; null for a flag
  // takes() looks for the command's name as a whole word in this list, so the separators must be
  // single spaces.
  const char *commands;  // the commands that take it, space-separated; "" for all
  bool in_usage;         // shown in the commands' usage lines
  const char *help;      // lines separated by '\n'
  // Stores the value in the field of the request of each command that
  // takes it (or of the whole run); a wrong one fails with what it should
  // have been.
  Status (*set)(Options &o, const std::string &value);
};

// Accepts what strtol does, a leading space or a plus sign included, provided the number reaches
// to the end of the text and lies within lo and hi, both allowed.
std::optional<int> parse_int(const std::string &s, int lo, int hi) {
  if (s.empty()) return std::nullopt;
  char *end = nullptr;
  // strtol sets errno on overflow but doesn't clear it on success, so a value left by an earlier
  // call would make a good number look bad.
  errno = 0;
  long v = strtol(s.c_str(), &end, 10);
  // *end is the first character not read: "12x" stops at the x and fails. The limits are compared
  // as long, before the cast, so a number too big for int can't wrap into the range.
  if (errno || *end || v < lo || v > hi) return std::nullopt;
  return static_cast<int>(v);
}

// The words an option takes for the values of an enum.
template <class E>
struct Word {
  const char *word;
  E value;
};

constexpr Word<Label> kLabels[] = {{"name", Label::name}, {"index", Label::index}, {"both", Label::both}};
constexpr Word<Progress> kProgress[] = {
    {"auto", Progress::automatic}, {"always", Progress::always}, {"never", Progress::never}};

// Stores the value of `word` in `out`; another word fails with the list
// of them ("png, alpha, gbr or gih").
template <class E, size_t N>
Status choose(const Word<E> (&words)[N], const std::string &word, E &out) {
  // The comparison is exact, so neither "PNG" nor an empty value matches. `out` is written only on
  // a match and otherwise keeps the value it had.
  for (const Word<E> &w : words)
    if (word == w.word) {
      out = w.value;
      return {};
    }
  std::string list;
  // No separator before the first word, " or " before the last and ", " before those between. With
  // kLabels this gives "name, index or both".
  for (size_t i = 0; i < N; i++) list += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + words[i].word;
  return Status::failure(list);
}

// --format's help, made once from the format table.
const char *format_help_text() {
  static const std::string help = format_help();
  return help.c_str();
}

// Stores the indices of --brush or --preset (`what`: "brush" or
// "preset") in `out`.
Status set_indices(std::optional<BrushSelection> &out, const std::string &value, const char *what) {
  out = parse_brush_selection(value);
  return out ? Status() : Status::failure(std::string(what) + " indices from 0 to 32766 such as 3,5-7");
}

Status set_newer(Options &o, const std::string &) {
  o.newer = true;
  return Status();
}

const Option kOptions[] = {
    // An option whose help differs by command has an entry for each.
    {"--json", 0, nullptr, "list", true,
     "print one JSON document instead of lines: the\nfile's layers and skipped brushes, an array of\n"
     "the files' documents for several files",
     [](Options &o, const std::string &) {
       o.list.json = true;
       // Written as Status() and not {}, because the lambda's return type is deduced from this
       // expression.
       return Status();
     }},
    {"--json", 0, nullptr, "presets", true,
     "print one JSON document instead of lines: the\npresets with their stored names and samples (an\n"
     "array for several files)",
     [](Options &o, const std::string &) {
       o.presets.json = true;
       return Status();
     }},
    {"--json", 0, nullptr, "patterns", true,
     "print one JSON document instead of lines: the\npatterns with their planes and presets (an array\n"
     "for several files)",
     [](Options &o, const std::string &) {
       o.patterns.json = true;
       return Status();
     }},
    // The words and their help are the format table's (output/format-table.h).
    {"--format", 0, "FORMAT", "export", true, format_help_text(),
     [](Options &o, const std::string &v) {
       const FormatRow *row = format_named(v);
       if (!row) return Status::failure(format_words());
       o.exports.format = row->format;
       return Status();
     }},
    {"--force", 0, nullptr, "export", true, "replace what an earlier export left in DIR (its\nfiles only)",
     [](Options &o, const std::string &) {
       o.exports.force = true;
       return Status();
     }},
    {"--version", 0, "N", "pack", true,
     "6 (the default: version 6.2, or 9.2 or 10.2 when a\npreset's tip needs it) or 2 (sampled brushes with\ntheir "
     "names)",
     [](Options &o, const std::string &v) {
       std::optional<int> n = parse_int(v, 2, 6);
       if (!n || (*n != 2 && *n != 6)) return Status::failure("6 or 2");
       o.pack.version = *n;
       return Status();
     }},
    {"--preset", 0, "LIST", "pack", true,
     "only the presets of these indices (as presets\nprints them), e.g. 3,5-7; one brush file only",
     [](Options &o, const std::string &v) { return set_indices(o.pack.presets, v, "preset"); }},
    {"--preset", 0, "LIST", "export", true,
     "with --by-preset, only the presets of these indices\n(as presets prints them), e.g. 3,5-7",
     [](Options &o, const std::string &v) { return set_indices(o.exports.presets, v, "preset"); }},
    {"--force", 0, nullptr, "pack", true, "replace OUT.abr when it exists",
     [](Options &o, const std::string &) {
       o.pack.force = true;
       return Status();
     }},
    {"--force", 0, nullptr, "sheet", true, "replace OUT.png when it exists",
     [](Options &o, const std::string &) {
       o.sheet.force = true;
       return Status();
     }},
    {"--profile", 0, "DIR", "gimp", true,
     "the GIMP profile folder to write into (default:\nthe newest in ~/.config/GIMP/, e.g. 3.0 over 2.10)",
     [](Options &o, const std::string &v) {
       if (v.empty()) return Status::failure("a folder");
       o.gimp.profile = v;
       return Status();
     }},
    {"--force", 0, nullptr, "gimp", true, "replace what an earlier run left in the PACK\nfolders (its files only)",
     [](Options &o, const std::string &) {
       o.gimp.force = true;
       return Status();
     }},
    {"--brush", 0, "LIST", "export sheet", true,
     "only the brushes of these indices (counted from 0,\nas the loader's warnings count them), e.g. 3,5-7",
     [](Options &o, const std::string &v) {
       Status s = set_indices(o.exports.brushes, v, "brush");
       o.sheet.brushes = o.exports.brushes;
       return s;
     }},
    {"--columns", 0, "N", "sheet", true, "tiles per row, 1 to 1000 (default 8, more for\nfiles with very many brushes)",
     [](Options &o, const std::string &v) {
       o.sheet.columns = parse_int(v, 1, sheet_layout::kMaxColumns);
       return o.sheet.columns ? Status()
                              : Status::failure("a number from 1 to " + std::to_string(sheet_layout::kMaxColumns));
     }},
    {"--tile", 0, "PX", "sheet", true,
     "tile side in pixels, 16 to 1024 (default 128, less\nfor sheets of many brushes)",
     [](Options &o, const std::string &v) {
       std::optional<int> tile = parse_int(v, sheet_layout::kMinTile, sheet_layout::kMaxTile);
       if (!tile)
         return Status::failure("a number from " + std::to_string(sheet_layout::kMinTile) + " to " +
                                std::to_string(sheet_layout::kMaxTile));
       o.sheet.tile = *tile;
       return Status();
     }},
    {"--label", 0, "WHAT", "sheet", true,
     "what each tile's first line says: name (the\ndefault), index (#3, the brush's index in the\nfile; a drawn tip's "
     "preset's) or both",
     [](Options &o, const std::string &v) { return choose(kLabels, v, o.sheet.label); }},
    {"--progress", 0, "WHEN", "", true,
     "show a progress bar on standard error: auto (only\nwhen it is a terminal, the default), always or\nnever",
     [](Options &o, const std::string &v) { return choose(kProgress, v, o.progress); }},
    {"--computed", 0, nullptr, "export sheet", true,
     "also draw each computed brush preset from its\nstored settings (diameter, roundness, angle,\nhardness)",
     [](Options &o, const std::string &) {
       o.exports.computed = o.sheet.computed = true;
       return Status();
     }},
    {"--by-preset", 0, nullptr, "export", true,
     "one brush per stored preset, preset-NNN.EXT (a cell\neach with gih), drawn as the preset paints it;\n"
     "with --computed and gbr round tips as .vbr",
     [](Options &o, const std::string &) {
       o.exports.by_preset = true;
       return Status();
     }},
    {"--patterns", 0, nullptr, "export", true,
     "also write the file's patterns: pattern-NNN.png,\nand pattern-NNN.pat with --format gbr or gih",
     [](Options &o, const std::string &) {
       o.exports.patterns = true;
       return Status();
     }},
    {"--patterns", 0, nullptr, "sheet", true, "also draw the file's patterns, in a section under\nits brushes",
     [](Options &o, const std::string &) {
       o.sheet.patterns = true;
       return Status();
     }},
    {"--newer", 0, nullptr, "list export sheet presets patterns", true,
     "read versions 9 and 10 (subversion 1 or 2) as version\n6, which the plug-in refuses", set_newer},
    {"--newer", 0, nullptr, "pack", true, "accepted as the other commands take it: pack\nreads every version",
     set_newer},
    {"--newer", 0, nullptr, "gimp", true, "accepted as the other commands take it: gimp\nreads every version",
     set_newer},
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

// An empty list makes the option valid for every command, help included.
bool takes(const Option &opt, const std::string &command) {
  // The spaces around both the list and the name make the search match whole words only, also at
  // either end of the list: " export sheet " contains " sheet " but not " she ".
  std::string list = std::string(" ") + opt.commands + " ";
  return opt.commands[0] == '\0' || list.find(" " + command + " ") != std::string::npos;
}

// The entry of opt's name that `command` takes, or null: one that takes a
// value as opt does (--version=N of pack beside the flag --version), else
// any.
const Option *entry_for(const Option &opt, const std::string &command) {
  const Option *any = nullptr;
  for (const Option &entry : kOptions)
    if (std::string(entry.name) == opt.name && takes(entry, command)) {
      if (bool(entry.value) == bool(opt.value)) return &entry;
      if (!any) any = &entry;
    }
  return any;
}

// --- Usage and help --------------------------------------------------------------

// Help and usage lines are at most this many characters wide.
constexpr size_t kColumns = 80;

// The usage of command `c` after `lead` ("Usage: " or "  or:  "): every
// option in brackets, then the operands, wrapped as GNU tools wrap theirs:
// continuation lines start under the first option. `brief` writes the
// options as "[OPTION]...".
std::string usage_lines(const Command &c, const std::string &lead, bool brief = false) {
  // Each entry is placed whole, so a line is never broken inside an option.
  std::vector<std::string> words;
  // The usage of help shows only its operand, although takes() would let --progress through for
  // it.
  if (std::string(c.name) != "help") {
    if (brief) words.push_back("[OPTION]...");
    for (const Option &opt : kOptions)
      if (!brief && opt.in_usage && takes(opt, c.name))
        words.push_back(std::string("[") + opt.name + (opt.value ? std::string("=") + opt.value : "") + "]");
  }
  // All the operands form one word here, so "FILE.abr... DIR" always stays together on a line.
  words.push_back(c.operands);
  // Its length sets the indent of continuation lines. "Usage: abrlayers list" is 21 characters, so
  // they begin with 21 spaces and the words line up.
  std::string head = lead + "abrlayers " + c.name;
  std::string text, line = head;
  for (const std::string &w : words) {
    // A line no longer than the head has no word on it yet. Testing this first puts a very long
    // word on the line even when it passes the limit, where wrapping would only leave an empty
    // line. The 1 is the space before the word.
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
  // The text is empty only for the first command, which therefore gets "Usage: ". Both leads are
  // seven characters wide, so the commands line up under each other.
  for (const Command &c : kCommands) text += usage_lines(c, text.empty() ? "Usage: " : "  or:  ", true);
  return text + "  or:  abrlayers -h | --help | -V | --version\n";
}

// All the options of `command`, one a line: "  -h, --help        text",
// the text aligned in one column and wrapped as written.
std::string option_lines(const std::string &command) {
  std::string out;
  for (const Option &opt : kOptions) {
    // Rows of the same name for other commands drop out here, so a command's help shows --json or
    // --patterns once, with the text meant for it.
    if (!takes(opt, command)) continue;
    // Both forms are six characters wide, so the long names line up whether or not there is a
    // short one.
    std::string left = opt.letter ? std::string("  -") + opt.letter + ", " : "      ";
    left += opt.name;
    if (opt.value) left += std::string("=") + opt.value;
    const int column = 24;
    std::string help = opt.help;
    size_t start = 0;
    bool first = true;
    // As the test is <=, an empty help text still makes one round and the option is still listed.
    while (start <= help.size()) {
      size_t nl = help.find('\n', start);
      std::string piece = help.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      // The help starts on the option's own line only if at least two spaces fit between them. "
      // --format=FORMAT" has 21 characters and gets three; a left part of 23 or more stands alone,
      // with its help starting on the next line.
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
      "plug-in names it; write brush files for Photoshop (pack); and put packs\n"
      "into GIMP as tool presets with their brushes and dynamics (gimp).\n"
      "\n"
      "Commands:\n";
  for (const Command &c : kCommands) {
    std::string left = std::string("  ") + c.name;
    text += left + std::string(12 - left.size(), ' ') + c.summary + "\n";
  }
  text +=
      "\n"
      "'abrlayers help COMMAND' or 'abrlayers COMMAND --help' shows the command's\n"
      "options, examples and exit status; 'man abrlayers' adds what each command\n"
      "writes (its JSON), its budgets and its rules for files and folders.\n";
  return text;
}

// Said in the help of every command that reads brush files, before its
// options.
const char kInputNote[] =
    "A FILE.abr of - is standard input. 'man abrlayers' has the details: JSON,\n"
    "budgets, files and folders.\n";

// Each command's examples: a comment line, then the command line.
struct Examples {
  const char *command;
  const char *text;
};

const Examples kExamples[] = {
    {"list",
     "  # the canvas and the layers of one brush file\n"
     "  abrlayers list Leaves.abr\n"
     "  # every file of a pack, as one JSON array\n"
     "  abrlayers list --json *.abr\n"
     "  # a Photoshop CC file (version 10), read as version 6\n"
     "  abrlayers list --newer Recent.abr\n"},
    {"export",
     "  # GIMP brushes, one per tip, into GIMP's brush folder\n"
     "  abrlayers export --format=gbr Leaves.abr ~/.config/GIMP/2.10/brushes/Leaves\n"
     "  # a current pack for GIMP: a brush per preset, as it paints\n"
     "  abrlayers export --newer --by-preset --computed --format=gbr Pack.abr pack\n"
     "  # PNG tips, computed presets drawn too, and the patterns\n"
     "  abrlayers export --computed --patterns Leaves.abr leaves\n"
     "  # one image pipe for each file of a pack, in pipes/NAME/\n"
     "  abrlayers export --format=gih *.abr pipes\n"},
    {"sheet",
     "  # a contact sheet of one brush file\n"
     "  abrlayers sheet Leaves.abr leaves.png\n"
     "  # a pack with its computed presets and patterns, captioned by index\n"
     "  abrlayers sheet --computed --patterns --label=index *.abr pack.png\n"
     "  # brushes 0 to 7 only, in large tiles\n"
     "  abrlayers sheet --brush=0-7 --tile=256 Leaves.abr first.png\n"},
    {"presets",
     "  # the presets of one file, with their settings\n"
     "  abrlayers presets Leaves.abr\n"
     "  # the same as JSON, with the stored names\n"
     "  abrlayers presets --json Leaves.abr\n"},
    {"patterns",
     "  # the patterns of one file, and the presets that use them\n"
     "  abrlayers patterns Textured.abr\n"
     "  # the same as JSON, with each pattern's planes and stored name\n"
     "  abrlayers patterns --json Textured.abr\n"},
    {"pack",
     "  # the presets 0 to 9 of a Photoshop pack, as a pack of their own\n"
     "  abrlayers pack --preset=0-9 Leaves.abr first-leaves.abr\n"
     "  # two packs as one\n"
     "  abrlayers pack Leaves.abr Grass.abr garden.abr\n"
     "  # a version 2 file, for programs that read no newer ones\n"
     "  abrlayers pack --version=2 Leaves.abr leaves-v2.abr\n"},
    {"gimp",
     "  # a pack into the newest GIMP profile, 2.10 or 3.x\n"
     "  abrlayers gimp Pack.abr\n"
     "  # again, replacing what the first run wrote\n"
     "  abrlayers gimp --force Pack.abr\n"
     "  # into GIMP 2.10's profile beside a newer one\n"
     "  abrlayers gimp --profile=$HOME/.config/GIMP/2.10 Pack.abr\n"},
    {"help",
     "  # the commands, one line each\n"
     "  abrlayers help\n"
     "  # the help of export, as 'abrlayers export --help' shows it\n"
     "  abrlayers help export\n"},
};

// Usage, what the command does, its options, examples and exit status:
// one screen.
std::string command_help(const Command &c) {
  std::string text = usage_lines(c, "Usage: ") + c.description;
  bool reads_files = std::string(c.operands).find("FILE.abr") != std::string::npos;
  if (reads_files) text += kInputNote;
  text += "\nOptions:\n" + option_lines(c.name);
  for (const Examples &e : kExamples)
    if (std::string(e.command) == c.name) text += std::string("\nExamples:\n") + e.text;
  text += std::string("\n") + c.exit_status;
  return text;
}

// What a usage error adds for a first word that is no command: a brush
// file given without one (a file that is there, or a name ending in .abr)
// is most likely one to list. The advice is a line to type, quoted for the
// shell: only for a name that the terminal shows as it is.
std::string list_advice(const std::string &word) {
  bool abr = word.size() > 4 && has_extension(word, ".abr");
  if (escaped(word) != word || !(abr || access(word.c_str(), F_OK) == 0)) return "";
  std::string quoted = "'";
  for (char ch : word) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return "; to list a brush file: abrlayers list " + quoted + "'";
}

// A usage error: what was wrong (escaped: it quotes what was typed), the
// tool's `advice` after it, the usage of the command (or of all of them)
// and where to read more. Exit status 2.
int usage_error(const Command *c, const std::string &text, const std::string &advice = "") {
  std::string hint = c ? std::string("abrlayers ") + c->name + " --help" : "abrlayers --help";
  fprintf(stderr, "abrlayers: %s%s\n%sTry '%s' for more information.\n", escaped(text).c_str(), advice.c_str(),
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
  // ferror also catches a write that failed earlier, while the command was printing: the stream's
  // error mark stays set even when this last flush has nothing left to write.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "abrlayers: cannot write the standard output: %s\n", strerror(errno));
    // Replaces the command's own status, so a list that loaded every file still fails if its lines
    // could not be written.
    return kExitFailed;
  }
  return status;
}

// For text that is made in full before it is printed: help and the version. Even these fail if
// standard output can't take them.
int print(const std::string &text) {
  fputs(text.c_str(), stdout);
  return finish_output(kExitOk);
}

bool show_progress(const Options &o) {
  // The bar is drawn on standard error, so that is the stream tested: redirecting standard output
  // to a file leaves the bar on. With never, both sides are false.
  return o.progress == Progress::always || (o.progress == Progress::automatic && isatty(fileno(stderr)));
}

// --- Running the commands ------------------------------------------------------

// Standard input can be read once.
bool stdin_twice(const std::vector<std::string> &files) { return std::count(files.begin(), files.end(), "-") > 1; }
const char kStdinTwice[] = "standard input ('-') can be read only once";

bool ends_with_png(const std::string &s) { return has_extension(s, ".png"); }

// The targets of the commands' operands: how a usage error names one that
// is missing, and what one given must be ("" when it will do).
struct Target {
  const char *operand;
  const char *named;
  std::string (*wrong)(const std::string &given);
};
const Target kTargets[] = {
    {"DIR", "a folder", nullptr},
    {"OUT.png", "an output .png",
     [](const std::string &png) {
       return png == "-" || ends_with_png(png)
                  ? std::string()
                  : "the sheet's output must end in .png (or be - for standard output), not '" + png + "'";
     }},
    {"OUT.abr", "an output .abr",
     [](const std::string &abr) {
       return has_extension(abr, ".abr") ? std::string() : "the pack's output must end in .abr, not '" + abr + "'";
     }},
};

// The one way a command that reads brush files runs: its operands checked,
// then its request with a session of the options' progress and versions;
// what it wrote to standard output must have gone out.
int run_files_command(const Command &c, Options &o) {
  const std::string operands = c.operands;
  const size_t space = operands.find(' ');
  const Target *target = nullptr;
  if (space != std::string::npos)
    for (const Target &t : kTargets)
      if (operands.substr(space + 1) == t.operand) target = &t;
  if (o.operands.size() < (target ? 2u : 1u))
    return usage_error(&c, std::string(c.name) + " needs at least one brush file" +
                               (target ? std::string(" and ") + target->named : ""));
  Operands in;
  in.files.assign(o.operands.begin(), o.operands.end() - (target ? 1 : 0));
  if (target) in.target = o.operands.back();
  if (target && target->wrong)
    if (std::string wrong = target->wrong(in.target); !wrong.empty()) return usage_error(&c, wrong);
  if (stdin_twice(in.files)) return usage_error(&c, kStdinTwice);
  if (c.wrong)
    if (std::string wrong = c.wrong(o, in); !wrong.empty()) return usage_error(&c, wrong);
  Session session(show_progress(o));
  session.settings.newer_versions = o.newer;
  session.files = in.files.size();
  return finish_output(c.run(session, o, in));
}

int run_help_command(const Options &o) {
  if (o.operands.empty()) return print(main_help());
  const Command *c = find_command(o.operands[0]);
  if (!c || o.operands.size() > 1) return usage_error(find_command("help"), "no such command: '" + o.operands[0] + "'");
  return print(command_help(*c));
}

// --- Parsing ---------------------------------------------------------------------

// The edit distance of two words: insertions, deletions, substitutions
// and swaps of neighbours.
size_t edit_distance(const std::string &a, const std::string &b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); i++)
    for (size_t j = 1; j <= b.size(); j++) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// For an unknown option: "; did you mean '--by-preset'?", naming the option
// of the command (of any, before the command) nearest to what was typed
// (its part before a '='), or "" when none is near.
std::string nearest_option(const std::string &word, const Command *command) {
  const std::string typed = word.substr(0, word.find('='));
  if (typed.size() > 40) return "";  // no option is that long
  const Option *best = nullptr;
  size_t best_distance = 0;
  for (const Option &o : kOptions) {
    if (command && !takes(o, command->name)) continue;
    const size_t d = edit_distance(typed, o.name);
    if (!best || d < best_distance) best = &o, best_distance = d;
  }
  // Near: a third of the name's letters, at least two, may differ.
  if (!best || best_distance > std::max<size_t>(2, (strlen(best->name) - 2) / 3)) return "";
  return std::string("; did you mean '") + best->name + "'?";
}

struct Parsed {
  Options options;
  // When set, the message has already been printed and the options may be filled in only partly,
  // so the caller must return this status and not use them.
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
          p.status = usage_error(nullptr, "unknown command '" + w + "'", list_advice(w));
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
    // An entry that takes a value as the word gives one (or, written apart,
    // as the command given so far takes it: pack --version 2), else any of
    // the name.
    for (int pass = 0; pass < 2 && !opt; pass++)
      for (const Option &candidate : kOptions) {
        std::string name = candidate.name;
        if (w == name || (candidate.letter && w == std::string("-") + candidate.letter)) {
          if (pass == 1 || !candidate.value || (command && takes(candidate, command->name))) opt = &candidate;
        } else if (w.rfind(name + "=", 0) == 0) {
          if (pass == 1 || candidate.value) opt = &candidate, value = w.substr(name.size() + 1);
        }
        if (opt) break;
      }
    if (!opt) {
      p.status = usage_error(command, "unknown option '" + w + "'" + nearest_option(w, command));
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
  Options &o = p.options;
  const Command *command = find_command(o.command);
  if (o.version) return print(std::string("abrlayers ") + ABRLAYERS_VERSION + "\n");
  if (o.help) return print(command ? command_help(*command) : main_help());
  if (!command) return usage_error(nullptr, "no command given");
  return command->run ? run_files_command(*command, o) : run_help_command(o);
}

}  // namespace abrlayers
