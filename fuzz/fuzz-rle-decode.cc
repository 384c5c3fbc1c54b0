// Fuzz target: rle_decode on its own.
//
// Input: height (signed 16-bit, big-endian), raster size (24-bit big-endian,
// at most 1 MiB), a placement byte, then the coded stream. Placement 0 puts
// the stream at the start of the file; k > 0 puts it k bytes before the end
// of the stream's first buffer window, so that decoding crosses a refill.
//
// Both entry points run: rle_decode on a zero-filled raster, and
// abr_rle_decode_span on one filled with a marker, which must keep the
// marker from kAbrDecodeOvershoot bytes past the decoded span on. Whenever
// it is cheap enough, the results are compared with a plain decoder that
// reads every coded byte through abr_read_char: same raster, same span, same
// stream position, same end-of-file indicator.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "abr.h"
#include "fuzz-file.h"

using fuzz_support::check;

namespace {

constexpr size_t kHeaderBytes = 6;
constexpr size_t kMaxRaster = 1 << 20;
constexpr gint64 kMaxReferenceSteps = 1 << 18;

constexpr guint8 kMarker = 0xA5;

// Decodes byte by byte, writing inside [0, buffer.size()) only; returns how
// many bytes landed there.
size_t reference_decode(AbrStream *abr, std::vector<guint8> &buffer, gint32 height) {
  std::vector<gint16> lengths(static_cast<size_t>(height));
  for (auto &len : lengths) len = abr_read_short(abr);
  size_t out = 0;
  auto put = [&](guint8 v) {
    if (out < buffer.size()) buffer[out] = v;
    out++;
  };
  for (gint16 len : lengths) {
    gint32 j = 0;
    while (j < len) {
      gint8 n = static_cast<gint8>(abr_read_char(abr));
      j++;
      if (n >= 0) {
        for (int k = 0; k <= n; k++) put(static_cast<guint8>(abr_read_char(abr)));
        j += n + 1;
      } else if (n != -128) {
        guint8 v = static_cast<guint8>(abr_read_char(abr));
        j++;
        for (int k = 0; k < 1 - n; k++) put(v);
      }
    }
  }
  return std::min(out, buffer.size());
}

// Sum of the positive scanline lengths the stream holds: the reference
// decoder's work.
gint64 reference_steps(const uint8_t *s, size_t n, gint32 height) {
  gint64 steps = height;
  for (gint32 i = 0; i < height && 2 * size_t(i) < n; i++) {
    int hi = s[2 * i], lo = 2 * size_t(i) + 1 < n ? s[2 * i + 1] : 0;
    gint16 len = static_cast<gint16>((hi << 8) | lo);
    if (len > 0) steps += len;
  }
  return steps;
}

AbrStreamPtr open_at(const fuzz_support::MemFile &file, gint64 offset) {
  AbrStreamPtr abr = abr_stream_open(file.path().c_str());
  check(abr != nullptr, "the stream opens");
  if (offset > 0) {
    abr_read_char(abr.get());  // the window now starts at 0
    abr_stream_seek(abr.get(), offset, SEEK_SET);
  }
  return abr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kHeaderBytes) return 0;
  gint32 height = static_cast<gint16>((data[0] << 8) | data[1]);
  size_t raster = ((size_t(data[2]) << 16) | (size_t(data[3]) << 8) | data[4]) % (kMaxRaster + 1);
  gint64 offset = data[5] ? gint64(kAbrWindowSize) - data[5] : 0;
  const uint8_t *stream = data + kHeaderBytes;
  size_t stream_size = size - kHeaderBytes;

  static fuzz_support::MemFile file;
  std::vector<uint8_t> contents(static_cast<size_t>(offset), 0);
  contents.insert(contents.end(), stream, stream + stream_size);
  file.set(contents.data(), contents.size());

  AbrStreamPtr abr = open_at(file, offset);
  std::vector<guint8> buffer(raster, 0);
  gint32 result = rle_decode(abr.get(), buffer.data(), buffer.size(), height);
  check(result == (height < 0 ? -1 : 0), "result is 0, or -1 for a negative height");
  check(abr_stream_tell(abr.get()) <= gint64(contents.size()), "no position past the end of the file");

  AbrStreamPtr span_abr = open_at(file, offset);
  std::vector<guint8> span_buffer(raster, kMarker);
  gssize span = abr_rle_decode_span(span_abr.get(), span_buffer.data(), span_buffer.size(), height);
  check(span == (height < 0 ? -1 : span), "span is -1 for a negative height");
  if (height < 0) return 0;
  check(span >= 0 && size_t(span) <= raster, "span inside the raster");
  check(std::all_of(span_buffer.begin() + std::min(raster, size_t(span) + kAbrDecodeOvershoot), span_buffer.end(),
                    [](guint8 v) { return v == kMarker; }),
        "nothing written far past the span");
  check(std::equal(span_buffer.begin(), span_buffer.begin() + span, buffer.begin()), "span agrees with rle_decode");
  check(std::all_of(buffer.begin() + span, buffer.end(), [](guint8 v) { return v == 0; }),
        "rle_decode keeps zeros past the span");
  check(abr_stream_tell(span_abr.get()) == abr_stream_tell(abr.get()), "both leave the stream alike");

  if (reference_steps(stream, stream_size, height) <= kMaxReferenceSteps) {
    AbrStreamPtr ref = open_at(file, offset);
    std::vector<guint8> expected(raster, 0);
    size_t expected_span = reference_decode(ref.get(), expected, height);
    check(buffer == expected, "raster as the plain decoder writes it");
    check(size_t(span) == expected_span, "span as long as the plain decoder's output");
    check(abr_stream_tell(abr.get()) == abr_stream_tell(ref.get()), "stream position as the plain decoder leaves it");
    check(abr_stream_eof(abr.get()) == abr_stream_eof(ref.get()), "end-of-file indicator as the plain decoder");
  }
  return 0;
}
