// The descriptor writer of the builder (see abr-builder.h).
#include <bit>
#include <cstring>

#include "abr-builder.h"

namespace abr_builder {

namespace desc {

namespace {

// Every value and reference element below starts with the four-character type tag written here. A
// longer tag is cut to four characters, but a shorter one is not padded, so callers spell out
// trailing spaces, as in "obj ".
Writer typed(const std::string &type) {
  Writer w;
  w.text(type.substr(0, 4));
  return w;
}

// Writes the double's bit pattern high word first: 1.0 goes out as 0x3FF00000, then 0. It returns
// the writer it was given, so callers can take `.bytes` straight from the call.
Writer &f64(Writer &w, double v) {
  uint64_t bits = std::bit_cast<uint64_t>(v);
  w.be32(int64_t(bits >> 32)).be32(int64_t(bits & 0xFFFFFFFFu));
  return w;
}

}  // namespace

// A four-character id is marked by length 0, any other carries its real length: "null" gives 0 and
// the text, "brushPreset" gives 11 and the text.
Bytes id(const std::string &s) {
  Writer w;
  if (s.size() == 4)
    w.be32(0).text(s);
  else
    w.be32(int64_t(s.size())).text(s);
  return w.bytes;
}

// The length counts UTF-16 units, not bytes, so a surrogate pair counts as two. No terminator is
// added; a caller that wants one puts it in `s`.
Bytes unicode(const std::u16string &s) {
  Writer w;
  w.be32(int64_t(s.size()));
  for (char16_t u : s) w.be16(u);
  return w.bytes;
}

// Items are written in the order given, duplicates included. Only the key is added here, so each
// `value` must already begin with its type tag.
Bytes descriptor(const std::u16string &name, const std::string &class_id, const std::vector<Item> &items) {
  Writer w;
  w.raw(unicode(name)).raw(id(class_id)).be32(int64_t(items.size()));
  for (const Item &i : items) w.raw(id(i.key)).raw(i.value);
  return w.bytes;
}

Bytes object(const std::u16string &name, const std::string &class_id, const std::vector<Item> &items) {
  return typed("Objc").raw(descriptor(name, class_id, items)).bytes;
}

Bytes global_object(const std::u16string &name, const std::string &class_id, const std::vector<Item> &items) {
  return typed("GlbO").raw(descriptor(name, class_id, items)).bytes;
}

// The count is of elements, not bytes, and each element must bring its own type tag.
Bytes list(const std::vector<Bytes> &values) {
  Writer w = typed("VlLs");
  w.be32(int64_t(values.size()));
  for (const Bytes &v : values) w.raw(v);
  return w.bytes;
}

Bytes text(const std::u16string &s) { return typed("TEXT").raw(unicode(s)).bytes; }

Bytes real(double v) {
  Writer w = typed("doub");
  return f64(w, v).bytes;
}

Bytes unit_float(const std::string &unit, double v) {
  Writer w = typed("UntF");
  w.text(unit.substr(0, 4));
  return f64(w, v).bytes;
}

// The unit and the count are written once, ahead of all the numbers.
Bytes unit_floats(const std::string &unit, const std::vector<double> &v) {
  Writer w = typed("UnFl");
  w.text(unit.substr(0, 4)).be32(int64_t(v.size()));
  for (double d : v) f64(w, d);
  return w.bytes;
}

Bytes integer(int32_t v) { return typed("long").be32(v).bytes; }

// The shift is done on the unsigned value, so a negative number splits cleanly: -2 gives
// 0xFFFFFFFF, then 0xFFFFFFFE.
Bytes large_integer(int64_t v) {
  return typed("comp").be32(int64_t(uint64_t(v) >> 32)).be32(int64_t(uint64_t(v) & 0xFFFFFFFFu)).bytes;
}

Bytes boolean(bool v) { return typed("bool").u8(v ? 1 : 0).bytes; }

Bytes enumerated(const std::string &type, const std::string &value) {
  return typed("enum").raw(id(type)).raw(id(value)).bytes;
}

Bytes class_value(const std::string &type, const std::u16string &name, const std::string &class_id) {
  return typed(type).raw(unicode(name)).raw(id(class_id)).bytes;
}

Bytes data(const std::string &type, const Bytes &bytes) {
  return typed(type).be32(int64_t(bytes.size())).raw(bytes).bytes;
}

// `objects` is written as given and is not checked against `items`, so a test can make the two
// disagree.
Bytes object_array(int32_t objects, const std::u16string &name, const std::string &class_id,
                   const std::vector<Item> &items) {
  return typed("ObAr").be32(objects).raw(descriptor(name, class_id, items)).bytes;
}

Bytes ref_property(const std::u16string &name, const std::string &class_id, const std::string &key) {
  return typed("prop").raw(unicode(name)).raw(id(class_id)).raw(id(key)).bytes;
}

Bytes ref_class(const std::u16string &name, const std::string &class_id) {
  return typed("Clss").raw(unicode(name)).raw(id(class_id)).bytes;
}

Bytes ref_enum(const std::u16string &name, const std::string &class_id, const std::string &type,
               const std::string &value) {
  return typed("Enmr").raw(unicode(name)).raw(id(class_id)).raw(id(type)).raw(id(value)).bytes;
}

Bytes ref_offset(const std::u16string &name, const std::string &class_id, int32_t offset) {
  return typed("rele").raw(unicode(name)).raw(id(class_id)).be32(offset).bytes;
}

Bytes ref_identifier(int32_t v) { return typed("Idnt").be32(v).bytes; }

Bytes ref_index(int32_t v) { return typed("indx").be32(v).bytes; }

Bytes ref_name(const std::u16string &name) { return typed("name").raw(unicode(name)).bytes; }

// Takes elements made by the ref_ functions, which carry their own tags.
Bytes reference(const std::vector<Bytes> &elements) {
  Writer w = typed("obj ");
  w.be32(int64_t(elements.size()));
  for (const Bytes &e : elements) w.raw(e);
  return w.bytes;
}

// Takes the result of descriptor(), not of object(): the outermost descriptor has no type tag.
Bytes section_data(const Bytes &descriptor) {
  Writer w;
  w.be32(16).raw(descriptor);
  return w.bytes;
}

// The key "Nm  " needs both its spaces, or id() would write it with length 2. `more` is appended
// after the name and the tip, and a key repeated there does not replace the earlier one.
Bytes preset(const std::u16string &name, const std::string &tip_class, const std::vector<Item> &tip_items,
             const std::vector<Item> &more) {
  std::vector<Item> items = {{"Nm  ", text(name)}, {"Brsh", object(u"", tip_class, tip_items)}};
  items.insert(items.end(), more.begin(), more.end());
  return object(u"", "brushPreset", items);
}

std::vector<Item> tip(double diameter_px, double spacing_percent, double angle_deg, double roundness_percent,
                      const std::string &sample_id, std::optional<double> hardness_percent) {
  std::vector<Item> items = {{"Dmtr", unit_float("#Pxl", diameter_px)}};
  // Without a hardness the key is left out altogether, which differs from writing 0.
  if (hardness_percent) items.push_back({"Hrdn", unit_float("#Prc", *hardness_percent)});
  items.push_back({"Angl", unit_float("#Ang", angle_deg)});
  items.push_back({"Rndn", unit_float("#Prc", roundness_percent)});
  items.push_back({"Spcn", unit_float("#Prc", spacing_percent)});
  items.push_back({"Intr", boolean(true)});
  if (!sample_id.empty()) {
    // Photoshop ends its texts with a NUL unit.
    std::u16string units(sample_id.begin(), sample_id.end());
    // The terminator is counted in the text's length: a 36-character id is written as 37 units.
    units.push_back(u'\0');
    items.push_back({"sampledData", text(units)});
  }
  return items;
}

// `on` sets only the flag; the second tip is written either way.
Item dual_brush(const std::string &tip_class, const std::vector<Item> &tip_items, bool on) {
  return {"dualBrush",
          object(u"", "dualBrush", {{"useDualBrush", boolean(on)}, {"Brsh", object(u"", tip_class, tip_items)}})};
}

Bytes presets_section(const std::vector<Bytes> &presets) {
  return section_data(descriptor(u"", "null", {{"Brsh", list(presets)}}));
}

}  // namespace desc

// The id is stored as a length byte followed by its characters, over the start of an ordinary
// body. At most 36 characters are kept, and bytes after a shorter id stay as v6_sample_body() left
// them.
Bytes v6_sample_body_with_id(int subversion, const Brush &b, const std::string &id) {
  Bytes body = v6_sample_body(subversion, b);
  size_t n = std::min<size_t>(id.size(), 36);
  body[0] = static_cast<uint8_t>(n);
  memcpy(body.data() + 1, id.data(), n);
  return body;
}

// Ids pair with brushes by index. A brush beyond the end of `ids` gets an empty id, and surplus
// ids are ignored.
Bytes v6_preset_file(int16_t subversion, const Bytes &desc_data, const std::vector<Brush> &brushes,
                     const std::vector<std::string> &ids) {
  Writer samp;
  for (size_t i = 0; i < brushes.size(); i++)
    samp.raw(v6_sample(v6_sample_body_with_id(subversion, brushes[i], i < ids.size() ? ids[i] : "")));
  return v6_file(subversion, {section("desc", desc_data), section("samp", samp.bytes)});
}

}  // namespace abr_builder
