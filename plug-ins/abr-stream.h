// Buffered, seekable, read-only binary stream over one brush file.
//
// It behaves like a C stdio stream opened with "rb": reads that run past the
// end of the file come up short and set the end-of-file indicator, a single
// byte read there gives -1, a successful seek clears the indicator, and a seek
// beyond the end is allowed (reads there find nothing). Unlike stdio it lets
// the PackBits decoder look at the buffered bytes directly, so coded data is
// decoded from memory rather than one call per byte.
//
// Beside it: the big-endian readers every number of the file is read
// through, and the raster block the stream keeps from brush to brush.
#pragma once

#include <fcntl.h>
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "abr-settings.h"

// Opens files in binary mode where the platform tells the modes apart.
#ifndef O_BINARY
#define O_BINARY 0
#endif

// One brush raster at a time, kept from brush to brush (g_malloc'd): a fresh
// block per brush would cost a clearing pass or page faults each. Bytes from
// `dirty` on are zero; memory no brush wrote to is never touched, so a large
// brush with little data costs little.
struct AbrRaster {
  guint8 *data = nullptr;
  gsize capacity = 0;
  gsize dirty = 0;
  gint64 charged = 0;  // raster bytes made from this file so far

  AbrRaster() = default;
  AbrRaster(const AbrRaster &) = delete;
  AbrRaster &operator=(const AbrRaster &) = delete;
  ~AbrRaster() { g_free(data); }
};

struct AbrStream {
  int fd = -1;
  gint64 file_size = 0;      // size when opened; nothing past it is ever read
  gint64 pos = 0;            // logical position, may lie beyond file_size
  bool eof = false;          // the end-of-file indicator
  AbrLoadSettings settings;  // the limits of this load

  // Buffered window: bytes [window_start, window_start + window_len).
  std::unique_ptr<guint8[]> window;
  gint64 window_start = 0;
  size_t window_len = 0;

  // What the loader keeps from brush to brush of this file.
  AbrRaster raster;

  AbrStream() = default;
  AbrStream(const AbrStream &) = delete;
  AbrStream &operator=(const AbrStream &) = delete;
  ~AbrStream();
};

using AbrStreamPtr = std::unique_ptr<AbrStream>;

constexpr size_t kAbrWindowSize = 64 * 1024;

// Opens `filename` for reading; on failure returns null with errno set.
AbrStreamPtr abr_stream_open(const char *filename);

// Reads up to n bytes into dst; returns how many arrived. A short count sets
// the end-of-file indicator.
size_t abr_stream_read(AbrStream *abr, void *dst, size_t n);

// Slow path of abr_stream_getc.
int abr_stream_getc_refill(AbrStream *abr);

// One byte as 0..255, or -1 (EOF) at the end of the file.
inline int abr_stream_getc(AbrStream *abr) {
  gint64 off = abr->pos - abr->window_start;
  if (off >= 0 && static_cast<guint64>(off) < abr->window_len) {
    abr->pos++;
    return abr->window[off];
  }
  return abr_stream_getc_refill(abr);
}

// Makes the bytes from the current position on available in memory: returns
// a pointer to them and stores in *avail how many there are, at least
// min(want, bytes left in the file, kAbrWindowSize) of them. *avail is 0 only
// at or past the end of the file. The position does not move; advance it
// with abr_stream_consume.
const guint8 *abr_stream_peek(AbrStream *abr, size_t want, size_t *avail);

inline void abr_stream_consume(AbrStream *abr, size_t n) { abr->pos += static_cast<gint64>(n); }

inline gint64 abr_stream_tell(const AbrStream *abr) { return abr->pos; }

// Seeks like fseek (SEEK_SET or SEEK_CUR). A target before the start fails
// with -1 and leaves position and indicator alone; success returns 0 and
// clears the end-of-file indicator.
int abr_stream_seek(AbrStream *abr, gint64 offset, int whence);

inline bool abr_stream_eof(const AbrStream *abr) { return abr->eof; }

// Bytes between the position and the end of the file (0 when past it).
inline gint64 abr_stream_remaining(const AbrStream *abr) {
  return abr->pos < abr->file_size ? abr->file_size - abr->pos : 0;
}

// Big-endian readers. Bytes missing at the end of the file read as 0 for the
// 16- and 32-bit readers; abr_read_char gives -1 there. abr_read_char's byte
// is signed on every platform (gchar is only where char is).
gint8 abr_read_char(AbrStream *abr);
gint16 abr_read_short(AbrStream *abr);
gint32 abr_read_long(AbrStream *abr);
