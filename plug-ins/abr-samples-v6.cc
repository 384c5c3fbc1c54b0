// Version 6 files: a chain of "8BIM" sections (tag, four-letter key, 32-bit
// size, data); the "samp" section holds the brush samples, each a 32-bit
// length and a body padded to a multiple of 4 bytes.
#include "abr-samples-v6.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "abr-brush-v12.h"
#include "abr-layers.h"
#include "abr-raster.h"
#include "abr-versions.h"
#include "glib-ptr.h"

namespace {

// Sample bodies are padded to a multiple of this many bytes.
constexpr gint64 kSampleAlignment = 4;

gint64 padded_length(gint32 length) { return (gint64(length) + kSampleAlignment - 1) & ~(kSampleAlignment - 1); }

// A sample body starts with its key, which no layer uses, then fields up to
// the brush's bounds that no layer uses either; their size depends on the
// subversion.
constexpr gint64 kSampleKeyBytes = kAbrSampleIdBytes;
constexpr gint64 kSubversion1FieldsBeforeBounds = 10;
constexpr gint64 kSubversion2FieldsBeforeBounds = 264;

}  // namespace

AbrSectionStep abr_read_8bim_section(AbrStream *abr, const gchar *name, AbrSection *section) {
  section->offset = abr_stream_tell(abr);
  char tag[4];
  if (abr_stream_read(abr, tag, 4) < 4) return AbrSectionStep::no_tag;
  if (memcmp(tag, "8BIM", 4) != 0) return AbrSectionStep::not_8bim;
  if (abr_stream_read(abr, section->key, 4) < 4) return AbrSectionStep::no_key;
  if (name && strncmp(section->key, name, 4) == 0) return AbrSectionStep::found;
  section->size = abr_read_long(abr);
  return AbrSectionStep::section;
}

namespace {

// Where a section's data ends, or -1 for a negative size.
gint64 section_end(const AbrSection &s) {
  gint64 end;
  if (s.size < 0 || __builtin_add_overflow(s.data_offset(), gint64(s.size), &end)) return -1;
  return end;
}

// How a walk that stopped at `step`, on the section header at `at`, ended.
AbrSectionsEnd walk_end(const AbrStream *abr, const AbrLoadReport &report, AbrSectionStep step, const AbrSection &at) {
  if (step == AbrSectionStep::not_8bim) return AbrSectionsEnd::not_8bim;
  // A clean end: no byte left where the next section would start, which is
  // where the last one ends (or where the chain starts).
  bool clean = step == AbrSectionStep::no_tag && at.offset == abr->file_size &&
               (report.sections.empty() || section_end(report.sections.back()) == abr->file_size);
  return clean ? AbrSectionsEnd::end_of_file : AbrSectionsEnd::truncated;
}

// Walks the sections from the stream's position until the one whose key is
// `name` (none when null), or until the chain ends or is damaged. Each
// section passed goes into the report, which says how a walk that found
// nothing ended. `loud`: the loader's lines for a failed walk are printed.
// Every step reads a tag and a key, and a size that is never negative
// moves the stream on, so the walk ends.
gboolean walk_8bim_sections(AbrStream *abr, const gchar *name, gboolean loud) {
  AbrLoadReport *report = abr->settings.report;
  for (;;) {
    if (abr_stream_eof(abr)) {
      // Only before the first step (each step ends in a seek, which clears
      // the indicator): what came before the sections was cut short.
      if (report) report->sections_end = AbrSectionsEnd::truncated;
      return FALSE;
    }
    AbrSection section;
    AbrSectionStep step = abr_read_8bim_section(abr, name, &section);
    switch (step) {
      case AbrSectionStep::found:
        return TRUE;
      case AbrSectionStep::section:
        if (report) report->sections.push_back(section);
        // A negative size would lead the walk back over sections already
        // seen.
        if (section.size < 0) {
          if (report) report->sections_end = AbrSectionsEnd::negative_size;
          return FALSE;
        }
        abr_stream_seek(abr, section.size, SEEK_CUR);
        continue;
      case AbrSectionStep::no_tag:
        if (loud) g_print("Error: Cannot read 8BIM tag %s\n", g_strerror(errno));
        break;
      case AbrSectionStep::not_8bim:
        if (loud) g_print("Error: Start tag not 8BIM\n");
        break;
      case AbrSectionStep::no_key:
        if (loud) g_print("Error: Cannot read 8BIM tag name %s\n", g_strerror(errno));
        break;
    }
    if (report) report->sections_end = walk_end(abr, *report, step, section);
    return FALSE;
  }
}

// Lists the "samp" section, whose key ends at `key_end` and whose size was
// read as `size`, then the sections after it, quietly. The stream is left
// anywhere: the caller seeks back.
void report_sections_after_samp(AbrStream *abr, AbrLoadReport *report, gint64 key_end, gint32 size) {
  AbrSection samp;
  memcpy(samp.key, "samp", 4);
  samp.offset = key_end - 8;
  samp.size = size;
  report->sections.push_back(samp);
  gint64 end = section_end(samp);
  if (key_end + 4 > abr->file_size) {
    report->sections_end = AbrSectionsEnd::truncated;  // its size was cut short
  } else if (end < 0) {
    report->sections_end = AbrSectionsEnd::negative_size;
  } else {
    abr_stream_seek(abr, end, SEEK_SET);
    walk_8bim_sections(abr, nullptr, FALSE);
  }
}

}  // namespace

gboolean abr_seek_8bim_section(AbrStream *abr, const gchar *name) { return walk_8bim_sections(abr, name, TRUE); }

gint abr_count_samples_v6(AbrStream *abr, const AbrInfo *abr_hdr) {
  gint samples = 0;
  if (!abr_supported_content_with(abr_hdr, abr->settings)) return 0;

  gint64 origin = abr_stream_tell(abr);
  if (!abr_seek_8bim_section(abr, "samp")) {
    abr_stream_seek(abr, origin, SEEK_SET);
    return 0;
  }

  gint64 key_end = abr_stream_tell(abr);
  gint32 sample_section_size = abr_read_long(abr);
  gint64 data_start = abr_stream_tell(abr);
  gint64 sample_section_end = data_start + sample_section_size;

  while (!abr_stream_eof(abr) && abr_stream_tell(abr) < sample_section_end) {
    gint32 length = abr_read_long(abr);
    // A short read means the section ends with the file; a negative length
    // would seek back into samples already counted.
    if (abr_stream_eof(abr) || length < 0) break;
    abr_stream_seek(abr, padded_length(length), SEEK_CUR);
    samples++;
  }

  // The report lists the sections after "samp" too, before any brush is
  // loaded.
  if (AbrLoadReport *report = abr->settings.report)
    report_sections_after_samp(abr, report, key_end, sample_section_size);

  abr_stream_seek(abr, data_start, SEEK_SET);
  return samples;
}

gint32 abr_brush_load_v6(AbrStream *abr, const AbrInfo *abr_hdr, const gchar *filename, gint32 image_ID, gint id) {
  // This sample was counted (abr_count_samples_v6) along the same chain of
  // lengths, and the count stops at a negative one: the padded length is
  // never negative, so next_brush never lies behind the sample, and unlike
  // the version 1/2 record size it needs no clamp.
  gint32 length = abr_read_long(abr);
  gint64 padded = padded_length(length);
  gint64 next_brush = abr_stream_tell(abr) + padded;

  if (AbrBrushReport *report = abr_brush_report(abr)) {
    report->body_offset = abr_stream_tell(abr);
    report->body_length = length;
    // The identifier is read where it is otherwise passed over, and the
    // stream then stands where the seek over it leaves it.
    report->kind = AbrBrushKind::sampled;
    report->has_sample_id = TRUE;
    gint64 id_at = abr_stream_tell(abr);
    report->sample_id_bytes = abr_stream_read(abr, report->sample_id, kAbrSampleIdBytes);
    abr_stream_seek(abr, id_at + kSampleKeyBytes, SEEK_SET);
  } else {
    abr_stream_seek(abr, kSampleKeyBytes, SEEK_CUR);
  }
  abr_stream_seek(abr, abr_hdr->subversion == 1 ? kSubversion1FieldsBeforeBounds : kSubversion2FieldsBeforeBounds,
                  SEEK_CUR);

  // Geometry cut short by the end of the file reads as zeros: a brush
  // refused for it is a damaged sample.
  gboolean whole = abr_stream_remaining(abr) >= kAbrGeometryBytes;
  AbrBrushGeometry g = abr_read_brush_geometry(abr);
  abr_report_geometry(abr, g);

  gint32 layer_ID = -1;
  AbrBrushOutcome why;
  gsize size = abr_brush_raster_size(g, abr, &why);
  if (size != 0) {
    GCharPtr name(abr_v1_brush_name(filename, id));
    if (const guint8 *pixels = abr_load_pixels(abr, g, size)) {
      if (AbrBrushReport *report = abr_brush_report(abr)) {
        report->short_data = abr_stream_eof(abr);
        report->pixels_end = abr_stream_tell(abr);
      }
      layer_ID =
          abr_report_layer(abr, abr_add_brush_layer(image_ID, name.get(), g.right - g.left, g.bottom - g.top, pixels));
    } else {
      abr_report_outcome(abr, AbrBrushOutcome::no_memory);
    }
  } else {
    abr_report_outcome(abr, whole ? why : AbrBrushOutcome::damaged);
  }

  abr_stream_seek(abr, next_brush, SEEK_SET);
  return layer_ID;
}
