// The streaming JSON writer of json-stream.h.
#include "output/json-stream.h"

namespace json_stream {

namespace {

constexpr size_t kBufferBytes = 64 * 1024;

std::string dumped(const Json &v, int indent) { return v.dump(indent, ' ', false, Json::error_handler_t::replace); }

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
  if (count > 0 && indent_ >= 0) newline(levels_.size());
  put(std::string_view(&bracket, 1));
}

void Writer::end_object() { close('}'); }

void Writer::end_array() { close(']'); }

}  // namespace json_stream
