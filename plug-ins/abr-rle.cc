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
//
// The coded bytes are decoded from the stream's buffer. Brush tips with grain
// have runs of a few bytes, so the cost is per run: while input and output
// have room to spare, a run of up to 16 bytes is written as 16 bytes in two
// word stores, whatever its kind, and the bytes written past the run's end
// are overwritten by the next run (or put back to zero at the end).
#include "abr-rle.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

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

// Runs of at most kAbrDecodeOvershoot bytes take the fast path, which writes
// that many bytes for each.

inline uint64_t load64(const guint8 *p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

inline void store64(guint8 *p, uint64_t v) { memcpy(p, &v, sizeof v); }

// Decodes runs while every run's bytes are in [p, e) with 17 to spare and the
// output has 16 bytes of room, up to the scanline's end `stop`. Short runs
// (1 to 16 bytes out) are written with two 8-byte stores chosen without a
// branch between literal and repeat runs; longer runs and -128 are copied
// exactly. Returns where the input stopped.
const guint8 *decode_fast(const guint8 *p, const guint8 *stop, const guint8 *e, Output &out) {
  guint8 *o = out.pos;
  guint8 *const end = out.end;
  if (e - p <= static_cast<ptrdiff_t>(kAbrDecodeOvershoot) || end - o < static_cast<ptrdiff_t>(kAbrDecodeOvershoot))
    return p;
  const guint8 *const p_limit = std::min(stop, e - kAbrDecodeOvershoot);  // p < p_limit: p + 17 <= e
  guint8 *const o_limit = end - kAbrDecodeOvershoot;                      // o <= o_limit: 16 bytes of room
  constexpr uint64_t kSpread = 0x0101010101010101ULL;

  while (p < p_limit && o <= o_limit) {
    int64_t n = static_cast<gint8>(p[0]);
    uint64_t repeat_mask = static_cast<uint64_t>(n >> 63);  // all ones for a repeat run (or -128)
    uint64_t count = ((static_cast<uint64_t>(n) ^ repeat_mask) - repeat_mask) + 1;  // |n| + 1
    if (count <= kAbrDecodeOvershoot) {
      uint64_t spread = (uint64_t(p[1]) * kSpread) & repeat_mask;
      store64(o, (load64(p + 1) & ~repeat_mask) | spread);
      store64(o + 8, (load64(p + 9) & ~repeat_mask) | spread);
      o += count;
      p += n >= 0 ? n + 2 : 2;
      continue;
    }
    if (n == -128) {
      p += 1;
    } else if (n >= 0) {
      // A literal run of 17..128 bytes, unless it runs into the end of the
      // file (left to the careful loop).
      if (e - (p + 1) < static_cast<ptrdiff_t>(count)) break;
      size_t w = std::min<size_t>(count, static_cast<size_t>(end - o));
      memcpy(o, p + 1, w);
      o += w;
      p += count + 1;
    } else {
      // A repeat run of 17..128 bytes.
      size_t w = std::min<size_t>(count, static_cast<size_t>(end - o));
      memset(o, p[1], w);
      o += w;
      p += 2;
    }
  }
  out.pos = o;
  return p;
}

void decode_scanline(AbrStream *abr, gint32 len, Output &out) {
  size_t avail;
  const guint8 *start = abr_stream_peek(abr, static_cast<size_t>(len) + kMaxOvershoot, &avail);
  const guint8 *e = start + avail;  // the end of the file, when reachable
  const guint8 *p = start;

  // Every coded byte before the end of the file is in [start, e), so the
  // coded bytes consumed equal those passed over until the file ends.
  if (p) p = decode_fast(p, start + std::min<size_t>(static_cast<size_t>(len), avail), e, out);
  gint64 j = p - start;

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

gssize abr_rle_decode_span(AbrStream *abr, guint8 *buffer, gsize size, gint32 height) {
  if (height < 0) return -1;

  // Lengths past the end of the file read as 0 and decode nothing, so the
  // table holds only those the file can back. Its bytes arrive in one read;
  // an odd last byte is the high half of its entry, the low half reads as 0.
  gint64 backed = std::min<gint64>(height, (abr_stream_remaining(abr) + 1) / 2);
  std::vector<guint8> table(static_cast<size_t>(backed) * 2, 0);
  abr_stream_read(abr, table.data(), table.size());
  if (backed < height) abr->eof = true;

  Output out{buffer, buffer + size};
  for (size_t i = 0; i < table.size(); i += 2) {
    gint16 len = static_cast<gint16>((table[i] << 8) | table[i + 1]);
    if (len > 0) decode_scanline(abr, len, out);
  }
  return out.pos - buffer;
}

gint32 rle_decode(AbrStream *abr, guint8 *buffer, gsize size, gint32 height) {
  gssize written = abr_rle_decode_span(abr, buffer, size, height);
  if (written < 0) return -1;
  // The short-run stores may have reached past the output's end.
  gsize tail = std::min<gsize>(size - static_cast<gsize>(written), kAbrDecodeOvershoot);
  if (tail) memset(buffer + written, 0, tail);
  return 0;
}
