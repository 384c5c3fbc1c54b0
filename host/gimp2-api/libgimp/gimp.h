// <libgimp/gimp.h> for builds on libgimp-3.0: libgimp 2's names for the
// calls and types the brush loader and the memory host use, mapped onto
// gimp2-api.h's (gimp_image_new is gimp2_image_new, GimpDrawable is
// Gimp2Drawable, ...), so that the format code compiles unchanged and links
// with a host of libgimp 2's calls, never with libgimp-3.0's own functions
// of the same names. This folder comes first on the include path of those
// builds; everything else of GIMP's comes from libgimp-3.0's headers.
#pragma once

#include "../gimp2-api.h"

#define GimpDrawable Gimp2Drawable

#define GIMP_PLUGIN GIMP_PDB_PROC_TYPE_PLUGIN
#define GIMP_NORMAL_MODE GIMP_LAYER_MODE_NORMAL_LEGACY

#define gimp_install_procedure gimp2_install_procedure
#define gimp_register_file_handler_mime gimp2_register_file_handler_mime
#define gimp_register_magic_load_handler gimp2_register_magic_load_handler
#define gimp_progress_init gimp2_progress_init
#define gimp_progress_update gimp2_progress_update
#define gimp_progress_set_text gimp2_progress_set_text
#define gimp_image_new gimp2_image_new
#define gimp_image_set_filename gimp2_image_set_filename
#define gimp_image_add_layer gimp2_image_add_layer
#define gimp_image_resize_to_layers gimp2_image_resize_to_layers
#define gimp_layer_new gimp2_layer_new
#define gimp_drawable_get gimp2_drawable_get
#define gimp_drawable_flush gimp2_drawable_flush
#define gimp_drawable_detach gimp2_drawable_detach
#define gimp_pixel_rgn_init gimp2_pixel_rgn_init
#define gimp_pixel_rgn_set_rect gimp2_pixel_rgn_set_rect
#define gimp_invert gimp2_invert
