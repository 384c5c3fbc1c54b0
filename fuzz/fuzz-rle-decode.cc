// Fuzz target: rle_decode on its own.
//
// Input: height (signed 16-bit, big-endian), raster size (24-bit big-endian,
// taken modulo kMaxRaster + 1), a placement byte, then the coded stream. Placement 0 puts
// the stream at the start of the file; k > 0 puts it k bytes before the end
// of the stream's first buffer window, so that decoding crosses a refill.
//
// Both entry points run: rle_decode on a zero-filled raster, and
// abr_rle_decode_span on one filled with a marker, which must keep the
// marker from kAbrDecodeOvershoot bytes past the decoded span on. The
// results are compared with the plain decoder's (tests/support): same
// raster, same span, same stream position, same end-of-file indicator.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "abr.h"
#include "fuzz-file.h"
#include "plain-packbits.h"
#include "reference-loader.h"

using fuzz_support::check;

namespace {

constexpr size_t kHeaderBytes = 6;
// As small as fuzz_load_image's brush limit: larger rasters reach no other
// path, and each would cost a clearing pass of its size.
constexpr size_t kMaxRaster = 64 * 1024;

constexpr guint8 kMarker = 0xA5;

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
  size_t untouched = std::min(raster, size_t(span) + kAbrDecodeOvershoot);
  check(reference::all_bytes(span_buffer.data() + untouched, raster - untouched, kMarker),
        "nothing written far past the span");
  check(span == 0 || memcmp(span_buffer.data(), buffer.data(), size_t(span)) == 0, "span agrees with rle_decode");
  check(reference::all_bytes(buffer.data() + span, raster - size_t(span), 0), "rle_decode keeps zeros past the span");
  check(abr_stream_tell(span_abr.get()) == abr_stream_tell(abr.get()), "both leave the stream alike");

  plain_packbits::Input in{contents.data(), contents.size(), static_cast<size_t>(offset)};
  std::vector<guint8> expected(raster, 0);
  size_t expected_span = std::min(reference::packbits(in, expected, height), raster);
  check(buffer == expected, "raster as the plain decoder writes it");
  check(size_t(span) == expected_span, "span as long as the plain decoder's output");
  check(abr_stream_tell(abr.get()) == gint64(in.pos), "stream position as the plain decoder leaves it");
  check(abr_stream_eof(abr.get()) == in.eof, "end-of-file indicator as the plain decoder");
  return 0;
}
