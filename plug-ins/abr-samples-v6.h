// Version 6 files: the "8BIM" sections, the count of samples and the
// sample records.
#pragma once

#include <glib.h>

#include "abr-report.h"
#include "abr-stream.h"

// What reading one section's header found.
enum class AbrSectionStep {
  section,   // a section other than the one sought: key and size read (the size perhaps cut short)
  found,     // the section sought: the stream stands right after its key, before its size
  no_tag,    // fewer than 4 bytes where the tag should be
  not_8bim,  // the tag is not "8BIM"
  no_key,    // fewer than 4 bytes of key
};
// One step of the walk over the "8BIM" sections: reads the header of the
// section at the stream's position into *section (its offset and key, and
// its size unless it is the one named; `name` null names none) and says what
// it found. Prints nothing and moves the stream no further than the header.
AbrSectionStep abr_read_8bim_section(AbrStream *abr, const gchar *name, AbrSection *section);
// Walks the sections from the stream's position up to the one named, which
// the stream then stands in, right after its key. The sections passed go
// into the stream's report.
gboolean abr_seek_8bim_section(AbrStream *abr, const gchar *name);
gint abr_count_samples_v6(AbrStream *abr, const AbrInfo *abr_hdr);
gint32 abr_brush_load_v6(AbrStream *abr, const AbrInfo *abr_hdr, const gchar *filename, gint32 image_ID, gint id);
