// The contact sheet drawn a band of rows at a time: the same picture,
// byte for byte, whatever the band's height; and handed over as a stream to
// the process that draws it: the same picture again, and a stream cut short
// or damaged is refused.
#include "output/contact-sheet.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "abr-builder.h"
#include "load-helpers.h"

namespace {

std::string read_bytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Two files: one of brushes of many shapes and long names with notes under
// them, and one that failed.
contact_sheet::Sheet two_files(int tile, int brushes, int columns) {
  contact_sheet::Sheet sheet(tile, columns);
  sheet.begin_section("first.abr");
  for (int i = 0; i < brushes; i++) {
    int w = 1 + (i * 37) % 90, h = 1 + (i * 53) % 70;
    abr_builder::Bytes pixels = abr_builder::pattern(size_t(w) * size_t(h), uint32_t(i + 1));
    sheet.add(std::string(size_t(i % 5) * 20, 'W') + "brush " + std::to_string(i), w, h, pixels.data());
  }
  sheet.note("skipped, computed: #2, #5-7");
  sheet.note(std::string(3000, 'x'));
  sheet.begin_section("second.abr");
  sheet.fail("ERROR: no sample brush fond in second.abr");
  return sheet;
}

TEST(ContactSheet, BandsOfAnyHeightMakeTheSamePicture) {
  load_helpers::TempDir dir;
  struct Case {
    int tile, brushes, columns;
  } cases[] = {{0, 21, 0},
               {16, 40, 0},
               {0, 300, 0},  // thumbnails made again for a smaller tile
               // One column of 187 tiles of 128 is too high: the sheet's tile
               // is made smaller than the thumbnails', which are scaled to it.
               {0, 187, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.brushes);
    contact_sheet::Sheet sheet = two_files(c.tile, c.brushes, c.columns);
    const int height = static_cast<int>(sheet.layout().height);
    ASSERT_TRUE(sheet.write(dir.file("whole.png"), height).ok());
    const std::string whole = read_bytes(dir.file("whole.png"));
    ASSERT_FALSE(whole.empty());
    for (int rows : {1, 7, 61, contact_sheet::Sheet::kBandRows, height - 1}) {
      SCOPED_TRACE(rows);
      const std::string name = dir.file("band-" + std::to_string(rows) + ".png");
      ASSERT_TRUE(sheet.write(name, rows).ok());
      EXPECT_TRUE(read_bytes(name) == whole);
    }
  }
  contact_sheet::release_static_data();
}

TEST(ContactSheet, StreamedSheetDrawsTheSamePictureAndDamageIsRefused) {
  for (int w = 0; w < 2000; w++)
    ASSERT_EQ(contact_sheet::a8_stride(w), cairo_format_stride_for_width(CAIRO_FORMAT_A8, w));
  load_helpers::TempDir dir;
  for (int brushes : {0, 5, 300}) {
    SCOPED_TRACE(brushes);
    contact_sheet::Sheet sheet = two_files(0, brushes, 0);
    std::string stream;
    ASSERT_TRUE(sheet.write_to([&](const void *data, size_t size) {
      stream.append(static_cast<const char *>(data), size);
      return true;
    }));
    // Read from a stream of `bytes`, as many as it has.
    auto read = [](const std::string &bytes) {
      size_t at = 0;
      return contact_sheet::Sheet::read_from([&](void *data, size_t size) {
        if (bytes.size() - at < size) return false;
        memcpy(data, bytes.data() + at, size);
        at += size;
        return true;
      });
    };
    abrlayers::Result<contact_sheet::Sheet> back = read(stream);
    ASSERT_TRUE(back.ok()) << back.message();
    ASSERT_TRUE(sheet.write(dir.file("sent.png")).ok());
    ASSERT_TRUE(back->write(dir.file("received.png")).ok());
    EXPECT_TRUE(read_bytes(dir.file("sent.png")) == read_bytes(dir.file("received.png")));

    for (size_t cut = 0; cut < stream.size(); cut += 1 + cut / 8) EXPECT_FALSE(read(stream.substr(0, cut)).ok()) << cut;
    std::string other = stream;
    other[3] ^= 1;  // not this build's
    EXPECT_FALSE(read(other).ok());
    // A thumbnail's row narrower than its picture.
    if (brushes > 0) {
      const std::string name = "brush 0";
      size_t at = stream.find(name);
      ASSERT_NE(at, std::string::npos);
      other = stream;
      other[at + name.size() + 4 * 8] = 0;  // its stride's low byte
      EXPECT_FALSE(read(other).ok());
    }
  }
  // A stopped writer stops the stream.
  EXPECT_FALSE(two_files(0, 3, 0).write_to([](const void *, size_t) { return false; }));
  contact_sheet::release_static_data();
}

}  // namespace
