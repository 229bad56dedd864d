#include "lib/rego/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <re2/re2.h>

#include "lib/rego/text.h"

namespace zor::rego {

namespace detail {

struct BigNode : Node {
  Int128 value;
  explicit BigNode(Int128 v) : Node(ValueKind::number), value(v) {}
};

}  // namespace detail

using detail::BigNode;
using detail::Node;
using detail::ObjectNode;
using detail::SeqNode;
using detail::StringNode;

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// 2^127: a double at or above it, or below -2^127, is outside the range of
// Int128.
constexpr double kTwo127 = 170141183460469231731687303715884105728.0;

int kind_order(ValueKind k) {
  switch (k) {
    case ValueKind::undefined: return -1;
    case ValueKind::null: return 0;
    case ValueKind::boolean: return 1;
    case ValueKind::number: return 2;
    case ValueKind::string: return 3;
    case ValueKind::array: return 4;
    case ValueKind::object: return 5;
    case ValueKind::set: return 6;
  }
  return -1;
}

int compare_int_double(Int128 i, double d) {
  if (d >= kTwo127) return -1;
  if (d < -kTwo127) return 1;
  const double t = std::trunc(d);
  const auto ti = static_cast<Int128>(t);
  if (i < ti) return -1;
  if (i > ti) return 1;
  const double frac = d - t;
  return frac > 0 ? -1 : (frac < 0 ? 1 : 0);
}

}  // namespace

std::string_view kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::undefined: return "undefined";
    case ValueKind::null: return "null";
    case ValueKind::boolean: return "boolean";
    case ValueKind::number: return "number";
    case ValueKind::string: return "string";
    case ValueKind::array: return "array";
    case ValueKind::set: return "set";
    case ValueKind::object: return "object";
  }
  return "undefined";
}

// ---- lifetime ---------------------------------------------------------------

const std::string detail::empty_string;

detail::StringNode::~StringNode() { delete pattern.load(std::memory_order_acquire); }

void detail::destroy(Node* n) noexcept {
  switch (n->kind) {
    case ValueKind::string: delete static_cast<StringNode*>(n); break;
    case ValueKind::number: delete static_cast<BigNode*>(n); break;
    case ValueKind::array:
    case ValueKind::set: delete static_cast<SeqNode*>(n); break;
    case ValueKind::object: {
      auto* node = static_cast<ObjectNode*>(n);
      Member* members = node->members();
      for (std::size_t i = 0; i < node->count; ++i) members[i].~Member();
      node->~ObjectNode();
      ::operator delete(static_cast<void*>(node));
      break;
    }
    default: break;
  }
}

// ---- construction -----------------------------------------------------------

class ValueAccess {
 public:
  static Value with_node(ValueKind kind, Node* node) {
    Value v;
    v.kind_ = kind;
    v.num_ = kind == ValueKind::number ? Value::Num::big : Value::Num::none;
    v.node_ = node;
    return v;
  }
  static Node* node(const Value& v) { return v.has_node() ? v.node_ : nullptr; }
};

Value Value::null() {
  Value v;
  v.kind_ = ValueKind::null;
  return v;
}

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = ValueKind::boolean;
  v.bool_ = b;
  return v;
}

Value Value::integer(std::int64_t i) {
  Value v;
  v.kind_ = ValueKind::number;
  v.num_ = Num::i64;
  v.i64_ = i;
  return v;
}

Value Value::integer(Int128 i) {
  if (i >= std::numeric_limits<std::int64_t>::min() && i <= std::numeric_limits<std::int64_t>::max()) {
    return integer(static_cast<std::int64_t>(i));
  }
  return ValueAccess::with_node(ValueKind::number, new BigNode(i));
}

Value Value::floating(double d) {
  Value v;
  v.kind_ = ValueKind::number;
  v.num_ = Num::f64;
  v.f64_ = d;
  return v;
}

Value Value::string(std::string text) {
  auto* node = new StringNode(std::move(text));
  node->weight = 1 + node->text.size() / 64;
  return ValueAccess::with_node(ValueKind::string, node);
}

namespace {

template <class NodeT>
void measure_items(NodeT* node, const std::vector<Value>& items) {
  std::uint32_t depth = 0;
  std::uint64_t weight = 1;
  for (const auto& item : items) {
    depth = std::max(depth, item.depth());
    weight = saturating_add(weight, item.weight());
  }
  node->depth = depth + 1;
  node->weight = weight;
}

}  // namespace

Value Value::array(std::vector<Value> items) {
  auto* node = new SeqNode(ValueKind::array, std::move(items));
  measure_items(node, node->items);
  return ValueAccess::with_node(ValueKind::array, node);
}

Value Value::set(std::vector<Value> items) {
  std::sort(items.begin(), items.end(), [](const Value& a, const Value& b) { return compare(a, b) < 0; });
  items.erase(std::unique(items.begin(), items.end(), [](const Value& a, const Value& b) { return compare(a, b) == 0; }),
              items.end());
  return sorted_set(std::move(items));
}

Value Value::sorted_set(std::vector<Value> items) {
  auto* node = new SeqNode(ValueKind::set, std::move(items));
  measure_items(node, node->items);
  return ValueAccess::with_node(ValueKind::set, node);
}

Value Value::object(std::vector<Member> members) {
  const auto key_less = [](const Member& a, const Member& b) { return compare(a.first, b.first) < 0; };
  if (members.size() <= 16) {
    // Small objects (nearly every one a document holds): a stable insertion
    // sort in place, without the buffer a merge sort takes.
    for (std::size_t i = 1; i < members.size(); ++i) {
      if (!key_less(members[i], members[i - 1])) continue;
      Member m = std::move(members[i]);
      std::size_t j = i;
      for (; j > 0 && key_less(m, members[j - 1]); --j) members[j] = std::move(members[j - 1]);
      members[j] = std::move(m);
    }
  } else {
    std::stable_sort(members.begin(), members.end(), key_less);
  }
  // Of two equal keys the later one stays, in place.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (kept > 0 && compare(members[kept - 1].first, members[i].first) == 0) {
      members[kept - 1] = std::move(members[i]);
    } else {
      if (kept != i) members[kept] = std::move(members[i]);
      ++kept;
    }
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
  return sorted_object(std::move(members));
}

Value Value::sorted_object(std::vector<Member> members) {
  ObjectBuilder b(members.size());
  for (auto& m : members) b.add(std::move(m.first), std::move(m.second));
  return b.finish();
}

ObjectBuilder::ObjectBuilder(std::size_t capacity) : capacity_(capacity) {
  // One allocation for the node and its members.
  if (capacity > (std::numeric_limits<std::size_t>::max() - sizeof(ObjectNode)) / sizeof(Member)) {
    throw std::bad_alloc();
  }
  node_ = new (::operator new(sizeof(ObjectNode) + capacity * sizeof(Member))) ObjectNode();
}

ObjectBuilder::~ObjectBuilder() {
  if (node_) detail::destroy(node_);
}

void ObjectBuilder::add(Value key, Value value) noexcept {
  new (&node_->members()[node_->count]) Member(std::move(key), std::move(value));
  ++node_->count;
}

Value ObjectBuilder::finish() noexcept {
  std::uint32_t depth = 0;
  std::uint64_t weight = 1;
  for (const auto& [k, v] : std::span<const Member>(node_->members(), node_->count)) {
    depth = std::max({depth, k.depth(), v.depth()});
    weight = saturating_add(weight, saturating_add(k.weight(), v.weight()));
  }
  node_->depth = depth + 1;
  node_->weight = weight;
  Value out = ValueAccess::with_node(ValueKind::object, node_);
  node_ = nullptr;
  return out;
}

// ---- access -----------------------------------------------------------------

bool Value::is_integer() const noexcept { return kind_ == ValueKind::number && num_ != Num::f64; }

std::optional<Int128> Value::as_integer() const noexcept {
  if (kind_ != ValueKind::number) return std::nullopt;
  switch (num_) {
    case Num::i64: return i64_;
    case Num::big: return static_cast<const BigNode*>(node_)->value;
    case Num::f64: {
      if (std::trunc(f64_) != f64_ || f64_ >= kTwo127 || f64_ < -kTwo127) return std::nullopt;
      return static_cast<Int128>(f64_);
    }
    case Num::none: break;
  }
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_int64() const noexcept {
  auto i = as_integer();
  if (!i || *i < std::numeric_limits<std::int64_t>::min() || *i > std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*i);
}

double Value::as_double() const noexcept {
  switch (num_) {
    case Num::i64: return static_cast<double>(i64_);
    case Num::big: return static_cast<double>(static_cast<const BigNode*>(node_)->value);
    case Num::f64: return f64_;
    case Num::none: break;
  }
  return 0;
}


namespace {

// compare(v, key) for a string key, without the general dispatch: the
// common lookup (an object's member by name, a name in a set of names).
inline int compare_to_text(const Value& v, ValueKind v_kind, const std::string& key) noexcept {
  if (v_kind != ValueKind::string) return kind_order(v_kind) < kind_order(ValueKind::string) ? -1 : 1;
  const std::string& t = v.as_string();
  const std::size_t n = std::min(t.size(), key.size());
  if (n > 0) {
    // Most texts a search meets differ in their first byte.
    if (t[0] != key[0]) return static_cast<unsigned char>(t[0]) < static_cast<unsigned char>(key[0]) ? -1 : 1;
    if (const int c = std::memcmp(t.data(), key.data(), n); c != 0) return c;
  }
  return t.size() < key.size() ? -1 : (t.size() > key.size() ? 1 : 0);
}

// Binary search of a sorted range for a string key; `get` gives the
// compared value of an entry.
template <class T, class Get>
const T* find_text(std::span<const T> range, const std::string& key, Get get) noexcept {
  std::size_t lo = 0;
  std::size_t hi = range.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const Value& v = get(range[mid]);
    const int c = compare_to_text(v, v.kind(), key);
    if (c == 0) return &range[mid];
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

}  // namespace

const Value* Value::find(const Value& key) const noexcept {
  if (key.kind_ == ValueKind::string) {
    if (kind_ == ValueKind::object) {
      auto all = members();
      if (all.size() <= 8) {
        // A key that is the very text the object holds (a policy's constant
        // kept as the member's name) is found without reading it; other
        // keys of a small object are compared by length first.
        for (const Member& m : all) {
          if (m.first.kind_ == ValueKind::string && m.first.node_ == key.node_) return &m.second;
        }
        const std::string& text = key.as_string();
        for (const Member& m : all) {
          if (m.first.kind_ != ValueKind::string) continue;
          const std::string& name = m.first.as_string();
          if (name.size() == text.size() && std::memcmp(name.data(), text.data(), text.size()) == 0) return &m.second;
        }
        return nullptr;
      }
      const Member* m = find_text(members(), key.as_string(), [](const Member& e) -> const Value& { return e.first; });
      return m ? &m->second : nullptr;
    }
    if (kind_ == ValueKind::set) {
      return find_text(elements(), key.as_string(), [](const Value& e) -> const Value& { return e; });
    }
  }
  switch (kind_) {
    case ValueKind::object: {
      auto m = members();
      auto it = std::lower_bound(m.begin(), m.end(), key,
                                 [](const Member& a, const Value& k) { return compare(a.first, k) < 0; });
      return (it != m.end() && compare(it->first, key) == 0) ? &it->second : nullptr;
    }
    case ValueKind::array: {
      // Only integers index arrays; 1.0 does not.
      if (!key.is_integer()) return nullptr;
      auto i = key.as_integer();
      auto items = elements();
      if (!i || *i < 0 || *i >= static_cast<Int128>(items.size())) return nullptr;
      return &items[static_cast<std::size_t>(*i)];
    }
    case ValueKind::set: {
      auto items = elements();
      auto it = std::lower_bound(items.begin(), items.end(), key,
                                 [](const Value& a, const Value& k) { return compare(a, k) < 0; });
      return (it != items.end() && compare(*it, key) == 0) ? &*it : nullptr;
    }
    default: return nullptr;
  }
}

// ---- order ------------------------------------------------------------------

int compare_numbers(const Value& a, const Value& b) noexcept {
  if (a.is_integer() && b.is_integer()) {
    const Int128 x = *a.as_integer();
    const Int128 y = *b.as_integer();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.is_integer()) {
    return compare_int_double(*a.as_integer(), b.as_double());
  }
  if (b.is_integer()) {
    return -compare_int_double(*b.as_integer(), a.as_double());
  }
  const double x = a.as_double();
  const double y = b.as_double();
  return x < y ? -1 : (x > y ? 1 : 0);
}

int compare(const Value& a, const Value& b) noexcept {
  if (a.kind_ != b.kind_) {
    return kind_order(a.kind_) < kind_order(b.kind_) ? -1 : 1;
  }
  if (a.has_node() && b.has_node() && a.node_ == b.node_) {
    return 0;
  }
  switch (a.kind_) {
    case ValueKind::undefined:
    case ValueKind::null: return 0;
    case ValueKind::boolean: return static_cast<int>(a.bool_) - static_cast<int>(b.bool_);
    case ValueKind::number:
      if (a.num_ == Value::Num::i64 && b.num_ == Value::Num::i64) {
        return a.i64_ < b.i64_ ? -1 : (a.i64_ > b.i64_ ? 1 : 0);
      }
      return compare_numbers(a, b);
    case ValueKind::string: return sign(a.as_string().compare(b.as_string()));
    case ValueKind::array:
    case ValueKind::set: {
      auto x = a.elements();
      auto y = b.elements();
      const std::size_t n = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < n; ++i) {
        if (int c = compare(x[i], y[i]); c != 0) return c;
      }
      return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    case ValueKind::object: {
      auto x = a.members();
      auto y = b.members();
      const std::size_t n = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < n; ++i) {
        if (int c = compare(x[i].first, y[i].first); c != 0) return c;
        if (int c = compare(x[i].second, y[i].second); c != 0) return c;
      }
      return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
  }
  return 0;
}

// ---- text -------------------------------------------------------------------

std::string int128_text(Int128 value, int base, bool upper) {
  if (value == 0) return "0";
  const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const bool negative = value < 0;
  // Work on the negative side so that the smallest value needs no special case.
  Int128 v = negative ? value : -value;
  std::string digits;
  while (v != 0) {
    digits.push_back(symbols[-static_cast<int>(v % base)]);
    v /= base;
  }
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::optional<Int128> decimal_int128(std::string_view digits) {
  Int128 v = 0;
  for (char c : digits) {
    if (__builtin_mul_overflow(v, static_cast<Int128>(10), &v) ||
        __builtin_add_overflow(v, static_cast<Int128>(c - '0'), &v)) {
      return std::nullopt;
    }
  }
  return v;
}

namespace {

// Shortest round-trip digits of a finite double, written the way JSON
// encoders of the reference language write them: plain decimal for
// exponents from -6 to 20, otherwise d.ddde±x.
std::string double_text(double d) {
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci: [-]d[.ddd]e[+-]xx
  std::string out;
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e; ++i) {
    if (sci[i] != '.') digits.push_back(sci[i]);
  }
  const int exp = std::stoi(sci.substr(e + 1));
  if (exp >= -6 && exp < 21) {
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    } else if (static_cast<std::size_t>(exp) + 1 >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(exp) + 1 - digits.size(), '0');
    } else {
      out += digits.substr(0, static_cast<std::size_t>(exp) + 1);
      out.push_back('.');
      out += digits.substr(static_cast<std::size_t>(exp) + 1);
    }
    return out;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out += digits.substr(1);
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  out += std::to_string(exp < 0 ? -exp : exp);
  return out;
}

// The writers below stop once `out` is longer than `max`: however large a
// value's shared parts make it, no more than that is written (the caller
// cuts the text or refuses it).
void append_debug_string(std::string& out, std::string_view text, std::size_t max) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size() && out.size() <= max) {
    char32_t c = 0;
    const std::size_t len = decode_utf8(text, i, c, nullptr);
    i += len;
    switch (c) {
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      default: break;
    }
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
      char buf[16];
      auto r = std::to_chars(buf, buf + sizeof(buf), static_cast<unsigned>(c), 16);
      out += "\\u{";
      out.append(buf, r.ptr);
      out.push_back('}');
      continue;
    }
    append_utf8(out, c);
  }
  out.push_back('"');
}

void append_debug(std::string& out, const Value& v, std::size_t max) {
  if (out.size() > max) return;
  switch (v.kind()) {
    case ValueKind::undefined: out += "Undefined"; return;
    case ValueKind::null: out += "Null"; return;
    case ValueKind::boolean: out += v.as_bool() ? "Bool(true)" : "Bool(false)"; return;
    case ValueKind::number:
      out += "Number(";
      out += number_text(v);
      out.push_back(')');
      return;
    case ValueKind::string:
      out += "String(";
      append_debug_string(out, v.as_string(), max);
      out.push_back(')');
      return;
    case ValueKind::array:
    case ValueKind::set: {
      const bool array = v.is_array();
      out += array ? "Array([" : "Set({";
      bool first = true;
      for (const auto& e : v.elements()) {
        if (out.size() > max) return;
        if (!first) out += ", ";
        first = false;
        append_debug(out, e, max);
      }
      out += array ? "])" : "})";
      return;
    }
    case ValueKind::object: {
      out += "Object({";
      bool first = true;
      for (const auto& [k, val] : v.members()) {
        if (out.size() > max) return;
        if (!first) out += ", ";
        first = false;
        append_debug(out, k, max);
        out += ": ";
        append_debug(out, val, max);
      }
      out += "})";
      return;
    }
  }
}

void append_json_string(std::string& out, std::string_view text, std::size_t max) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size() && out.size() <= max) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out.push_back(hex[b >> 4]);
          out.push_back(hex[b & 0xf]);
          break;
        default:
          if (b < 0x20) {
            out += "\\u00";
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xf]);
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      continue;
    }
    char32_t c = 0;
    bool valid = true;
    const std::size_t len = decode_utf8(text, i, c, &valid);
    if (!valid) {
      out += "\\ufffd";
    } else if (c == 0x2028) {
      out += "\\u2028";
    } else if (c == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
}

void append_json(std::string& out, const Value& v, std::size_t max) {
  if (out.size() > max) return;
  switch (v.kind()) {
    case ValueKind::undefined:
    case ValueKind::null: out += "null"; return;
    case ValueKind::boolean: out += v.as_bool() ? "true" : "false"; return;
    case ValueKind::number: out += number_text(v); return;
    case ValueKind::string: append_json_string(out, v.as_string(), max); return;
    case ValueKind::array:
    case ValueKind::set: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.elements()) {
        if (out.size() > max) return;
        if (!first) out.push_back(',');
        first = false;
        append_json(out, e, max);
      }
      out.push_back(']');
      return;
    }
    case ValueKind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, val] : v.members()) {
        if (out.size() > max) return;
        if (!first) out.push_back(',');
        first = false;
        if (k.is_string()) {
          append_json_string(out, k.as_string(), max);
        } else {
          std::string key;
          append_json(key, k, max - out.size());
          append_json_string(out, key, max);
        }
        out.push_back(':');
        append_json(out, val, max);
      }
      out.push_back('}');
      return;
    }
  }
}

std::expected<Value, std::string> convert(const Json& json, std::size_t depth, std::size_t max_depth) {
  using T = Json::value_t;
  switch (json.type()) {
    case T::null:
    case T::discarded: return Value::null();
    case T::boolean: return Value::boolean(json.get<bool>());
    case T::number_integer: return Value::integer(json.get<std::int64_t>());
    case T::number_unsigned: return Value::integer(static_cast<Int128>(json.get<std::uint64_t>()));
    case T::number_float: {
      const double d = json.get<double>();
      if (!std::isfinite(d)) return std::unexpected(std::string("a number of the document is not finite"));
      return Value::floating(d);
    }
    case T::string: return Value::string(json.get_ref<const std::string&>());
    case T::binary: return std::unexpected(std::string("binary values are not JSON"));
    case T::array:
    case T::object: break;
  }
  if (depth >= max_depth) {
    return std::unexpected("the document nests deeper than " + std::to_string(max_depth) + " levels");
  }
  if (json.is_array()) {
    const auto& array = json.get_ref<const Json::array_t&>();
    std::vector<Value> items;
    items.reserve(array.size());
    for (const auto& e : array) {
      auto v = convert(e, depth + 1, max_depth);
      if (!v) return v;
      items.push_back(std::move(*v));
    }
    return Value::array(std::move(items));
  }
  const auto& object = json.get_ref<const Json::object_t&>();
  std::vector<Member> members;
  members.reserve(object.size());
  for (const auto& [key, value] : object) {
    auto v = convert(value, depth + 1, max_depth);
    if (!v) return v;
    members.emplace_back(Value::string(key), std::move(*v));
  }
  return Value::object(std::move(members));
}

}  // namespace

std::string number_text(const Value& number) {
  if (number.is_integer()) {
    return int128_text(*number.as_integer());
  }
  return double_text(number.as_double());
}

namespace {

// A text longer than `max` cut to at most `max` bytes at a character
// boundary, with a note that it was cut.
std::string cut_text(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  text += "... (cut at " + std::to_string(max) + " bytes)";
  return text;
}

}  // namespace

std::string debug_notation(const Value& value, std::size_t max_bytes) {
  std::string out;
  append_debug(out, value, max_bytes);
  return cut_text(std::move(out), max_bytes);
}

std::string json_text(const Value& value, std::size_t max_bytes) {
  std::string out;
  append_json(out, value, max_bytes);
  return cut_text(std::move(out), max_bytes);
}

std::optional<std::string> json_text_within(const Value& value, std::size_t max_bytes) {
  std::string out;
  append_json(out, value, max_bytes);
  if (out.size() > max_bytes) return std::nullopt;
  return out;
}

std::expected<Value, std::string> from_json(const Json& json, std::size_t max_depth) {
  return convert(json, 0, max_depth);
}

namespace {

// The refusals of convert, building nothing.
std::expected<void, std::string> check_convertible(const Json& json, std::size_t depth, std::size_t max_depth) {
  using T = Json::value_t;
  switch (json.type()) {
    case T::number_float:
      if (!std::isfinite(json.get<double>())) return std::unexpected(std::string("a number of the document is not finite"));
      return {};
    case T::binary: return std::unexpected(std::string("binary values are not JSON"));
    case T::array:
    case T::object: break;
    default: return {};
  }
  if (depth >= max_depth) {
    return std::unexpected("the document nests deeper than " + std::to_string(max_depth) + " levels");
  }
  if (json.is_array()) {
    for (const auto& e : json.get_ref<const Json::array_t&>()) {
      if (auto c = check_convertible(e, depth + 1, max_depth); !c) return c;
    }
    return {};
  }
  for (const auto& member : json.get_ref<const Json::object_t&>()) {
    if (auto c = check_convertible(member.second, depth + 1, max_depth); !c) return c;
  }
  return {};
}

// Values of the members a part keeps, by their place in it: inline for up
// to eight, only as many constructed as there are.
class KeptValues {
 public:
  explicit KeptValues(std::size_t n) : n_(n) {
    if (n > kInline) {
      large_ = std::make_unique<Value[]>(n);
      values = large_.get();
    } else {
      values = std::launder(reinterpret_cast<Value*>(raw_));
      for (std::size_t i = 0; i < n; ++i) new (raw_ + i * sizeof(Value)) Value();
    }
  }
  ~KeptValues() {
    if (n_ <= kInline) {
      for (std::size_t i = 0; i < n_; ++i) values[i].~Value();
    }
  }
  KeptValues(const KeptValues&) = delete;
  KeptValues& operator=(const KeptValues&) = delete;
  Value* values;

 private:
  static constexpr std::size_t kInline = 8;
  std::size_t n_;
  alignas(Value) unsigned char raw_[kInline * sizeof(Value)];
  std::unique_ptr<Value[]> large_;
};

std::expected<Value, std::string> convert_part(const Json& json, const DocumentPart& part, std::size_t depth,
                                               std::size_t max_depth) {
  if (part.whole || !json.is_object()) return convert(json, depth, max_depth);
  if (depth >= max_depth) {
    return std::unexpected("the document nests deeper than " + std::to_string(max_depth) + " levels");
  }
  // The kept members' values by their place in `part` (sorted by key, as
  // the object's members are): the members come out in order, without a
  // sort, while the document is read (and checked) in its own order.
  const std::size_t n_kept = part.members.size();
  KeptValues kept_values(n_kept);
  Value* found = kept_values.values;
  std::size_t n_found = 0;
  for (const auto& [key, value] : json.get_ref<const Json::object_t&>()) {
    auto kept = std::lower_bound(part.members.begin(), part.members.end(), key,
                                 [](const DocumentPart& m, const std::string& k) {
                                   if (!m.key.empty() && !k.empty() && m.key[0] != k[0]) {
                                     return static_cast<unsigned char>(m.key[0]) < static_cast<unsigned char>(k[0]);
                                   }
                                   return m.key < k;
                                 });
    if (kept == part.members.end() || kept->key != key) {
      // Strings, integers, booleans and null are always convertible.
      if (!value.is_structured() && !value.is_number_float() && !value.is_binary()) continue;
      if (auto c = check_convertible(value, depth + 1, max_depth); !c) return std::unexpected(c.error());
      continue;
    }
    auto v = convert_part(value, *kept, depth + 1, max_depth);
    if (!v) return v;
    found[kept - part.members.begin()] = std::move(*v);
    ++n_found;
  }
  ObjectBuilder object(n_found);
  std::size_t n = 0;
  for (std::size_t i = 0; i < n_kept && n < n_found; ++i) {
    if (found[i].is_undefined()) continue;
    const DocumentPart& m = part.members[i];
    object.add(m.key_value.is_string() ? m.key_value : Value::string(m.key), std::move(found[i]));
    ++n;
  }
  return object.finish();
}

}  // namespace

std::expected<Value, std::string> from_json_part(const Json& json, const DocumentPart& part, std::size_t max_depth) {
  return convert_part(json, part, 0, max_depth);
}

namespace {

Json to_json_unbounded(const Value& value) {
  switch (value.kind()) {
    case ValueKind::undefined:
    case ValueKind::null: return nullptr;
    case ValueKind::boolean: return value.as_bool();
    case ValueKind::number: {
      if (auto i = value.as_int64(); i && value.is_integer()) return *i;
      if (value.is_integer()) {
        const Int128 i128 = *value.as_integer();
        if (i128 >= 0 && i128 <= static_cast<Int128>(std::numeric_limits<std::uint64_t>::max())) {
          return static_cast<std::uint64_t>(i128);
        }
      }
      return value.as_double();
    }
    case ValueKind::string: return value.as_string();
    case ValueKind::array:
    case ValueKind::set: {
      Json out = Json::array();
      for (const auto& e : value.elements()) out.push_back(to_json_unbounded(e));
      return out;
    }
    case ValueKind::object: {
      Json out = Json::object();
      for (const auto& [k, v] : value.members()) {
        out[k.is_string() ? k.as_string() : *json_text_within(k, ~std::size_t{0} - 1)] = to_json_unbounded(v);
      }
      return out;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<Json> to_json(const Value& value, std::uint64_t max_weight) {
  // The weight bounds the document's size, shared parts counted each time.
  if (value.weight() > max_weight) return std::nullopt;
  return to_json_unbounded(value);
}

}  // namespace zor::rego
