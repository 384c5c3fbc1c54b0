// The contact sheet drawn a band of rows at a time: the same picture,
// byte for byte, whatever the band's height; and handed over as a stream to
// the process that draws it: the same picture again, and a stream cut short
// or damaged is refused.
#include "output/contact-sheet.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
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
abrlayers::contact_sheet::Sheet two_files(int tile, int brushes, int columns) {
  abrlayers::contact_sheet::Sheet sheet(tile, columns);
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
    abrlayers::contact_sheet::Sheet sheet = two_files(c.tile, c.brushes, c.columns);
    const int height = static_cast<int>(sheet.layout().height);
    ASSERT_TRUE(sheet.write(dir.file("whole.png"), height).ok());
    const std::string whole = read_bytes(dir.file("whole.png"));
    ASSERT_FALSE(whole.empty());
    for (int rows : {1, 7, 61, abrlayers::contact_sheet::Sheet::kBandRows, height - 1}) {
      SCOPED_TRACE(rows);
      const std::string name = dir.file("band-" + std::to_string(rows) + ".png");
      ASSERT_TRUE(sheet.write(name, rows).ok());
      EXPECT_TRUE(read_bytes(name) == whole);
    }
  }
  abrlayers::contact_sheet::release_static_data();
}

// A sheet has at most 128 pixels a byte of its files (at least 128 Mi): a
// default tile is made smaller to stay within them, and a sheet of a tile
// asked for that would not is refused before anything is drawn.
TEST(ContactSheet, PixelsStayInProportionToTheFiles) {
  using namespace abrlayers::sheet_layout;
  EXPECT_EQ(max_sheet_pixels(0), abrlayers::kToolLimits.min_sheet_pixels);
  EXPECT_EQ(max_sheet_pixels(2000000), 256000000u);
  EXPECT_EQ(max_sheet_pixels(UINT64_MAX), UINT64_MAX / 128 * 128);
  const uint64_t most = max_sheet_pixels(1343451);  // 32,767 one-pixel version 1 brushes
  Layout free = make({32767}, 0, 0), bounded = make({32767}, 0, 0, {}, most);
  ASSERT_GT(uint64_t(free.width) * uint64_t(free.height), most);
  EXPECT_LE(uint64_t(bounded.width) * uint64_t(bounded.height), most);
  EXPECT_LT(bounded.tile, free.tile);
  EXPECT_EQ(make({841}, 1024, 29, {}, most).tile, 1024);  // asked for: kept

  load_helpers::TempDir dir;
  abrlayers::contact_sheet::Sheet sheet(1024, 29);
  sheet.begin_section("small.abr");
  const uint8_t pixel = 0;
  for (int i = 0; i < 841; i++) sheet.add("#" + std::to_string(i), 1, 1, &pixel);
  sheet.limit_pixels(max_sheet_pixels(34485));
  abrlayers::Status s = sheet.write(dir.file("big.png"));
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("more than the 134217728 its files allow"), std::string::npos) << s.message();
  EXPECT_FALSE(std::filesystem::exists(dir.file("big.png")));
  abrlayers::contact_sheet::release_static_data();
}

TEST(ContactSheet, StreamedSheetDrawsTheSamePictureAndDamageIsRefused) {
  for (int w = 0; w < 2000; w++)
    ASSERT_EQ(abrlayers::contact_sheet::a8_stride(w), cairo_format_stride_for_width(CAIRO_FORMAT_A8, w));
  load_helpers::TempDir dir;
  for (int brushes : {0, 5, 300}) {
    SCOPED_TRACE(brushes);
    abrlayers::contact_sheet::Sheet sheet = two_files(0, brushes, 0);
    std::string stream;
    ASSERT_TRUE(sheet
                    .write_to([&](const void *data, size_t size) {
                      stream.append(static_cast<const char *>(data), size);
                      return abrlayers::Status();
                    })
                    .ok());
    // Read from a stream of `bytes`, as many as it has.
    auto read = [](const std::string &bytes) {
      size_t at = 0;
      return abrlayers::contact_sheet::Sheet::read_from([&](void *data, size_t size) {
        if (bytes.size() - at < size) return abrlayers::Status::failure("the stream ends early");
        memcpy(data, bytes.data() + at, size);
        at += size;
        return abrlayers::Status();
      });
    };
    abrlayers::Result<abrlayers::contact_sheet::Sheet> back = read(stream);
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
  // A stopped writer stops the stream, and its failure comes back.
  abrlayers::Status stopped =
      two_files(0, 3, 0).write_to([](const void *, size_t) { return abrlayers::Status::failure("gone"); });
  EXPECT_EQ(stopped.message(), "gone");
  abrlayers::contact_sheet::release_static_data();
}

// The stream a sheet hands over, which holds its thumbnails.
std::string stream_of(const abrlayers::contact_sheet::Sheet &sheet) {
  std::string stream;
  abrlayers::Status written = sheet.write_to([&](const void *data, size_t size) {
    stream.append(static_cast<const char *>(data), size);
    return abrlayers::Status();
  });
  EXPECT_TRUE(written.ok()) << written.message();
  return stream;
}

// The thumbnails of a sheet take at most the bytes its files allow: a
// default tile makes them smaller, the sheet still drawn at its size; a
// tile asked for is refused at the first brush past them, or past the
// sheet's pixels, and nothing more is added. Handing the sheet over sends
// what write_to sends.
TEST(ContactSheet, ThumbnailsStayInProportionToTheFiles) {
  const uint64_t most = 1 << 20;
  auto brushes = [](abrlayers::contact_sheet::Sheet &sheet, int n, int side) {
    sheet.begin_section("many.abr");
    const abr_builder::Bytes pixels = abr_builder::pattern(size_t(side) * size_t(side), 3);
    for (int i = 0; i < n; i++) sheet.add("#" + std::to_string(i), side, side, pixels.data());
  };
  abrlayers::contact_sheet::Sheet free(0, 0), bounded(0, 0);
  bounded.limit_thumbnails(most);
  brushes(free, 300, 90);
  brushes(bounded, 300, 90);
  EXPECT_FALSE(bounded.refused());
  const std::string free_stream = stream_of(free), bounded_stream = stream_of(bounded);
  ASSERT_GT(free_stream.size(), 3 * most / 2);
  EXPECT_LT(bounded_stream.size(), most + 300 * 64);  // and each brush's name and sizes
  EXPECT_EQ(bounded.layout().width, free.layout().width);
  EXPECT_EQ(bounded.layout().height, free.layout().height);
  load_helpers::TempDir dir;
  EXPECT_TRUE(bounded.write(dir.file("bounded.png")).ok());

  std::string handed;
  EXPECT_TRUE(free.hand_over([&](const void *data, size_t size) {
                    handed.append(static_cast<const char *>(data), size);
                    return abrlayers::Status();
                  })
                  .ok());
  EXPECT_TRUE(handed == free_stream);

  struct Case {
    const char *what;
    int tile, side;
    uint64_t thumb_bytes, pixels;
    size_t held;  // the brushes before the refusal
    std::string refusal;
  } cases[] = {
      // 224 x 224 thumbnails of 50,176 bytes: the 21st is past 1 MiB.
      {"thumbnails", 256, 300, most, UINT64_MAX, 20,
       "the thumbnails of 21 tiles of 256 would take more than the 1048576 bytes its files allow; choose a smaller "
       "--tile"},
      // Cells of 1040 x 1072 pixels: the 121st is past 128 Mi.
      {"pixels", 1024, 1, UINT64_MAX, abrlayers::kToolLimits.min_sheet_pixels, 120,
       "a sheet of 121 tiles of 1024 would have more than the 134217728 pixels its files allow; choose a smaller "
       "--tile"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    abrlayers::contact_sheet::Sheet sheet(c.tile, 0);
    sheet.limit_thumbnails(c.thumb_bytes);
    sheet.limit_pixels(c.pixels);
    brushes(sheet, 200, c.side);
    ASSERT_TRUE(sheet.refused());
    EXPECT_EQ(sheet.refusal().message(), c.refusal);
    EXPECT_EQ(sheet.layout().counts, std::vector<size_t>{c.held});
  }
  abrlayers::contact_sheet::release_static_data();
}

}  // namespace
