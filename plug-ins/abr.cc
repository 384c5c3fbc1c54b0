// Photoshop brush (.abr) file-load plug-in: registration, the load procedure
// and the loader, which reads the header and hands each brush to the record
// loader of its version.
#include "abr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "glib-ptr.h"

namespace {

// The order is that of the call: abr_run_with takes the path from param[1], the second entry.
const GimpParamDef load_args[] = {
    {GIMP_PDB_INT32, const_cast<gchar *>("run_mode"), const_cast<gchar *>("Interactive, non-interactive")},
    {GIMP_PDB_STRING, const_cast<gchar *>("filename"), const_cast<gchar *>("The name of the file to load")},
    {GIMP_PDB_STRING, const_cast<gchar *>("raw_filename"), const_cast<gchar *>("The name of the file to load")},
};

const GimpParamDef load_return_vals[] = {
    {GIMP_PDB_IMAGE, const_cast<gchar *>("image"), const_cast<gchar *>("Output image")},
};

// The host library reads the reply after run() has returned.
GimpParam values[2];

const char kAuthor[] = "The abrlayers authors";

}  // namespace

const GimpPlugInInfo PLUG_IN_INFO = {
    nullptr,  // init_proc
    nullptr,  // quit_proc
    query,    // query_proc
    run,      // run_proc
};

void query(void) {
  gimp_install_procedure("file_abr_load", "loads brushes of the Photoshop(tm) ABR file format",
                         "This filter loads brushes of Adobe Photoshop(tm) ABR format.", kAuthor, kAuthor, "2007",
                         "Photoshop Brush", nullptr, GIMP_PLUGIN, G_N_ELEMENTS(load_args),
                         G_N_ELEMENTS(load_return_vals), load_args, load_return_vals);

  gimp_register_file_handler_mime("file_abr_load", "image/x-photoshop-abr");
  gimp_register_magic_load_handler("file_abr_load", "abr", "", "");
}

void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals, GimpParam **return_vals) {
  abr_run_with(AbrLoadSettings{}, name, nparams, param, nreturn_vals, return_vals);
}

void abr_run_with(const AbrLoadSettings &settings, const gchar *name, gint /*nparams*/, const GimpParam *param,
                  gint *nreturn_vals, GimpParam **return_vals) {
  *nreturn_vals = 1;
  *return_vals = values;
  // The reply starts out as a lone calling error, so an early return below leaves a well-formed
  // reply. Only a loaded image raises the number of values to 2.
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;

  if (strcmp(name, "file_abr_load") != 0) return;

  const gchar *filename = param[1].data.d_string;

  // A probe: a file that cannot be opened fails here, with a message of its
  // own (no line feed, unlike the loader's) and before progress starts. The
  // loader then opens the file again for its stream.
  int fd = open(filename, O_RDONLY | O_BINARY);
  if (fd == -1) {
    // The error text is fetched before gimp_filename_to_utf8 runs, as that call may change errno.
    const gchar *error = g_strerror(errno);
    g_message("Could not open '%s' for reading: %s", gimp_filename_to_utf8(filename), error);
    values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
    return;
  }
  close(fd);

  {
    GCharPtr text(g_strdup_printf("Opening '%s'...", gimp_filename_to_utf8(filename)));
    gimp_progress_init(text.get());
  }

  gint32 image_ID = abr_load_image_with(filename, settings);
  // Success means that an image was made, not that every brush loaded: the loader warns about a
  // failed brush and goes on to the next.
  if (image_ID != -1) {
    *nreturn_vals = 2;
    values[0].data.d_status = GIMP_PDB_SUCCESS;
    values[1].type = GIMP_PDB_IMAGE;
    values[1].data.d_image = image_ID;
  } else {
    values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
  }
}

// --- Header --------------------------------------------------------------------

void abr_read_header(AbrStream *abr, AbrInfo *abr_hdr) {
  abr_hdr->version = abr_read_short(abr);
  abr_hdr->subversion = 0;
  abr_hdr->count = 0;

  switch (abr_layout(abr_hdr->version, abr->settings)) {
    case AbrLayout::v12:
      abr_hdr->count = abr_read_short(abr);
      break;
    case AbrLayout::v6:
      abr_hdr->subversion = abr_read_short(abr);
      // The count is kept in 16 bits, as the header record holds it, and
      // wraps: 32768 to 65535 samples give a negative count and 65536 give
      // 0, both refused as a file without brushes; 65537 give 1.
      abr_hdr->count = static_cast<gint16>(abr_count_samples_v6(abr, abr_hdr));
      break;
    case AbrLayout::none:
      break;
  }
}

namespace {

// The header fields the report holds beyond the loader's record: the
// subversion field of a file laid out as version 6 even where the settings
// leave it unread, and whether newer_versions would have the file read. The
// stream is left as it was.
void report_header(AbrStream *abr, const AbrInfo &abr_hdr, AbrLoadReport *report) {
  report->header = abr_hdr;
  report->supported = abr_supported_content_with(&abr_hdr, abr->settings);

  // A copy of the settings with the newer versions switched on answers what would be read, without
  // touching the settings of this load.
  AbrLoadSettings newer = abr->settings;
  newer.newer_versions = TRUE;
  if (abr_layout(abr_hdr.version, abr->settings) == AbrLayout::v6) {
    report->stored_subversion = abr_hdr.subversion;
  } else if (abr_layout(abr_hdr.version, newer) == AbrLayout::v6) {
    // This is version 9 or 10 with newer_versions off: the header reader stopped after the
    // version, so the subversion is fetched from bytes 2 and 3. A seek clears the end-of-file flag
    // and a short read sets it, so the flag is saved with the position and restored last, after
    // the final seek.
    gint64 at = abr_stream_tell(abr);
    bool eof = abr_stream_eof(abr);
    abr_stream_seek(abr, 2, SEEK_SET);
    report->stored_subversion = abr_read_short(abr);
    abr_stream_seek(abr, at, SEEK_SET);
    abr->eof = eof;
  }
  // The count can stay 0 because the support check does not look at it.
  AbrInfo stored = {abr_hdr.version, report->stored_subversion, 0};
  report->supported_when_newer = abr_supported_content_with(&stored, newer);
}

}  // namespace

// --- The loader ------------------------------------------------------------------

gint32 abr_load_brush(AbrStream *abr, const AbrInfo *abr_hdr, const gchar *filename, gint32 image_ID, gint id) {
  switch (abr_layout(abr_hdr->version, abr->settings)) {
    case AbrLayout::v12:
      return abr_brush_load_v12(abr, abr_hdr, filename, image_ID, id);
    case AbrLayout::v6:
      return abr_brush_load_v6(abr, abr_hdr, filename, image_ID, id);
    case AbrLayout::none:
      return -1;
  }
  return -1;
}

gint32 abr_load_image(const gchar *filename) { return abr_load_image_with(filename, AbrLoadSettings{}); }

gint32 abr_load_image_with(const gchar *filename, const AbrLoadSettings &settings) {
  AbrLoadReport *report = settings.report;
  if (report) *report = AbrLoadReport{};
  AbrStreamPtr abr = abr_stream_open(filename);
  if (!abr) {
    const gchar *error = g_strerror(errno);
    g_message("Could not open '%s' for reading: %s\n", gimp_filename_to_utf8(filename), error);
    return -1;
  }
  abr->settings = settings;
  if (report) {
    report->opened = TRUE;
    report->file_size = abr->file_size;
    if (settings.keep_file) report->file = fcntl(abr->fd, F_DUPFD_CLOEXEC, 0);
  }

  AbrInfo abr_hdr;
  abr_read_header(abr.get(), &abr_hdr);
  if (report) report_header(abr.get(), abr_hdr, report);

  if (!abr_supported_content_with(&abr_hdr, settings)) {
    g_message("ERROR: unable to decode abr format version %d (subver %d)\n", abr_hdr.version, abr_hdr.subversion);
    return -1;
  }

  if (abr_hdr.count <= 0) {
    g_message("ERROR: no sample brush fond in %s\n", gimp_filename_to_utf8(filename));
    return -1;
  }

  gint32 image_ID = gimp_image_new(100, 100, GIMP_GRAY);
  gimp_image_set_filename(image_ID, filename);

  for (gint i = 0; i < abr_hdr.count; i++) {
    if (report) report->brushes.emplace_back();  // at most 32767 of them
    gint32 layer_ID = abr_load_brush(abr.get(), &abr_hdr, filename, image_ID, i);
    if (layer_ID == -1) g_message("Warning: problem loading brush #%d in %s\n", i, filename);

    gimp_progress_update(static_cast<gdouble>(i + 1) / abr_hdr.count);
    gchar text[32];  // two 16-bit counts at most
    g_snprintf(text, sizeof text, "%d / %d", i + 1, abr_hdr.count);
    gimp_progress_set_text(text);
  }

  if (report) report->raster_charged = abr->raster.charged;
  abr.reset();
  gimp_image_resize_to_layers(image_ID);
  return image_ID;
}
