// The PackBits decoder of brush pixel data.
#pragma once

#include <glib.h>

#include "abr-stream.h"

// The PackBits decoder writes short runs as 16 bytes whatever their length,
// so it may write up to this many bytes past its decoded output.
constexpr gsize kAbrDecodeOvershoot = 16;

// PackBits scanlines: `height` 16-bit coded lengths, then the coded bytes.
// Decoded bytes go into buffer[0, size); the excess is dropped while the coded
// bytes are still consumed. The buffer arrives zero-filled, as every brush
// raster does, and keeps zeros past the decoded bytes. Returns 0, or -1 for
// a negative height.
gint32 rle_decode(AbrStream *abr, guint8 *buffer, gsize size, gint32 height);
// rle_decode's work, leaving bytes past the decoded output unspecified (up to
// kAbrDecodeOvershoot of them are overwritten): returns how many bytes it
// decoded into buffer[0, size), or -1 for a negative height.
gssize abr_rle_decode_span(AbrStream *abr, guint8 *buffer, gsize size, gint32 height);
