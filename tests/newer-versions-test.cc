// Versions 9 and 10, whose samples are laid out as those of version 6: read
// only when the settings ask for it, never by the plug-in's defaults.
#include <gtest/gtest.h>

#include "abr-builder.h"
#include "abr.h"
#include "load-helpers.h"

namespace {

using namespace abr_builder;
using load_helpers::inverted;
using load_helpers::message;

class NewerVersions : public load_helpers::HostTest {};

// Works on its own copy of a version 6 file and overwrites the leading big-endian version, so 10
// becomes 0x00 0x0A. The subversion and the sections after it stay as the builder wrote them.
Bytes with_version(Bytes file, int version) {
  file[0] = uint8_t(version >> 8);
  file[1] = uint8_t(version);
  return file;
}

TEST_F(NewerVersions, ReadAsVersionSixOfTheirSubversionWhenAsked) {
  for (int version : {9, 10})
    for (int sub : {1, 2}) {
      SCOPED_TRACE(std::to_string(version) + "." + std::to_string(sub));
      Bytes px1 = pattern(12), px2 = pattern(6, 3);
      // The empty box between the two brushes gives no layer but keeps its place in the numbering:
      // the names go from 000 to 002, and the one report is the warning for index 1.
      Bytes file = with_version(
          v6_samples_file(int16_t(sub), {brush(4, 3, px1), box(0, 0, 0, 0, 8), brush(2, 3, px2, 8, true)}), version);
      AbrLoadSettings newer;
      newer.newer_versions = TRUE;
      // The reports are compared whole below, so what an earlier pass left must go first.
      reports.clear();
      gint32 image = load_with(newer, file);
      ASSERT_NE(image, -1);
      auto ls = layers(image);
      ASSERT_EQ(ls.size(), 2u);
      EXPECT_EQ(ls[0]->pixels, inverted(px1));
      EXPECT_EQ(ls[1]->pixels, inverted(px2));
      EXPECT_EQ(layer_names(image), (std::vector<std::string>{"Leaves 000", "Leaves 002"}));
      EXPECT_EQ(reports, (std::vector<load_helpers::Report>{message(warning(1))}));
      memory_host::reset();

      // The defaults, as the plug-in has them: refused, and the subversion
      // is never read.
      reports.clear();
      EXPECT_EQ(load_with(AbrLoadSettings{}, file), -1);
      EXPECT_EQ(reports, (std::vector<load_helpers::Report>{message("ERROR: unable to decode abr format version " +
                                                                    std::to_string(version) + " (subver 0)\n")}));
      reports.clear();
      EXPECT_EQ(load(file), -1);
      EXPECT_EQ(reports.size(), 1u);
    }
}

TEST_F(NewerVersions, OtherVersionsAndSubversionsStayUnsupported) {
  AbrLoadSettings newer;
  newer.newer_versions = TRUE;
  struct Case {
    int version, subversion;
    std::string said;
  } cases[] = {
      {9, 3, "ERROR: unable to decode abr format version 9 (subver 3)\n"},
      {10, 0, "ERROR: unable to decode abr format version 10 (subver 0)\n"},
      {8, 2, "ERROR: unable to decode abr format version 8 (subver 0)\n"},
      {11, 2, "ERROR: unable to decode abr format version 11 (subver 0)\n"},
      {7, 1, "ERROR: unable to decode abr format version 7 (subver 0)\n"},
  };
  // Versions 7, 8 and 11 are reported with subversion 0 although their files hold 1 or 2: they are
  // refused before the subversion is read. Version 9 gets past that point, so its stored 3 is
  // named.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.said);
    Bytes file = with_version(v6_samples_file(int16_t(c.subversion), {brush(2, 2, pattern(4))}), c.version);
    reports.clear();
    EXPECT_EQ(load_with(newer, file), -1);
    EXPECT_EQ(reports, (std::vector<load_helpers::Report>{message(c.said)}));
  }
  // Version 6 and the older ones read alike either way.
  EXPECT_NE(load_with(newer, v6_samples_file(1, {brush(2, 2, pattern(4))})), -1);
  EXPECT_NE(load_with(newer, v12_file(1, 1, {v12_sampled(1, brush(2, 2, pattern(4)))})), -1);
  // The same version 10.2 header is judged by the defaults and then by the settings that admit it.
  AbrInfo v10{10, 2, 0};
  EXPECT_FALSE(abr_supported_content(&v10));
  EXPECT_TRUE(abr_supported_content_with(&v10, newer));
}

}  // namespace
