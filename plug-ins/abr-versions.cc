// The versions and subversions the loader reads, and how each is laid out.
#include "abr-versions.h"

AbrLayout abr_layout(gint16 version, const AbrLoadSettings &settings) {
  switch (version) {
    case 1:
    case 2:
      return AbrLayout::v12;
    case 9:
    case 10:
      // Laid out as version 6, but only read when the settings ask for it.
      return settings.newer_versions ? AbrLayout::v6 : AbrLayout::none;
    case 6:
      return AbrLayout::v6;
    default:
      return AbrLayout::none;
  }
}

gboolean abr_supported_content(const AbrInfo *abr_hdr) {
  return abr_supported_content_with(abr_hdr, AbrLoadSettings{});
}

gboolean abr_supported_content_with(const AbrInfo *abr_hdr, const AbrLoadSettings &settings) {
  switch (abr_layout(abr_hdr->version, settings)) {
    case AbrLayout::v12:
      return TRUE;
    case AbrLayout::v6:
      return abr_hdr->subversion == 1 || abr_hdr->subversion == 2;
    case AbrLayout::none:
      return FALSE;
  }
  return FALSE;
}
