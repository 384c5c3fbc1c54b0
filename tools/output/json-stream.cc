// The streaming JSON writer of json-stream.h.
#include "output/json-stream.h"

#include <algorithm>
#include <cstring>

namespace abrlayers::json_stream {

namespace {

// Turns calls for keys, values and brackets into JSON text. Keys, values and opening brackets pass
// through next_item, which places the comma and line break from the innermost entry of levels_.
// The text gathers in buffer_, which goes to the file once it holds 64 KiB. A failed write sets
// failed_ for good: later text is dropped, and flush reports the failure.
constexpr size_t kBufferBytes = 64 * 1024;

// nlohmann escapes the C0 controls and leaves the rest of a text as it is;
// DEL, the C1 controls and the bidirectional overrides and isolates are
// written as \u escapes here too, so that a document shown on a terminal
// does not steer it. The text is valid UTF-8 by then (invalid bytes are
// U+FFFD), and outside strings it is ASCII, so each of these byte
// sequences is that character inside a string.
// The first byte at or after `from` that may start one of them.
class LeadBytes {
 public:
  explicit LeadBytes(const std::string &text) : text_(text) {
    for (size_t k = 0; k < 3; k++) next_[k] = find(k, 0);
  }
  size_t next(size_t from) {
    size_t at = std::string::npos;
    for (size_t k = 0; k < 3; k++) {
      if (next_[k] < from) next_[k] = find(k, from);
      at = std::min(at, next_[k]);
    }
    return at;
  }

 private:
  static constexpr char kLeads[3] = {'\x7F', '\xC2', '\xE2'};
  size_t find(size_t k, size_t from) const {
    if (from >= text_.size()) return std::string::npos;
    const void *p = memchr(text_.data() + from, kLeads[k], text_.size() - from);
    return p ? size_t(static_cast<const char *>(p) - text_.data()) : std::string::npos;
  }
  const std::string &text_;
  size_t next_[3];
};

std::string terminal_safe(std::string text) {
  LeadBytes leads(text);
  size_t at = leads.next(0);
  if (at == std::string::npos) return text;
  auto byte = [&](size_t i) { return i < text.size() ? static_cast<uint8_t>(text[i]) : 0; };
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 16);
  size_t done = 0;  // text before it is in out
  for (; at != std::string::npos; at = leads.next(at)) {
    const uint8_t b = byte(at), b1 = byte(at + 1), b2 = byte(at + 2);
    unsigned code = 0;
    size_t n = 0;
    if (b == 0x7F) {
      code = 0x7F, n = 1;
    } else if (b == 0xC2 && b1 >= 0x80 && b1 <= 0x9F) {
      code = b1, n = 2;
    } else if (b == 0xE2 && ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9))) {
      code = 0x2000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu), n = 3;
    }
    if (n == 0) {
      at++;
      continue;
    }
    out.append(text, done, at - done);
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
    done = at += n;
  }
  out.append(text, done, std::string::npos);
  return out;
}

std::string dumped(const Json &v, int indent) {
  return terminal_safe(v.dump(indent, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

Writer::Writer(std::FILE *out, int indent) : out_(out), indent_(indent) {}

Writer::~Writer() { flush(); }

void Writer::flush() {
  if (!buffer_.empty() && !failed_ && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size())
    failed_ = true;
  buffer_.clear();
  if (std::fflush(out_) != 0 || std::ferror(out_)) failed_ = true;
}

void Writer::put(std::string_view text) {
  buffer_.append(text);
  if (buffer_.size() >= kBufferBytes) flush();
}

void Writer::newline(size_t depth) {
  put("\n");
  buffer_.append(depth * size_t(indent_), ' ');
}

void Writer::next_item() {
  // A value right after its key stays on the key's line, and next_item already counted the member
  // when the key was written.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level &level = levels_.back();
  if (level.count++ > 0) put(",");
  if (indent_ >= 0) newline(levels_.size());
}

void Writer::key(std::string_view name) {
  next_item();
  put(dumped(Json(std::string(name)), -1));
  put(indent_ >= 0 ? ": " : ":");
  after_key_ = true;
}

void Writer::value(const Json &v) {
  next_item();
  std::string text = dumped(v, indent_);
  // Outside every object and array the dump already has its final indentation.
  if (indent_ < 0 || levels_.empty()) return put(text);
  // The value's own lines, moved in to its depth: a text has no line
  // breaks of its own (they are escaped), so each one is the layout's.
  const std::string margin(levels_.size() * size_t(indent_), ' ');
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    put(std::string_view(text).substr(start, nl + 1 - start));
    put(margin);
  }
  put(std::string_view(text).substr(start));
}

void Writer::begin_object() {
  next_item();
  put("{");
  levels_.push_back({});
}

void Writer::begin_array() {
  next_item();
  put("[");
  levels_.push_back({});
}

void Writer::close(char bracket) {
  size_t count = levels_.back().count;
  levels_.pop_back();
  // The level is already popped, so the bracket lines up with the parent's depth; an empty level
  // gets no line break and ends as {} or [].
  if (count > 0 && indent_ >= 0) newline(levels_.size());
  put(std::string_view(&bracket, 1));
}

void Writer::end_object() { close('}'); }

void Writer::end_array() { close(']'); }

}  // namespace abrlayers::json_stream
