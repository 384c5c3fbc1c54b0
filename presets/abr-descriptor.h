// Photoshop action descriptors, as they are stored in the "desc" section of
// version 6 brush files (and elsewhere in Photoshop's files): a class, then
// a list of items, each a key and a typed value, big-endian throughout.
//
//   descriptor   unicode name, class ID, item count (32 bits), items
//   unicode      32-bit count of UTF-16 code units, then the units
//   ID / key     32-bit length; 0 means a four-character ID follows,
//                otherwise that many bytes
//   item         key, four-character type, value of that type
//
// The reader takes untrusted bytes: every count and length is checked
// against the bytes left before anything is read or reserved, nesting is
// bounded by kMaxDepth, every loop consumes bytes, and the tree it builds is
// bounded by a fixed multiple of the input's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace abr_descriptor {

// Objects, lists, references and object arrays nested deeper than this are
// refused. Brush presets nest four or five levels.
constexpr int kMaxDepth = 32;

// At most this many values in one descriptor (a few hundred bytes each): a
// set of a thousand presets with all their settings holds about a tenth.
constexpr size_t kMaxValues = size_t(1) << 19;

struct Item;

// One value. `type` is the four-character type as stored; which other
// fields are set depends on it:
//   Objc, GlbO        name, class_id, items
//   ObAr              name, class_id, items; count (the object count)
//   VlLs              list
//   obj               list: one Value per reference element, `type` being
//                     its form (prop, Clss, Enmr, rele, Idnt, indx, name)
//                     with name, class_id, id (key or enum type), text
//                     (enum value or name) and number as the form has them
//   TEXT              text (UTF-8, up to the first NUL unit)
//   doub              number
//   UntF              unit (four characters, e.g. "#Pxl"), number
//   UnFl              unit, numbers
//   long, comp        number (and count, exact)
//   bool              boolean
//   enum              id (the enum type), text (the value)
//   type, GlbC        name, class_id
//   alis, tdta, Pth   length (the data's bytes, skipped)
struct Value {
  std::string type;
  std::string name;
  std::string class_id;
  std::string id;
  std::string text;
  std::string unit;
  double number = 0;
  int64_t count = 0;
  bool boolean = false;
  uint64_t length = 0;
  std::vector<double> numbers;
  std::vector<Item> items;
  std::vector<Value> list;
  // False for a value cut short by an error: it holds the items and
  // elements read whole before it (and, last, the one that was cut short).
  bool complete = true;

  // The value of the first item with this key, or null.
  const Value *find(std::string_view key) const;
};

struct Item {
  std::string key;
  Value value;
};

struct Result {
  std::optional<Value> value;    // an Objc value, when the bytes held one
  size_t end = 0;                // the offset just past it
  std::string error;             // otherwise: what is wrong
  size_t error_offset = 0;       // and where
  std::optional<Value> partial;  // and what was read before (complete false)
};

// Reads one descriptor (no type before it) from the start of `bytes`.
Result read_descriptor(std::span<const uint8_t> bytes);

// Reads the data of a "desc" section: a 32-bit descriptor version (16),
// then the descriptor. Data that does not start with version 16 is read as
// a descriptor from its first byte.
Result read_section(std::span<const uint8_t> bytes);

// UTF-16 code units to UTF-8, up to the first NUL unit; unpaired
// surrogates become U+FFFD.
std::string utf8_from_utf16(const std::u16string &units);

}  // namespace abr_descriptor
