// Which versions and subversions of the format are read, and how each
// version's header and records are laid out: the one rule the loader, the
// version 6 reader and the callers that report on a file share.
#pragma once

#include <glib.h>

#include "abr-report.h"
#include "abr-settings.h"

gboolean abr_supported_content(const AbrInfo *abr_hdr);
// Which versions and subversions are read: the one rule. With
// settings.newer_versions, versions 9 and 10 of subversion 1 or 2 too.
gboolean abr_supported_content_with(const AbrInfo *abr_hdr, const AbrLoadSettings &settings);

// How a version's header and records are laid out, as far as the settings
// let it be read: versions 1 and 2, version 6 (and with
// settings.newer_versions 9 and 10), or none the loader reads.
enum class AbrLayout { none, v12, v6 };
AbrLayout abr_layout(gint16 version, const AbrLoadSettings &settings);
