// The streaming JSON writer gives the text nlohmann's dump gives for the
// whole document, however the document is handed over.
#include "output/json-stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using json_stream::Json;

// Writes `v` through the writer: containers down to `whole_below` levels
// opened and closed piece by piece, deeper ones handed over whole.
void stream(json_stream::Writer &w, const Json &v, int whole_below) {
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
    json_stream::Writer w(f, indent);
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
    json_stream::Writer w(full, 2);
    stream(w, doc, 2);
    w.flush();
    EXPECT_TRUE(ferror(full));
  }
  fclose(full);
}

}  // namespace
