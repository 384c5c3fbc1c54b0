// What a caller may set for one load: the limits on brush rasters, whether
// newer versions are read, and a report to fill. The plug-in always loads
// with the defaults; the tool and the fuzz targets may choose others. A copy
// travels with the stream (AbrStream::settings).
#pragma once

#include <glib.h>

struct AbrLoadReport;

// Most raster bytes one file may yield: PackBits expands at most 64 times, so
// no brush file holds more pixels than 64 times its size (with a floor for
// small truncated files, whose last brush is zero-filled).
constexpr gint64 kAbrMinRasterLimit = 64 * 1024 * 1024;

// Most raster bytes one brush may use, whatever the file's size: Photoshop's
// sampled tips are at most 2500 x 2500 (12.5 MB at 16 bits), while 64 times
// the size of a hostile file of a few megabytes is hundreds of megabytes.
constexpr gint64 kAbrMaxBrushRaster = 64 * 1024 * 1024;

// Patterns (read by the tool only): most pixels of one (4096 x 4096; the
// largest seen are 600 x 600), and the floor of one file's pattern pixels,
// which are otherwise at most kAbrPatternPixelsPerByte times its size. The
// patterns of a file are held together, up to 4 bytes a pixel, and one is
// decoded through up to five planes of a byte a pixel: one pixel per byte of
// the file keeps that in proportion to the file (real patterns are stored
// raw or PackBits-coded, a byte or more a pixel), and the floor lets a small
// file's well-compressed pattern of up to 2048 x 2048 be read.
constexpr gint64 kAbrMaxPatternPixels = 16 * 1024 * 1024;
constexpr gint64 kAbrMinPatternBudget = 4 * 1024 * 1024;
constexpr gint64 kAbrPatternPixelsPerByte = 1;

struct AbrLoadSettings {
  gint64 max_brush_raster = kAbrMaxBrushRaster;  // most raster bytes of one brush
  gint64 min_raster_limit = kAbrMinRasterLimit;  // floor of one file's raster budget
  // Read versions 9 and 10 of subversion 1 or 2, whose samples are laid out
  // as those of version 6 of that subversion, as version 6 files.
  gboolean newer_versions = FALSE;
  // When set, filled with what the load did (see abr-report.h); it must
  // outlive the load.
  AbrLoadReport *report = nullptr;
  // With a report: the report keeps a descriptor of the file the loader
  // opened (AbrLoadReport::file), so that the caller reads the rest of the
  // file (sections the loader passes over) from the same open file,
  // without opening it again.
  gboolean keep_file = FALSE;
  gint64 max_pattern_pixels = kAbrMaxPatternPixels;  // most pixels of one pattern
  gint64 min_pattern_budget = kAbrMinPatternBudget;  // floor of one file's pattern pixels
};
