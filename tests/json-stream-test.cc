// How the tool writes text: the streaming JSON writer gives the text
// nlohmann's dump gives for the whole document, however the document is
// handed over, with the characters that steer a terminal as \u escapes;
// the lines for the terminal escape text from files by one rule.
#include "output/json-stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/escaped.h"

namespace {

using abrlayers::json_stream::Json;

// Writes `v` through the writer: containers down to `whole_below` levels
// opened and closed piece by piece, deeper ones handed over whole.
void stream(abrlayers::json_stream::Writer &w, const Json &v, int whole_below) {
  if (whole_below <= 0 || !v.is_structured()) return w.value(v);
  if (v.is_object()) {
    w.begin_object();
    for (const auto &[key, member] : v.items()) {
      w.key(key);
      stream(w, member, whole_below - 1);
    }
    w.end_object();
  } else {
    w.begin_array();
    for (const Json &element : v) stream(w, element, whole_below - 1);
    w.end_array();
  }
}

std::string streamed(const Json &v, int indent, int whole_below) {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  {
    abrlayers::json_stream::Writer w(f, indent);
    stream(w, v, whole_below);
    w.flush();
    EXPECT_FALSE(ferror(f));
  }
  fclose(f);
  std::string out(text, size);
  free(text);
  return out;
}

TEST(JsonStream, WritesWhatDumpWrites) {
  const Json docs[] = {
      Json::object(),
      Json::array(),
      Json{{"file", "a\nb \"c\" \u00e9"}, {"n", 1}, {"x", 2.5}, {"none", nullptr}, {"yes", true}},
      Json{{"empty", Json::array()}, {"nothing", Json::object()}, {"deep", {{"a", Json::array({Json::object()})}}}},
      Json::array({1, Json::array(), Json{{"k", Json::array({1, 2})}}, "t"}),
      // Invalid UTF-8 becomes U+FFFD, in keys and texts alike.
      Json{{std::string("k\xff"), std::string("v\xfe\xff ok")}},
  };
  for (const Json &doc : docs)
    for (int indent : {-1, 0, 2, 4})
      for (int whole_below : {0, 1, 2, 5}) {
        SCOPED_TRACE(doc.dump(-1, ' ', false, Json::error_handler_t::replace) + " indent " + std::to_string(indent) +
                     " whole below " + std::to_string(whole_below));
        EXPECT_EQ(streamed(doc, indent, whole_below), doc.dump(indent, ' ', false, Json::error_handler_t::replace));
      }
}

// More than the writer buffers, and a stream that takes nothing.
TEST(JsonStream, LongDocumentsAndFailedWrites) {
  Json list = Json::array();
  for (int i = 0; i < 50000; i++) list.push_back({{"index", i}, {"name", "preset " + std::to_string(i)}});
  Json doc = {{"presets", list}};
  EXPECT_EQ(streamed(doc, 2, 2), doc.dump(2));

  FILE *full = fopen("/dev/full", "w");
  ASSERT_TRUE(full);
  {
    abrlayers::json_stream::Writer w(full, 2);
    stream(w, doc, 2);
    w.flush();
    EXPECT_TRUE(ferror(full));
  }
  fclose(full);
}

// DEL, the C1 controls and the bidirectional overrides and isolates are
// written as \u escapes, in keys and texts at any depth: the document reads
// back as the same texts, and holds none of them as they are.
TEST(JsonStream, WritesWhatSteersATerminalAsEscapes) {
  const std::string steering =
      "a\x7f b\xc2\x80\xc2\x9b\xc2\x9d\xc2\x9f c\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9 d";
  // Beside them, characters that stay as they are: the last below and
  // first above each range, and others with the same lead bytes.
  const std::string kept = "\xc2\xa0\xc2\xa9 \xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa \xe2\x98\x85";
  const Json doc = {{steering, Json::array({steering, {{"k", kept + steering}}})}, {"kept", kept}};
  for (int indent : {-1, 2}) {
    const std::string text = streamed(doc, indent, 5);
    SCOPED_TRACE(text);
    EXPECT_EQ(Json::parse(text), doc);
    for (const std::string raw : {"\x7f", "\xc2\x80", "\xc2\x9b", "\xc2\x9d", "\xc2\x9f", "\xe2\x80\xaa",
                                  "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x81\xa9"})
      EXPECT_EQ(text.find(raw), std::string::npos);
    EXPECT_NE(text.find("a\\u007f b\\u0080\\u009b\\u009d\\u009f c\\u202a\\u202e\\u2066\\u2069 d"), std::string::npos);
    EXPECT_NE(text.find("\"kept\"" + std::string(indent < 0 ? ":" : ": ") + "\"" + kept + "\""), std::string::npos);
  }
}

// Text from a file as one line of a terminal.
TEST(Escaped, OneRuleForEveryText) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"", ""},
      {"Soft Round 72 \xc3\xa9\xe2\x98\x85\xf0\x9f\x96\x8c", "Soft Round 72 \xc3\xa9\xe2\x98\x85\xf0\x9f\x96\x8c"},
      // Backslash, line feed and tab by name, the other C0 controls and DEL in hex.
      {"a\\b\nc\td", "a\\\\b\\nc\\td"},
      {std::string("\x00\x01\x1b[2J\r\x1f\x7f", 9), "\\x00\\x01\\x1B[2J\\x0D\\x1F\\x7F"},
      // C1 controls and the bidirectional overrides and isolates by code point.
      {"\xc2\x80\xc2\x9b"
       "2J\xc2\x9d"
       "0;t\xc2\x9f",
       "\\u{0080}\\u{009B}2J\\u{009D}0;t\\u{009F}"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", "\\u{202A}\\u{202B}\\u{202C}\\u{202D}\\u{202E}"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      // Their neighbours stay.
      {"\xc2\xa0\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xc2\xa0\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      // Bytes that are not UTF-8, one by one: stray continuation bytes, a
      // lead byte without its continuation (the byte after it read
      // afresh), a sequence cut short by the end, overlong forms, a
      // surrogate, past U+10FFFF, and bytes no sequence starts with.
      {"\x9b\x80", "\\x9B\\x80"},
      {"\xc3(\xe2\x82", "\\xC3(\\xE2\\x82"},
      {"\xc0\xaf\xe0\x80\xaf", "\\xC0\\xAF\\xE0\\x80\\xAF"},
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"\xf4\x90\x80\x80\xff\xfe", "\\xF4\\x90\\x80\\x80\\xFF\\xFE"},
      {"\xc2\x1b", "\\xC2\\x1B"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(abrlayers::escaped(c.text), c.shown);
  }
  // One word of a line split at spaces.
  EXPECT_EQ(abrlayers::escaped_word("a b\x1b"), "a\\x20b\\x1B");
  EXPECT_EQ(abrlayers::escaped_word(""), "-");
  // A line of the loader's: its own last line feed kept, one in a name
  // before it escaped.
  EXPECT_EQ(abrlayers::escaped_line("in a\nb\x1b\n"), "in a\\nb\\x1B\n");
  EXPECT_EQ(abrlayers::escaped_line("in a\n\n"), "in a\\n\n");
  EXPECT_EQ(abrlayers::escaped_line("no end\x07"), "no end\\x07");
  EXPECT_EQ(abrlayers::escaped_line(""), "");
}

}  // namespace
