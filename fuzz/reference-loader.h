// A plain model of the brush loader for the fuzz target to compare against:
// the same format rules and the same choices for hostile files, written for
// clarity over an in-memory copy of the file, one byte at a time, with none
// of the loader's buffering, fast paths or raster reuse. It yields the layers
// the loader should make (name, size, inverted pixels), in order, and what
// the loader's report should say: the header, the sections (walked by
// offsets rather than by the stream) and each brush's outcome.
//
// It is built without the fuzzer's coverage instrumentation: its branches
// are no paths of the loader's to explore, and per-byte code with the
// comparison hooks would cost more than the loader itself.
#pragma once

#include <glib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "abr.h"
#include "plain-packbits.h"

namespace reference {

struct Layer {
  std::string name;
  gint32 width = 0, height = 0;
  std::vector<guint8> pixels;  // as the layer holds them: inverted
};

// What the report should say of one brush (see abr-report.h).
struct Brush {
  AbrBrushKind kind = AbrBrushKind::unknown;
  gint16 depth = 0;
  gint64 width = 0, height = 0;
  bool has_sample_id = false;
  std::vector<guint8> sample_id;  // kAbrSampleIdBytes of them when it has one
  AbrBrushOutcome outcome = AbrBrushOutcome::loading;
  bool short_data = false;
};

struct Section {
  std::string key;
  gint64 offset = 0;
  gint32 size = 0;
};

struct Result {
  bool image = false;  // an image is made
  std::vector<Layer> layers;

  // The report's view.
  AbrInfo header = {0, 0, 0};
  gint16 stored_subversion = 0;
  bool supported = false, supported_when_newer = false;
  std::vector<Section> sections;
  AbrSectionsEnd sections_end = AbrSectionsEnd::not_walked;
  std::vector<Brush> brushes;
  gint64 raster_charged = 0;  // raster bytes charged to the file's budget
};

// The layers the loader makes of `bytes`, the contents of `filename`, when
// it loads with `settings`.
Result load(const std::vector<uint8_t> &bytes, const char *filename, const AbrLoadSettings &settings);

// The plain PackBits decoder (see plain-packbits.h), built alike.
size_t packbits(plain_packbits::Input &in, std::vector<uint8_t> &raster, int32_t height);

// Whether all n bytes at p are v.
bool all_bytes(const uint8_t *p, size_t n, uint8_t v);

}  // namespace reference
