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
// bounded by kMaxDepth and every loop consumes bytes.
//
// The tree it builds is small beside its input: the tree keeps the bytes,
// and each value is one fixed-size node in one flat array, in the order of
// the bytes (a value's children follow it, and it knows where they end).
// Names, texts and numbers stay where they are in the bytes and are decoded
// only when asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "status.h"

namespace abr_descriptor {

// Objects, lists, references and object arrays nested deeper than this are
// refused. Brush presets nest four or five levels.
constexpr int kMaxDepth = 32;

// At most this many values in one descriptor (a few hundred bytes each): a
// set of a thousand presets with all their settings holds about a tenth.
constexpr size_t kMaxValues = size_t(1) << 19;

// What a value is: its four-character type, and for the elements of a
// reference, their form.
enum class Kind : uint8_t {
  object,          // Objc: name, class_id, children (items)
  global_object,   // GlbO: the same
  object_array,    // ObAr: count (the object count), name, class_id, items
  list,            // VlLs: children (elements)
  reference,       // obj : children, each one of the ref_ kinds below
  text,            // TEXT: text (UTF-8, up to the first NUL unit)
  real,            // doub: number
  unit_float,      // UntF: unit (four characters, e.g. "#Pxl"), number
  unit_floats,     // UnFl: unit, numbers
  integer,         // long: number and count
  large_integer,   // comp: number and count (exact)
  boolean,         // bool: boolean
  enumerated,      // enum: id (the enum type), text (the value)
  class_type,      // type: name, class_id
  global_class,    // GlbC: name, class_id
  alias,           // alis: length (the data's bytes, skipped)
  raw_data,        // tdta: length
  path,            // Pth : length
  ref_property,    // prop: name, class_id, id (the key)
  ref_class,       // Clss: name, class_id
  ref_enumerated,  // Enmr: name, class_id, id (the enum type), text (value)
  ref_offset,      // rele: name, class_id, count and number (the offset)
  ref_identifier,  // Idnt: count and number (unsigned 32 bits)
  ref_index,       // indx: count and number
  ref_name,        // name: text
};

class Tree;

// One value of a tree, or none (false): a small handle, valid as long as
// its tree. Fields that its kind does not have read as empty or 0.
class Value {
 public:
  Value() = default;

  explicit operator bool() const { return tree_ != nullptr; }
  Kind kind() const;
  // The four characters of its type (of its form, for reference elements).
  std::string_view type() const;
  // False for a value cut short by an error: it holds the items and
  // elements read whole before it (and, last, the one that was cut short,
  // unless that one's type is unknown or it is a reference element).
  bool complete() const;
  // An item's key, as stored; empty for list and reference elements.
  std::string_view key() const;

  std::string name() const;  // UTF-8
  std::string_view class_id() const;
  std::string_view id() const;
  std::string text() const;  // UTF-8 for TEXT and ref_name, the stored ID otherwise
  std::string_view unit() const;
  double number() const;
  int64_t count() const;
  bool boolean() const;
  uint64_t length() const;
  std::vector<double> numbers() const;

  // Its items (objects) or elements (lists, references), in order.
  class Children;
  Children children() const;
  // The value of the first item with this key, or none.
  Value find(std::string_view key) const;

  // Its place in its tree, which gives it back (Tree::at).
  uint32_t position() const { return index_; }
  // The offset in the tree's bytes where it starts: its key (items), its
  // type (list and reference elements), its data (the root).
  size_t start() const;

 private:
  friend class Tree;
  Value(const Tree *tree, uint32_t index) : tree_(tree), index_(index) {}
  // Where its data starts, after its key and type.
  size_t data() const;
  // The index of the value after the one at `index` and its children.
  static uint32_t next(const Tree *tree, uint32_t index);

  const Tree *tree_ = nullptr;
  uint32_t index_ = 0;
};

// Whether `v` is an object (Objc or GlbO), whose items are its children.
inline bool is_object(const Value &v) { return v && (v.kind() == Kind::object || v.kind() == Kind::global_object); }

class Value::Children {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    iterator() = default;
    Value operator*() const { return Value(tree_, index_); }
    iterator &operator++();
    iterator operator++(int) {
      iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const iterator &o) const { return index_ == o.index_; }

   private:
    friend class Children;
    iterator(const Tree *tree, uint32_t index) : tree_(tree), index_(index) {}
    const Tree *tree_ = nullptr;
    uint32_t index_ = 0;
  };

  iterator begin() const { return {tree_, first_}; }
  iterator end() const { return {tree_, end_}; }
  bool empty() const { return first_ == end_; }

 private:
  friend class Value;
  Children(const Tree *tree, uint32_t first, uint32_t end) : tree_(tree), first_(first), end_(end) {}
  const Tree *tree_ = nullptr;
  uint32_t first_ = 0, end_ = 0;
};

// The values of one descriptor and the bytes they were read from.
class Tree {
 public:
  // The descriptor itself (an object), or none when nothing was read.
  Value root() const { return nodes_.empty() ? Value() : Value(this, 0); }
  // The bytes it was read from (a whole section's, for read_section).
  std::span<const uint8_t> bytes() const { return bytes_; }
  // The number of values.
  size_t size() const { return nodes_.size(); }
  // The value at a position (Value::position), or none.
  Value at(uint32_t position) const { return position < nodes_.size() ? Value(this, position) : Value(); }

 private:
  friend class Value;
  friend class Reader;
  // 12 bytes a value.
  struct Node {
    uint32_t start;  // its key (items), its type (elements) or its data (the root)
    uint32_t end;    // the index just past its children
    Kind kind;
    uint8_t flags;  // kKeyed, kComplete
  };
  static constexpr uint8_t kKeyed = 1, kComplete = 2;

  std::vector<uint8_t> bytes_;
  std::vector<Node> nodes_;
};

// Damage found at byte `offset` of a section, as the tool says it: "WHAT
// (at byte N of the section)".
std::string damage_at(const abrlayers::Status &damage, size_t offset);

struct Result {
  // What was read: the whole descriptor, or, when it is damaged, the values
  // read before the damage (root().complete() false).
  Tree tree;
  size_t end = 0;  // whole: the offset just past it
  // Failed when the descriptor could not be read whole: what is wrong,
  // found at `damage_offset`.
  abrlayers::Status damage;
  size_t damage_offset = 0;

  bool ok() const { return damage.ok(); }
};

// Reads one descriptor (no type before it) from the start of `bytes`,
// keeping a copy of them.
Result read_descriptor(std::span<const uint8_t> bytes);

// Reads the data of a "desc" section: a 32-bit descriptor version (16),
// then the descriptor. Data that does not start with version 16 is read as
// a descriptor from its first byte. Offsets are the section's.
Result read_section(std::vector<uint8_t> bytes);
Result read_section(std::span<const uint8_t> bytes);

// Big-endian UTF-16 code units to UTF-8, up to the first NUL unit; unpaired
// surrogates become U+FFFD.
std::string utf8_from_utf16be(std::span<const uint8_t> bytes);

// The name shown for a stored name (a preset's, a pattern's, a texture's):
// a localisation key "$$$/Path/Key=Default text" shows as the text after
// the first '='; any other name as it is.
std::string display_name(const std::string &stored);

}  // namespace abr_descriptor
