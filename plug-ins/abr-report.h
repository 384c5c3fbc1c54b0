// What one load did, for callers that ask (AbrLoadSettings::report): the
// header as read, the "8BIM" sections of a version 6 file as the section
// walk saw them, and for each brush index the loader went through what the
// record held and what became of it. The plug-in asks for none; filling one
// changes nothing the loader does, says or hands to the host.
#pragma once

#include <glib.h>

#include <vector>

// The file header as the loader holds it.
struct AbrInfo {
  gint16 version;
  gint16 subversion;
  gint16 count;
};

// Bytes of a section header: the "8BIM" tag, the key and the 32-bit size.
constexpr gint64 kAbrSectionHeaderBytes = 12;
// Bytes of a version 6 sample's identifier, which starts its body.
constexpr gsize kAbrSampleIdBytes = 37;

// One "8BIM" section: where its header starts, its key and its size as
// stored (signed: a negative size ends the walk).
struct AbrSection {
  gchar key[4] = {0, 0, 0, 0};
  gint64 offset = 0;  // of its "8BIM" tag; the data follows the header
  gint32 size = 0;

  gint64 data_offset() const { return offset + kAbrSectionHeaderBytes; }
};

// How the walk over the sections ended.
enum class AbrSectionsEnd {
  not_walked,     // no sections read: not a version 6 layout, or not supported
  end_of_file,    // the last section ends exactly where the file ends
  truncated,      // a header cut short, or a section's data running past the end of the file
  not_8bim,       // bytes where a section should start are not "8BIM"
  negative_size,  // a section (the last one listed) with a negative size
};

enum class AbrBrushKind { sampled, computed, unknown };

// What became of one brush.
enum class AbrBrushOutcome {
  loading,           // its layer is on its way to the host (the entry of the brush being loaded)
  layer,             // a layer was made: layer_ID
  computed,          // a computed brush: there are no pixels to make a layer of
  unknown_kind,      // a record of a kind the loader does not know
  too_tall,          // more rows than versions 1 and 2 allow
  bad_geometry,      // empty or negative extent, depth below 8, or a size that overflows
  over_brush_limit,  // more raster bytes than one brush may use (settings.max_brush_raster)
  over_file_budget,  // more raster bytes than the file's budget has left
  damaged,           // the record is cut short by the end of the file, or a stored length runs past it
  no_memory,         // no memory for the brush's raster
  refused,           // the host refused the layer
};

struct AbrBrushReport {
  AbrBrushKind kind = AbrBrushKind::unknown;
  // As the record's geometry gives them (width = right - left, height =
  // bottom - top, depth in bits per sample); 0 when not read.
  gint16 depth = 0;
  gint64 width = 0, height = 0;
  // Versions 1 and 2, a sampled record: its spacing field (percent) as
  // stored.
  gint16 spacing = 0;
  // Version 6: where the sample's body starts in the file (after its 32-bit
  // length) and that length as stored; -1 and 0 when not read.
  gint64 body_offset = -1;
  gint32 body_length = 0;
  // Where the record's geometry starts in the file, and where its pixel
  // data ended once it was read (the end of the file, for data cut short
  // by it); -1 when not read.
  gint64 geometry_offset = -1;
  gint64 pixels_end = -1;
  // Version 6: the first bytes of the sample's body, a Pascal string (a
  // length byte, then the text), as stored; zeros past the end of the file.
  gboolean has_sample_id = FALSE;
  guint8 sample_id[kAbrSampleIdBytes] = {};
  gsize sample_id_bytes = 0;  // how many of them the file holds
  AbrBrushOutcome outcome = AbrBrushOutcome::loading;
  gint32 layer_ID = -1;  // of the layer made (outcome layer)
  // The pixel data ran past the end of the file: the layer is zero-filled
  // (blank once inverted) past what was there.
  gboolean short_data = FALSE;
};

struct AbrLoadReport {
  gboolean opened = FALSE;  // the file could be opened
  // Once opened: the size of the file as the loader sees it (0 for anything
  // but a regular file), which it never reads past.
  gint64 file_size = 0;
  // With settings.keep_file, once opened: a descriptor of the loader's open
  // file (close-on-exec), which the caller owns and closes; -1 otherwise.
  int file = -1;
  AbrInfo header = {0, 0, 0};
  // The subversion field of a file laid out as version 6 (versions 6, 9 and
  // 10), read also where the loader does not read it (versions 9 and 10
  // without settings.newer_versions); 0 for other versions.
  gint16 stored_subversion = 0;
  // Whether the loader reads the content (abr_supported_content_with), and
  // whether it would with settings.newer_versions set.
  gboolean supported = FALSE;
  gboolean supported_when_newer = FALSE;
  // Version 6: every section of the chain in file order, "samp" and those
  // after it included, up to where the chain ends or is damaged; complete
  // before the first brush is loaded.
  std::vector<AbrSection> sections;
  AbrSectionsEnd sections_end = AbrSectionsEnd::not_walked;
  // One entry for each brush index the loader went through, added as the
  // brush is read; its fields are final before its layer reaches the host,
  // and its outcome right after.
  std::vector<AbrBrushReport> brushes;
  // Raster bytes charged to the file's budget (abr_raster_limit) by the
  // brushes, once they have all been read.
  gint64 raster_charged = 0;
};

// A short name for an outcome: "layer", "computed", "unknown kind", "too
// tall", "bad geometry", "over brush limit", "over file budget", "damaged",
// "no memory", "refused" ("loading" for an unfinished entry).
const char *abr_brush_outcome_name(AbrBrushOutcome outcome);
