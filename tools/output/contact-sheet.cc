// The contact sheet's tiles: thumbnails made as the brushes come, and the
// sheet handed over as a stream of bytes. No cairo here: drawing is
// contact-sheet-draw.cc's.
#include "output/contact-sheet.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace abrlayers::contact_sheet {

void Sheet::begin_section(const std::string &title, bool patterns) {
  sections_.push_back({title, {}, {}, false, patterns});
}

void Sheet::note(const std::string &line) {
  if (sections_.empty()) begin_section("");
  sections_.back().notes.push_back(line);
}

namespace {

// Each output pixel is the mean of the source pixels it covers (at least
// one: enlarged pictures repeat their pixels); `invert` turns layer values
// (0 full paint) into coverage (255 full paint).
void resample(const uint8_t *src, size_t w, size_t h, size_t src_stride, uint8_t flip, uint8_t *dst, size_t tw,
              size_t th, size_t dst_stride, bool invert) {
  std::vector<size_t> x0(tw), x1(tw);
  for (size_t tx = 0; tx < tw; tx++) {
    x0[tx] = tx * w / tw;
    x1[tx] = std::max(x0[tx] + 1, (tx + 1) * w / tw);
  }
  std::vector<uint64_t> sums(tw);
  for (size_t ty = 0; ty < th; ty++) {
    size_t y0 = ty * h / th, y1 = std::max(y0 + 1, (ty + 1) * h / th);
    std::fill(sums.begin(), sums.end(), 0);
    for (size_t y = y0; y < y1; y++) {
      const uint8_t *row = src + y * src_stride;
      for (size_t tx = 0; tx < tw; tx++) {
        uint64_t s = 0;
        for (size_t x = x0[tx]; x < x1[tx]; x++) s += static_cast<uint8_t>(row[x] ^ flip);
        sums[tx] += s;
      }
    }
    uint8_t *out = dst + ty * dst_stride;
    for (size_t tx = 0; tx < tw; tx++) {
      uint64_t n = (x1[tx] - x0[tx]) * (y1 - y0);
      auto mean = static_cast<uint8_t>((sums[tx] + n / 2) / n);
      out[tx] = invert ? static_cast<uint8_t>(255 - mean) : mean;
    }
  }
}

}  // namespace

void Sheet::Thumb::make(const uint8_t *src, size_t w, size_t h, size_t src_stride, uint8_t flip, int tile,
                        bool invert) {
  int tw, th;
  sheet_layout::fit(width, height, tile, &tw, &th);
  int new_stride = a8_stride(tw);
  std::vector<uint8_t> out(static_cast<size_t>(new_stride) * static_cast<size_t>(th), 0);
  resample(src, w, h, src_stride, flip, out.data(), static_cast<size_t>(tw), static_cast<size_t>(th),
           static_cast<size_t>(new_stride), invert);
  thumb_width = tw;
  thumb_height = th;
  stride = new_stride;
  coverage = std::move(out);
}

namespace {

// The bytes of the thumbnail of a width x height brush for `tile`.
size_t thumb_bytes(int width, int height, int tile) {
  int tw, th;
  sheet_layout::fit(width, height, tile, &tw, &th);
  return size_t(a8_stride(tw)) * size_t(th);
}

}  // namespace

void Sheet::shrink_thumbnails(int tile) {
  thumb_tile_ = tile;
  thumb_bytes_ = 0;
  for (Section &section : sections_)
    for (Thumb &old : section.thumbs) {
      std::vector<uint8_t> src = std::move(old.coverage);
      old.make(src.data(), static_cast<size_t>(old.thumb_width), static_cast<size_t>(old.thumb_height),
               static_cast<size_t>(old.stride), 0, thumb_tile_, false);
      thumb_bytes_ += old.coverage.size();
    }
}

bool Sheet::admit(int width, int height) {
  using namespace sheet_layout;
  if (tile_ <= 0) {
    while (thumb_bytes_ + thumb_bytes(width, height, thumb_tile_) > max_thumb_bytes_ && thumb_tile_ > kMinTile)
      shrink_thumbnails(std::max(kMinTile, thumb_tile_ * 3 / 4));
    return true;
  }
  const std::string tiles = " of " + std::to_string(total_ + 1) + " tiles of " + std::to_string(tile_);
  if (thumb_bytes_ + thumb_bytes(width, height, thumb_tile_) > max_thumb_bytes_) {
    refusal_ = abrlayers::Status::failure("the thumbnails" + tiles + " would take more than the " +
                                          std::to_string(max_thumb_bytes_) +
                                          " bytes its files allow; choose a smaller --tile");
    return false;
  }
  // Every cell takes its place on the sheet, whatever the columns.
  Layout cells;
  cells.tile = tile_;
  if (uint64_t(total_ + 1) * uint64_t(cells.cell_width()) * uint64_t(cells.cell_height()) > max_pixels_) {
    refusal_ =
        abrlayers::Status::failure("a sheet" + tiles + " would have more than the " + std::to_string(max_pixels_) +
                                   " pixels its files allow; choose a smaller --tile");
    return false;
  }
  return true;
}

void Sheet::add(const std::string &name, int width, int height, const uint8_t *pixels, uint8_t flip) {
  if (refused()) return;
  if (sections_.empty()) begin_section("");
  if (!admit(width, height)) return;
  Thumb t;
  // Only as much of the name as a caption ever measures (the same result,
  // without holding a long name).
  t.name =
      sheet_layout::cut_middle(name, sheet_layout::character_starts(name), sheet_layout::kMaxCaptionCharacters - 1);
  t.width = width;
  t.height = height;
  t.make(pixels, static_cast<size_t>(width), static_cast<size_t>(height), static_cast<size_t>(width), flip, thumb_tile_,
         true);
  thumb_bytes_ += t.coverage.size();
  sections_.back().thumbs.push_back(std::move(t));
  total_++;

  // Without a tile asked for, sheets of many brushes get smaller tiles: the
  // thumbnails made so far shrink with them, so that they never take more
  // memory than the sheet needs.
  if (tile_ <= 0 && sheet_layout::default_tile(total_) < thumb_tile_)
    shrink_thumbnails(sheet_layout::default_tile(total_));
}

sheet_layout::Layout Sheet::layout() const {
  std::vector<size_t> counts, notes;
  for (const Section &s : sections_) counts.push_back(s.thumbs.size()), notes.push_back(s.notes.size());
  return sheet_layout::make(counts, tile_, columns_, notes, max_pixels_);
}

namespace {

// The stream: a line that names it, then numbers as 8 little-endian bytes
// and texts and byte strings as their length then their bytes, in the order
// below. Both ends are this build's; the reader still checks every count
// and size against what the sheet can hold, so that a stream cut short or
// mangled fails instead of being believed.
constexpr char kStreamMagic[] = "abrlayers sheet 1\n";

struct Put {
  const std::function<abrlayers::Status(const void *, size_t)> &put;
  std::string buffer;
  abrlayers::Status failed;  // the first failure of `put`; nothing is put after it

  void bytes(const void *data, size_t n) {
    buffer.append(static_cast<const char *>(data), n);
    if (buffer.size() >= (64u << 10)) send();
  }
  void number(uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; i++) b[i] = static_cast<unsigned char>(v >> (8 * i));
    bytes(b, 8);
  }
  void text(const std::string &s) {
    number(s.size());
    bytes(s.data(), s.size());
  }
  void send() {
    if (failed.ok() && !buffer.empty()) failed = put(buffer.data(), buffer.size());
    buffer.clear();
  }
};

struct Get {
  const std::function<abrlayers::Status(void *, size_t)> &get;
  bool ok = true;  // every byte asked for so far came, and was believable

  bool bytes(void *data, size_t n) { return ok = ok && (n == 0 || get(data, n).ok()); }
  uint64_t number() {
    unsigned char b[8] = {};
    if (!bytes(b, 8)) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v |= uint64_t(b[i]) << (8 * i);
    return v;
  }
  // A number from 0 to `most`; past it the stream is bad.
  uint64_t number(uint64_t most) {
    uint64_t v = number();
    if (v > most) ok = false;
    return ok ? v : 0;
  }
  // Read in pieces, so that a wrong length costs no more than the bytes the
  // stream really holds.
  std::string text(uint64_t most) {
    std::string s;
    for (uint64_t left = number(most); ok && left > 0;) {
      size_t n = size_t(std::min<uint64_t>(left, 64u << 10));
      size_t at = s.size();
      s.resize(at + n);
      if (!bytes(s.data() + at, n)) s.clear();
      left -= n;
    }
    return s;
  }
};

}  // namespace

template <class Self>
abrlayers::Status Sheet::stream(Self &self, const std::function<abrlayers::Status(const void *, size_t)> &put) {
  Put out{put, {}, {}};
  out.bytes(kStreamMagic, sizeof kStreamMagic - 1);
  for (int v : {self.tile_, self.thumb_tile_, self.columns_}) out.number(uint64_t(int64_t(v)));
  out.number(self.total_);
  out.number(self.max_pixels_);
  out.number(self.sections_.size());
  size_t given_back = 0;  // since the heap was last trimmed
  for (auto &s : self.sections_) {
    out.text(s.title);
    out.number(s.failed);
    out.number(s.patterns);
    out.number(s.notes.size());
    for (const std::string &n : s.notes) out.text(n);
    out.number(s.thumbs.size());
    for (auto &t : s.thumbs) {
      out.text(t.name);
      for (int v : {t.width, t.height, t.thumb_width, t.thumb_height, t.stride}) out.number(uint64_t(v));
      out.bytes(t.coverage.data(), t.coverage.size());
      if constexpr (!std::is_const_v<Self>) {
        // Small blocks go back to the heap, not to the system: it is
        // trimmed every few megabytes. The names go too, which lie
        // between the thumbnails and would keep their pages.
        given_back += t.coverage.size();
        self.thumb_bytes_ -= t.coverage.size();
        std::vector<uint8_t>().swap(t.coverage);
        std::string().swap(t.name);
        if (given_back >= (8u << 20)) {
          malloc_trim(0);
          given_back = 0;
        }
      }
    }
    if (!out.failed.ok()) return out.failed;
  }
  if constexpr (!std::is_const_v<Self>) malloc_trim(0);
  out.send();
  return out.failed;
}

abrlayers::Status Sheet::write_to(const std::function<abrlayers::Status(const void *, size_t)> &put) const {
  return stream(*this, put);
}

abrlayers::Status Sheet::hand_over(const std::function<abrlayers::Status(const void *, size_t)> &put) {
  return stream(*this, put);
}

abrlayers::Result<Sheet> Sheet::read_from(const std::function<abrlayers::Status(void *, size_t)> &get) {
  using abrlayers::Status;
  using namespace sheet_layout;
  Get in{get};
  char magic[sizeof kStreamMagic - 1];
  if (!in.bytes(magic, sizeof magic) || memcmp(magic, kStreamMagic, sizeof magic) != 0)
    return Status::failure("not a contact sheet of this abrlayers");
  auto signed_number = [&](int64_t low, int64_t high) {
    int64_t v = int64_t(in.number());
    if (v < low || v > high) in.ok = false;
    return in.ok ? int(v) : 0;
  };
  int tile = signed_number(-1, kMaxTile), thumb_tile = signed_number(1, kMaxTile);
  int columns = signed_number(-1, kMaxColumns);
  Sheet sheet(tile, columns);
  sheet.thumb_tile_ = thumb_tile;
  sheet.total_ = size_t(in.number());
  sheet.max_pixels_ = in.number();
  size_t thumbs = 0;
  for (uint64_t sections = in.number(); in.ok && sections > 0; sections--) {
    Section s;
    s.title = in.text(abrlayers::kToolLimits.max_sheet_text_bytes);
    s.failed = in.number(1);
    s.patterns = in.number(1);
    for (uint64_t n = in.number(); in.ok && n > 0; n--)
      s.notes.push_back(in.text(abrlayers::kToolLimits.max_sheet_text_bytes));
    for (uint64_t n = in.number(); in.ok && n > 0; n--) {
      Thumb t;
      t.name = in.text(abrlayers::kToolLimits.max_sheet_text_bytes);
      t.width = int(in.number(INT32_MAX));
      t.height = int(in.number(INT32_MAX));
      t.thumb_width = int(in.number(kMaxTile));
      t.thumb_height = int(in.number(kMaxTile));
      t.stride = int(in.number(a8_stride(kMaxTile)));
      if (!in.ok || t.stride < a8_stride(t.thumb_width)) return Status::failure("a contact sheet cut short or damaged");
      t.coverage.resize(size_t(t.stride) * size_t(t.thumb_height));
      if (!in.bytes(t.coverage.data(), t.coverage.size())) break;
      s.thumbs.push_back(std::move(t));
      thumbs++;
    }
    sheet.sections_.push_back(std::move(s));
  }
  if (!in.ok || thumbs != sheet.total_) return Status::failure("a contact sheet cut short or damaged");
  return sheet;
}

}  // namespace abrlayers::contact_sheet
