// Entry point of the file-abr plug-in for GIMP 3: a GimpPlugIn with one load
// procedure, file-abr-load, registered with the texts, MIME type, extension
// and magic the loader's query() gives for libgimp 2, and run through the
// loader's own run(), so that GIMP 3 gets the same image, messages and
// failures as GIMP 2.10.
#include <libgimp/gimp.h>

#include "gimp2-api/gimp2-api.h"
#include "gimp3-host.h"
// After gimp2-api.h, which gives the loader's declarations libgimp 2's types.
#include "abr.h"

namespace {

// GIMP 3's procedure names use dashes where libgimp 2's used underscores.
const char kLoadProcedure[] = "file-abr-load";

// The loader's run() for a file, through libgimp 2's parameters: an image,
// or the status of the failure.
GimpValueArray *load(GimpProcedure *procedure, GimpRunMode run_mode, GFile *file, GimpMetadata * /*metadata*/,
                     GimpMetadataLoadFlags * /*flags*/, GimpProcedureConfig * /*config*/, gpointer /*run_data*/) {
  gchar *path = g_file_get_path(file);
  if (!path) {
    GError *error =
        g_error_new(G_FILE_ERROR, G_FILE_ERROR_NOENT, "'%s' is not a local file", gimp_file_get_utf8_name(file));
    return gimp_procedure_new_return_values(procedure, GIMP_PDB_CALLING_ERROR, error);
  }
  GimpParam params[3];
  params[0].type = GIMP_PDB_INT32;
  params[0].data.d_int32 = run_mode;
  params[1].type = GIMP_PDB_STRING;
  params[1].data.d_string = path;
  params[2].type = GIMP_PDB_STRING;
  params[2].data.d_string = path;
  gint n_return_vals = 0;
  GimpParam *return_vals = nullptr;
  run(gimp3_host::registration().name.c_str(), 3, params, &n_return_vals, &return_vals);
  g_free(path);

  GimpPDBStatusType status = n_return_vals >= 1 ? return_vals[0].data.d_status : GIMP_PDB_EXECUTION_ERROR;
  GimpImage *image = nullptr;
  if (status == GIMP_PDB_SUCCESS && n_return_vals >= 2) image = gimp_image_get_by_id(return_vals[1].data.d_image);
  if (!image)
    return gimp_procedure_new_return_values(procedure, status == GIMP_PDB_SUCCESS ? GIMP_PDB_EXECUTION_ERROR : status,
                                            nullptr);
  GimpValueArray *values = gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, nullptr);
  GIMP_VALUES_SET_IMAGE(values, 1, image);
  return values;
}

// The plug-in's texts are English only: no message catalog.
gboolean set_i18n(GimpPlugIn * /*plug_in*/, const gchar * /*procedure_name*/, gchar ** /*gettext_domain*/,
                  gchar ** /*catalog_dir*/) {
  return FALSE;
}

GList *query_procedures(GimpPlugIn * /*plug_in*/) { return g_list_append(nullptr, g_strdup(kLoadProcedure)); }

// An empty text is no setting.
const gchar *or_null(const std::string &s) { return s.empty() ? nullptr : s.c_str(); }

GimpProcedure *create_procedure(GimpPlugIn *plug_in, const gchar *name) {
  if (g_strcmp0(name, kLoadProcedure) != 0) return nullptr;
  const gimp3_host::Registration &r = gimp3_host::registration();
  GimpProcedure *procedure = gimp_load_procedure_new(plug_in, name, GIMP_PDB_PROC_TYPE_PLUGIN, load, nullptr, nullptr);
  gimp_procedure_set_menu_label(procedure, or_null(r.menu_label));
  gimp_procedure_set_documentation(procedure, or_null(r.blurb), or_null(r.help), name);
  gimp_procedure_set_attribution(procedure, or_null(r.author), or_null(r.copyright), or_null(r.date));
  GimpFileProcedure *file = GIMP_FILE_PROCEDURE(procedure);
  gimp_file_procedure_set_mime_types(file, or_null(r.mime_types));
  gimp_file_procedure_set_extensions(file, or_null(r.extensions));
  gimp_file_procedure_set_prefixes(file, or_null(r.prefixes));
  gimp_file_procedure_set_magics(file, or_null(r.magics));
  return procedure;
}

}  // namespace

// The plug-in's class: GimpPlugIn with the three methods above.
struct AbrPlugIn {
  GimpPlugIn parent_instance;
};
struct AbrPlugInClass {
  GimpPlugInClass parent_class;
};

G_DEFINE_TYPE(AbrPlugIn, abr_plug_in, GIMP_TYPE_PLUG_IN)

static void abr_plug_in_class_init(AbrPlugInClass *klass) {
  GimpPlugInClass *plug_in_class = GIMP_PLUG_IN_CLASS(klass);
  plug_in_class->query_procedures = query_procedures;
  plug_in_class->create_procedure = create_procedure;
  plug_in_class->set_i18n = set_i18n;
}

static void abr_plug_in_init(AbrPlugIn * /*self*/) {}

GIMP_MAIN(abr_plug_in_get_type())
