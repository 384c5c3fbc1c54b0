// A plain PackBits decoder, one coded byte at a time, for the tests and the
// fuzz targets to hold the loader's decoder against. It reads coded bytes
// held in memory the way the loader's stream reads a file: past the end
// every byte is -1 (0xFF) and sets the end-of-file indicator, and the
// position never moves past the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plain_packbits {

struct Input {
  const uint8_t *data = nullptr;
  size_t size = 0;
  size_t pos = 0;    // may lie past the end
  bool eof = false;  // a read came up short

  bool at_end() const { return pos >= size; }
  int byte() {  // 0..255, or -1 at the end
    if (at_end()) {
      eof = true;
      return -1;
    }
    return data[pos++];
  }
  int16_t be16() {  // a missing byte reads as 0
    int hi = byte(), lo = byte();
    return static_cast<int16_t>(((hi < 0 ? 0 : hi) << 8) | (lo < 0 ? 0 : lo));
  }
};

// Decodes `height` scanlines: a table of `height` signed 16-bit coded
// lengths, then the runs of each scanline until its length is used up (a
// run may reach past it). Bytes beyond raster.size() are dropped. Returns
// how many bytes the scanlines decode to, those dropped included.
inline size_t decode(Input &in, std::vector<uint8_t> &raster, int32_t height) {
  std::vector<int16_t> lengths;
  for (int32_t i = 0; i < height; i++) lengths.push_back(in.be16());
  size_t produced = 0;
  auto put = [&](int v, size_t n) {
    if (produced < raster.size())
      std::fill_n(raster.begin() + static_cast<std::ptrdiff_t>(produced), std::min(n, raster.size() - produced),
                  static_cast<uint8_t>(v));
    produced += n;
  };
  for (int16_t len : lengths) {
    for (int32_t j = 0; j < len;) {
      if (in.at_end()) {
        // Every further run reads as FF FF: two 0xFF out for two counted
        // bytes (what the loop below would do, in one step).
        int32_t runs = (len - j + 1) / 2;
        put(0xFF, static_cast<size_t>(runs) * 2);
        in.byte();
        break;
      }
      int n = static_cast<int8_t>(in.byte());
      j++;
      if (n >= 0) {
        for (int k = 0; k <= n; k++) put(in.byte(), 1);
        j += n + 1;
      } else if (n != -128) {
        int v = in.byte();
        j++;
        put(v, static_cast<size_t>(1 - n));
      }
    }
  }
  return produced;
}

}  // namespace plain_packbits
