// The parameters of the load procedure ("file_abr_load") as the host
// passes them: the run mode, the file's name and its raw name. The names
// are borrowed, not copied: they must outlive the array.
#pragma once

#include <libgimp/gimp.h>

namespace memory_host {

struct LoadParams {
  GimpParam params[3];

  LoadParams(GimpRunMode mode, const char *filename, const char *raw_filename) {
    params[0].type = GIMP_PDB_INT32;
    params[0].data.d_int32 = mode;
    params[1].type = GIMP_PDB_STRING;
    params[1].data.d_string = const_cast<gchar *>(filename);
    params[2].type = GIMP_PDB_STRING;
    params[2].data.d_string = const_cast<gchar *>(raw_filename);
  }
};

}  // namespace memory_host
