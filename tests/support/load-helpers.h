// Shared pieces of the loader's tests: a per-test directory, a fixture that
// resets the memory host and records every message and printed line in the
// order they came, and small helpers to write a brush file and load it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "abr-builder.h"
#include "abr.h"
#include "memory-host.h"

namespace load_helpers {

using abr_builder::Bytes;

// A fresh directory, removed with its contents when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = testing::TempDir() + "abr-test-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A message (g_message) or a printed line (g_print), as it arrived.
struct Report {
  bool printed;
  std::string text;
  bool operator==(const Report &) const = default;
};

inline Report message(const std::string &text) { return {false, text}; }
inline Report printed(const std::string &text) { return {true, text}; }

inline void PrintTo(const Report &r, std::ostream *os) {
  *os << (r.printed ? "printed " : "message ") << testing::PrintToString(r.text);
}

// Each byte v becomes 255 - v, as a layer holds a brush.
inline Bytes inverted(Bytes b) {
  for (auto &v : b) v = static_cast<uint8_t>(255 - v);
  return b;
}

// The high byte of each big-endian 16-bit sample.
inline Bytes high_bytes(const Bytes &samples) {
  Bytes out;
  for (size_t i = 0; i + 1 < samples.size(); i += 2) out.push_back(samples[i]);
  return out;
}

class HostTest : public testing::Test {
 protected:
  void SetUp() override {
    memory_host::capture_messages();
    auto &h = memory_host::host();
    h.keep_logs = true;
    h.store_pixels = true;
    h.lend_pixels = false;
    start_over();
  }

  void TearDown() override { memory_host::reset(); }

  // Forgets every image, layer, call, message and report so far, for the
  // next case of a table.
  void start_over() {
    memory_host::reset();
    reports.clear();
  }

  // Writes `bytes` as `name` in the test's directory; returns the path.
  std::string write(const Bytes &bytes, const std::string &name = "Leaves.abr") {
    std::string p = dir.file(name);
    abr_builder::write_file(p, bytes);
    return p;
  }

  // Writes the file and runs the loader on it; `path` names the file.
  gint32 load(const Bytes &bytes, const std::string &name = "Leaves.abr") {
    path = write(bytes, name);
    return abr_load_image(path.c_str());
  }
  // The same with the given settings.
  gint32 load_with(const AbrLoadSettings &settings, const Bytes &bytes) {
    path = write(bytes);
    return abr_load_image_with(path.c_str(), settings);
  }

  static std::vector<const memory_host::Layer *> layers(gint32 image) { return memory_host::image_layers(image); }

  static std::vector<std::string> layer_names(gint32 image) {
    std::vector<std::string> names;
    for (const auto *l : layers(image)) names.push_back(l->name);
    return names;
  }

  // The loader's warning for a failed brush of the last loaded file.
  std::string warning(int id) const {
    return "Warning: problem loading brush #" + std::to_string(id) + " in " + path + "\n";
  }
  std::string no_brush() const { return "ERROR: no sample brush fond in " + path + "\n"; }

  TempDir dir;
  std::string path;
  std::vector<Report> reports;

 private:
  memory_host::CallbackGuard callbacks_{{
      .on_message = [this](const std::string &t) { reports.push_back(message(t)); },
      .on_print = [this](const std::string &t) { reports.push_back(printed(t)); },
  }};
};

}  // namespace load_helpers
