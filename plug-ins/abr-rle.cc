// PackBits-coded scanlines.
//
// The coded data is a table of `height` signed 16-bit byte counts, then the
// coded scanlines back to back. Each scanline is a sequence of runs whose
// header byte n (signed) is followed by n + 1 literal bytes (0..127), by one
// byte repeated 1 - n times (-1..-127), or by nothing (-128). The count is
// tested only between runs, so a run may reach past it. The decoded
// scanlines are laid one after the other, whatever the brush's width.
//
// Past the end of the file every byte reads as -1 (0xFF): each further run is
// a repeat of two 0xFF bytes that uses up two coded bytes. That tail is
// written in one step rather than run by run.
#include <algorithm>
#include <cstring>
#include <vector>

#include "abr.h"

namespace {

struct Output {
  guint8 *pos;
  guint8 *end;

  void copy(const guint8 *src, size_t n) {
    size_t w = std::min(n, static_cast<size_t>(end - pos));
    if (w == 0) return;  // pos may be null for an empty raster
    memcpy(pos, src, w);
    pos += w;
  }
  void fill(guint8 v, size_t n) {
    size_t w = std::min(n, static_cast<size_t>(end - pos));
    if (w == 0) return;  // pos may be null for an empty raster
    memset(pos, v, w);
    pos += w;
  }
};

// The most coded bytes one scanline can consume: a literal run of 128 bytes
// may start at its last counted byte.
constexpr size_t kMaxOvershoot = 128;

void decode_scanline(AbrStream *abr, gint32 len, Output &out) {
  size_t avail;
  const guint8 *start = abr_stream_peek(abr, static_cast<size_t>(len) + kMaxOvershoot, &avail);
  const guint8 *p = start;
  const guint8 *e = start + avail;  // the end of the file, when reachable
  gint64 j = 0;

  while (j < len && p < e) {
    gint8 n = static_cast<gint8>(*p++);
    j++;
    if (n >= 0) {
      size_t count = static_cast<size_t>(n) + 1;
      size_t present = std::min(count, static_cast<size_t>(e - p));
      out.copy(p, present);
      p += present;
      if (present < count) {
        out.fill(0xFF, count - present);
        abr->eof = true;
      }
      j += static_cast<gint64>(count);
    } else if (n != -128) {
      size_t count = static_cast<size_t>(1 - n);
      guint8 v = 0xFF;
      if (p < e)
        v = *p++;
      else
        abr->eof = true;
      j++;
      out.fill(v, count);
    }
  }
  abr_stream_consume(abr, static_cast<size_t>(p - start));

  if (j < len) {
    // At the end of the file: the rest of the scanline is 0xFF repeat runs.
    gint64 runs = (len - j + 1) / 2;
    out.fill(0xFF, static_cast<size_t>(runs) * 2);
    abr->eof = true;
  }
}

}  // namespace

gint32 rle_decode(AbrStream *abr, guint8 *buffer, gsize size, gint32 height) {
  if (height < 0) return -1;

  // Lengths past the end of the file read as 0 and decode nothing, so the
  // table holds only those the file can back.
  gint64 backed = std::min<gint64>(height, (abr_stream_remaining(abr) + 1) / 2);
  std::vector<gint16> cscanline_len(static_cast<size_t>(backed));
  for (auto &len : cscanline_len) len = abr_read_short(abr);
  if (backed < height) abr->eof = true;

  Output out{buffer, buffer + size};
  for (gint16 len : cscanline_len)
    if (len > 0) decode_scanline(abr, len, out);

  return 0;
}
