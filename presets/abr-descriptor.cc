#include "abr-descriptor.h"

#include <glib.h>

#include <bit>
#include <cstring>
#include <memory>

namespace abr_descriptor {

namespace {

// The fewest bytes one element can take, so that a count can be checked
// against the bytes left before any element is read: an item is a key (at
// least 5 bytes), a type (4) and a value (at least 1, a boolean); a list
// element a type and a value; a reference element a form (4) and at least
// 4 bytes; a double 8.
constexpr uint64_t kMinItem = 10, kMinListElement = 5, kMinReferenceElement = 8, kDouble = 8;

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool failed() const { return !error_.empty(); }
  const std::string &error() const { return error_; }
  size_t error_offset() const { return error_offset_; }
  size_t pos() const { return pos_; }
  uint64_t left() const { return bytes_.size() - pos_; }

  bool fail(const std::string &what) {
    if (error_.empty()) {
      error_ = what;
      error_offset_ = pos_;
    }
    return false;
  }

  bool take(size_t n, const uint8_t **p) {
    if (n > left()) return fail("ends inside a value");
    *p = bytes_.data() + pos_;
    pos_ += n;
    return true;
  }

  bool u32(uint32_t *v) {
    const uint8_t *p;
    if (!take(4, &p)) return false;
    *v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    return true;
  }

  bool u64(uint64_t *v) {
    uint32_t hi, lo;
    if (!u32(&hi) || !u32(&lo)) return false;
    *v = (uint64_t(hi) << 32) | lo;
    return true;
  }

  bool f64(double *v) {
    uint64_t bits;
    if (!u64(&bits)) return false;
    *v = std::bit_cast<double>(bits);
    return true;
  }

  bool chars(size_t n, std::string *out) {
    const uint8_t *p;
    if (!take(n, &p)) return false;
    out->assign(reinterpret_cast<const char *>(p), n);
    return true;
  }

  // A count of elements that each take at least `min_size` bytes.
  bool count(uint64_t min_size, uint32_t *n) {
    if (!u32(n)) return false;
    if (uint64_t(*n) > left() / min_size) return fail("a count runs past the end");
    return true;
  }

  // A key or class ID: 32-bit length, 0 meaning four characters.
  bool id(std::string *out) {
    uint32_t n;
    if (!u32(&n)) return false;
    if (n == 0) n = 4;
    if (n > left()) return fail("an ID's length runs past the end");
    return chars(n, out);
  }

  bool unicode(std::string *out) {
    uint32_t n;
    if (!u32(&n)) return false;
    if (uint64_t(n) > left() / 2) return fail("a text's length runs past the end");
    const uint8_t *p;
    if (!take(size_t(n) * 2, &p)) return false;
    std::u16string units(n, u'\0');
    for (uint32_t i = 0; i < n; i++) units[i] = char16_t((p[2 * i] << 8) | p[2 * i + 1]);
    *out = utf8_from_utf16(units);
    return true;
  }

  // Data skipped by its 32-bit length.
  bool skipped(Value *v) {
    uint32_t n;
    if (!u32(&n)) return false;
    if (n > left()) return fail("a data length runs past the end");
    pos_ += n;
    v->length = n;
    return true;
  }

  bool descriptor_body(Value *v, int depth) {
    if (depth > kMaxDepth) return fail("nested too deeply");
    uint32_t n;
    if (!unicode(&v->name) || !id(&v->class_id) || !count(kMinItem, &n)) return false;
    for (uint32_t i = 0; i < n; i++) {
      Item item;
      std::string type;
      if (!id(&item.key) || !chars(4, &type) || !value(type, &item.value, depth)) {
        if (item.value.type.empty()) return false;
        item.value.complete = false;  // kept for what it holds whole
        v->items.push_back(std::move(item));
        return false;
      }
      v->items.push_back(std::move(item));
    }
    return true;
  }

  bool reference(Value *v, int depth) {
    if (depth > kMaxDepth) return fail("nested too deeply");
    uint32_t n;
    if (!count(kMinReferenceElement, &n)) return false;
    for (uint32_t i = 0; i < n; i++) {
      Value e;
      if (++values_ > kMaxValues) return fail("too many values");
      if (!chars(4, &e.type)) return false;
      uint32_t number = 0;
      bool ok;
      if (e.type == "prop") {
        ok = unicode(&e.name) && id(&e.class_id) && id(&e.id);
      } else if (e.type == "Clss") {
        ok = unicode(&e.name) && id(&e.class_id);
      } else if (e.type == "Enmr") {
        ok = unicode(&e.name) && id(&e.class_id) && id(&e.id) && id(&e.text);
      } else if (e.type == "rele") {
        ok = unicode(&e.name) && id(&e.class_id) && u32(&number);
        e.count = int32_t(number);
        e.number = double(e.count);
      } else if (e.type == "Idnt" || e.type == "indx") {
        ok = u32(&number);
        e.count = e.type == "Idnt" ? int64_t(number) : int64_t(int32_t(number));
        e.number = double(e.count);
      } else if (e.type == "name") {
        ok = unicode(&e.text);
      } else {
        return fail("unknown reference form '" + printable(e.type) + "'");
      }
      if (!ok) return false;
      v->list.push_back(std::move(e));
    }
    return true;
  }

  bool value(const std::string &type, Value *v, int depth) {
    if (++values_ > kMaxValues) return fail("too many values");
    v->type = type;
    uint32_t u;
    uint64_t w;
    const uint8_t *p;
    if (type == "Objc" || type == "GlbO") return descriptor_body(v, depth + 1);
    if (type == "VlLs") {
      if (depth + 1 > kMaxDepth) return fail("nested too deeply");
      uint32_t n;
      if (!count(kMinListElement, &n)) return false;
      for (uint32_t i = 0; i < n; i++) {
        Value e;
        std::string t;
        if (!chars(4, &t) || !value(t, &e, depth + 1)) {
          if (e.type.empty()) return false;
          e.complete = false;
          v->list.push_back(std::move(e));
          return false;
        }
        v->list.push_back(std::move(e));
      }
      return true;
    }
    if (type == "obj ") return reference(v, depth + 1);
    if (type == "ObAr") {
      if (depth + 1 > kMaxDepth) return fail("nested too deeply");
      if (!u32(&u)) return false;
      v->count = u;
      return descriptor_body(v, depth + 1);
    }
    if (type == "TEXT") return unicode(&v->text);
    if (type == "doub") return f64(&v->number);
    if (type == "UntF") return chars(4, &v->unit) && f64(&v->number);
    if (type == "UnFl") {
      uint32_t n;
      if (!chars(4, &v->unit) || !count(kDouble, &n)) return false;
      v->numbers.resize(n);
      for (double &d : v->numbers)
        if (!f64(&d)) return false;
      return true;
    }
    if (type == "long") {
      if (!u32(&u)) return false;
      v->count = int32_t(u);
      v->number = double(v->count);
      return true;
    }
    if (type == "comp") {
      if (!u64(&w)) return false;
      v->count = int64_t(w);
      v->number = double(v->count);
      return true;
    }
    if (type == "bool") {
      if (!take(1, &p)) return false;
      v->boolean = *p != 0;
      return true;
    }
    if (type == "enum") return id(&v->id) && id(&v->text);
    if (type == "type" || type == "GlbC") return unicode(&v->name) && id(&v->class_id);
    if (type == "alis" || type == "tdta" || type == "Pth ") return skipped(v);
    return fail("unknown value type '" + printable(type) + "'");
  }

  static std::string printable(const std::string &s) {
    std::string out;
    for (char c : s) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  std::string error_;
  size_t error_offset_ = 0;
  size_t values_ = 0;
};

Result finish(Reader &r, Value &&v, bool ok) {
  Result result;
  if (ok) {
    result.value = std::move(v);
    result.end = r.pos();
  } else {
    v.complete = false;
    result.partial = std::move(v);
    result.error = r.error();
    result.error_offset = r.error_offset();
  }
  return result;
}

}  // namespace

const Value *Value::find(std::string_view key) const {
  for (const Item &i : items)
    if (i.key == key) return &i.value;
  return nullptr;
}

Result read_descriptor(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  Value v;
  v.type = "Objc";
  bool ok = r.descriptor_body(&v, 1);
  return finish(r, std::move(v), ok);
}

Result read_section(std::span<const uint8_t> bytes) {
  constexpr uint8_t kVersion16[4] = {0, 0, 0, 16};
  if (bytes.size() >= 4 && memcmp(bytes.data(), kVersion16, 4) == 0) {
    Result r = read_descriptor(bytes.subspan(4));
    if (r.value) {
      r.end += 4;
      return r;
    }
    r.error_offset += 4;
    return r;
  }
  return read_descriptor(bytes);
}

std::string utf8_from_utf16(const std::u16string &units) {
  // GLib refuses unpaired surrogates: they are replaced first.
  std::u16string clean(units.substr(0, units.find(u'\0')));
  for (size_t i = 0; i < clean.size(); i++) {
    char16_t c = clean[i];
    bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < clean.size() && clean[i + 1] >= 0xDC00 && clean[i + 1] <= 0xDFFF) {
      i++;
    } else if (high || low) {
      clean[i] = 0xFFFD;
    }
  }
  glong written = 0;
  std::unique_ptr<gchar, decltype(&g_free)> text(g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(clean.data()),
                                                                 glong(clean.size()), nullptr, &written, nullptr),
                                                 g_free);
  if (!text) return "";
  return std::string(text.get(), size_t(written));
}

}  // namespace abr_descriptor
