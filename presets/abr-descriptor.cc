/*
 * Reads a descriptor in two layers: a checking pass that lays down nodes, and handles that decode
 * fields on demand. Reader takes ownership of the bytes, walks them once to count nodes and again
 * to store them in a flat array, each node followed by its children. A Value is a tree pointer and
 * an index into that array; its accessors work out where the value's data begins and read it
 * through a Cursor. When the walk fails, the nodes opened so far stay in the tree without the
 * complete flag on the chain that was cut short, so accessors must cope with data that ends early.
 */
#include "abr-descriptor.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "byte-order.h"

namespace abr_descriptor {

namespace {

// The fewest bytes one element can take, so that a count can be checked
// against the bytes left before any element is read: an item is a key (at
// least 5 bytes), a type (4) and a value (at least 1, a boolean); a list
// element a type and a value; a reference element a form (4) and at least
// 4 bytes; a double 8.
constexpr uint64_t kMinItem = 10, kMinListElement = 5, kMinReferenceElement = 8, kDouble = 8;

// The fifth character holds the literal's terminating NUL; comparisons use just the first four.
struct TypeName {
  char type[5];
  Kind kind;
};

// The value types, then the forms of reference elements.
constexpr TypeName kTypes[] = {
    {"Objc", Kind::object},       {"GlbO", Kind::global_object},  {"ObAr", Kind::object_array},
    {"VlLs", Kind::list},         {"obj ", Kind::reference},      {"TEXT", Kind::text},
    {"doub", Kind::real},         {"UntF", Kind::unit_float},     {"UnFl", Kind::unit_floats},
    {"long", Kind::integer},      {"comp", Kind::large_integer},  {"bool", Kind::boolean},
    {"enum", Kind::enumerated},   {"type", Kind::class_type},     {"GlbC", Kind::global_class},
    {"alis", Kind::alias},        {"tdta", Kind::raw_data},       {"Pth ", Kind::path},
    {"prop", Kind::ref_property}, {"Clss", Kind::ref_class},      {"Enmr", Kind::ref_enumerated},
    {"rele", Kind::ref_offset},   {"Idnt", Kind::ref_identifier}, {"indx", Kind::ref_index},
    {"name", Kind::ref_name},
};
// The order of kTypes matters: lookup is given the range before this index for values and the
// range from it on for reference forms. A value type added to the table must go before this
// boundary and raise the number.
constexpr size_t kValueTypes = 18;  // the first 18 of kTypes

// Searches entries from `from` up to but not including `to`, which keeps a reference form such as
// "prop" from being accepted as a value type. `kind` is left untouched when nothing matches.
bool lookup(const uint8_t *four, size_t from, size_t to, Kind *kind) {
  for (size_t i = from; i < to; i++)
    if (memcmp(kTypes[i].type, four, 4) == 0) {
      *kind = kTypes[i].kind;
      return true;
    }
  return false;
}

using byte_order::be32;

// For error messages: the four bytes may be anything, so those outside printable ASCII become '?'.
// The bytes 41 00 42 FF give "A?B?".
std::string printable(const uint8_t *four) {
  std::string out;
  for (int i = 0; i < 4; i++) out += (four[i] >= 0x20 && four[i] < 0x7F) ? char(four[i]) : '?';
  return out;
}

// Reads fields of a value the reader has checked; out of the bytes (a value
// cut short) every read gives nothing and the cursor stays failed.
class Cursor {
 public:
  Cursor(std::span<const uint8_t> bytes, size_t pos) : bytes_(bytes), pos_(pos) {}

  bool ok() const { return ok_; }

  // Compares n with the bytes remaining instead of adding it to the position, so a huge length
  // cannot wrap round. The first failure sticks, and later reads give null even if they would fit.
  const uint8_t *take(uint64_t n) {
    if (!ok_ || pos_ > bytes_.size() || n > bytes_.size() - pos_) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t *p = bytes_.data() + pos_;
    pos_ += size_t(n);
    return p;
  }
  uint32_t u32() {
    const uint8_t *p = take(4);
    return p ? be32(p) : 0;
  }
  uint64_t u64() {
    // The high half must be read in its own statement, since the order of two reads within one
    // expression is not fixed.
    uint64_t hi = u32();
    return (hi << 32) | u32();
  }
  double f64() { return std::bit_cast<double>(u64()); }

  // A key or class ID.
  std::string_view id() {
    uint32_t n = u32();
    // Zero stands for a four-character ID, but a failed read also gives zero; testing ok_ keeps
    // the two apart.
    if (ok_ && n == 0) n = 4;
    const uint8_t *p = take(n);
    return p ? std::string_view(reinterpret_cast<const char *>(p), n) : std::string_view();
  }
  std::string unicode() {
    uint32_t n = u32();
    // Widened before doubling: a count of 0x80000000 units would otherwise wrap to 0 bytes in 32
    // bits.
    const uint8_t *p = take(uint64_t(n) * 2);
    return p ? utf8_from_utf16be(std::span(p, size_t(n) * 2)) : "";
  }
  void skip_unicode() { take(uint64_t(u32()) * 2); }
  void skip_id() { id(); }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_;
  bool ok_ = true;
};

}  // namespace

// Checks the bytes and lays down a node for each value, in their order.
class Reader {
 public:
  // Without nodes, the values are only counted.
  Reader(std::span<const uint8_t> bytes, size_t start, std::vector<Tree::Node> *nodes)
      : bytes_(bytes), pos_(start), nodes_(nodes) {}

  const std::string &error() const { return error_; }
  size_t error_offset() const { return error_offset_; }
  size_t pos() const { return pos_; }
  // Cannot underflow: the start lies within the bytes and take moves the position by no more than
  // what is left.
  uint64_t left() const { return bytes_.size() - pos_; }

  // Keeps the first error and the position where it was found, so callers further out cannot
  // replace it. Returns false so that a check can fail and return in one statement.
  bool fail(const std::string &what) {
    if (error_.empty()) {
      error_ = what;
      error_offset_ = pos_;
    }
    return false;
  }

  // On failure the position does not move and `p` is not set, so the reported offset is where the
  // field that did not fit begins.
  bool take(uint64_t n, const uint8_t **p = nullptr) {
    if (n > left()) return fail("ends inside a value");
    if (p) *p = bytes_.data() + pos_;
    pos_ += size_t(n);
    return true;
  }

  bool u32(uint32_t *v) {
    const uint8_t *p;
    if (!take(4, &p)) return false;
    *v = be32(p);
    return true;
  }

  // A count of elements that each take at least `min_size` bytes.
  bool count(uint64_t min_size, uint32_t *n) {
    if (!u32(n)) return false;
    // Dividing what is left avoids a large product. With 95 bytes left and items of at least 10
    // bytes, a count of 9 passes and 10 is refused.
    if (uint64_t(*n) > left() / min_size) return fail("a count runs past the end");
    return true;
  }

  // A key or class ID: 32-bit length, 0 meaning four characters.
  bool id() {
    uint32_t n;
    if (!u32(&n)) return false;
    if (n == 0) n = 4;
    if (n > left()) return fail("an ID's length runs past the end");
    return take(n);
  }

  bool unicode() {
    uint32_t n;
    if (!u32(&n)) return false;
    // Halves the remaining bytes instead of doubling the count; an odd byte left over cannot hold
    // a unit.
    if (uint64_t(n) > left() / 2) return fail("a text's length runs past the end");
    return take(uint64_t(n) * 2);
  }

  // Data skipped by its 32-bit length.
  bool skipped() {
    uint32_t n;
    if (!u32(&n)) return false;
    if (n > left()) return fail("a data length runs past the end");
    return take(n);
  }

  // A new node for a value starting at `start`; its children follow.
  uint32_t open(size_t start, Kind kind, bool keyed) {
    // The end index and the complete flag are filled in by close, so each open needs its close,
    // even after a failure.
    if (nodes_) nodes_->push_back({uint32_t(start), 0, kind, uint8_t(keyed ? Tree::kKeyed : 0)});
    // The number of nodes opened so far is also the index of the new node, in both passes, because
    // nodes are appended and never removed.
    return uint32_t(opened_++);
  }
  bool close(uint32_t node, bool ok) {
    if (!nodes_) return ok;
    Tree::Node &n = (*nodes_)[node];
    // Every node opened since this one is a descendant, so the next free index is the end of its
    // subtree. A node at 3 with three descendants ends at 7; one without children ends at its own
    // index plus 1. This is set even when `ok` is false, so a damaged value can still be walked.
    n.end = uint32_t(opened_);
    if (ok) n.flags |= Tree::kComplete;
    return ok;
  }

  // Reads the descriptor that starts at `start` of `bytes`.
  static Result read(std::vector<uint8_t> &&bytes, size_t start) {
    Result result;
    // The tree must own the bytes before a Reader is made, as the Reader's span points into them.
    result.tree.bytes_.swap(bytes);
    if (result.tree.bytes_.size() > UINT32_MAX) {
      // Offsets are 32 bits: the root alone, cut short where it starts.
      result.tree.nodes_.push_back({uint32_t(start), 1, Kind::object, 0});
      result.damage = abrlayers::Status::failure("too large");
      result.damage_offset = start;
      return result;
    }
    // Once to count the values, so that their nodes take no more room
    // than they need and never move, then to lay them down.
    Reader count(result.tree.bytes_, start, nullptr);
    // A failure here is ignored on purpose: the second pass meets the same one at the same byte,
    // and the count up to there is what it needs.
    count.close(count.open(start, Kind::object, false), count.descriptor_body(1));
    result.tree.nodes_.reserve(count.opened_);
    Reader r(result.tree.bytes_, start, &result.tree.nodes_);
    uint32_t root = r.open(start, Kind::object, false);
    // The root is closed whether or not its body could be read, which leaves a usable partial tree
    // beside the damage.
    if (r.close(root, r.descriptor_body(1))) {
      result.end = r.pos();
    } else {
      result.damage = abrlayers::Status::failure(r.error());
      result.damage_offset = r.error_offset();
    }
    return result;
  }

 private:
  bool descriptor_body(int depth) {
    // The root is depth 1, so depth 32 is still read and 33 is refused. This bounds the recursion
    // through value and body.
    if (depth > kMaxDepth) return fail("nested too deeply");
    uint32_t n;
    if (!unicode() || !id() || !count(kMinItem, &n)) return false;
    for (uint32_t i = 0; i < n; i++) {
      // Taken before the key is read: a keyed node starts at its key, and Value::data steps over
      // key and type from there.
      size_t start = pos_;
      const uint8_t *type;
      if (!id() || !take(4, &type) || !value(start, type, true, depth)) return false;
    }
    return true;
  }

  // Reference elements are not passed to value because their forms are looked up in the second
  // part of kTypes and have no nested values. They still count towards kMaxValues.
  bool reference(int depth) {
    if (depth > kMaxDepth) return fail("nested too deeply");
    uint32_t n;
    if (!count(kMinReferenceElement, &n)) return false;
    for (uint32_t i = 0; i < n; i++) {
      if (++values_ > kMaxValues) return fail("too many values");
      size_t start = pos_;
      const uint8_t *form;
      if (!take(4, &form)) return false;
      Kind kind;
      if (!lookup(form, kValueTypes, std::size(kTypes), &kind))
        return fail("unknown reference form '" + printable(form) + "'");
      bool ok;
      switch (kind) {
        case Kind::ref_property:
          // The && chain fixes the order of the fields and stops at the first one that fails. The
          // accessors of Value skip fields in this same order, so the two must change together.
          ok = unicode() && id() && id();
          break;
        case Kind::ref_class:
          ok = unicode() && id();
          break;
        case Kind::ref_enumerated:
          ok = unicode() && id() && id() && id();
          break;
        case Kind::ref_offset:
          ok = unicode() && id() && take(4);
          break;
        case Kind::ref_identifier:
        case Kind::ref_index:
          ok = take(4);
          break;
        default:  // ref_name
          ok = unicode();
          break;
      }
      // An element cut short is not kept.
      if (!ok) return false;
      // Opened and closed together once its fields have been read, so it is a complete leaf whose
      // end is the next index.
      close(open(start, kind, false), true);
    }
    return true;
  }

  // One value of type `type`, its node starting at `start` (its key, for
  // an item). A value whose type is known is kept, whole or not.
  bool value(size_t start, const uint8_t *type, bool keyed, int depth) {
    // The limit is shared by the whole descriptor, not applied per object: the count runs on
    // through every nested level.
    if (++values_ > kMaxValues) return fail("too many values");
    Kind kind;
    if (!lookup(type, 0, kValueTypes, &kind)) return fail("unknown value type '" + printable(type) + "'");
    // Opened before the body is read, so that a parent comes ahead of its children in the array.
    // An unknown type has returned by now and leaves no node.
    uint32_t node = open(start, kind, keyed);
    return close(node, body(kind, depth));
  }

  // Moves past the data of one value, opening nodes for what it contains. `depth` is that of the
  // enclosing value, so containers pass on depth + 1.
  bool body(Kind kind, int depth) {
    uint32_t n;
    switch (kind) {
      case Kind::object:
      case Kind::global_object:
        return descriptor_body(depth + 1);
      case Kind::list:
        // A list has no descriptor_body of its own to check the depth, so it is done here.
        if (depth + 1 > kMaxDepth) return fail("nested too deeply");
        if (!count(kMinListElement, &n)) return false;
        for (uint32_t i = 0; i < n; i++) {
          size_t start = pos_;
          const uint8_t *type;
          if (!take(4, &type) || !value(start, type, false, depth + 1)) return false;
        }
        return true;
      case Kind::reference:
        return reference(depth + 1);
      case Kind::object_array:
        // descriptor_body would refuse this too, but here the error offset is that of the object
        // count and not of the bytes after it.
        if (depth + 1 > kMaxDepth) return fail("nested too deeply");
        return take(4) && descriptor_body(depth + 1);
      case Kind::text:
        return unicode();
      case Kind::real:
        return take(8);
      case Kind::unit_float:
        return take(4) && take(8);
      case Kind::unit_floats:
        // Once count has passed, the doubles are known to fit in the bytes left.
        return take(4) && count(kDouble, &n) && take(uint64_t(n) * kDouble);
      case Kind::integer:
        return take(4);
      case Kind::large_integer:
        return take(8);
      case Kind::boolean:
        return take(1);
      case Kind::enumerated:
        return id() && id();
      case Kind::class_type:
      case Kind::global_class:
        return unicode() && id();
      default:  // alias, raw_data, path
        return skipped();
    }
  }

  std::span<const uint8_t> bytes_;
  size_t pos_;
  std::vector<Tree::Node> *nodes_;
  size_t opened_ = 0;
  std::string error_;
  size_t error_offset_ = 0;
  size_t values_ = 0;
};

// Needs a handle that holds a value: like the other accessors, it follows the tree pointer without
// testing it.
Kind Value::kind() const { return tree_->nodes_[index_].kind; }

// Goes back from the kind to its table entry, so the view points at the constant table and not at
// the tree's bytes.
std::string_view Value::type() const {
  for (const TypeName &t : kTypes)
    if (t.kind == kind()) return std::string_view(t.type, 4);
  return {};
}

bool Value::complete() const { return tree_->nodes_[index_].flags & Tree::kComplete; }

// The view points into the tree's bytes, so it must not outlive the tree. A stored length of 0 is
// resolved here to the four characters that follow.
std::string_view Value::key() const {
  const Tree::Node &n = tree_->nodes_[index_];
  if (!(n.flags & Tree::kKeyed)) return {};
  return Cursor(tree_->bytes(), n.start).id();
}

size_t Value::start() const { return tree_->nodes_[index_].start; }

size_t Value::data() const {
  const Tree::Node &n = tree_->nodes_[index_];
  // The root has neither key nor type before it, so its start is already its data.
  if (index_ == 0) return n.start;
  size_t at = n.start;
  if (n.flags & Tree::kKeyed) {
    // Read without a bounds test because a keyed node is opened only after its key and type have
    // been taken. For an item at 20 with a length of 0, the key is at 24, the type at 28 and the
    // data at 32.
    uint32_t len = be32(tree_->bytes().data() + at);
    at += 4 + (len == 0 ? 4 : len);
  }
  return at + 4;
}

namespace {

// Before the name: an object array's object count.
size_t name_at(Kind k, size_t data) { return k == Kind::object_array ? data + 4 : data; }

// The kinds whose data begins with a unicode name followed by a class ID, after the object count
// in an object array. name and class_id both depend on this list.
bool has_name(Kind k) {
  switch (k) {
    case Kind::object:
    case Kind::global_object:
    case Kind::object_array:
    case Kind::class_type:
    case Kind::global_class:
    case Kind::ref_property:
    case Kind::ref_class:
    case Kind::ref_enumerated:
    case Kind::ref_offset:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string Value::name() const {
  if (!has_name(kind())) return "";
  Cursor c(tree_->bytes(), name_at(kind(), data()));
  return c.unicode();
}

std::string_view Value::class_id() const {
  if (!has_name(kind())) return {};
  Cursor c(tree_->bytes(), name_at(kind(), data()));
  c.skip_unicode();
  return c.id();
}

// An enumerated value begins with its enum type. The two reference forms put a name and a class ID
// first, and these have to be stepped over.
std::string_view Value::id() const {
  Cursor c(tree_->bytes(), data());
  switch (kind()) {
    case Kind::enumerated:
      return c.id();
    case Kind::ref_property:
    case Kind::ref_enumerated:
      c.skip_unicode();
      c.skip_id();
      return c.id();
    default:
      return {};
  }
}

// For enumerated kinds this is the last ID, the one after what id returns. Stored IDs are copied
// byte for byte, without conversion from UTF-16.
std::string Value::text() const {
  Cursor c(tree_->bytes(), data());
  switch (kind()) {
    case Kind::text:
    case Kind::ref_name:
      return c.unicode();
    case Kind::enumerated:
      c.skip_id();
      return std::string(c.id());
    case Kind::ref_enumerated:
      c.skip_unicode();
      c.skip_id();
      c.skip_id();
      return std::string(c.id());
    default:
      return "";
  }
}

std::string_view Value::unit() const {
  if (kind() != Kind::unit_float && kind() != Kind::unit_floats) return {};
  Cursor c(tree_->bytes(), data());
  const uint8_t *p = c.take(4);
  return p ? std::string_view(reinterpret_cast<const char *>(p), 4) : std::string_view();
}

// Signedness follows the kind: the bytes FF FF FF FE are -2 for an integer or an index, but
// 4294967294 for an identifier.
int64_t Value::count() const {
  Cursor c(tree_->bytes(), data());
  switch (kind()) {
    case Kind::integer:
    case Kind::ref_index:
      return int32_t(c.u32());
    case Kind::ref_identifier:
    case Kind::object_array:
      return c.u32();
    case Kind::large_integer:
      return int64_t(c.u64());
    case Kind::ref_offset:
      c.skip_unicode();
      c.skip_id();
      return int32_t(c.u32());
    default:
      return 0;
  }
}

// Integer kinds go through count and keep its sign rules. Large integers beyond 2^53 may be
// rounded here, so use count where the exact value matters.
double Value::number() const {
  switch (kind()) {
    case Kind::real:
      return Cursor(tree_->bytes(), data()).f64();
    case Kind::unit_float: {
      Cursor c(tree_->bytes(), data());
      c.take(4);
      return c.f64();
    }
    case Kind::integer:
    case Kind::large_integer:
    case Kind::ref_offset:
    case Kind::ref_identifier:
    case Kind::ref_index:
      return double(count());
    default:
      return 0;
  }
}

bool Value::boolean() const {
  if (kind() != Kind::boolean) return false;
  // The pointer refers to the tree's bytes, so it remains valid after the temporary Cursor is
  // gone.
  const uint8_t *p = Cursor(tree_->bytes(), data()).take(1);
  return p && *p != 0;
}

uint64_t Value::length() const {
  if (kind() != Kind::alias && kind() != Kind::raw_data && kind() != Kind::path) return 0;
  // Only when all of it is there.
  Cursor c(tree_->bytes(), data());
  uint32_t n = c.u32();
  // A damaged value can claim more data than exists; it then reads as 0, the same as an empty one.
  return c.take(n) ? n : 0;
}

std::vector<double> Value::numbers() const {
  std::vector<double> out;
  if (kind() != Kind::unit_floats) return out;
  Cursor c(tree_->bytes(), data());
  c.take(4);
  uint32_t n = c.u32();
  // None unless all of them are there.
  Cursor all = c;
  // Tried on a copy so that `c` still stands at the first double, and done before resize so that a
  // false count in a cut-short value does not allocate memory for it.
  if (!all.take(uint64_t(n) * kDouble)) return out;
  out.resize(n);
  for (double &d : out) d = c.f64();
  return out;
}

// Children begin right after their parent, so a leaf, whose end is its index plus 1, gives an
// empty range.
Value::Children Value::children() const { return Children(tree_, index_ + 1, tree_->nodes_[index_].end); }

// Jumps over the whole subtree, which keeps iteration on one level: from an object at 3 that ends
// at 7 the next sibling is 7, not its first child at 4.
uint32_t Value::next(const Tree *tree, uint32_t index) { return tree->nodes_[index].end; }

Value::Children::iterator &Value::Children::iterator::operator++() {
  index_ = Value::next(tree_, index_);
  return *this;
}

// Looks through the direct items in stored order, not into nested objects, and gives the first
// when a key occurs twice. The time grows with the number of items.
Value Value::find(std::string_view key) const {
  for (Value item : children())
    if (item.key() == key) return item;
  return {};
}

std::string damage_at(const abrlayers::Status &damage, size_t offset) {
  return damage.message() + " (at byte " + std::to_string(offset) + " of the section)";
}

Result read_descriptor(std::span<const uint8_t> bytes) {
  return Reader::read(std::vector<uint8_t>(bytes.begin(), bytes.end()), 0);
}

Result read_section(std::vector<uint8_t> bytes) {
  constexpr uint8_t kVersion16[4] = {0, 0, 0, 16};
  bool versioned = bytes.size() >= 4 && memcmp(bytes.data(), kVersion16, 4) == 0;
  // Starting at 4 instead of cutting the version off keeps node and damage offsets relative to the
  // section.
  return Reader::read(std::move(bytes), versioned ? 4 : 0);
}

Result read_section(std::span<const uint8_t> bytes) {
  return read_section(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// "$$$/Brushes/Soft=Soft Round" gives "Soft Round". With the prefix but no '=', the stored name is
// returned whole.
std::string display_name(const std::string &stored) {
  if (stored.rfind("$$$/", 0) == 0) {
    size_t eq = stored.find('=');
    if (eq != std::string::npos) return stored.substr(eq + 1);
  }
  return stored;
}

// Decodes twice, first to add up the UTF-8 length and then to write, so the string is allocated
// once. An odd last byte is ignored.
std::string utf8_from_utf16be(std::span<const uint8_t> bytes) {
  size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) { return char32_t(byte_order::be16(&bytes[2 * i])); };
  // Each unit's code point, and how many units it took (0 at the end).
  auto decode = [&](size_t i, char32_t *c) -> size_t {
    if (i >= units || unit(i) == 0) return 0;
    char32_t u = unit(i);
    // A high surrogate pairs only with a low one right after it: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = U+1F600 and uses two units. Otherwise one unit is used and decoding goes on
    // with the next.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      *c = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      return 2;
    }
    *c = u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u;  // unpaired
    return 1;
  };
  auto length = [](char32_t c) -> size_t { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; };
  size_t n = 0;
  char32_t c;
  for (size_t i = 0, k; (k = decode(i, &c)) != 0; i += k) n += length(c);
  std::string out;
  out.reserve(n);
  for (size_t i = 0, k; (k = decode(i, &c)) != 0; i += k) {
    size_t len = length(c);
    if (len == 1) {
      out += char(c);
      continue;
    }
    // Indexed by sequence length; length 1 has been handled above. U+00E9 takes two bytes: C0 | 3
    // = C3, then 80 | 29 = A9.
    static constexpr uint8_t kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    out += char(kLead[len] | (c >> (6 * (len - 1))));
    for (size_t j = len - 1; j-- > 0;) out += char(0x80 | ((c >> (6 * j)) & 0x3F));
  }
  return out;
}

}  // namespace abr_descriptor
