// Version 6 files: a chain of "8BIM" sections (tag, four-letter key, 32-bit
// size, data); the "samp" section holds the brush samples, each a 32-bit
// length and a body padded to a multiple of 4 bytes.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "abr.h"
#include "glib-ptr.h"

namespace {

// Sample bodies are padded to a multiple of this many bytes.
constexpr gint64 kSampleAlignment = 4;

gint64 padded_length(gint32 length) { return (gint64(length) + kSampleAlignment - 1) & ~(kSampleAlignment - 1); }

// A sample body starts with its key, which no layer uses, then fields up to
// the brush's bounds that no layer uses either; their size depends on the
// subversion.
constexpr gint64 kSampleKeyBytes = 37;
constexpr gint64 kSubversion1FieldsBeforeBounds = 10;
constexpr gint64 kSubversion2FieldsBeforeBounds = 264;

}  // namespace

gboolean abr_seek_8bim_section(AbrStream *abr, const gchar *name) {
  while (!abr_stream_eof(abr)) {
    char tag[4];
    if (abr_stream_read(abr, tag, 4) < 4) {
      g_print("Error: Cannot read 8BIM tag %s\n", g_strerror(errno));
      return FALSE;
    }
    if (memcmp(tag, "8BIM", 4) != 0) {
      g_print("Error: Start tag not 8BIM\n");
      return FALSE;
    }

    char tagname[5];
    if (abr_stream_read(abr, tagname, 4) < 4) {
      g_print("Error: Cannot read 8BIM tag name %s\n", g_strerror(errno));
      return FALSE;
    }
    tagname[4] = '\0';
    if (strncmp(tagname, name, 4) == 0) return TRUE;

    // A negative size would lead the walk back over sections already seen.
    gint32 section_size = abr_read_long(abr);
    if (section_size < 0) return FALSE;
    abr_stream_seek(abr, section_size, SEEK_CUR);
  }
  return FALSE;
}

gint abr_count_samples_v6(AbrStream *abr, const AbrInfo *abr_hdr) {
  gint samples = 0;
  if (!abr_supported_content_with(abr_hdr, abr->settings)) return 0;

  gint64 origin = abr_stream_tell(abr);
  if (!abr_seek_8bim_section(abr, "samp")) {
    abr_stream_seek(abr, origin, SEEK_SET);
    return 0;
  }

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

  abr_stream_seek(abr, data_start, SEEK_SET);
  return samples;
}

gint32 abr_brush_load_v6(AbrStream *abr, const AbrInfo *abr_hdr, const gchar *filename, gint32 image_ID, gint id) {
  // This sample was counted (abr_count_samples_v6) along the same chain of
  // lengths, and the count stops at a negative one: the padded length is
  // never negative, so next_brush never lies behind the sample, and unlike
  // the version 1/2 record size it needs no clamp.
  gint64 padded = padded_length(abr_read_long(abr));
  gint64 next_brush = abr_stream_tell(abr) + padded;

  abr_stream_seek(abr, kSampleKeyBytes, SEEK_CUR);
  abr_stream_seek(abr, abr_hdr->subversion == 1 ? kSubversion1FieldsBeforeBounds : kSubversion2FieldsBeforeBounds,
                  SEEK_CUR);

  AbrBrushGeometry g = abr_read_brush_geometry(abr);

  gint32 layer_ID = -1;
  gsize size = abr_brush_raster_size(g, abr);
  if (size != 0) {
    GCharPtr name(abr_v1_brush_name(filename, id));
    if (const guint8 *pixels = abr_load_pixels(abr, g, size))
      layer_ID = abr_add_brush_layer(image_ID, name.get(), g.right - g.left, g.bottom - g.top, pixels);
  }

  abr_stream_seek(abr, next_brush, SEEK_SET);
  return layer_ID;
}
