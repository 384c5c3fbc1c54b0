// The descriptor reader and the presets of version 6 files: every value
// type, nesting, names, matching presets to samples by identifier, the
// sample walk against the loader's own count, and hostile descriptors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "abr-builder.h"
#include "abr-descriptor.h"
#include "abr-presets.h"
#include "abr.h"
#include "load-helpers.h"

namespace {

using namespace abr_builder;
namespace d = abr_builder::desc;
using abr_descriptor::Value;

Value read_ok(const Bytes &bytes) {
  abr_descriptor::Result r = abr_descriptor::read_descriptor(bytes);
  EXPECT_TRUE(r.value) << r.error << " at " << r.error_offset;
  EXPECT_EQ(r.end, bytes.size());
  return r.value ? *r.value : Value{};
}

TEST(Descriptor, EveryValueTypeNestedInObjectsAndLists) {
  Bytes inner = d::object(u"Inner", "innerClass",
                          {{"Lst ", d::list({d::integer(-7), d::text(u"two"), d::list({d::boolean(false)}),
                                             d::object(u"", "leaf", {{"Dpth", d::real(0.5)}})})}});
  Bytes desc =
      d::descriptor(u"Top", "null",
                    {{"Objc", inner},
                     {"GlbO", d::global_object(u"", "glob", {{"a", d::boolean(true)}})},
                     {"doub", d::real(-2.25)},
                     {"UntF", d::unit_float("#Pxl", 45)},
                     {"UnFl", d::unit_floats("#Ang", {1.5, -3})},
                     {"TEXT", d::text(u"abc")},
                     {"enum", d::enumerated("BlnM", "Nrml")},
                     {"long", d::integer(-123456)},
                     {"comp", d::large_integer(-(int64_t(1) << 40))},
                     {"bool", d::boolean(true)},
                     {"type", d::class_value("type", u"Cls", "Clss")},
                     {"GlbC", d::class_value("GlbC", u"", "someLongClass")},
                     {"alis", d::data("alis", Bytes(5, 0xAA))},
                     {"tdta", d::data("tdta", Bytes(3, 0xBB))},
                     {"Pth ", d::data("Pth ", Bytes(0))},
                     {"obj ", d::reference({d::ref_property(u"", "Lyr ", "Nm  "), d::ref_class(u"c", "Chnl"),
                                            d::ref_enum(u"", "Lyr ", "Ordn", "Trgt"), d::ref_offset(u"", "Lyr ", -2),
                                            d::ref_identifier(77), d::ref_index(-1), d::ref_name(u"Layer 1")})},
                     {"ObAr", d::object_array(2, u"", "Pnt ", {{"Hrzn", d::unit_floats("#Pxl", {1, 2})}})}});
  Value v = read_ok(desc);
  EXPECT_EQ(v.type, "Objc");
  EXPECT_EQ(v.name, "Top");
  EXPECT_EQ(v.class_id, "null");
  ASSERT_EQ(v.items.size(), 17u);

  const Value *o = v.find("Objc");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->name, "Inner");
  EXPECT_EQ(o->class_id, "innerClass");
  const Value *l = o->find("Lst ");
  ASSERT_TRUE(l);
  ASSERT_EQ(l->list.size(), 4u);
  EXPECT_EQ(l->list[0].count, -7);
  EXPECT_EQ(l->list[1].text, "two");
  ASSERT_EQ(l->list[2].list.size(), 1u);
  EXPECT_EQ(l->list[2].list[0].type, "bool");
  EXPECT_EQ(l->list[3].class_id, "leaf");
  EXPECT_EQ(l->list[3].find("Dpth")->number, 0.5);

  EXPECT_TRUE(v.find("GlbO")->find("a")->boolean);
  EXPECT_EQ(v.find("doub")->number, -2.25);
  EXPECT_EQ(v.find("UntF")->unit, "#Pxl");
  EXPECT_EQ(v.find("UntF")->number, 45);
  EXPECT_EQ(v.find("UnFl")->numbers, (std::vector<double>{1.5, -3}));
  EXPECT_EQ(v.find("TEXT")->text, "abc");
  EXPECT_EQ(v.find("enum")->id, "BlnM");
  EXPECT_EQ(v.find("enum")->text, "Nrml");
  EXPECT_EQ(v.find("long")->count, -123456);
  EXPECT_EQ(v.find("comp")->count, -(int64_t(1) << 40));
  EXPECT_TRUE(v.find("bool")->boolean);
  EXPECT_EQ(v.find("type")->name, "Cls");
  EXPECT_EQ(v.find("GlbC")->class_id, "someLongClass");
  EXPECT_EQ(v.find("alis")->length, 5u);
  EXPECT_EQ(v.find("tdta")->length, 3u);
  EXPECT_EQ(v.find("Pth ")->length, 0u);

  const Value *ref = v.find("obj ");
  ASSERT_EQ(ref->list.size(), 7u);
  EXPECT_EQ(ref->list[0].type, "prop");
  EXPECT_EQ(ref->list[0].id, "Nm  ");
  EXPECT_EQ(ref->list[1].name, "c");
  EXPECT_EQ(ref->list[2].text, "Trgt");
  EXPECT_EQ(ref->list[3].count, -2);
  EXPECT_EQ(ref->list[4].count, 77);
  EXPECT_EQ(ref->list[5].count, -1);
  EXPECT_EQ(ref->list[6].text, "Layer 1");

  const Value *arr = v.find("ObAr");
  EXPECT_EQ(arr->count, 2);
  EXPECT_EQ(arr->class_id, "Pnt ");
  EXPECT_EQ(arr->find("Hrzn")->numbers, (std::vector<double>{1, 2}));
}

TEST(Descriptor, TextsAreUtf16WithSurrogatesAndTrailingNulsDropped) {
  struct Case {
    std::u16string units;
    std::string utf8;
  } cases[] = {
      {u"Feuille d'\u00e9rable", "Feuille d'\xc3\xa9rable"},
      {u"\u2605 Star", "\xe2\x98\x85 Star"},
      {u"\U0001F58C brush", "\xf0\x9f\x96\x8c brush"},
      {std::u16string(u"cloud_1") + u'\0', "cloud_1"},
      {std::u16string(1, char16_t(0xD800)) + u"x", "\xef\xbf\xbdx"},  // unpaired: U+FFFD
      {std::u16string(u"a\0b", 3), "a"},                              // ends at a NUL
      {u"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.utf8);
    Value v = read_ok(d::descriptor(u"", "null", {{"Nm  ", d::text(c.units)}}));
    ASSERT_TRUE(v.find("Nm  "));
    EXPECT_EQ(v.find("Nm  ")->text, c.utf8);
  }
}

TEST(Descriptor, NestingUpToTheBoundReadsAndDeeperIsRefused) {
  // depth objects inside one another, or lists inside one another.
  auto nested_objects = [](int depth) {
    Bytes v = d::boolean(true);
    for (int i = 1; i < depth; i++) v = d::object(u"", "o", {{"in", v}});
    return d::descriptor(u"", "o", {{"in", v}});
  };
  auto nested_lists = [](int depth) {
    Bytes v = d::boolean(true);
    for (int i = 1; i < depth; i++) v = d::list({v});
    return d::descriptor(u"", "o", {{"in", v}});
  };
  for (auto make : {+nested_objects, +nested_lists}) {
    EXPECT_TRUE(abr_descriptor::read_descriptor(make(abr_descriptor::kMaxDepth)).value);
    abr_descriptor::Result deep = abr_descriptor::read_descriptor(make(abr_descriptor::kMaxDepth + 1));
    EXPECT_FALSE(deep.value);
    EXPECT_EQ(deep.error, "nested too deeply");
    EXPECT_FALSE(abr_descriptor::read_descriptor(make(3000)).value);
  }
}

TEST(Descriptor, HostileCountsAndLengthsAreRefusedWhereTheyStand) {
  Writer huge_items;
  huge_items.raw(d::unicode(u"")).raw(d::id("null")).be32(0x7FFFFFFF);
  Writer wrap_name;
  wrap_name.be32(0x80000000);  // 2 * n wraps 32 bits
  Writer wrap_id;
  wrap_id.raw(d::unicode(u"")).be32(0xFFFFFFFF);
  Writer list_count;
  list_count.raw(d::unicode(u"")).raw(d::id("null")).be32(1).raw(d::id("Brsh")).text("VlLs").be32(0x40000000);
  Writer data_len;
  data_len.raw(d::unicode(u"")).raw(d::id("null")).be32(1).raw(d::id("tdta")).text("tdta").be32(0xFFFFFFFC);
  Writer unfl;
  unfl.raw(d::unicode(u"")).raw(d::id("null")).be32(1).raw(d::id("k")).text("UnFl").text("#Pxl").be32(0x20000001);
  Writer ref_count;
  ref_count.raw(d::unicode(u"")).raw(d::id("null")).be32(1).raw(d::id("k")).text("obj ").be32(0xFFFFFFFF);
  Writer unknown;
  unknown.raw(d::unicode(u"")).raw(d::id("null")).be32(1).raw(d::id("k")).text("Zzz?").be32(0);
  Writer unknown_form;
  unknown_form.raw(d::unicode(u""))
      .raw(d::id("null"))
      .be32(1)
      .raw(d::id("k"))
      .text("obj ")
      .be32(1)
      .text("Xxxx")
      .be32(0);
  Writer text_len;
  text_len.raw(d::unicode(u"")).raw(d::id("null")).be32(1).raw(d::id("Nm  ")).text("TEXT").be32(3).be16('a');

  struct Case {
    const char *what;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"empty", {}, "ends inside a value"},
      {"item count past the end", huge_items.bytes, "a count runs past the end"},
      {"name length that wraps", wrap_name.bytes, "a text's length runs past the end"},
      {"class ID length 2^32-1", wrap_id.bytes, "an ID's length runs past the end"},
      {"list count past the end", list_count.bytes, "a count runs past the end"},
      {"data length that wraps", data_len.bytes, "a data length runs past the end"},
      {"unit float count past the end", unfl.bytes, "a count runs past the end"},
      {"reference count past the end", ref_count.bytes, "a count runs past the end"},
      {"unknown type", unknown.bytes, "unknown value type 'Zzz?'"},
      {"unknown reference form", unknown_form.bytes, "unknown reference form 'Xxxx'"},
      {"text shorter than its count", text_len.bytes, "a text's length runs past the end"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    abr_descriptor::Result r = abr_descriptor::read_descriptor(c.bytes);
    EXPECT_FALSE(r.value);
    EXPECT_EQ(r.error, c.error);
    EXPECT_LE(r.error_offset, c.bytes.size());
  }
}

TEST(Descriptor, EveryTruncationOfAFullPresetListFailsCleanly) {
  Bytes section = d::presets_section(
      {d::preset(u"A", "sampledBrush", d::tip(10, 25, 0, 100, "id-a")),
       d::preset(u"B", "computedBrush", d::tip(19, 50, 30, 40, "", 80), {{"useTipDynamics", d::boolean(true)}})});
  ASSERT_TRUE(abr_descriptor::read_section(section).value);
  for (size_t n = 0; n < section.size(); n++) {
    abr_descriptor::Result r = abr_descriptor::read_section(std::span(section.data(), n));
    EXPECT_FALSE(r.value) << n;
    EXPECT_LE(r.error_offset, n);
  }
}

TEST(Presets, DisplayNames) {
  struct Case {
    std::string stored, shown;
  } cases[] = {
      {"$$$/Presets/Brushes/AssortedBrushes_abr/Circle1=Circle 1", "Circle 1"},
      {"$$$/Key=a=b", "a=b"},  // after the first '='
      {"$$$/Key/Without/Default", "$$$/Key/Without/Default"},
      {"$$$/Key=", ""},
      {"cloud_1", "cloud_1"},
      {"a=b", "a=b"},  // not a key
      {"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(abr_presets::display_name(c.stored), c.shown);
  }
}

// Three samples; presets in another order, two sharing a sample, one
// computed, one naming a sample the file lacks.
Bytes mixed_file(int subversion) {
  Bytes desc = d::presets_section({
      d::preset(u"$$$/Presets/Brushes/Set_abr/Third=Third \u00e9", "sampledBrush", d::tip(30, 25, 15, 90, "id-c")),
      d::preset(u"Computed", "computedBrush", d::tip(19, 50, -30, 40, "", 75)),
      d::preset(u"First", "sampledBrush", d::tip(10, 5, 0, 100, "id-a")),
      d::preset(u"First again", "sampledBrush", d::tip(12, 10, 0, 100, "id-a")),
      d::preset(u"Missing", "sampledBrush", d::tip(8, 25, 0, 100, "id-z")),
  });
  return v6_preset_file(subversion, desc, {brush(2, 2, pattern(4)), brush(3, 1, pattern(3)), brush(1, 4, pattern(4))},
                        {"id-a", "id-b", "id-c"});
}

TEST(Presets, MatchedBySampleIdentifierWhateverTheOrder) {
  for (int sub : {1, 2}) {
    SCOPED_TRACE(sub);
    abr_presets::Presets p = abr_presets::read(mixed_file(sub));
    EXPECT_EQ(p.version, 6);
    EXPECT_EQ(p.subversion, sub);
    EXPECT_TRUE(p.has_desc);
    EXPECT_EQ(p.desc_error, "");
    EXPECT_EQ(p.sample_ids, (std::vector<std::string>{"id-a", "id-b", "id-c"}));
    ASSERT_EQ(p.presets.size(), 5u);
    struct Want {
      std::string name;
      bool computed;
      int sample;
      double diameter;
    } want[] = {{"Third \xc3\xa9", false, 2, 30},
                {"Computed", true, -1, 19},
                {"First", false, 0, 10},
                {"First again", false, 0, 12},
                {"Missing", false, -1, 8}};
    for (size_t i = 0; i < 5; i++) {
      SCOPED_TRACE(i);
      const abr_presets::Preset &pr = p.presets[i];
      EXPECT_EQ(pr.index, i);
      EXPECT_EQ(pr.name, want[i].name);
      EXPECT_EQ(pr.computed, want[i].computed);
      EXPECT_EQ(pr.sample, want[i].sample);
      EXPECT_EQ(pr.diameter.value, want[i].diameter);
      EXPECT_EQ(pr.diameter.unit, "px");
    }
    EXPECT_EQ(p.presets[0].stored_name, "$$$/Presets/Brushes/Set_abr/Third=Third \xc3\xa9");
    EXPECT_EQ(p.presets[0].brush_class, "sampledBrush");
    EXPECT_EQ(p.presets[0].sample_id, "id-c");
    EXPECT_EQ(p.presets[1].brush_class, "computedBrush");
    EXPECT_EQ(p.presets[1].hardness.value, 75);
    EXPECT_EQ(p.presets[1].hardness.unit, "%");
    EXPECT_EQ(p.presets[1].angle.value, -30);
    EXPECT_EQ(p.presets[1].angle.unit, "deg");
    EXPECT_FALSE(p.presets[0].hardness.given());
    EXPECT_EQ(p.samples_without_preset(), (std::vector<int>{1}));
  }
}

TEST(Presets, SettingsAsUnitFloatsDoublesIntegersBooleansOrAbsent) {
  Bytes desc = d::presets_section({d::preset(u"p", "computedBrush",
                                             {{"Dmtr", d::real(12.5)},
                                              {"Spcn", d::boolean(false)},
                                              {"Angl", d::integer(-45)},
                                              {"Rndn", d::unit_float("#Rlt", 3)},
                                              {"Hrdn", d::text(u"not a number")}})});
  abr_presets::Presets p = abr_presets::read(v6_preset_file(2, desc, {}, {}));
  ASSERT_EQ(p.presets.size(), 1u);
  const abr_presets::Preset &pr = p.presets[0];
  EXPECT_TRUE(pr.diameter.is_number());
  EXPECT_EQ(pr.diameter.value, 12.5);
  EXPECT_EQ(pr.diameter.unit, "");
  EXPECT_EQ(pr.spacing.kind, abr_presets::Setting::Kind::boolean);
  EXPECT_FALSE(pr.spacing.flag);
  EXPECT_EQ(pr.angle.value, -45);
  EXPECT_EQ(pr.roundness.unit, "#Rlt");
  EXPECT_FALSE(pr.hardness.given());
  EXPECT_TRUE(pr.computed);
}

TEST(Presets, SettingsComeFromThePresetsOwnTipNotFromObjectsNestedInIt) {
  // As Photoshop stores a preset: after its name and tip come its dual
  // brush (a tip of its own, also under the key Brsh, with other settings)
  // and objects that hold names and identifiers of their own.
  std::vector<d::Item> tip = d::tip(40, 150, 10, 80, "id-a");
  tip.insert(tip.begin() + 4, {"useSpacing", d::boolean(false)});
  Bytes dual = d::object(
      u"", "dualBrush",
      {{"useDualBrush", d::boolean(true)}, {"Brsh", d::object(u"", "computedBrush", d::tip(99, 300, 45, 20, "", 0))}});
  Bytes texture =
      d::object(u"", "brushGroup",
                {{"Txtr", d::object(u"", "Ptrn", {{"Nm  ", d::text(u"Clouds")}, {"Idnt", d::text(u"id-b")}})}});
  Bytes desc = d::presets_section(
      {d::preset(u"Chalk", "sampledBrush", tip,
                 {{"useTipDynamics", d::boolean(false)}, {"dualBrush", dual}, {"brushGroup", texture}})});
  abr_presets::Presets p =
      abr_presets::read(v6_preset_file(2, desc, {brush(2, 2, pattern(4)), brush(1, 1, {1})}, {"id-a", "id-b"}));
  EXPECT_EQ(p.desc_error, "");
  ASSERT_EQ(p.presets.size(), 1u);
  const abr_presets::Preset &pr = p.presets[0];
  EXPECT_EQ(pr.name, "Chalk");
  EXPECT_EQ(pr.brush_class, "sampledBrush");
  EXPECT_FALSE(pr.computed);
  EXPECT_EQ(pr.sample, 0);
  EXPECT_EQ(pr.diameter.value, 40);
  EXPECT_EQ(pr.spacing.value, 150);
  EXPECT_EQ(pr.spacing.unit, "%");
  EXPECT_EQ(pr.angle.value, 10);
  EXPECT_EQ(pr.roundness.value, 80);
  EXPECT_FALSE(pr.hardness.given());
  EXPECT_EQ(p.samples_without_preset(), (std::vector<int>{1}));
}

TEST(Presets, PresetsWithoutTipOrNameAndOtherEntriesOfTheList) {
  Bytes desc = d::section_data(d::descriptor(
      u"", "null",
      {{"Vrsn", d::integer(5)},
       {"Brsh", d::list({d::integer(1),  // not an object: no preset
                         d::object(u"", "brushPreset", {{"Nm  ", d::text(u"no tip")}}),
                         d::object(u"", "brushPreset", {{"Brsh", d::object(u"", "sampledBrush", {})}})})}}));
  abr_presets::Presets p = abr_presets::read(v6_preset_file(1, desc, {brush(1, 1, {1})}, {"x"}));
  ASSERT_EQ(p.presets.size(), 2u);
  EXPECT_EQ(p.presets[0].name, "no tip");
  EXPECT_TRUE(p.presets[0].computed);
  EXPECT_EQ(p.presets[1].name, "");
  EXPECT_FALSE(p.presets[1].computed);  // a sampled tip without its identifier
  EXPECT_EQ(p.presets[1].sample, -1);
  EXPECT_EQ(p.samples_without_preset(), (std::vector<int>{0}));
}

TEST(Presets, SectionsInAnyOrderDamagedDescAndFilesWithoutSections) {
  Bytes desc = d::presets_section({d::preset(u"only", "sampledBrush", d::tip(5, 25, 0, 100, "s0"))});
  Bytes samp = v6_sample(v6_sample_body_with_id(2, brush(1, 1, {9}), "s0"));
  {
    SCOPED_TRACE("desc after samp and another section");
    abr_presets::Presets p =
        abr_presets::read(v6_file(2, {section("patt", Bytes(6, 1)), section("samp", samp), section("desc", desc)}));
    ASSERT_EQ(p.presets.size(), 1u);
    EXPECT_EQ(p.presets[0].sample, 0);
  }
  {
    SCOPED_TRACE("damaged desc: samples still read");
    Bytes cut(desc.begin(), desc.end() - 3);
    abr_presets::Presets p = abr_presets::read(v6_file(2, {section("desc", cut), section("samp", samp)}));
    EXPECT_TRUE(p.has_desc);
    EXPECT_NE(p.desc_error, "");
    EXPECT_TRUE(p.presets.empty());
    EXPECT_EQ(p.sample_ids, (std::vector<std::string>{"s0"}));
  }
  {
    SCOPED_TRACE("desc size past the end of the file");
    abr_presets::Presets p = abr_presets::read(v6_file(2, {section("desc", desc, 0x7FFFFFF0)}));
    EXPECT_TRUE(p.has_desc);
    EXPECT_EQ(p.presets.size(), 1u);  // the descriptor itself is whole
  }
  {
    SCOPED_TRACE("no desc");
    abr_presets::Presets p = abr_presets::read(v6_file(1, {section("samp", samp)}));
    EXPECT_FALSE(p.has_desc);
    EXPECT_EQ(p.sample_ids.size(), 1u);
  }
  for (int version : {1, 2, 3, 7}) {
    SCOPED_TRACE(version);
    Bytes f = v6_file(2, {section("desc", desc), section("samp", samp)});
    f[1] = uint8_t(version);
    abr_presets::Presets p = abr_presets::read(f);
    EXPECT_EQ(p.version, version);
    EXPECT_FALSE(p.has_desc);
    EXPECT_TRUE(p.sample_ids.empty());
  }
  for (int version : {9, 10}) {
    SCOPED_TRACE(version);
    Bytes f = v6_file(2, {section("desc", desc), section("samp", samp)});
    f[1] = uint8_t(version);
    abr_presets::Presets p = abr_presets::read(f);
    EXPECT_EQ(p.presets.size(), 1u);
    EXPECT_EQ(p.presets[0].sample, 0);
  }
}

TEST(Presets, DamageInTheListKeepsThePresetsReadWholeBeforeIt) {
  Bytes good = d::preset(u"Kept", "sampledBrush", d::tip(5, 25, 0, 100, "s0"));
  Bytes bad =
      d::preset(u"Cut", "sampledBrush", {{"Dmtr", d::unit_float("#Pxl", 9)}, {"Zzzz", Bytes{'Z', 'z', '#', '!'}}});
  Bytes desc = d::presets_section({good, bad, good});
  abr_descriptor::Result r = abr_descriptor::read_section(desc);
  EXPECT_FALSE(r.value);
  EXPECT_EQ(r.error, "unknown value type 'Zz#!'");
  ASSERT_TRUE(r.partial);
  EXPECT_FALSE(r.partial->complete);
  const Value *list = r.partial->find("Brsh");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->list.size(), 2u);  // the whole one, then the one cut short
  EXPECT_TRUE(list->list[0].complete);
  EXPECT_FALSE(list->list[1].complete);

  abr_presets::Presets p = abr_presets::read(v6_file(
      2, {section("desc", desc), section("samp", v6_sample(v6_sample_body_with_id(2, brush(1, 1, {1}), "s0")))}));
  EXPECT_NE(p.desc_error, "");
  ASSERT_EQ(p.presets.size(), 1u);
  EXPECT_EQ(p.presets[0].name, "Kept");
  EXPECT_EQ(p.presets[0].sample, 0);
}

// The samples the reader sees are the loader's brush indices: the same
// count on the files that test the loader's walk.
TEST(Presets, SampleWalkCountsAsTheLoaderCounts) {
  Bytes a = v6_sample(v6_sample_body_with_id(1, brush(1, 1, {1}), "first"));
  Bytes b = v6_sample(v6_sample_body_with_id(1, brush(1, 2, {1, 2}), "second"));
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  Bytes odd = v6_sample(Bytes(13, 0)), sixteen = v6_sample(Bytes(16, 0));
  Bytes odd16 = odd;
  odd16.insert(odd16.end(), sixteen.begin(), sixteen.end());
  auto cut = [](const Bytes &f, size_t n) { return Bytes(f.begin(), f.begin() + n); };
  Bytes negative = a;
  Bytes minus = v6_sample(Bytes(8, 0), -4);
  negative.insert(negative.end(), minus.begin(), minus.end());
  struct Case {
    const char *what;
    Bytes file;
  } cases[] = {
      {"two", v6_file(1, {section("samp", ab)})},
      {"lengths 13 and 16", v6_file(1, {section("samp", odd16)})},
      {"negative length", v6_file(1, {section("samp", negative)})},
      {"section shorter than its samples", v6_file(1, {section("samp", ab, 10)})},
      {"section longer than the file", v6_file(1, {section("samp", ab, 100000)})},
      {"negative section size", v6_file(1, {section("samp", ab, -8)})},
      {"cut inside the second sample", cut(v6_file(1, {section("samp", ab)}), 4 + 12 + ab.size() - 20)},
      {"cut inside a length", cut(v6_file(1, {section("samp", ab)}), 4 + 12 + a.size() + 2)},
      {"no samp", v6_file(1, {section("desc", Bytes(4, 0))})},
      {"broken section before samp", v6_file(1, {Bytes{'8', 'B', 'I', 'X', 0, 0, 0, 0}, section("samp", ab)})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    load_helpers::TempDir dir;
    std::string path = dir.file("f.abr");
    write_file(path, c.file);
    AbrStreamPtr s = abr_stream_open(path.c_str());
    ASSERT_TRUE(s);
    AbrInfo hdr;
    abr_read_header(s.get(), &hdr);
    abr_presets::Presets p = abr_presets::read(c.file);
    EXPECT_EQ(p.sample_ids.size(), size_t(hdr.count));
    std::string error;
    std::optional<abr_presets::Presets> from_disk = abr_presets::read_file(path, &error);
    ASSERT_TRUE(from_disk) << error;
    EXPECT_EQ(from_disk->sample_ids, p.sample_ids);
  }
  abr_presets::Presets p = abr_presets::read(cases[0].file);
  EXPECT_EQ(p.sample_ids, (std::vector<std::string>{"first", "second"}));
}

TEST(Presets, ReadFileOfAMissingFileSaysWhy) {
  std::string error;
  EXPECT_FALSE(abr_presets::read_file("/nonexistent/x.abr", &error));
  EXPECT_NE(error, "");
}

}  // namespace
