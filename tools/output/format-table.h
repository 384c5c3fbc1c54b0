// The export's formats, one row each: the word --format takes, its words in
// the help, the extension of a tip's own file, whether the tips become the
// cells of one image pipe, whether the patterns go as GIMP patterns (.pat)
// too, what a round computed preset becomes by preset (a GIMP generated
// brush, .vbr), and the writer of a tip's own file (tip-formats.h). The
// option's words and help, the completion's values (read from the help),
// the files --force may remove (export-folder.h) and the files pack reads
// back from an export (pack/tip-input.h) all come from the rows.
//
//   png    layer-NNN.png: the layer's pixels exactly, 8-bit gray (0 is full
//          paint)
//   alpha  layer-NNN.png: black, with the tip as alpha (255 full paint)
//   gbr    layer-NNN.gbr: a GIMP brush (gimp-brush.h), with the spacing of
//          the tip's preset; by preset with --computed, a round computed
//          tip is preset-NNN.vbr; patterns also as pattern-NNN.pat
//   gih    image.gih: one GIMP image pipe, a cell per layer, then a cell
//          per tip drawn from a preset's settings; patterns also as
//          pattern-NNN.pat
//
// A new format is one row in format-table.cc and its writer.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/status.h"

namespace abrlayers {

enum class Format { png, alpha, gbr, gih };

class StagedOutput;
struct TipImage;

struct FormatRow {
  Format format;
  const char *word;  // --format's value
  // Its entry in --format's help; a '\n' in it breaks the line there.
  const char *help;
  const char *extension;  // of a tip's own file (the pipe's cells are its files' kind)
  bool pipe;              // the tips become cells of image.gih
  bool gimp_patterns;     // the patterns go as pattern-NNN.pat too
  const char *generated;  // by preset with --computed, a round computed tip's extension; null: drawn
  // Writes the tip's own file `name` into `output`'s staging folder, made
  // anew. Safe from any thread.
  Status (*write)(const StagedOutput &output, const std::string &name, const TipImage &tip);
};

std::span<const FormatRow> format_rows();
const FormatRow &format_row(Format format);
// The row of --format's `word`, or null.
const FormatRow *format_named(std::string_view word);
// The words, as a failure lists them: "png, alpha, gbr or gih".
std::string format_words();
// --format's help: the rows' entries, set on lines of at most 50 columns.
std::string format_help();
// Whether `extension` is that of a tip's own file in some format (what pack
// reads back as a layer's file).
bool is_tip_extension(std::string_view extension);

}  // namespace abrlayers
