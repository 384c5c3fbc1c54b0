// GIMP's configuration syntax (.gdyn, .gtp) read with libgimpconfig's own
// scanner, and a written file held against GIMP's shipped ones: their
// property paths, kinds of value and order.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// libgimpconfig's headers declare its C functions without extern "C".
extern "C" {
#include <libgimpconfig/gimpconfig.h>
}

namespace gimp_config_shape {

// GIMP 2.10's own data files (Debian's gimp-data).
inline const std::filesystem::path kShipped = "/usr/share/gimp/2.0";

struct ScannerDeleter {
  void operator()(GScanner *s) const { gimp_scanner_destroy(s); }
};
using Scanner = std::unique_ptr<GScanner, ScannerDeleter>;

// What a file holds as GIMP's scanner reads it: each property's path
// ("a/b/c") with the kinds of its values ("string", "boolean", "identifier",
// "int", "float"; a run of one kind as "float*34"; the strings of the
// properties in `kept` as they are), and the names of each property's
// properties in order.
struct Shape {
  std::set<std::string> properties;
  std::map<std::string, std::vector<std::vector<std::string>>> orders;
  std::map<std::string, std::string> strings;  // the last string of each path
  std::string error;
};

inline const std::set<std::string> kKept = {"icon-name", "tool-options", "tool-options/tool"};

inline bool read_list(GScanner *s, const std::string &path, Shape &shape);

// One property, its '(' read.
inline bool read_property(GScanner *s, const std::string &parent, std::vector<std::string> &siblings, Shape &shape) {
  if (g_scanner_get_next_token(s) != G_TOKEN_IDENTIFIER) return false;
  const std::string name = s->value.v_identifier;
  const std::string path = parent.empty() ? name : parent + "/" + name;
  siblings.push_back(name);
  std::vector<std::string> kinds;
  std::vector<std::string> children;
  for (;;) {
    GTokenType t = g_scanner_peek_next_token(s);
    if (t == G_TOKEN_RIGHT_PAREN) {
      g_scanner_get_next_token(s);
      break;
    }
    if (t == G_TOKEN_LEFT_PAREN) {
      g_scanner_get_next_token(s);
      if (!read_property(s, path, children, shape)) return false;
      continue;
    }
    if (t == G_TOKEN_STRING) {
      gchar *text = nullptr;
      if (!gimp_scanner_parse_string(s, &text)) return false;
      shape.strings[path] = text;
      kinds.push_back(kKept.count(path) ? std::string("string ") + text : "string");
      g_free(text);
    } else if (t == G_TOKEN_IDENTIFIER) {
      const std::string id = s->next_value.v_identifier;
      if (id == "yes" || id == "no") {
        gboolean b;
        if (!gimp_scanner_parse_boolean(s, &b)) return false;
        kinds.push_back("boolean");
      } else {
        g_scanner_get_next_token(s);
        kinds.push_back("identifier " + id);
      }
    } else if (t == G_TOKEN_INT) {
      gint n;
      if (!gimp_scanner_parse_int(s, &n)) return false;
      kinds.push_back("int");
    } else if (t == G_TOKEN_FLOAT || t == GTokenType('-')) {
      gdouble v;
      if (!gimp_scanner_parse_float(s, &v)) return false;
      kinds.push_back("float");
    } else {
      return false;
    }
  }
  std::string sig = path + ":";
  for (size_t i = 0; i < kinds.size();) {
    size_t j = i;
    while (j < kinds.size() && kinds[j] == kinds[i]) j++;
    sig += " " + kinds[i] + (j - i > 1 ? "*" + std::to_string(j - i) : "");
    i = j;
  }
  shape.properties.insert(sig);
  shape.orders[path].push_back(children);
  return true;
}

inline bool read_list(GScanner *s, const std::string &path, Shape &shape) {
  std::vector<std::string> top;
  while (g_scanner_peek_next_token(s) == G_TOKEN_LEFT_PAREN) {
    g_scanner_get_next_token(s);
    if (!read_property(s, path, top, shape)) return false;
  }
  shape.orders[""].push_back(top);
  return g_scanner_peek_next_token(s) == G_TOKEN_EOF;
}

inline Shape shape_of(Scanner s, const std::string &what) {
  Shape shape;
  if (!s) {
    shape.error = what + ": the scanner cannot open it";
  } else if (!read_list(s.get(), "", shape)) {
    shape.error = what + ": not read whole, at line " + std::to_string(g_scanner_cur_line(s.get()));
  }
  return shape;
}
inline Shape shape_of_file(const std::filesystem::path &path) {
  return shape_of(Scanner(gimp_scanner_new_file(path.c_str(), nullptr)), path.string());
}
inline Shape shape_of_text(const std::string &text) {
  return shape_of(Scanner(gimp_scanner_new_string(text.data(), gint(text.size()), nullptr)), "text");
}

// Whether `a` is `b` with some names left out.
inline bool subsequence(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  size_t k = 0;
  for (const std::string &n : b)
    if (k < a.size() && a[k] == n) k++;
  return k == a.size();
}

// Holds a written file against GIMP's shipped ones: each of its properties
// (path and kinds of value) is one they have, and the properties of each
// property come in an order one of theirs has.
inline void expect_as_shipped(const Shape &written, const Shape &shipped, const std::string &what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(written.error, "");
  for (const std::string &p : written.properties) EXPECT_TRUE(shipped.properties.count(p)) << p;
  for (const auto &[path, lists] : written.orders)
    for (const auto &names : lists) {
      bool found = false;
      if (auto it = shipped.orders.find(path); it != shipped.orders.end())
        for (const auto &theirs : it->second) found = found || subsequence(names, theirs);
      std::string shown;
      for (const std::string &n : names) shown += " " + n;
      EXPECT_TRUE(found) << "under '" << path << "':" << shown;
    }
}

inline Shape shipped(const std::string &folder, const std::string &extension) {
  Shape all;
  for (const auto &e : std::filesystem::recursive_directory_iterator(kShipped / folder)) {
    if (e.path().extension() != extension) continue;
    Shape one = shape_of_file(e.path());
    EXPECT_EQ(one.error, "");
    all.properties.insert(one.properties.begin(), one.properties.end());
    for (auto &[path, lists] : one.orders) all.orders[path].insert(all.orders[path].end(), lists.begin(), lists.end());
  }
  return all;
}

}  // namespace gimp_config_shape
