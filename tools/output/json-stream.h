// A JSON document written as it is produced: objects and arrays opened and
// closed one at a time, each value written as soon as it is given, so that
// a document of any length is never held whole. The text is the one that
// nlohmann::ordered_json::dump(indent) gives for the same document: with
// `indent` >= 0 one member or element per line, indented by that many
// spaces a level ("{}" and "[]" when empty); with `indent` < 0 all on one
// line, without spaces. Invalid UTF-8 in texts is written as U+FFFD, and
// DEL, the C1 controls (U+0080 to U+009F) and the bidirectional overrides
// and isolates (U+202A to U+202E, U+2066 to U+2069) as \u escapes (which
// dump writes as they are): a JSON reader reads every valid text exactly as
// it was given, and no text steers a terminal the document is shown on.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace abrlayers::json_stream {

using Json = nlohmann::ordered_json;

class Writer {
 public:
  // Writes to `out`, which the caller keeps open until the writer is gone.
  Writer(std::FILE *out, int indent);
  ~Writer();  // flushes what is buffered
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;

  // Inside an object, each value (a whole one, or an object or array
  // opened) follows its key.
  void key(std::string_view name);
  void value(const Json &v);
  void member(std::string_view name, const Json &v) {
    key(name);
    value(v);
  }
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();

  // Writes out what is buffered and flushes the stream. A write that fails
  // leaves the stream's error indicator set (ferror), which its owner
  // checks when it closes it; nothing more is written after it.
  void flush();

 private:
  struct Level {
    size_t count = 0;  // members or elements so far
  };
  // Before a value (or a key in an object): the separator and indentation
  // of the next member or element.
  void next_item();
  void newline(size_t depth);
  // Ends the innermost object or array.
  void close(char bracket);
  void put(std::string_view text);

  std::FILE *out_;
  int indent_;
  std::vector<Level> levels_;
  bool after_key_ = false;
  bool failed_ = false;
  std::string buffer_;
};

}  // namespace abrlayers::json_stream
