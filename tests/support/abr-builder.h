// Writes brush files byte by byte, for tests, fuzz seeds, benchmarks and the
// project's sample file. Every number is written big-endian, as the format
// stores it. Nothing here checks that what it writes makes sense: hostile
// files are built with the same calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace abr_builder {

using Bytes = std::vector<uint8_t>;

struct Writer {
  Bytes bytes;

  Writer &u8(int v);
  Writer &be16(int v);
  Writer &be32(int64_t v);  // low 32 bits, so negative values work too
  Writer &raw(const Bytes &b);
  Writer &raw(const void *p, size_t n);
  Writer &text(const std::string &s);  // the characters, no terminator
  Writer &zeros(size_t n);
  size_t size() const { return bytes.size(); }
};

// PackBits-codes one scanline (literal runs up to 128 bytes, repeat runs of
// 2..128 copies).
Bytes packbits_row(const uint8_t *row, size_t n);

// The coded pixel data of a brush: a table of `rows` 16-bit coded lengths,
// then the coded rows, each `row_bytes` long in `pixels`.
Bytes packbits_data(const Bytes &pixels, size_t row_bytes, size_t rows);

// A sampled brush as stored in a record or sample.
struct Brush {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  int16_t depth = 8;
  uint8_t compression = 0;  // 0 raw, anything else PackBits
  // Raw: written as they stand. PackBits: coded row by row, each row
  // width * (depth / 8) bytes, unless `coded` is given.
  Bytes pixels;
  std::optional<Bytes> coded;  // pixel data written as it stands instead

  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
};

// A w x h brush at the origin with the given pixels (w * h * depth/8 bytes).
Brush brush(int32_t w, int32_t h, Bytes pixels, int16_t depth = 8, bool packbits = false);

// A w x h PackBits brush (depth 8) whose pixel data is `coded` as it stands:
// the table of coded lengths, then the runs.
Brush coded_brush(int32_t w, int32_t h, Bytes coded);

// A brush with the given rectangle and depth and no pixels, for geometry
// that needs no pixel data (or would be refused).
Brush box(int32_t top, int32_t left, int32_t bottom, int32_t right, int16_t depth);

// A deterministic gray test pattern of n bytes (seeded).
Bytes pattern(size_t n, uint32_t seed = 1);

// The pixel data of a brush as the file holds it (raw or coded).
Bytes pixel_data(const Brush &b);

// --- Versions 1 and 2 ---------------------------------------------------------

// A UCS-2BE stored name: 32-bit count of code units, then the units.
Bytes v2_name(const std::u16string &units);

// The body of a sampled record (after brush_type and brush_size). For
// version 2 `name` is the stored name field (see v2_name).
Bytes v12_sampled_body(int version, const Brush &b, const Bytes &name = {});

// A whole record: brush_type, brush_size, body. brush_size defaults to the
// body's length.
Bytes v12_record(int16_t brush_type, const Bytes &body, std::optional<int32_t> brush_size = {});

// A sampled record for `version`, with a stored name for version 2.
Bytes v12_sampled(int version, const Brush &b, const std::u16string &name = u"");

// A computed brush record with an arbitrary body of n bytes.
Bytes v12_computed(size_t n = 14);

// The header and the records.
Bytes v12_file(int16_t version, int16_t count, const std::vector<Bytes> &records);

// --- Version 6 ---------------------------------------------------------------------

// One "8BIM" section: tag, key, 32-bit size (defaults to the data's length),
// data.
Bytes section(const std::string &key, const Bytes &data, std::optional<int32_t> size = {});

// The body of one sample for `subversion` (1: 10 bytes skipped before the
// geometry, otherwise 264), with `extra` bytes of padding after the pixels.
Bytes v6_sample_body(int subversion, const Brush &b, size_t extra = 0);

// The body of a version 6.2 sample as Photoshop writes it: the byte 36 and
// `id` (36 characters, cut or padded with zeros), the word 0x00010000, then
// an image list: version 3, its length to the body's end, the bounds, the
// slot count 56, 55 empty slots, the last slot written (1, its length, the
// depth, the brush's geometry and pixel data) and two empty mask slots.
Bytes photoshop_sample_body(const Brush &b, const std::string &id);

// A sample as stored in the "samp" section: 32-bit length, then the body
// padded with zeros to a multiple of 4. `length` overrides the stored length.
Bytes v6_sample(const Bytes &body, std::optional<int32_t> length = {});

// The header (6, subversion) followed by the sections.
Bytes v6_file(int16_t subversion, const std::vector<Bytes> &sections);

// A typical version 6 file: a "desc" section, then "samp" with the samples.
Bytes v6_samples_file(int16_t subversion, const std::vector<Brush> &brushes);

// --- Files ---------------------------------------------------------------------------

void write_file(const std::string &path, const Bytes &bytes);

// --- Descriptors (the "desc" section of version 6 files) ----------------------------
//
// A value is written as its four-character type followed by its data, so
// that lists and items can hold any of them; desc::descriptor writes the
// body of an object (name, class ID, items) without a type.
namespace desc {

// A key or class ID: length 0 and four characters when it has four,
// otherwise its length and its characters.
Bytes id(const std::string &s);
// A 32-bit count of UTF-16 code units, then the units.
Bytes unicode(const std::u16string &s);

struct Item {
  std::string key;
  Bytes value;  // a typed value, as the functions below write them
};

Bytes descriptor(const std::u16string &name, const std::string &class_id, const std::vector<Item> &items);
Bytes object(const std::u16string &name, const std::string &class_id, const std::vector<Item> &items);  // Objc
Bytes global_object(const std::u16string &name, const std::string &class_id, const std::vector<Item> &items);
Bytes list(const std::vector<Bytes> &values);                              // VlLs
Bytes text(const std::u16string &s);                                       // TEXT
Bytes real(double v);                                                      // doub
Bytes unit_float(const std::string &unit, double v);                       // UntF, unit such as "#Pxl"
Bytes unit_floats(const std::string &unit, const std::vector<double> &v);  // UnFl
Bytes integer(int32_t v);                                                  // long
Bytes large_integer(int64_t v);                                            // comp
Bytes boolean(bool v);                                                     // bool
Bytes enumerated(const std::string &type, const std::string &value);       // enum
Bytes class_value(const std::string &type, const std::u16string &name, const std::string &class_id);  // type/GlbC
Bytes data(const std::string &type, const Bytes &bytes);  // alis, tdta or "Pth ": 32-bit length, bytes
// An object array (ObAr): object count, then a descriptor body.
Bytes object_array(int32_t objects, const std::u16string &name, const std::string &class_id,
                   const std::vector<Item> &items);

// Reference ("obj ") elements, each with its form.
Bytes ref_property(const std::u16string &name, const std::string &class_id, const std::string &key);
Bytes ref_class(const std::u16string &name, const std::string &class_id);
Bytes ref_enum(const std::u16string &name, const std::string &class_id, const std::string &type,
               const std::string &value);
Bytes ref_offset(const std::u16string &name, const std::string &class_id, int32_t offset);
Bytes ref_identifier(int32_t id);
Bytes ref_index(int32_t index);
Bytes ref_name(const std::u16string &name);
Bytes reference(const std::vector<Bytes> &elements);

// The data of a "desc" section: version 16, then the descriptor.
Bytes section_data(const Bytes &descriptor);

// A brush preset as Photoshop stores it: an object of class brushPreset
// with its name (Nm) and its tip (Brsh, an object of `tip_class`, e.g.
// sampledBrush or computedBrush, holding `tip_items`).
Bytes preset(const std::u16string &name, const std::string &tip_class, const std::vector<Item> &tip_items,
             const std::vector<Item> &more = {});
// The settings of a tip; sample_id given: a sampled tip's sampledData.
std::vector<Item> tip(double diameter_px, double spacing_percent, double angle_deg, double roundness_percent,
                      const std::string &sample_id = "", std::optional<double> hardness_percent = {});
// A preset's dual brush (item dualBrush): switched on or off, its tip of
// `tip_class` holding `tip_items` (with sampledData, for a sampled one).
Item dual_brush(const std::string &tip_class, const std::vector<Item> &tip_items, bool on = true);
// The "desc" section's data for these presets: its item Brsh is their list.
Bytes presets_section(const std::vector<Bytes> &presets);

}  // namespace desc

// A sample body whose first 37 bytes hold `id` as a Pascal string.
Bytes v6_sample_body_with_id(int subversion, const Brush &b, const std::string &id);

// A version 6 file: a "desc" section with `desc_data`, then "samp" with the
// samples, which carry `ids` in order (empty ids where fewer are given).
Bytes v6_preset_file(int16_t subversion, const Bytes &desc_data, const std::vector<Brush> &brushes,
                     const std::vector<std::string> &ids);

// --- Patterns (the "patt" section of version 6 files) ------------------------------
namespace patt {

// One slot of a pattern's image list (its virtual memory array).
struct Slot {
  bool written = true;
  int32_t depth = 8;
  std::optional<int32_t> depth16;  // the second depth, when it is to differ
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  uint8_t compression = 0;  // 0 raw, 1 PackBits, 2 zip, 3 zip with prediction
  // The samples uncoded, row by row: 1-bit rows padded to whole bytes,
  // 16-bit samples big-endian. Coded as `compression` says, unless `data`.
  Bytes samples;
  std::optional<Bytes> data;       // written as it stands instead
  std::optional<uint32_t> length;  // stored instead of the real length
};

// A written w x h slot of those samples.
Slot plane(int32_t w, int32_t h, Bytes samples, int32_t depth = 8, uint8_t compression = 0);
Slot unwritten();

// The coded data of w x h samples of `depth` bits.
Bytes coded(const Bytes &samples, int32_t w, int32_t h, int32_t depth, uint8_t compression);

struct Pattern {
  int32_t version = 1;
  int32_t mode = 1;  // Photoshop's image mode: 0 bitmap, 1 gray, 2 indexed, 3 RGB, ...
  int32_t width = 0, height = 0;
  std::u16string name;  // written with a closing NUL unit
  std::string identifier;
  Bytes colour_table;  // written as it stands after the identifier (indexed: 768 bytes)
  int32_t list_version = 3;
  std::optional<uint32_t> list_length;              // stored instead of the real one
  std::optional<std::array<int32_t, 4>> rectangle;  // top, left, bottom, right; default 0, 0, height, width
  uint32_t slot_count = 24;
  std::optional<uint32_t> stored_slot_count;  // stored instead of slot_count
  std::vector<Slot> channels;                 // the first channel slots; unwritten ones up to slot_count follow
  Slot user_mask = unwritten(), sheet_mask = unwritten();
};

// A pattern of `mode` whose first channel slots are `channels`.
Pattern pattern(int32_t mode, int32_t w, int32_t h, std::vector<Slot> channels, const std::u16string &name = u"",
                const std::string &identifier = "");

Bytes slot(const Slot &s);
Bytes record(const Pattern &p);  // without its length
// A record as the section holds it: 32-bit length (by default the record's),
// the record, zeros to a multiple of 4.
Bytes entry(const Bytes &record, std::optional<uint32_t> length = {});
// The data of a "patt" section holding these patterns.
Bytes section_data(const std::vector<Pattern> &patterns);

}  // namespace patt

// A textured preset's Txtr item: an object of class Ptrn with the pattern's
// name and identifier.
desc::Item texture(const std::u16string &name, const std::string &identifier);

}  // namespace abr_builder
