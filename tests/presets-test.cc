// The descriptor reader and the presets of version 6 files: every value
// type, nesting, names, matching presets to samples by identifier, the
// sample walk against the loader's own count, and hostile descriptors.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "abr-builder.h"
#include "abr-descriptor.h"
#include "abr-presets.h"
#include "abr.h"
#include "base/unique-fd.h"
#include "load-helpers.h"
#include "load/file-sections.h"

namespace {

using namespace abr_builder;
namespace d = abr_builder::desc;
using abr_descriptor::Value;

// Failures here are recorded with EXPECT, so the result comes back even from a bad read and the
// caller's own checks still run. Comparing r.end with the size catches a reader that succeeds but
// leaves bytes unread after the descriptor.
abr_descriptor::Result read_ok(const Bytes &bytes) {
  abr_descriptor::Result r = abr_descriptor::read_descriptor(bytes);
  EXPECT_TRUE(r.ok()) << r.damage.message() << " at " << r.damage_offset;
  EXPECT_TRUE(r.tree.root().complete());
  EXPECT_EQ(r.end, bytes.size());
  return r;
}

// Gathers the child range into a vector so that tests can check how many there are and index them
// in stored order.
std::vector<Value> children(const Value &v) {
  std::vector<Value> out;
  for (Value c : v.children()) out.push_back(c);
  return out;
}

// One descriptor holds an item of each type tried here, and the accessors are then checked against
// what was put in. An item added to it needs its type code as its key and a higher item count
// below, or the checks on the whole list fail.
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
  abr_descriptor::Result r = read_ok(desc);
  Value v = r.tree.root();
  EXPECT_EQ(v.type(), "Objc");
  EXPECT_EQ(v.name(), "Top");
  EXPECT_EQ(v.class_id(), "null");
  std::vector<Value> items = children(v);
  ASSERT_EQ(items.size(), 17u);
  // Each item's type is its key here.
  for (const Value &i : items) EXPECT_EQ(i.type(), i.key());

  Value o = v.find("Objc");
  ASSERT_TRUE(o);
  EXPECT_EQ(o.name(), "Inner");
  EXPECT_EQ(o.class_id(), "innerClass");
  Value l = o.find("Lst ");
  ASSERT_TRUE(l);
  std::vector<Value> list = children(l);
  ASSERT_EQ(list.size(), 4u);
  // An integer answers to both count() and number(), whereas a real answers only to number(), as
  // the next test shows. Elements of a list have no key, so key() is empty for them.
  EXPECT_EQ(list[0].count(), -7);
  EXPECT_EQ(list[0].number(), -7);
  EXPECT_EQ(list[0].key(), "");
  EXPECT_EQ(list[1].text(), "two");
  std::vector<Value> inner_list = children(list[2]);
  ASSERT_EQ(inner_list.size(), 1u);
  EXPECT_EQ(inner_list[0].type(), "bool");
  EXPECT_FALSE(inner_list[0].boolean());
  EXPECT_EQ(list[3].class_id(), "leaf");
  EXPECT_EQ(list[3].find("Dpth").number(), 0.5);

  EXPECT_TRUE(v.find("GlbO").find("a").boolean());
  EXPECT_EQ(v.find("doub").number(), -2.25);
  EXPECT_EQ(v.find("UntF").unit(), "#Pxl");
  EXPECT_EQ(v.find("UntF").number(), 45);
  EXPECT_EQ(v.find("UnFl").unit(), "#Ang");
  EXPECT_EQ(v.find("UnFl").numbers(), (std::vector<double>{1.5, -3}));
  EXPECT_EQ(v.find("TEXT").text(), "abc");
  EXPECT_EQ(v.find("enum").id(), "BlnM");
  EXPECT_EQ(v.find("enum").text(), "Nrml");
  EXPECT_EQ(v.find("long").count(), -123456);
  // The value -(2^40) does not fit in 32 bits, so a reader that took half of the field would fail
  // here. As a power of two it is also exact as a double, which lets number() be compared for
  // equality.
  EXPECT_EQ(v.find("comp").count(), -(int64_t(1) << 40));
  EXPECT_EQ(v.find("comp").number(), -double(int64_t(1) << 40));
  EXPECT_TRUE(v.find("bool").boolean());
  EXPECT_EQ(v.find("type").name(), "Cls");
  EXPECT_EQ(v.find("type").class_id(), "Clss");
  EXPECT_EQ(v.find("GlbC").class_id(), "someLongClass");
  EXPECT_EQ(v.find("alis").length(), 5u);
  EXPECT_EQ(v.find("tdta").length(), 3u);
  EXPECT_EQ(v.find("Pth ").length(), 0u);
  // A key that is not there gives a handle that tests false, which differs from an item that is
  // there but empty, such as "Pth " with its length of 0.
  EXPECT_FALSE(v.find("none"));

  // The parts of a reference are read as its children, and each form fills the same few fields in
  // its own way. A property puts its key in id(), an enumeration puts its type in id() and its
  // value in text(), and offset, identifier and index all use count(), which keeps the sign of -2
  // and -1.
  std::vector<Value> ref = children(v.find("obj "));
  ASSERT_EQ(ref.size(), 7u);
  EXPECT_EQ(ref[0].type(), "prop");
  EXPECT_EQ(ref[0].class_id(), "Lyr ");
  EXPECT_EQ(ref[0].id(), "Nm  ");
  EXPECT_EQ(ref[1].type(), "Clss");
  EXPECT_EQ(ref[1].name(), "c");
  EXPECT_EQ(ref[1].class_id(), "Chnl");
  EXPECT_EQ(ref[2].type(), "Enmr");
  EXPECT_EQ(ref[2].id(), "Ordn");
  EXPECT_EQ(ref[2].text(), "Trgt");
  EXPECT_EQ(ref[3].type(), "rele");
  EXPECT_EQ(ref[3].count(), -2);
  EXPECT_EQ(ref[4].type(), "Idnt");
  EXPECT_EQ(ref[4].count(), 77);
  EXPECT_EQ(ref[5].type(), "indx");
  EXPECT_EQ(ref[5].count(), -1);
  EXPECT_EQ(ref[6].type(), "name");
  EXPECT_EQ(ref[6].text(), "Layer 1");

  // Here count() is the number stored with the array, 2, and not the number of its fields, which
  // is one. The field "Hrzn" then holds one number for each of the two objects.
  Value arr = v.find("ObAr");
  EXPECT_EQ(arr.count(), 2);
  EXPECT_EQ(arr.class_id(), "Pnt ");
  EXPECT_EQ(arr.find("Hrzn").numbers(), (std::vector<double>{1, 2}));
}

// Fields of another type's value read as nothing, and keys of any length.
TEST(Descriptor, FieldsAValueDoesNotHaveAreEmpty) {
  // The keys are one and ten characters long, so neither fits a reader that expects four-character
  // keys.
  abr_descriptor::Result r =
      read_ok(d::descriptor(u"", "null", {{"a", d::text(u"x")}, {"longer key", d::boolean(true)}, {"n", d::real(3)}}));
  Value v = r.tree.root();
  Value t = v.find("a");
  ASSERT_TRUE(t);
  EXPECT_EQ(t.key(), "a");
  EXPECT_EQ(t.name(), "");
  EXPECT_EQ(t.class_id(), "");
  EXPECT_EQ(t.unit(), "");
  EXPECT_EQ(t.number(), 0);
  EXPECT_FALSE(t.boolean());
  EXPECT_TRUE(t.children().empty());
  EXPECT_TRUE(v.find("longer key").boolean());
  // The real number 3 reads as count 0 and as an empty list of numbers: a value is not converted
  // to suit the accessor that is called.
  EXPECT_EQ(v.find("n").text(), "");
  EXPECT_EQ(v.find("n").count(), 0);
  EXPECT_TRUE(v.find("n").numbers().empty());
  // A handle gives its value back through its position.
  EXPECT_EQ(r.tree.at(t.position()).key(), "a");
  // The position equal to size() is the first one past the last value, and it gives an empty
  // handle.
  EXPECT_FALSE(r.tree.at(uint32_t(r.tree.size())));
}

TEST(Descriptor, TextsAreUtf16WithSurrogatesAndTrailingNulsDropped) {
  // The brush case needs a surrogate pair: U+1F58C is stored as D83D DD8C and must come out as the
  // four bytes F0 9F 96 8C. In the unpaired case D800 becomes U+FFFD by itself and the "x" after
  // it survives, so the decoder may not swallow the unit that failed to complete the pair.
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
    abr_descriptor::Result r = read_ok(d::descriptor(u"", "null", {{"Nm  ", d::text(c.units)}}));
    ASSERT_TRUE(r.tree.root().find("Nm  "));
    EXPECT_EQ(r.tree.root().find("Nm  ").text(), c.utf8);
  }
}

// The decoder against GLib's, on seeded runs of units that mix ASCII, the
// edges of the two- and three-byte ranges, both surrogate halves, paired or
// not, and NUL. GLib refuses unpaired surrogates: for it they are replaced
// by U+FFFD first.
TEST(Descriptor, TextsDecodeAsGLibDecodesThem) {
  // The values sit on both sides of the points where the encoding changes: 7F and 80, 7FF and 800,
  // and D7FF and E000 around the surrogates. Picking from so few makes pairs, broken pairs and
  // early NULs frequent even in short runs.
  const char16_t kinds[] = {u'a',   0x7F,   0x80,   0x7FF,  0x800,  0xD7FF, 0xD800,
                            0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF, 0};
  // The seed is fixed and the standard defines this generator's output, so the run number printed
  // on a failure leads back to the same units.
  std::mt19937 rng(7);
  for (int run = 0; run < 5000; run++) {
    // Lengths run from 0 to 11, so empty texts are tried as well.
    std::u16string units(rng() % 12, u'a');
    for (char16_t &u : units) u = kinds[rng() % std::size(kinds)];
    // The decoder gets the raw units, high byte first, before any cleaning, so it has to deal with
    // NULs and lone surrogates by itself. GLib takes units in the machine's own byte order, which
    // is why it is given a separate copy.
    Bytes be;
    for (char16_t u : units) {
      be.push_back(uint8_t(u >> 8));
      be.push_back(uint8_t(u));
    }
    // Without a NUL, find() returns npos and substr() keeps the whole run.
    std::u16string clean = units.substr(0, units.find(u'\0'));
    for (size_t i = 0; i < clean.size(); i++) {
      bool high = clean[i] >= 0xD800 && clean[i] <= 0xDBFF, low = clean[i] >= 0xDC00 && clean[i] <= 0xDFFF;
      // A proper pair is stepped over as a whole, otherwise its low half would be taken for a lone
      // one on the next turn. For D800 D800 DC00 the first unit becomes FFFD and the other two
      // stay as a pair.
      if (high && i + 1 < clean.size() && clean[i + 1] >= 0xDC00 && clean[i + 1] <= 0xDFFF)
        i++;
      else if (high || low)
        clean[i] = 0xFFFD;
    }
    glong written = 0;
    // GLib returns null if it refuses the input, so the assertion below also checks that the
    // cleaning left no lone surrogate. The string it returns belongs to the caller and is freed at
    // the end of the run.
    gchar *glib = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(clean.data()), glong(clean.size()), nullptr,
                                  &written, nullptr);
    ASSERT_TRUE(glib);
    EXPECT_EQ(abr_descriptor::utf8_from_utf16be(be), std::string(glib, size_t(written))) << run;
    g_free(glib);
  }
}

TEST(Descriptor, NestingUpToTheBoundReadsAndDeeperIsRefused) {
  // depth objects inside one another, or lists inside one another.
  auto nested_objects = [](int depth) {
    // The descriptor itself is the first level, so the loop starts at 1 and adds depth - 1 levels
    // inside it. With depth 1 the boolean lies directly in the root, and with depth 3 two objects
    // lie between them.
    Bytes v = d::boolean(true);
    for (int i = 1; i < depth; i++) v = d::object(u"", "o", {{"in", v}});
    return d::descriptor(u"", "o", {{"in", v}});
  };
  auto nested_lists = [](int depth) {
    Bytes v = d::boolean(true);
    for (int i = 1; i < depth; i++) v = d::list({v});
    return d::descriptor(u"", "o", {{"in", v}});
  };
  // The unary plus turns each lambda into a plain function pointer. Without it the two have
  // different types and could not share one braced list.
  for (auto make : {+nested_objects, +nested_lists}) {
    EXPECT_TRUE(abr_descriptor::read_descriptor(make(abr_descriptor::kMaxDepth)).ok());
    abr_descriptor::Result deep = abr_descriptor::read_descriptor(make(abr_descriptor::kMaxDepth + 1));
    EXPECT_FALSE(deep.ok());
    EXPECT_EQ(deep.damage.message(), "nested too deeply");
    // A refused descriptor still has a root, which is marked as incomplete, so callers must look
    // at complete() or ok() and not just at whether there is a tree.
    EXPECT_FALSE(deep.tree.root().complete());
    // A depth far beyond the bound must end in the same refusal, not in a recursion that follows
    // the input all the way down.
    EXPECT_FALSE(abr_descriptor::read_descriptor(make(3000)).ok());
  }
}

TEST(Descriptor, HostileCountsAndLengthsAreRefusedWhereTheyStand) {
  Writer huge_items;
  // The bytes end right after the count, so not one of the 2^31 - 1 promised items is there. The
  // count has to be compared with the bytes left before anything is reserved or looped over.
  huge_items.raw(d::unicode(u"")).raw(d::id("null")).be32(0x7FFFFFFF);
  Writer wrap_name;
  wrap_name.be32(0x80000000);  // 2 * n wraps 32 bits
  Writer wrap_id;
  wrap_id.raw(d::unicode(u"")).be32(0xFFFFFFFF);
  Writer list_count;
  // A list element needs at least its four-byte type code, and 4 * 0x40000000 is 2^32, which is 0
  // in 32 bits. A check done in 32 bits would find that this list fits.
  list_count.raw(d::unicode(u"")).raw(d::id("null")).be32(1).raw(d::id("Brsh")).text("VlLs").be32(0x40000000);
  Writer data_len;
  // This length is 2^32 - 4, so adding even a four-byte field to it in 32 bits gives 0. Comparing
  // the length with the bytes left, instead of adding it to a position, avoids the wrap.
  data_len.raw(d::unicode(u"")).raw(d::id("null")).be32(1).raw(d::id("tdta")).text("tdta").be32(0xFFFFFFFC);
  Writer unfl;
  // Each number takes eight bytes, and 8 * 0x20000001 is 2^32 + 8, which a 32-bit product would
  // turn into a mere 8 bytes.
  unfl.raw(d::unicode(u"")).raw(d::id("null")).be32(1).raw(d::id("k")).text("UnFl").text("#Pxl").be32(0x20000001);
  Writer ref_count;
  ref_count.raw(d::unicode(u"")).raw(d::id("null")).be32(1).raw(d::id("k")).text("obj ").be32(0xFFFFFFFF);
  Writer unknown;
  // A type that is not known gives no hint of how long its value is, so the reader cannot step
  // over it and has to stop there, even though the value here is just four zero bytes.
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
  // The text promises three units, which is six bytes, and only the two bytes of "a" follow.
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
  // Each case must fail with its own message, so that a check reached too early or too late shows
  // up. The offset may equal the size, as it must for the empty input, but it may not go beyond
  // it.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    abr_descriptor::Result r = abr_descriptor::read_descriptor(c.bytes);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.tree.root().complete());
    EXPECT_EQ(r.damage.message(), c.error);
    EXPECT_LE(r.damage_offset, c.bytes.size());
  }
}

// A value refused for a length or count past the end is kept, cut short,
// with the fields before it: never the ones that did not fit.
TEST(Descriptor, ValuesCutShortKeepOnlyTheFieldsReadWhole) {
  // The first item is whole and the second promises six bytes of data where five follow, so being
  // short by a single byte is enough to drop the data.
  Writer data_len;
  data_len.raw(d::unicode(u"")).raw(d::id("null")).be32(2).raw(d::id("ok")).raw(d::boolean(true));
  data_len.raw(d::id("tdta")).text("tdta").be32(6).zeros(5);
  Writer unfl;
  // Two numbers need 16 bytes and 12 follow. The first number would fit, but the list is kept
  // whole or not at all, so numbers() is expected to be empty.
  unfl.raw(d::unicode(u"")).raw(d::id("null")).be32(1).raw(d::id("k")).text("UnFl").text("#Pxl").be32(2).zeros(12);
  Writer object;
  // The inner object's name is whole, but its class ID promises nine bytes and has three. The name
  // must stay and the class ID must read as empty, not as "cls".
  object.raw(d::unicode(u"top")).raw(d::id("null")).be32(1).raw(d::id("k")).text("Objc").raw(d::unicode(u"inner"));
  object.be32(9).text("cls");
  struct Case {
    const char *what;
    Bytes bytes;
    const char *key;
    std::string error;
  } cases[] = {
      {"data length past the end", data_len.bytes, "tdta", "a data length runs past the end"},
      {"unit floats past the end", unfl.bytes, "k", "a count runs past the end"},
      {"class ID past the end", object.bytes, "k", "an ID's length runs past the end"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    abr_descriptor::Result r = abr_descriptor::read_descriptor(c.bytes);
    EXPECT_EQ(r.damage.message(), c.error);
    Value v = r.tree.root().find(c.key);
    ASSERT_TRUE(v);
    EXPECT_FALSE(v.complete());
    // These three checks run for all cases, whichever of the fields was the one cut. They work
    // because a field that the value's type does not have also reads as empty.
    EXPECT_EQ(v.length(), 0u);
    EXPECT_TRUE(v.numbers().empty());
    EXPECT_EQ(v.class_id(), "");
  }
  abr_descriptor::Result r = abr_descriptor::read_descriptor(data_len.bytes);
  EXPECT_TRUE(r.tree.root().find("ok").complete());
  EXPECT_TRUE(r.tree.root().find("ok").boolean());
  // The result is a temporary that lives to the end of the full expression, so the handles chained
  // from it are used while its tree exists. A handle stored from such a chain for later use would
  // outlast that tree.
  EXPECT_EQ(abr_descriptor::read_descriptor(unfl.bytes).tree.root().find("k").unit(), "#Pxl");
  EXPECT_EQ(abr_descriptor::read_descriptor(object.bytes).tree.root().find("k").name(), "inner");
  EXPECT_EQ(abr_descriptor::read_descriptor(object.bytes).tree.root().name(), "top");
}

// Cuts a section with two presets at each length short of the full one. No prefix may pass as
// complete, and the presets found in it may only be those that were read to their end.
TEST(Descriptor, EveryTruncationOfAFullPresetListFailsCleanly) {
  Bytes section = d::presets_section(
      {d::preset(u"A", "sampledBrush", d::tip(10, 25, 0, 100, "id-a")),
       d::preset(u"B", "computedBrush", d::tip(19, 50, 30, 40, "", 80), {{"useTipDynamics", d::boolean(true)}})});
  ASSERT_TRUE(abr_descriptor::read_section(section).ok());
  // Version, name, class ID "null", count, key "Brsh", type, count: then A.
  size_t a_ends = 4 + 4 + 8 + 4 + 8 + 4 + 4 + d::preset(u"A", "sampledBrush", d::tip(10, 25, 0, 100, "id-a")).size();
  for (size_t n = 0; n < section.size(); n++) {
    abr_descriptor::Result r = abr_descriptor::read_section(std::span(section.data(), n));
    EXPECT_FALSE(r.ok()) << n;
    EXPECT_LE(r.damage_offset, n);
    // Preset A once it is whole, never B.
    std::vector<abr_presets::Preset> kept = abr_presets::presets_of(r.tree.root());
    ASSERT_EQ(kept.size(), n >= a_ends ? 1u : 0u) << n;
    if (!kept.empty()) {
      EXPECT_EQ(kept[0].name, "A");
    }
  }
}

TEST(Presets, DisplayNames) {
  // Two things are needed before a name is shortened: the leading $$$ and an equals sign. With
  // only one of them the stored text is shown as it is, and a key with nothing after its equals
  // sign gives an empty name.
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

// The presets of the first "desc" section of `sections`, read from the file
// at `path` as the tool reads them (load/file-sections.h): its data as far
// as the file holds it.
abrlayers::Result<abr_presets::Presets> presets_from(const std::string &path, std::vector<AbrSection> sections) {
  // The descriptor is owned by this object, so it is closed on each of the returns below.
  abrlayers::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) return abrlayers::Status::failure("cannot open " + path);
  AbrLoadReport report;
  // Only the section list is filled in, so tests can pass lists that no loader would produce for
  // this file.
  report.sections = std::move(sections);
  abrlayers::Result<abrlayers::SectionBytes> desc =
      abrlayers::read_section(fd.get(), uint64_t(st.st_size), report, "desc");
  if (!desc.ok()) return desc.status();
  // A file without the section is not an error: the result is ok, with empty presets whose
  // has_desc is false. Failure is kept for a file that cannot be opened or read.
  abr_presets::Presets p;
  if (desc->found) p = abr_presets::read_desc(std::move(desc->bytes));
  return p;
}

// The presets of a whole brush file, as the tool reads them: the loader's
// report tells where the sections are and which samples it went through.
struct FileRead {
  abr_presets::Presets presets;
  AbrLoadReport report;
};

FileRead read_file(const Bytes &file, bool newer = false) {
  load_helpers::TempDir dir;
  std::string path = dir.file("f.abr");
  write_file(path, file);
  FileRead r;
  AbrLoadSettings settings;
  // The report is a member of the value returned, so it lives through the load that fills it in by
  // pointer.
  settings.newer_versions = newer;
  settings.report = &r.report;
  memory_host::capture_messages();
  memory_host::reset();
  // Nothing is checked about how the load went. Many callers pass files that are damaged or hold
  // no brushes, and want only what the report says about them.
  abr_load_image_with(path.c_str(), settings);
  memory_host::reset();
  // The section list is passed by value and so copied, which leaves the report whole for callers
  // that look at it later.
  abrlayers::Result<abr_presets::Presets> p = presets_from(path, r.report.sections);
  EXPECT_TRUE(p.ok()) << p.message();
  if (p.ok()) r.presets = std::move(*p);
  // This has to come after the assignment above, which replaces the whole object and would throw
  // away samples added before it. It also runs when there is no descriptor, so that the samples
  // are still listed.
  r.presets.add_samples(r.report);
  return r;
}

AbrSection section_at(const char *key, gint64 offset, gint32 size) {
  AbrSection s;
  // Copies four characters without a terminating NUL, so the key passed in must be at least that
  // long. Offset and size are taken as they come, since some tests need negative ones.
  memcpy(s.key, key, 4);
  s.offset = offset;
  s.size = size;
  return s;
}

// The presets of a "desc" section's data, with these samples added.
abr_presets::Presets with_samples(const Bytes &desc, const std::vector<std::string> &ids) {
  abr_presets::Presets p = abr_presets::read_desc(desc);
  for (const std::string &id : ids) p.add_sample(id);
  return p;
}

// Three samples; presets in another order, two sharing a sample, one
// computed, one naming a sample the file lacks.
Bytes mixed_desc() {
  // The arguments of tip are diameter, spacing, angle, roundness, sample identifier and, for the
  // computed tip, hardness. The presets get the indices 0 to 4 in this order, and the tests below
  // rely on those numbers. No preset names "id-b", which leaves one sample without a preset.
  return d::presets_section({
      d::preset(u"$$$/Presets/Brushes/Set_abr/Third=Third \u00e9", "sampledBrush", d::tip(30, 25, 15, 90, "id-c")),
      d::preset(u"Computed", "computedBrush", d::tip(19, 50, -30, 40, "", 75)),
      d::preset(u"First", "sampledBrush", d::tip(10, 5, 0, 100, "id-a")),
      d::preset(u"First again", "sampledBrush", d::tip(12, 10, 0, 100, "id-a")),
      d::preset(u"Missing", "sampledBrush", d::tip(8, 25, 0, 100, "id-z")),
  });
}

Bytes mixed_file(int subversion) {
  // Images and identifiers pair up by position, so "id-a" is sample 0, "id-b" is 1 and "id-c" is
  // 2.
  return v6_preset_file(subversion, mixed_desc(),
                        {brush(2, 2, pattern(4)), brush(3, 1, pattern(3)), brush(1, 4, pattern(4))},
                        {"id-a", "id-b", "id-c"});
}

TEST(Presets, MatchedBySampleIdentifierWhateverTheOrder) {
  for (int sub : {1, 2}) {
    SCOPED_TRACE(sub);
    FileRead f = read_file(mixed_file(sub));
    const abr_presets::Presets &p = f.presets;
    EXPECT_EQ(f.report.header.version, 6);
    EXPECT_EQ(f.report.header.subversion, sub);
    EXPECT_TRUE(p.has_desc);
    EXPECT_EQ(p.damage.message(), "");
    EXPECT_EQ(p.sample_ids(), (std::vector<std::string>{"id-a", "id-b", "id-c"}));
    ASSERT_EQ(p.size(), 5u);
    // A sample of -1 means that there is none. The computed preset has it because it names no
    // sample, and "Missing" has it because "id-z" is not in the file, yet that one still counts as
    // sampled and not as computed.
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
    std::vector<abr_presets::Preset> all = p.all();
    ASSERT_EQ(all.size(), 5u);
    for (size_t i = 0; i < 5; i++) {
      SCOPED_TRACE(i);
      const abr_presets::Preset &pr = all[i];
      EXPECT_EQ(pr.index, i);
      EXPECT_EQ(pr.name, want[i].name);
      EXPECT_EQ(pr.computed, want[i].computed);
      EXPECT_EQ(pr.sample, want[i].sample);
      EXPECT_EQ(pr.diameter.value, want[i].diameter);
      EXPECT_EQ(pr.diameter.unit, "px");
      EXPECT_EQ(p.preset(i).name, pr.name);
    }
    // The name as stored is kept next to the shown one, with its key prefix and already in UTF-8.
    EXPECT_EQ(all[0].stored_name, "$$$/Presets/Brushes/Set_abr/Third=Third \xc3\xa9");
    EXPECT_EQ(all[0].brush_class, "sampledBrush");
    EXPECT_EQ(all[0].sample_id, "id-c");
    EXPECT_EQ(all[1].brush_class, "computedBrush");
    EXPECT_EQ(all[1].hardness.value, 75);
    EXPECT_EQ(all[1].hardness.unit, "%");
    EXPECT_EQ(all[1].angle.value, -30);
    EXPECT_EQ(all[1].angle.unit, "deg");
    EXPECT_FALSE(all[0].hardness.given());
    EXPECT_EQ(p.samples_without_preset(), (std::vector<int>{1}));
    // Each sample's presets, its own first.
    EXPECT_EQ(p.presets_of_sample(0), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(p.presets_of_sample(1), (std::vector<size_t>{}));
    EXPECT_EQ(p.presets_of_sample(2), (std::vector<size_t>{0}));
    // Presets 2 and 3 both use sample 0, and the one with the lower index counts as the sample's
    // own.
    EXPECT_EQ(p.preset_of_sample(0), 2);
    EXPECT_EQ(p.preset_of_sample(1), -1);
    // An index outside the samples, negative or far too large, is answered like a sample without
    // presets.
    for (int outside : {-1, 3, 1 << 30}) {
      EXPECT_EQ(p.preset_of_sample(outside), -1);
      EXPECT_TRUE(p.presets_of_sample(outside).empty());
    }
  }
}

// Samples arrive one by one, as the loader reaches them: a preset takes the
// first sample that carries its identifier, and keeps it.
TEST(Presets, SamplesMatchAsTheyArrive) {
  abr_presets::Presets p = abr_presets::read_desc(mixed_desc());
  EXPECT_TRUE(p.sample_ids().empty());
  EXPECT_EQ(p.preset(2).sample, -1);
  // The second "id-a" gets no preset because presets 2 and 3 both went to the first one. The empty
  // identifier matches nothing, not even the computed preset, which was made with an empty one.
  // "id-z" belongs to the preset that no sample matched in the file above, and here it does find
  // one.
  struct Step {
    std::string id;
    int own_preset;  // of the sample just added
  } steps[] = {{"id-b", -1}, {"id-a", 2}, {"id-a", -1}, {"", -1}, {"id-c", 0}, {"id-c", -1}, {"id-z", 4}};
  for (size_t i = 0; i < std::size(steps); i++) {
    SCOPED_TRACE(i);
    // The return value is the index of the sample just added, so indices simply follow the order
    // of arrival, and repeated or empty identifiers take one too.
    EXPECT_EQ(p.add_sample(steps[i].id), int(i));
    EXPECT_EQ(p.preset_of_sample(int(i)), steps[i].own_preset);
  }
  EXPECT_EQ(p.preset(2).sample, 1);
  EXPECT_EQ(p.preset(3).sample, 1);
  EXPECT_EQ(p.preset(0).sample, 4);
  EXPECT_EQ(p.preset(4).sample, 6);
  EXPECT_EQ(p.preset(1).sample, -1);
  EXPECT_EQ(p.samples_without_preset(), (std::vector<int>{0, 2, 3, 5}));

  // The descriptor may come after the samples: they are matched then.
  abr_presets::Presets late;
  for (const Step &s : steps) late.add_sample(s.id);
  EXPECT_EQ(late.size(), 0u);
  // Without a descriptor there are no presets at all, so each of the samples added counts as one
  // without a preset.
  EXPECT_EQ(late.samples_without_preset().size(), std::size(steps));
  late.set_desc(abr_descriptor::read_section(mixed_desc()).tree);
  ASSERT_EQ(late.size(), p.size());
  // Both orders of arrival must end in the same state. The first of two samples with the same
  // identifier has to win here too, although both are already present when the presets come in.
  for (size_t i = 0; i < p.size(); i++) EXPECT_EQ(late.preset(i).sample, p.preset(i).sample);
  EXPECT_EQ(late.samples_without_preset(), p.samples_without_preset());
  EXPECT_EQ(late.sample_ids(), p.sample_ids());
}

TEST(Presets, SettingsAsUnitFloatsDoublesIntegersBooleansOrAbsent) {
  // Each setting is stored as a different type. Plain numbers come out without a unit, a boolean
  // comes out as a flag, and a text counts as if the setting were absent. A unit code that has no
  // short form, such as "#Rlt", is passed on as stored, while "#Pxl" is shown as "px" in the test
  // above.
  Bytes desc = d::presets_section({d::preset(u"p", "computedBrush",
                                             {{"Dmtr", d::real(12.5)},
                                              {"Spcn", d::boolean(false)},
                                              {"Angl", d::integer(-45)},
                                              {"Rndn", d::unit_float("#Rlt", 3)},
                                              {"Hrdn", d::text(u"not a number")}})});
  abr_presets::Presets p = read_file(v6_preset_file(2, desc, {}, {})).presets;
  ASSERT_EQ(p.size(), 1u);
  const abr_presets::Preset pr = p.preset(0);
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
  // The extra item goes in after the first four settings, so the tip's fields are not where a
  // reader that goes by position would look. The tip must have at least four items for this.
  tip.insert(tip.begin() + 4, {"useSpacing", d::boolean(false)});
  // The second tip differs from the preset's own in each setting, so a value taken from the wrong
  // one shows at once: a diameter of 99 instead of 40, or a spacing of 300 instead of 150. It also
  // has a hardness of 0, while the preset's own tip has none.
  Bytes dual = d::object(
      u"", "dualBrush",
      {{"useDualBrush", d::boolean(true)}, {"Brsh", d::object(u"", "computedBrush", d::tip(99, 300, 45, 20, "", 0))}});
  // The pattern's identifier is made equal to that of the second sample. A search for identifiers
  // that went into nested objects could match the preset to sample 1, or count that sample as
  // used.
  Bytes texture =
      d::object(u"", "brushGroup",
                {{"Txtr", d::object(u"", "Ptrn", {{"Nm  ", d::text(u"Clouds")}, {"Idnt", d::text(u"id-b")}})}});
  Bytes desc = d::presets_section(
      {d::preset(u"Chalk", "sampledBrush", tip,
                 {{"useTipDynamics", d::boolean(false)}, {"dualBrush", dual}, {"brushGroup", texture}})});
  abr_presets::Presets p =
      read_file(v6_preset_file(2, desc, {brush(2, 2, pattern(4)), brush(1, 1, {1})}, {"id-a", "id-b"})).presets;
  EXPECT_EQ(p.damage.message(), "");
  ASSERT_EQ(p.size(), 1u);
  const abr_presets::Preset pr = p.preset(0);
  EXPECT_EQ(pr.name, "Chalk");
  EXPECT_EQ(pr.brush_class, "sampledBrush");
  EXPECT_FALSE(pr.computed);
  EXPECT_EQ(pr.sample, 0);
  EXPECT_EQ(pr.diameter.value, 40);
  EXPECT_EQ(pr.spacing.value, 150);
  EXPECT_EQ(pr.spacing.unit, "%");
  EXPECT_EQ(pr.angle.value, 10);
  EXPECT_EQ(pr.roundness.value, 80);
  // Absent is not the same as 0: a hardness taken from the nested tip would be 0, but it would be
  // given.
  EXPECT_FALSE(pr.hardness.given());
  EXPECT_EQ(p.samples_without_preset(), (std::vector<int>{1}));
  // The texture object's identifier names a pattern, not a sample.
  EXPECT_EQ(pr.texture.name, "Clouds");
  EXPECT_EQ(pr.texture.identifier, "id-b");
}

TEST(Presets, TexturedPresetsNameTheirPattern) {
  const std::string id = "4f1a8a52-6f0e-11d9-9f6b-0800200c9a66";
  std::vector<d::Item> tip = d::tip(20, 25, 0, 100, "s");
  // The first two presets store the switch before and after the texture, so the result may not
  // depend on their order. The third has no switch, and the fourth uses the texture's key for an
  // object of another class, which must not be taken for a pattern.
  Bytes desc = d::presets_section({
      d::preset(u"On", "sampledBrush", tip, {{"useTexture", d::boolean(true)}, texture(u"Clouds \u00e9", id)}),
      d::preset(u"Off", "sampledBrush", tip, {texture(u"Grain", "g"), {"useTexture", d::boolean(false)}}),
      d::preset(u"Unsaid", "sampledBrush", tip, {texture(u"", "only-id")}),
      d::preset(u"Other class", "sampledBrush", tip,
                {{"Txtr", d::object(u"", "Clr ", {{"Nm  ", d::text(u"not a pattern")}})}}),
      d::preset(u"Plain", "sampledBrush", tip),
  });
  abr_presets::Presets p = read_file(v6_preset_file(2, desc, {brush(1, 1, {1})}, {"s"})).presets;
  ASSERT_EQ(p.size(), 5u);
  struct Want {
    std::string name, identifier;
    abr_presets::Setting::Kind enabled;
    bool flag;
  };
  // A missing switch is told apart from one set to false: both have a false flag, but only the
  // second has the kind boolean. In the third row the identifier is enough for the texture to
  // count as given, although its name is empty.
  const Want want[] = {{"Clouds \u00e9", id, abr_presets::Setting::Kind::boolean, true},
                       {"Grain", "g", abr_presets::Setting::Kind::boolean, false},
                       {"", "only-id", abr_presets::Setting::Kind::none, false},
                       {"", "", abr_presets::Setting::Kind::none, false},
                       {"", "", abr_presets::Setting::Kind::none, false}};
  for (size_t i = 0; i < 5; i++) {
    const abr_presets::Texture t = p.preset(i).texture;
    EXPECT_EQ(t.given(), !want[i].identifier.empty()) << i;
    EXPECT_EQ(t.name, want[i].name) << i;
    EXPECT_EQ(t.identifier, want[i].identifier) << i;
    EXPECT_EQ(t.enabled.kind, want[i].enabled) << i;
    EXPECT_EQ(t.enabled.flag, want[i].flag) << i;
    // The texture has its own identifier, and none of the five may disturb the match with the one
    // sample in the file.
    EXPECT_EQ(p.preset(i).sample, 0) << i;
  }
}

TEST(Presets, PresetsWithoutTipOrNameAndOtherEntriesOfTheList) {
  // The list comes after another entry of the descriptor, so it must be found by its key. Its
  // first element is a plain integer, which is skipped without using up an index, so the two
  // objects after it are presets 0 and 1.
  Bytes desc = d::section_data(d::descriptor(
      u"", "null",
      {{"Vrsn", d::integer(5)},
       {"Brsh", d::list({d::integer(1),  // not an object: no preset
                         d::object(u"", "brushPreset", {{"Nm  ", d::text(u"no tip")}}),
                         d::object(u"", "brushPreset", {{"Brsh", d::object(u"", "sampledBrush", {})}})})}}));
  abr_presets::Presets p = read_file(v6_preset_file(1, desc, {brush(1, 1, {1})}, {"x"})).presets;
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p.preset(0).name, "no tip");
  EXPECT_EQ(p.preset(0).index, 0u);
  // With no tip there is no class that says sampled, so the preset counts as computed.
  EXPECT_TRUE(p.preset(0).computed);
  EXPECT_EQ(p.preset(1).name, "");
  EXPECT_EQ(p.preset(1).index, 1u);
  EXPECT_FALSE(p.preset(1).computed);  // a sampled tip without its identifier
  EXPECT_EQ(p.preset(1).sample, -1);
  EXPECT_EQ(p.samples_without_preset(), (std::vector<int>{0}));
}

TEST(Presets, SectionsInAnyOrderDamagedDescAndFilesWithoutSections) {
  Bytes desc = d::presets_section({d::preset(u"only", "sampledBrush", d::tip(5, 25, 0, 100, "s0"))});
  Bytes samp = v6_sample(v6_sample_body_with_id(2, brush(1, 1, {9}), "s0"));
  {
    SCOPED_TRACE("desc after samp and another section");
    abr_presets::Presets p =
        read_file(v6_file(2, {section("patt", Bytes(6, 1)), section("samp", samp), section("desc", desc)})).presets;
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p.preset(0).sample, 0);
  }
  {
    SCOPED_TRACE("damaged desc: samples still read");
    // The cut removes the end of the only preset, so none is left. Damage in the descriptor must
    // not keep the samples from being read, since they come from the loader's report.
    Bytes cut(desc.begin(), desc.end() - 3);
    abr_presets::Presets p = read_file(v6_file(2, {section("desc", cut), section("samp", samp)})).presets;
    EXPECT_TRUE(p.has_desc);
    EXPECT_NE(p.damage.message(), "");
    EXPECT_EQ(p.size(), 0u);
    EXPECT_EQ(p.sample_ids(), (std::vector<std::string>{"s0"}));
  }
  {
    SCOPED_TRACE("desc size past the end of the file");
    abr_presets::Presets p = read_file(v6_file(2, {section("desc", desc, 0x7FFFFFF0)})).presets;
    EXPECT_TRUE(p.has_desc);
    EXPECT_EQ(p.size(), 1u);  // the descriptor itself is whole
  }
  {
    SCOPED_TRACE("desc header cut short by the end of the file");
    Bytes f = v6_file(2, {section("samp", samp), section("desc", desc)});
    // The sum is the 4 bytes of the file header, the 12 bytes of the first section's header, its
    // data, and then 11 of the 12 bytes of the next header.
    f.resize(4 + 12 + samp.size() + 11);
    FileRead r = read_file(f);
    ASSERT_EQ(r.report.sections.size(), 2u);  // the loader lists it
    // The section is listed but has no data to read, and this counts as having no descriptor, not
    // as damage.
    EXPECT_FALSE(r.presets.has_desc);
    EXPECT_EQ(r.presets.damage.message(), "");
    EXPECT_EQ(r.presets.sample_ids().size(), 1u);
  }
  {
    SCOPED_TRACE("no desc");
    abr_presets::Presets p = read_file(v6_file(1, {section("samp", samp)})).presets;
    EXPECT_FALSE(p.has_desc);
    EXPECT_EQ(p.sample_ids().size(), 1u);
  }
  for (int version : {1, 2, 3, 7}) {
    SCOPED_TRACE(version);
    Bytes f = v6_file(2, {section("desc", desc), section("samp", samp)});
    // The file starts with its version as a big-endian 16-bit number, so the second byte alone
    // changes it and the rest stays laid out as version 6.
    f[1] = uint8_t(version);
    // Newer versions are allowed here, so version 7 is left out because of its number and not
    // because of the setting.
    FileRead r = read_file(f, true);
    EXPECT_EQ(r.report.header.version, version);
    EXPECT_FALSE(r.presets.has_desc);
    EXPECT_TRUE(r.presets.sample_ids().empty());
  }
  // Versions 9 and 10 as version 6 when the loader reads them so; when it
  // does not, it walks no sections.
  for (int version : {9, 10}) {
    SCOPED_TRACE(version);
    Bytes f = v6_file(2, {section("desc", desc), section("samp", samp)});
    f[1] = uint8_t(version);
    abr_presets::Presets p = read_file(f, true).presets;
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p.preset(0).sample, 0);
    // The same bytes without the setting give neither descriptor nor samples, which shows that the
    // presets depend on what the loader reported and not on the file's content alone.
    FileRead unread = read_file(f);
    EXPECT_FALSE(unread.presets.has_desc);
    EXPECT_TRUE(unread.presets.sample_ids().empty());
  }
  {
    SCOPED_TRACE("subversion 3");
    FileRead r = read_file(v6_file(3, {section("desc", desc), section("samp", samp)}));
    EXPECT_FALSE(r.presets.has_desc);
    EXPECT_TRUE(r.presets.sample_ids().empty());
  }
}

// The section's data where the loader's walk found it: only those bytes, as
// far as the file holds them, whatever the stored size says.
TEST(Presets, DescReadWhereTheSectionListPutsIt) {
  Bytes desc = d::presets_section({d::preset(u"only", "sampledBrush", d::tip(5, 25, 0, 100, "s0"))});
  Bytes file = v6_file(2, {section("samp", Bytes(8, 0)), section("desc", desc)});
  // The offsets in the list point at a section's header, so the data begins 12 bytes later. Here
  // that is 24 for the header and 36 for the data.
  gint64 at = 4 + 12 + 8;  // of the desc section's header
  gint32 size = gint32(desc.size());
  load_helpers::TempDir dir;
  std::string path = dir.file("f.abr");
  write_file(path, file);
  // The cases differ in what counts as present. A header that fits in the file makes the section
  // present, so a size of 0 or less, or no bytes after the header, gives an empty descriptor,
  // which is damaged. A header that does not fit makes it absent and without damage. The offsets
  // near the ends of the 64-bit range must not wrap into the file when the header's 12 bytes are
  // added.
  struct Case {
    const char *what;
    std::vector<AbrSection> sections;
    bool has_desc;
    size_t presets;
    bool damaged;
  } cases[] = {
      {"as stored", {section_at("samp", 4, 8), section_at("desc", at, size)}, true, 1, false},
      {"size past the end", {section_at("desc", at, 0x7FFFFFFF)}, true, 1, false},
      {"size cut short", {section_at("desc", at, size - 1)}, true, 0, true},
      {"size 0", {section_at("desc", at, 0)}, true, 0, true},
      {"negative size", {section_at("desc", at, -1)}, true, 0, true},
      {"smallest size", {section_at("desc", at, INT32_MIN)}, true, 0, true},
      {"data at the end", {section_at("desc", gint64(file.size()) - 12, 50)}, true, 0, true},
      // A header cut short by the end of the file, or none there.
      {"header cut short", {section_at("desc", gint64(file.size()) - 11, 50)}, false, 0, false},
      {"header past the end", {section_at("desc", gint64(file.size()) + 100, 50)}, false, 0, false},
      {"data at 2^63 - 1", {section_at("desc", INT64_MAX - 12, 0x7FFFFFFF)}, false, 0, false},
      {"negative offset", {section_at("desc", -12 - 4, 0x7FFFFFFF)}, false, 0, false},
      {"the first desc only", {section_at("desc", at, size), section_at("desc", 0, 4)}, true, 1, false},
      {"no desc", {section_at("samp", 4, 8), section_at("patt", at, 10)}, false, 0, false},
      {"no sections", {}, false, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    abrlayers::Result<abr_presets::Presets> p = presets_from(path, c.sections);
    // None of these lists makes the read itself fail: bad offsets and sizes show up as an absent
    // or a damaged section.
    ASSERT_TRUE(p.ok()) << p.message();
    EXPECT_EQ(p->has_desc, c.has_desc);
    EXPECT_EQ(p->size(), c.presets);
    EXPECT_EQ(!p->damage.ok(), c.damaged);
  }
}

TEST(Presets, SampleIdentifiersArePascalStringsOfUpTo36Characters) {
  // The first byte is the length, and what is returned is limited by that length, by the bytes
  // present and by 36. The last case says 200 and holds 36 characters, so the third limit cannot
  // be told from the second there.
  struct Case {
    Bytes bytes;
    std::string id;
  } cases[] = {
      {{}, ""},
      {{0}, ""},
      {{3, 'a', 'b', 'c', 'd'}, "abc"},
      {{5, 'a', 'b'}, "ab"},  // as many as there are
      {[] {
         Bytes b(37, 'x');
         b[0] = 200;
         return b;
       }(),
       std::string(36, 'x')},
  };
  for (const Case &c : cases) EXPECT_EQ(abr_presets::sample_identifier(c.bytes), c.id);

  // A file cut inside the identifier of its last sample: the identifier is
  // as much of it as the file holds.
  Bytes samp = v6_sample(v6_sample_body_with_id(1, brush(1, 1, {1}), "first"));
  Bytes cut = v6_sample(v6_sample_body_with_id(1, brush(1, 1, {1}), "abcdef"));
  samp.insert(samp.end(), cut.begin(), cut.end());
  Bytes file = v6_file(1, {section("samp", samp)});
  // Of the second sample this leaves its four-byte length and four bytes of its body.
  file.resize(file.size() - cut.size() + 4 + 4);  // its length, then "\6abc"
  FileRead r = read_file(file);
  ASSERT_EQ(r.report.brushes.size(), 2u);
  EXPECT_EQ(r.report.brushes[0].sample_id_bytes, kAbrSampleIdBytes);
  // The count covers the length byte and the three characters that are left, so the identifier is
  // "abc" although its length byte says 6.
  EXPECT_EQ(r.report.brushes[1].sample_id_bytes, 4u);
  EXPECT_EQ(r.presets.sample_ids(), (std::vector<std::string>{"first", "abc"}));
}

TEST(Presets, DamageInTheListKeepsThePresetsReadWholeBeforeIt) {
  // The middle preset has an item whose value starts with a type code that does not exist. The
  // reader cannot tell where that value ends, so the third preset is lost too, although its own
  // bytes are intact.
  Bytes good = d::preset(u"Kept", "sampledBrush", d::tip(5, 25, 0, 100, "s0"));
  Bytes bad =
      d::preset(u"Cut", "sampledBrush", {{"Dmtr", d::unit_float("#Pxl", 9)}, {"Zzzz", Bytes{'Z', 'z', '#', '!'}}});
  Bytes desc = d::presets_section({good, bad, good});
  abr_descriptor::Result r = abr_descriptor::read_section(desc);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.damage.message(), "unknown value type 'Zz#!'");
  Value root = r.tree.root();
  ASSERT_TRUE(root);
  EXPECT_FALSE(root.complete());
  Value list = root.find("Brsh");
  ASSERT_TRUE(list);
  EXPECT_FALSE(list.complete());
  std::vector<Value> entries = children(list);
  // The tree keeps the broken entry for anyone who wants its readable part, while the presets
  // built from it below leave that entry out.
  ASSERT_EQ(entries.size(), 2u);  // the whole one, then the one cut short
  EXPECT_TRUE(entries[0].complete());
  EXPECT_FALSE(entries[1].complete());
  EXPECT_EQ(entries[1].find("Nm  ").text(), "Cut");  // what it held whole before the damage
  EXPECT_TRUE(entries[1].find("Nm  ").complete());

  abr_presets::Presets p =
      read_file(v6_file(2, {section("desc", desc),
                            section("samp", v6_sample(v6_sample_body_with_id(2, brush(1, 1, {1}), "s0")))}))
          .presets;
  EXPECT_NE(p.damage.message(), "");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p.preset(0).name, "Kept");
  EXPECT_EQ(p.preset(0).sample, 0);

  abr_presets::Presets from_desc = with_samples(desc, {"s0"});
  // The route through the file and the direct one must report the same damage. The message adds
  // the byte where reading stopped, counted from the start of the section and not of the file.
  EXPECT_EQ(from_desc.damage.message(), p.damage.message());
  EXPECT_EQ(from_desc.damage.message(),
            "unknown value type 'Zz#!' (at byte " + std::to_string(r.damage_offset) + " of the section)");
  ASSERT_EQ(from_desc.size(), 1u);
  EXPECT_EQ(from_desc.preset(0).sample, 0);
}

// The samples the reader sees are the loader's brush indices: the same
// count on the files that test the loader's walk.
TEST(Presets, SamplesAreTheLoadersBrushes) {
  Bytes a = v6_sample(v6_sample_body_with_id(1, brush(1, 1, {1}), "first"));
  Bytes b = v6_sample(v6_sample_body_with_id(1, brush(1, 2, {1, 2}), "second"));
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  // One length is a multiple of four and the other is not, so the walk has to find the second
  // sample right where an odd length ends.
  Bytes odd = v6_sample(Bytes(13, 0)), sixteen = v6_sample(Bytes(16, 0));
  Bytes odd16 = odd;
  odd16.insert(odd16.end(), sixteen.begin(), sixteen.end());
  // Copies the first n bytes of a file. The caller must keep n within the file's size.
  auto cut = [](const Bytes &f, size_t n) { return Bytes(f.begin(), f.begin() + n); };
  Bytes negative = a;
  // A sample whose stored length is -4, placed after a good one, to see that both counts treat it
  // alike.
  Bytes minus = v6_sample(Bytes(8, 0), -4);
  negative.insert(negative.end(), minus.begin(), minus.end());
  // The sizes of the cut files come from the layout. The first loses the last 20 bytes of the
  // second sample, and the other keeps the first sample and two of the four bytes of the next
  // length.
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
    // This count comes from reading the header on its own stream, apart from the load in
    // read_file, so three numbers must agree: this one, the brushes in the report and the samples
    // taken over.
    abr_read_header(s.get(), &hdr);
    FileRead r = read_file(c.file);
    // The count can be negative, and it is raised to 0 before the conversion, as size_t would turn
    // it into a huge number.
    EXPECT_EQ(r.presets.sample_ids().size(), size_t(std::max<int>(hdr.count, 0)));
    EXPECT_EQ(r.presets.sample_ids().size(), r.report.brushes.size());
  }
  EXPECT_EQ(read_file(cases[0].file).presets.sample_ids(), (std::vector<std::string>{"first", "second"}));
}

// The samples stop where the loader's count stops: a count that wraps in 16
// bits gives none, one that does not gives as many as it says, whatever the
// section holds beyond them.
TEST(Presets, SamplesStopWhereTheLoadersCountStops) {
  Bytes one = v6_sample(v6_sample_body_with_id(1, brush(1, 1, {1}), "one"));
  // With the real sample the totals are 32767, 32768 and 65539. The first fits in 16 signed bits
  // and is used in full. The second becomes -32768 and gives no samples. The third wraps past zero
  // to 3, so three samples are read out of the many stored.
  for (size_t zeros : {size_t(32767 - 1), size_t(32768 - 1), size_t(65536 + 2)}) {
    SCOPED_TRACE(zeros);
    Bytes samp = one;
    // A zero length is four zero bytes with nothing after it, so each four bytes added here make
    // one more sample.
    samp.resize(samp.size() + 4 * zeros, 0);  // zero-length samples
    FileRead r = read_file(v6_file(1, {section("samp", samp)}));
    size_t count = zeros + 1;
    size_t expected = int16_t(count) <= 0 ? 0 : size_t(int16_t(count));
    EXPECT_EQ(r.presets.sample_ids().size(), expected);
    if (expected) {
      EXPECT_EQ(r.presets.sample_ids()[0], "one");
    }
  }
}

// Samples added up to a brush, as layers arrive, then the rest: each brush
// once, in order, whatever the steps.
TEST(Presets, SamplesOfTheReportAddedInSteps) {
  FileRead r = read_file(mixed_file(2));
  ASSERT_EQ(r.report.brushes.size(), 3u);
  abr_presets::Presets p = abr_presets::read_desc(mixed_desc());
  // The limit is a brush index that is itself left out: 0 adds nothing, and 2 adds brushes 0 and
  // 1.
  p.add_samples(r.report, 0);
  EXPECT_TRUE(p.sample_ids().empty());
  p.add_samples(r.report, 2);
  // A limit below what has been added already changes nothing: it neither removes samples nor adds
  // them again.
  p.add_samples(r.report, 1);
  EXPECT_EQ(p.sample_ids(), (std::vector<std::string>{"id-a", "id-b"}));
  p.add_samples(r.report);
  // A second full call finds nothing new, so the callers need not keep track of whether the rest
  // was added.
  p.add_samples(r.report);
  EXPECT_EQ(p.sample_ids(), r.presets.sample_ids());
  EXPECT_EQ(p.preset(0).sample, 2);
  // Brushes of other versions carry no sample.
  FileRead v2 = read_file(v12_file(2, 2, {v12_sampled(2, brush(1, 1, {1})), v12_sampled(2, brush(1, 1, {2}))}));
  EXPECT_EQ(v2.report.brushes.size(), 2u);
  EXPECT_TRUE(v2.presets.sample_ids().empty());
}

// A file that cannot be read, or is shorter than when it was walked, says
// why, naming the section.
TEST(Presets, ASectionThatCannotBeReadSaysWhy) {
  AbrLoadReport report;
  report.sections = {section_at("desc", 4, 10)};
  // The section lies within the 100 bytes claimed for the file, so the bounds give no reason to
  // stop and the read is really tried. It then fails on the invalid descriptor, and the system's
  // reason ends up in the message.
  abrlayers::Result<abrlayers::SectionBytes> bad = abrlayers::read_section(-1, 100, report, "desc");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), std::string("cannot read its \"desc\" section: ") + strerror(EBADF));
  load_helpers::TempDir dir;
  // The file has 20 bytes, but the call below says 100. The section's header ends at byte 16 and
  // its data should reach byte 26, so the read runs out after four bytes of data. Against the
  // claimed size this is an error, not a section that is merely cut short.
  write_file(dir.file("short.abr"), Bytes(20, 0));
  abrlayers::UniqueFd fd(open(dir.file("short.abr").c_str(), O_RDONLY | O_CLOEXEC));
  abrlayers::Result<abrlayers::SectionBytes> shorter = abrlayers::read_section(fd.get(), 100, report, "desc");
  EXPECT_EQ(shorter.message(), "cannot read its \"desc\" section: the file is shorter than before");
}

}  // namespace
