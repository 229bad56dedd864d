#include "driver/contract/jsonschema/validator.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "driver/contract/jsonschema/ecma_pattern.h"

namespace zor::driver::contract::jsonschema {
namespace detail {

using NodeId = std::uint32_t;
constexpr NodeId kNone = std::numeric_limits<NodeId>::max();

// Deepest nesting of schemas inside one schema document, and of a const or
// enum value: our own schemas stay far below both.
constexpr std::size_t kMaxSchemaDepth = 128;
constexpr std::size_t kMaxValueDepth = 64;
// Properties (and enum strings) found through a hash table from this count.
constexpr std::size_t kHashedNames = 4;
// Properties a node may have for its "required" bookkeeping to stay on the stack.
constexpr std::size_t kStackSeenWords = 4;
// Longest quoted value in a text.
constexpr std::size_t kQuoteLimit = 64;

enum TypeBit : std::uint8_t {
  kNull = 1,
  kBoolean = 2,
  kObject = 4,
  kArray = 8,
  kNumber = 16,
  kString = 32,
  kInteger = 64,
};

// A numeric bound, with the forms that compare without conversions.
struct Bound {
  Json value;
  bool is_int = false;  // an integer that fits int64
  std::int64_t i = 0;
  bool exact_double = false;  // a double that is the value exactly
  double d = 0;
};

struct Property {
  std::string name;
  NodeId node = kNone;
};

// ---- Names -----------------------------------------------------------------

inline std::uint64_t load64(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline std::uint32_t load32(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Property names and enum strings are short: compare them in machine words
// (overlapping loads cover every length up to 16) rather than byte by byte.
inline bool same_name(std::string_view a, std::string_view b) {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (size >= 8) {
    if (size > 16) return std::memcmp(x, y, size) == 0;
    return load64(x) == load64(y) && load64(x + size - 8) == load64(y + size - 8);
  }
  if (size >= 4) return load32(x) == load32(y) && load32(x + size - 4) == load32(y + size - 4);
  for (std::size_t i = 0; i < size; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

// A name's fingerprint: its length and two words taken from its first and
// last bytes. For a name of up to 16 bytes the two (overlapping) loads hold
// every byte, so equal fingerprints are equal names; a longer name also
// compares its bytes. Members are looked up by fingerprint, so the schema's
// names are not read while a value is checked.
struct NameKey {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t size = 0;
};

inline NameKey name_key(std::string_view name) {
  const char* p = name.data();
  const std::size_t n = name.size();
  NameKey k;
  k.size = n;
  if (n >= 8) {
    k.a = load64(p);
    k.b = load64(p + n - 8);
  } else if (n >= 4) {
    k.a = load32(p);
    k.b = load32(p + n - 4);
  } else if (n > 0) {
    k.a = static_cast<unsigned char>(p[0]) | (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
          (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
  }
  return k;
}

inline std::uint64_t key_hash(const NameKey& k) {
  std::uint64_t h = (k.a ^ (k.b * 0x9E3779B97F4A7C15ull) ^ (k.size << 56)) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 29);
}

// A hash of a name: cheap for the short names of schemas; a longer name that
// collides costs one more comparison, never a wrong answer.
inline std::uint64_t name_hash(std::string_view name) { return key_hash(name_key(name)); }

// Open addressing over indices of a list of names, built once: a lookup is
// one hash and, almost always, one comparison.
class NameTable {
 public:
  template <class NameOf>
  void build(std::size_t count, NameOf name_of) {
    std::size_t size = 8;
    while (size < count * 2) size *= 2;
    slots_.assign(size, 0);
    mask_ = static_cast<std::uint32_t>(size - 1);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::size_t slot = name_hash(name_of(i)) & mask_;
      bool duplicate = false;
      while (slots_[slot] != 0) {
        duplicate = duplicate || same_name(name_of(slots_[slot] - 1), name_of(i));
        slot = (slot + 1) & mask_;
      }
      // The first of equal names answers, as a scan in order would.
      if (!duplicate) slots_[slot] = i + 1;
    }
  }

  bool empty() const { return slots_.empty(); }

  // The index of `key`, or kNone.
  template <class NameOf>
  std::uint32_t find(std::string_view key, NameOf name_of) const {
    std::size_t slot = name_hash(key) & mask_;
    while (const std::uint32_t entry = slots_[slot]) {
      if (same_name(name_of(entry - 1), key)) return entry - 1;
      slot = (slot + 1) & mask_;
    }
    return kNone;
  }

 private:
  std::vector<std::uint32_t> slots_;
  std::uint32_t mask_ = 0;
};

struct Required {
  std::string name;
  std::uint32_t property = kNone;  // index into `properties`, or kNone
};

enum class Additional : std::uint8_t { any, deny, schema };

// How a member or an element is checked when its schema is one of the common
// simple forms, from the parent's table without visiting the child's node.
enum SlotForm : std::uint8_t {
  kSlotGeneral,      // anything else: the child's node is applied
  kSlotType,         // "type" alone (or nothing at all)
  kSlotTypeMinimum,  // "type" and an integer "minimum"
};

struct Slot {
  // The property name's fingerprint (see `NameKey`); empty for the items slot.
  std::uint64_t key_a = 0;
  std::uint64_t key_b = 0;
  std::uint32_t size = 0;
  NodeId node = kNone;
  std::uint8_t form = kSlotGeneral;
  std::uint8_t types = 0;
  std::int64_t minimum = 0;
  // The property name, pointing into `properties`.
  const char* name = nullptr;

  std::string_view view() const { return {name, size}; }
  // Whether a member's name (with its fingerprint `k`) is this property's.
  [[gnu::always_inline]] bool names(const NameKey& k, const std::string& key) const {
    return ((key_a ^ k.a) | (key_b ^ k.b) | (size ^ k.size)) == 0 &&
           (k.size <= 16 || std::memcmp(name, key.data(), size) == 0);
  }
};

// What a node asks beyond "type", one bit per group of keywords.
enum Check : std::uint16_t {
  kCheckConst = 1,
  kCheckEnum = 2,
  kCheckNumbers = 4,
  kCheckStrings = 8,
  kCheckArrays = 16,
  kCheckObjects = 32,
  kCheckRef = 64,
  kCheckApplicators = 128,
};

struct Node {
  // What validation reads comes first, so that a node's checks touch few
  // cache lines; the texts and the compile-time facts follow.
  bool is_false = false;
  // Nothing that walks into the value or applies other schemas to it: checked
  // in place by its parent, without a frame of its own.
  bool leaf = false;
  std::uint8_t types = 0;  // 0: no "type"
  std::uint16_t checks = 0;
  bool has_const = false;
  bool has_enum = false;
  bool enum_strings_only = false;
  // With at most 64 properties: the required ones as bits, and whether every
  // required member is a property (then the mask alone answers).
  bool required_in_mask = false;
  Additional additional = Additional::any;
  NodeId items = kNone;
  NodeId additional_schema = kNone;
  NodeId ref = kNone;
  NodeId negated = kNone;
  std::uint64_t required_mask = 0;
  std::vector<Slot> slots;  // one per property, in their order
  // The slots by fingerprint: open addressing over slot indices plus one.
  std::vector<std::uint32_t> property_index;
  std::uint32_t property_mask = 0;
  Slot items_slot;
  NameTable enum_table;  // for many strings
  std::optional<std::uint64_t> min_length, max_length, min_items, max_items;
  std::optional<Bound> minimum, maximum, exclusive_minimum, exclusive_maximum;
  std::optional<EcmaPattern> pattern;
  std::vector<Json> enum_values;
  Json const_value;
  std::vector<Required> required;
  std::vector<NodeId> all_of, any_of, one_of;

  std::vector<Property> properties;
  std::string location;  // JSON Pointer of this schema in the document
  std::string types_text;  // "integer or string"
  std::string values_text;  // const or enum values as the texts quote them

  // Derived once compiled.
  // Properties whose schema is a const or an enum: the tags of variants.
  std::vector<std::uint32_t> tag_properties;
  // When the node admits exactly a list of values (const, enum, or
  // {"type": "null"}), those values; used to word failed alternatives.
  std::optional<std::vector<Json>> constant_values;
  // For anyOf / oneOf made only of such nodes: the union, quoted.
  std::string any_of_constants, one_of_constants;
};

struct Program {
  std::vector<Node> nodes;
  NodeId root = kNone;
};

namespace {

// ---- Values ----------------------------------------------------------------

// Whether a value has one of the types of a "type" mask, looking at a
// fraction only when "integer" but not "number" is asked.
[[gnu::always_inline]] inline bool type_matches(std::uint8_t types, const Json& v) {
  // The type bits of each kind of value, in `Json::value_t`'s order: null,
  // object, array, string, boolean, integer, unsigned, float, binary,
  // discarded. A float matches "integer" only when it has no fraction.
  static constexpr std::uint8_t kBitsOf[16] = {kNull,    kObject,           kArray,           kString,
                                               kBoolean, kNumber | kInteger, kNumber | kInteger, kNumber};
  const auto kind = static_cast<std::uint8_t>(v.type());
  if (kBitsOf[kind & 15] & types) return true;
  if (v.type() != Json::value_t::number_float || !(types & kInteger)) return false;
  const double d = v.get_ref<const Json::number_float_t&>();
  return std::isfinite(d) && std::trunc(d) == d;
}

std::partial_ordering compare_i64_double(std::int64_t i, double d) {
  if (std::isnan(d)) return std::partial_ordering::unordered;
  if (d >= 9223372036854775808.0) return std::partial_ordering::less;
  if (d < -9223372036854775808.0) return std::partial_ordering::greater;
  const double t = std::trunc(d);
  const auto ti = static_cast<std::int64_t>(t);
  if (i != ti) return i < ti ? std::partial_ordering::less : std::partial_ordering::greater;
  if (d > t) return std::partial_ordering::less;
  if (d < t) return std::partial_ordering::greater;
  return std::partial_ordering::equivalent;
}

std::partial_ordering compare_u64_double(std::uint64_t u, double d) {
  if (std::isnan(d)) return std::partial_ordering::unordered;
  if (d < 0) return std::partial_ordering::greater;
  if (d >= 18446744073709551616.0) return std::partial_ordering::less;
  const double t = std::trunc(d);
  const auto tu = static_cast<std::uint64_t>(t);
  if (u != tu) return u < tu ? std::partial_ordering::less : std::partial_ordering::greater;
  if (d > t) return std::partial_ordering::less;
  return std::partial_ordering::equivalent;
}

std::partial_ordering reverse(std::partial_ordering o) {
  if (o == std::partial_ordering::less) return std::partial_ordering::greater;
  if (o == std::partial_ordering::greater) return std::partial_ordering::less;
  return o;
}

// Exact order of two JSON numbers, whatever their representation.
std::partial_ordering compare_numbers(const Json& a, const Json& b) {
  using T = Json::value_t;
  const T ta = a.type();
  const T tb = b.type();
  if (ta == T::number_float && tb == T::number_float) {
    return a.get_ref<const double&>() <=> b.get_ref<const double&>();
  }
  if (ta == T::number_float) return reverse(compare_numbers(b, a));
  const double* bd = tb == T::number_float ? &b.get_ref<const double&>() : nullptr;
  if (ta == T::number_integer) {
    const std::int64_t i = a.get_ref<const std::int64_t&>();
    if (bd) return compare_i64_double(i, *bd);
    if (tb == T::number_integer) return i <=> b.get_ref<const std::int64_t&>();
    const std::uint64_t u = b.get_ref<const std::uint64_t&>();
    if (i < 0) return std::partial_ordering::less;
    return static_cast<std::uint64_t>(i) <=> u;
  }
  const std::uint64_t u = a.get_ref<const std::uint64_t&>();
  if (bd) return compare_u64_double(u, *bd);
  if (tb == T::number_unsigned) return u <=> b.get_ref<const std::uint64_t&>();
  const std::int64_t i = b.get_ref<const std::int64_t&>();
  if (i < 0) return std::partial_ordering::greater;
  return u <=> static_cast<std::uint64_t>(i);
}

// JSON Schema equality: numbers by value, objects without regard to member
// order. Recursion is bounded by the schema value's depth (kMaxValueDepth):
// the walk stops where either side stops nesting.
bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return compare_numbers(a, b) == std::partial_ordering::equivalent;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (const auto& [key, value] : a.items()) {
        const auto it = b.find(key);
        if (it == b.end() || !json_equal(value, *it)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

std::partial_ordering compare_to_bound(const Json& v, const Bound& b) {
  // (is_number_integer() is also true of unsigned values: ask for the type.)
  const auto type = v.type();
  if (type == Json::value_t::number_integer && b.is_int) return v.get_ref<const std::int64_t&>() <=> b.i;
  if (type == Json::value_t::number_unsigned && b.is_int) {
    if (b.i < 0) return std::partial_ordering::greater;
    return v.get_ref<const std::uint64_t&>() <=> static_cast<std::uint64_t>(b.i);
  }
  if (type == Json::value_t::number_float && b.exact_double) return v.get_ref<const double&>() <=> b.d;
  return compare_numbers(v, b.value);
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) {
    n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }
  return n;
}

// ---- Texts -----------------------------------------------------------------

// Compact JSON, cut after kQuoteLimit bytes at a character boundary.
std::string quote(const Json& v) {
  std::string text = compact(v);
  if (text.size() <= kQuoteLimit) return text;
  std::size_t cut = kQuoteLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "...";
  return text;
}

std::string quote_key(const std::string& key) { return quote(Json(key)); }

// "a", "a or b", "a, b or c"
std::string or_list(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " or " : ", ";
    out += items[i];
  }
  return out;
}

std::string comma_list(const std::vector<Json>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote(values[i]);
  }
  return out;
}

std::string found_type(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "number";
    default: return "a value that is not JSON";
  }
}

void append_pointer_token(std::string& out, std::string_view token) {
  out.push_back('/');
  for (const char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
}

std::string child_location(const std::string& parent, std::string_view token) {
  std::string out = parent;
  append_pointer_token(out, token);
  return out;
}

std::string where(const std::string& location) { return location.empty() ? "the root" : location; }

// ---- Compilation -----------------------------------------------------------

constexpr std::string_view kUnsupported[] = {
    "multipleOf", "uniqueItems", "contains", "minContains", "maxContains", "prefixItems",
    "patternProperties", "propertyNames", "minProperties", "maxProperties", "dependentRequired",
    "dependentSchemas", "if", "then", "else", "unevaluatedItems", "unevaluatedProperties",
    "$anchor", "$dynamicRef", "$dynamicAnchor", "$vocabulary",
    // keywords of older drafts, whose meaning 2020-12 changed or dropped
    "additionalItems", "dependencies", "$recursiveRef", "$recursiveAnchor",
};

bool listed(std::span<const std::string_view> list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

class Compiler {
 public:
  explicit Compiler(const Json& root) : root_(root) {}

  std::expected<std::shared_ptr<Program>, std::string> run() {
    auto root = compile(root_, "", 0);
    if (!root) return std::unexpected(std::move(root.error()));
    for (const auto& [from, target] : refs_) {
      const auto it = by_location_.find(target);
      if (it == by_location_.end()) {
        return std::unexpected(fmt::format("$ref at {} names no schema of this document", where(nodes_[from].location)));
      }
      nodes_[from].ref = it->second;
    }
    if (auto cycle = find_in_place_cycle(); !cycle.empty()) {
      return std::unexpected(fmt::format("$ref cycle through {} never descends into the value", where(cycle)));
    }
    for (Node& node : nodes_) {
      finish(node);
    }
    // Wording a choice of constants needs every alternative finished.
    for (Node& node : nodes_) {
      node.any_of_constants = constants_union(node.any_of);
      node.one_of_constants = constants_union(node.one_of);
    }
    // The parents' tables, once every child is finished.
    for (Node& node : nodes_) {
      node.slots.reserve(node.properties.size());
      for (const Property& property : node.properties) {
        Slot slot = slot_for(property.node);
        const NameKey key = name_key(property.name);
        slot.name = property.name.data();
        slot.size = static_cast<std::uint32_t>(property.name.size());
        slot.key_a = key.a;
        slot.key_b = key.b;
        node.slots.push_back(slot);
      }
      index_properties(node);
      if (node.items != kNone) node.items_slot = slot_for(node.items);
    }
    auto program = std::make_shared<Program>();
    program->nodes = std::move(nodes_);
    program->root = *root;
    return program;
  }

 private:
  using Result = std::expected<NodeId, std::string>;

  std::unexpected<std::string> fail(const std::string& location, std::string_view keyword, std::string_view what) {
    return std::unexpected(fmt::format("\"{}\" at {} {}", keyword, where(location), what));
  }

  std::expected<std::uint64_t, std::string> non_negative(const Json& v, const std::string& location,
                                                         std::string_view keyword) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    if (v.is_number_float()) {
      const double d = v.get<double>();
      if (d >= 0 && std::trunc(d) == d && d < 18446744073709551616.0) return static_cast<std::uint64_t>(d);
    }
    return fail(location, keyword, "must be a non-negative integer");
  }

  std::expected<std::vector<NodeId>, std::string> schema_list(const Json& v, const std::string& location,
                                                              std::string_view keyword, std::size_t depth) {
    if (!v.is_array() || v.empty()) return fail(location, keyword, "must be a non-empty array of schemas");
    std::vector<NodeId> out;
    const std::string base = child_location(location, keyword);
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto id = compile(v[i], child_location(base, std::to_string(i)), depth + 1);
      if (!id) return std::unexpected(std::move(id.error()));
      out.push_back(*id);
    }
    return out;
  }

  std::expected<std::string, std::string> ref_target(const Json& v, const std::string& location) {
    if (!v.is_string()) return fail(location, "$ref", "must be a string");
    const std::string& ref = v.get_ref<const std::string&>();
    if (ref.empty() || ref[0] != '#') {
      return fail(location, "$ref", fmt::format("{} is not a reference into this document", quote(v)));
    }
    // The fragment is percent-encoded; once decoded it is a JSON Pointer.
    std::string pointer;
    for (std::size_t i = 1; i < ref.size(); ++i) {
      if (ref[i] != '%') {
        pointer.push_back(ref[i]);
        continue;
      }
      auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      if (i + 2 >= ref.size()) {
        return fail(location, "$ref", fmt::format("{} has a bad percent escape", quote(v)));
      }
      const int hi = hex(ref[i + 1]);
      const int lo = hex(ref[i + 2]);
      if (hi < 0 || lo < 0) return fail(location, "$ref", fmt::format("{} has a bad percent escape", quote(v)));
      pointer.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    }
    if (!pointer.empty() && pointer[0] != '/') {
      return fail(location, "$ref", fmt::format("{} is not a JSON Pointer fragment", quote(v)));
    }
    // Re-spell the pointer the way node locations are spelled.
    std::string canonical;
    std::size_t start = 1;
    while (start <= pointer.size() && !pointer.empty()) {
      const std::size_t end = std::min(pointer.find('/', start), pointer.size());
      std::string token;
      for (std::size_t i = start; i < end; ++i) {
        if (pointer[i] != '~') {
          token.push_back(pointer[i]);
        } else if (i + 1 < end && pointer[i + 1] == '0') {
          token.push_back('~');
          ++i;
        } else if (i + 1 < end && pointer[i + 1] == '1') {
          token.push_back('/');
          ++i;
        } else {
          return fail(location, "$ref", fmt::format("{} has a bad ~ escape", quote(v)));
        }
      }
      append_pointer_token(canonical, token);
      start = end + 1;
    }
    return canonical;
  }

  Result compile(const Json& s, const std::string& location, std::size_t depth) {
    if (depth > kMaxSchemaDepth) {
      return std::unexpected(fmt::format("schema at {} nests deeper than {} levels", where(location), kMaxSchemaDepth));
    }
    const auto id = static_cast<NodeId>(nodes_.size());
    nodes_.emplace_back();
    by_location_.emplace(location, id);
    Node node;
    node.location = location;
    if (s.is_boolean()) {
      node.is_false = !s.get<bool>();
      nodes_[id] = std::move(node);
      return id;
    }
    if (!s.is_object()) {
      return std::unexpected(fmt::format("schema at {} must be an object or a boolean", where(location)));
    }
    for (const auto& [key, v] : s.items()) {
      if (key == "type") {
        std::vector<std::string> names;
        if (v.is_string()) {
          names.push_back(v.get<std::string>());
        } else if (v.is_array() && !v.empty()) {
          for (const auto& t : v) {
            if (!t.is_string()) return fail(location, key, "must be a type name or a list of them");
            names.push_back(t.get<std::string>());
          }
        } else {
          return fail(location, key, "must be a type name or a non-empty list of them");
        }
        for (const auto& name : names) {
          std::uint8_t bit = 0;
          if (name == "null") bit = kNull;
          else if (name == "boolean") bit = kBoolean;
          else if (name == "object") bit = kObject;
          else if (name == "array") bit = kArray;
          else if (name == "number") bit = kNumber;
          else if (name == "string") bit = kString;
          else if (name == "integer") bit = kInteger;
          else return fail(location, key, fmt::format("names an unknown type {}", quote(Json(name))));
          if (node.types & bit) return fail(location, key, fmt::format("lists {} twice", quote(Json(name))));
          node.types |= bit;
        }
        node.types_text = or_list(names);
      } else if (key == "enum") {
        if (!v.is_array()) return fail(location, key, "must be an array");
        if (json_depth(v) > kMaxValueDepth + 1) return fail(location, key, "nests too deeply");
        node.has_enum = true;
        node.enum_values.assign(v.begin(), v.end());
        node.enum_strings_only = std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
      } else if (key == "const") {
        if (json_depth(v) > kMaxValueDepth) return fail(location, key, "nests too deeply");
        node.has_const = true;
        node.const_value = v;
      } else if (key == "minimum" || key == "maximum" || key == "exclusiveMinimum" || key == "exclusiveMaximum") {
        if (!v.is_number() || (v.is_number_float() && !std::isfinite(v.get<double>()))) {
          return fail(location, key, "must be a number");
        }
        auto& slot = key == "minimum"            ? node.minimum
                     : key == "maximum"          ? node.maximum
                     : key == "exclusiveMinimum" ? node.exclusive_minimum
                                                 : node.exclusive_maximum;
        Bound bound{.value = v};
        constexpr std::int64_t kExact = std::int64_t{1} << 53;  // integers a double holds exactly
        if (v.is_number_float()) {
          bound.exact_double = true;
          bound.d = v.get<double>();
        } else if (v.type() == Json::value_t::number_integer ||
                   v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
          bound.is_int = true;
          bound.i = v.type() == Json::value_t::number_integer ? v.get<std::int64_t>()
                                                               : static_cast<std::int64_t>(v.get<std::uint64_t>());
          bound.exact_double = bound.i >= -kExact && bound.i <= kExact;
          bound.d = static_cast<double>(bound.i);
        }
        slot = std::move(bound);
      } else if (key == "minLength" || key == "maxLength" || key == "minItems" || key == "maxItems") {
        auto n = non_negative(v, location, key);
        if (!n) return std::unexpected(std::move(n.error()));
        auto& slot = key == "minLength"   ? node.min_length
                     : key == "maxLength" ? node.max_length
                     : key == "minItems"  ? node.min_items
                                          : node.max_items;
        slot = *n;
      } else if (key == "pattern") {
        if (!v.is_string()) return fail(location, key, "must be a string");
        auto pattern = EcmaPattern::compile(v.get_ref<const std::string&>());
        if (!pattern) return fail(location, key, fmt::format("{} cannot be used: {}", quote(v), pattern.error()));
        node.pattern = std::move(*pattern);
      } else if (key == "items") {
        if (!v.is_object() && !v.is_boolean()) {
          return fail(location, key, "must be a schema (a list of schemas is \"prefixItems\", not supported)");
        }
        auto child = compile(v, child_location(location, key), depth + 1);
        if (!child) return child;
        node.items = *child;
      } else if (key == "properties") {
        if (!v.is_object()) return fail(location, key, "must be an object of schemas");
        const std::string base = child_location(location, key);
        for (const auto& [name, sub] : v.items()) {
          auto child = compile(sub, child_location(base, name), depth + 1);
          if (!child) return child;
          node.properties.push_back({name, *child});
        }
      } else if (key == "required") {
        if (!v.is_array()) return fail(location, key, "must be an array of strings");
        for (const auto& name : v) {
          if (!name.is_string()) return fail(location, key, "must be an array of strings");
          const auto& text = name.get_ref<const std::string&>();
          for (const auto& seen : node.required) {
            if (seen.name == text) return fail(location, key, fmt::format("lists {} twice", quote(name)));
          }
          node.required.push_back({text, kNone});
        }
      } else if (key == "additionalProperties") {
        if (v.is_boolean()) {
          node.additional = v.get<bool>() ? Additional::any : Additional::deny;
        } else {
          auto child = compile(v, child_location(location, key), depth + 1);
          if (!child) return child;
          node.additional = Additional::schema;
          node.additional_schema = *child;
        }
      } else if (key == "allOf" || key == "anyOf" || key == "oneOf") {
        auto list = schema_list(v, location, key, depth);
        if (!list) return std::unexpected(std::move(list.error()));
        (key == "allOf" ? node.all_of : key == "anyOf" ? node.any_of : node.one_of) = std::move(*list);
      } else if (key == "not") {
        auto child = compile(v, child_location(location, key), depth + 1);
        if (!child) return child;
        node.negated = *child;
      } else if (key == "$ref") {
        auto target = ref_target(v, location);
        if (!target) return std::unexpected(std::move(target.error()));
        refs_.emplace_back(id, std::move(*target));
      } else if (key == "$defs" || key == "definitions") {
        if (!v.is_object()) return fail(location, key, "must be an object of schemas");
        const std::string base = child_location(location, key);
        for (const auto& [name, sub] : v.items()) {
          auto child = compile(sub, child_location(base, name), depth + 1);
          if (!child) return child;
        }
      } else if (key == "$schema") {
        if (depth != 0) return fail(location, key, "is only allowed at the root");
        if (v != "https://json-schema.org/draft/2020-12/schema" &&
            v != "https://json-schema.org/draft/2020-12/schema#") {
          return fail(location, key, fmt::format("{} is not the 2020-12 vocabulary", quote(v)));
        }
      } else if (key == "$id") {
        if (depth != 0) return fail(location, key, "is only supported at the root");
        if (!v.is_string()) return fail(location, key, "must be a string");
      } else if (listed(kUnsupported, key)) {
        return std::unexpected(fmt::format("unsupported keyword \"{}\" at {}", key, where(location)));
      }
      // Annotations (title, description, default, format...) say nothing about
      // validity, and keywords no vocabulary defines are ignored.
    }
    nodes_[id] = std::move(node);
    return id;
  }

  // A chain of in-place applications (allOf, anyOf, oneOf, not, $ref) that
  // comes back to its start. Answers the location of a node on it, or "".
  std::string find_in_place_cycle() const {
    const std::size_t n = nodes_.size();
    std::vector<std::uint32_t> incoming(n, 0);
    auto for_each_in_place = [&](const Node& node, auto&& f) {
      if (node.ref != kNone) f(node.ref);
      for (NodeId c : node.all_of) f(c);
      for (NodeId c : node.any_of) f(c);
      for (NodeId c : node.one_of) f(c);
      if (node.negated != kNone) f(node.negated);
    };
    for (const Node& node : nodes_) {
      for_each_in_place(node, [&](NodeId c) { ++incoming[c]; });
    }
    std::vector<NodeId> ready;
    for (NodeId i = 0; i < n; ++i) {
      if (incoming[i] == 0) ready.push_back(i);
    }
    std::size_t done = 0;
    while (!ready.empty()) {
      const NodeId i = ready.back();
      ready.pop_back();
      ++done;
      for_each_in_place(nodes_[i], [&](NodeId c) {
        if (--incoming[c] == 0) ready.push_back(c);
      });
    }
    if (done == n) return {};
    for (NodeId i = 0; i < n; ++i) {
      if (incoming[i] != 0) return nodes_[i].location.empty() ? "/" : nodes_[i].location;
    }
    return "/";
  }

  // Derived facts of a node, once every node exists.
  void finish(Node& node) {
    const bool numeric_checks = node.minimum || node.maximum || node.exclusive_minimum || node.exclusive_maximum;
    const bool string_checks = node.min_length || node.max_length || node.pattern;
    const bool array_checks = node.min_items || node.max_items || node.items != kNone;
    const bool object_checks =
        !node.properties.empty() || !node.required.empty() || node.additional != Additional::any;
    const bool applicators =
        !node.all_of.empty() || !node.any_of.empty() || !node.one_of.empty() || node.negated != kNone;
    node.checks = (node.has_const ? kCheckConst : 0) | (node.has_enum ? kCheckEnum : 0) |
                  (numeric_checks ? kCheckNumbers : 0) | (string_checks ? kCheckStrings : 0) |
                  (array_checks ? kCheckArrays : 0) | (object_checks ? kCheckObjects : 0) |
                  (node.ref != kNone ? kCheckRef : 0) | (applicators ? kCheckApplicators : 0);
    node.leaf = !node.is_false && (node.checks & (kCheckArrays | kCheckObjects | kCheckRef | kCheckApplicators)) == 0;
    if (node.enum_strings_only && node.enum_values.size() >= kHashedNames) {
      node.enum_table.build(node.enum_values.size(), [&](std::uint32_t i) -> std::string_view {
        return node.enum_values[i].get_ref<const std::string&>();
      });
    }
    for (auto& r : node.required) {
      for (std::uint32_t i = 0; i < node.properties.size() && r.property == kNone; ++i) {
        if (node.properties[i].name == r.name) r.property = i;
      }
    }
    if (node.properties.size() <= 64) {
      node.required_in_mask = true;
      for (const auto& r : node.required) {
        if (r.property == kNone) {
          node.required_in_mask = false;
        } else {
          node.required_mask |= std::uint64_t{1} << r.property;
        }
      }
    }
    for (std::uint32_t i = 0; i < node.properties.size(); ++i) {
      const Node& p = nodes_[node.properties[i].node];
      if (p.has_const || p.has_enum) node.tag_properties.push_back(i);
    }
    if (node.has_const) {
      node.values_text = quote(node.const_value);
    } else if (node.has_enum) {
      node.values_text = comma_list(node.enum_values);
    }
    // The values a node admits, when it is nothing but a choice of values.
    const bool other = node.is_false || (node.checks & ~(kCheckConst | kCheckEnum)) != 0;
    if (!other && (node.has_const != node.has_enum)) {
      std::vector<Json> values;
      const std::vector<Json> listed_values = node.has_const ? std::vector<Json>{node.const_value} : node.enum_values;
      for (const Json& value : listed_values) {
        if (node.types == 0 || type_matches(node.types, value)) values.push_back(value);
      }
      node.constant_values = std::move(values);
    } else if (!other && !node.has_const && !node.has_enum && node.types == kNull) {
      node.constant_values = std::vector<Json>{nullptr};
    }
  }

  // The table from a member name's fingerprint to its slot. Of two equal
  // names the first answers, as a scan in order would.
  static void index_properties(Node& node) {
    if (node.slots.empty()) return;
    std::size_t size = 8;
    while (size < node.slots.size() * 2) size *= 2;
    node.property_index.assign(size, 0);
    node.property_mask = static_cast<std::uint32_t>(size - 1);
    for (std::uint32_t i = 0; i < node.slots.size(); ++i) {
      const Slot& slot = node.slots[i];
      const NameKey key = name_key(slot.view());
      std::size_t at = key_hash(key) & node.property_mask;
      bool duplicate = false;
      while (node.property_index[at] != 0) {
        duplicate = duplicate || node.slots[node.property_index[at] - 1].view() == slot.view();
        at = (at + 1) & node.property_mask;
      }
      if (!duplicate) node.property_index[at] = i + 1;
    }
  }

  Slot slot_for(NodeId id) const {
    const Node& child = nodes_[id];
    Slot slot;
    slot.node = id;
    // No "type": every value passes the slot's type test.
    slot.types = child.types != 0 ? child.types : 0xFF;
    if (child.is_false || !child.leaf) return slot;
    if (child.checks == 0) {
      slot.form = kSlotType;
    } else if (child.checks == kCheckNumbers && child.minimum && child.minimum->is_int && !child.maximum &&
               !child.exclusive_minimum && !child.exclusive_maximum) {
      slot.form = kSlotTypeMinimum;
      slot.minimum = child.minimum->i;
    }
    return slot;
  }

  // The values of alternatives that are all a choice of constants, quoted; ""
  // when any alternative is something else.
  std::string constants_union(const std::vector<NodeId>& alternatives) const {
    if (alternatives.empty()) return {};
    std::vector<Json> values;
    for (NodeId id : alternatives) {
      const Node& alt = nodes_[id];
      if (!alt.constant_values) return {};
      for (const Json& value : *alt.constant_values) {
        const bool seen = std::any_of(values.begin(), values.end(), [&](const Json& v) {
          return v.type() == value.type() && json_equal(v, value);
        });
        if (!seen) values.push_back(value);
      }
    }
    if (values.empty()) return {};
    return comma_list(values);
  }

  const Json& root_;
  std::vector<Node> nodes_;
  std::unordered_map<std::string, NodeId> by_location_;
  std::vector<std::pair<NodeId, std::string>> refs_;
};

// ---- Validation ------------------------------------------------------------

enum class Mode : std::uint8_t {
  check,  // answer only: no texts, no locations
  first,  // stop at the first error
  all,    // collect errors up to a bound
};

struct MemoKey {
  NodeId node;
  const Json* value;
  bool operator==(const MemoKey&) const = default;
};
struct MemoHash {
  std::size_t operator()(const MemoKey& k) const noexcept {
    return std::hash<const void*>()(k.value) * 31 + k.node;
  }
};
enum class Memo : std::uint8_t { valid, invalid, reported };

class Evaluator {
 public:
  Evaluator(const Program& program, Mode mode, std::vector<ValidationError>* errors, std::size_t max_errors)
      : p_(program), mode_(mode), errors_(errors), max_errors_(max_errors) {}

  bool eval(NodeId id, const Json& v) {
    const Node& n = p_.nodes[id];
    if (n.is_false) {
      report(n.location, "false", [] { return std::string("no value is allowed here"); });
      return false;
    }
    if (frames_ >= CompiledSchema::kMaxFrames) return too_deep(n.location);
    ++frames_;
    const bool ok = apply(n, v);
    --frames_;
    return ok;
  }

 private:
  struct ModeGuard {
    ModeGuard(Evaluator& e, Mode m) : e_(e), saved_(e.mode_) { e.mode_ = m; }
    ~ModeGuard() { e_.mode_ = saved_; }
    ModeGuard(const ModeGuard&) = delete;
    ModeGuard& operator=(const ModeGuard&) = delete;
    Evaluator& e_;
    Mode saved_;
  };

  bool done() const { return mode_ != Mode::all || errors_->size() >= max_errors_; }

  // Where an error is in the value is only worked out once it is reported:
  // an error is recorded at the nesting level of the value that failed, with
  // an empty location, and each member or element a failure unwinds through
  // puts its token in front, for the errors still at the level below it.
  template <class Token>
  [[gnu::noinline, gnu::cold]] void locate(const Token& token) {
    if (mode_ == Mode::check) return;
    const std::uint32_t inner = level_ + 1;
    for (std::size_t i = levels_.size(); i > 0 && levels_[i - 1] == inner; --i) {
      std::string prefix;
      if constexpr (std::is_same_v<Token, std::string>) {
        append_pointer_token(prefix, token);
      } else {
        prefix.push_back('/');
        prefix += std::to_string(token);
      }
      std::string& location = (*errors_)[i - 1].instance_location;
      location.insert(0, prefix);
      levels_[i - 1] = level_;
    }
  }

  // Records an error unless only the answer is wanted. `keyword` "false" is
  // the false schema itself (located at the node).
  template <class F>
  void report(const std::string& node_location, std::string_view keyword, F&& message) {
    if (mode_ != Mode::check) record(node_location, keyword, message);
  }

  // Out of line, so that the checks stay small where nothing fails.
  template <class F>
  [[gnu::noinline, gnu::cold]] void record(const std::string& node_location, std::string_view keyword, F& message) {
    if (mode_ == Mode::first && !errors_->empty()) return;
    if (errors_->size() >= max_errors_) return;
    errors_->push_back({std::string(), std::string(keyword),
                        keyword == "false" || keyword == "depth" ? node_location
                                                                 : child_location(node_location, keyword),
                        message()});
    levels_.push_back(level_);
  }

  bool too_deep(const std::string& location) {
    ++depth_hits_;
    report(location, "depth", [] { return std::string("value is nested too deeply to validate"); });
    return false;
  }

  bool in_enum(const Node& n, const Json& v) const {
    if (n.enum_strings_only) {
      if (!v.is_string()) return false;
      const auto& s = v.get_ref<const std::string&>();
      if (!n.enum_table.empty()) {
        return n.enum_table.find(s, [&](std::uint32_t i) -> std::string_view {
          return n.enum_values[i].get_ref<const std::string&>();
        }) != kNone;
      }
      return std::any_of(n.enum_values.begin(), n.enum_values.end(),
                         [&](const Json& e) { return same_name(e.get_ref<const std::string&>(), s); });
    }
    return std::any_of(n.enum_values.begin(), n.enum_values.end(), [&](const Json& e) { return json_equal(e, v); });
  }

  // A member or an element: a leaf is checked here, anything else gets a frame.
  [[gnu::always_inline]] bool child(NodeId id, const Json& v) {
    const Node& n = p_.nodes[id];
    return n.leaf ? scalars(n, v) : eval(id, v);
  }

  bool apply(const Node& n, const Json& v) {
    bool ok = scalars(n, v);
    if (!ok && done()) return false;
    const std::uint16_t checks = n.checks;
    if ((checks & kCheckArrays) && v.is_array() && !arrays(n, v)) {
      ok = false;
      if (done()) return false;
    }
    if ((checks & kCheckObjects) && v.is_object() && !objects(n, v)) {
      ok = false;
      if (done()) return false;
    }
    if ((checks & kCheckRef) && !reference(n.ref, v)) {
      ok = false;
      if (done()) return false;
    }
    if ((checks & kCheckApplicators) && !combinators(n, v)) {
      ok = false;
    }
    return ok;
  }

  // The keywords that look at the value alone: type, const, enum, numeric
  // bounds, string lengths and pattern.
  [[gnu::always_inline]] bool scalars(const Node& n, const Json& v) {
    bool ok = true;
    if (n.types != 0 && !type_matches(n.types, v)) {
      ok = false;
      report(n.location, "type", [&] { return fmt::format("must be of type {}, found {}", n.types_text, found_type(v)); });
      if (done()) return false;
    }
    const std::uint16_t checks = n.checks & (kCheckConst | kCheckEnum | kCheckNumbers | kCheckStrings);
    if (checks == 0) return ok;
    if ((checks & kCheckConst) && !json_equal(n.const_value, v)) {
      ok = false;
      report(n.location, "const", [&] { return "must be " + n.values_text; });
      if (done()) return false;
    }
    if ((checks & kCheckEnum) && !in_enum(n, v)) {
      ok = false;
      report(n.location, "enum", [&] { return "must be one of " + n.values_text; });
      if (done()) return false;
    }
    if ((checks & kCheckNumbers) && v.is_number() && !numbers(n, v)) {
      ok = false;
      if (done()) return false;
    }
    if ((checks & kCheckStrings) && v.is_string() && !strings(n, v)) {
      ok = false;
      if (done()) return false;
    }
    return ok;
  }

  bool numbers(const Node& n, const Json& v) {
    bool ok = true;
    if (n.minimum && !std::is_gteq(compare_to_bound(v, *n.minimum))) {
      ok = false;
      report(n.location, "minimum", [&] { return bound_text("at least", n.minimum->value, v); });
      if (done()) return false;
    }
    if (n.maximum && !std::is_lteq(compare_to_bound(v, *n.maximum))) {
      ok = false;
      report(n.location, "maximum", [&] { return bound_text("at most", n.maximum->value, v); });
      if (done()) return false;
    }
    if (n.exclusive_minimum && !std::is_gt(compare_to_bound(v, *n.exclusive_minimum))) {
      ok = false;
      report(n.location, "exclusiveMinimum", [&] { return bound_text("greater than", n.exclusive_minimum->value, v); });
      if (done()) return false;
    }
    if (n.exclusive_maximum && !std::is_lt(compare_to_bound(v, *n.exclusive_maximum))) {
      ok = false;
      report(n.location, "exclusiveMaximum", [&] { return bound_text("less than", n.exclusive_maximum->value, v); });
      if (done()) return false;
    }
    return ok;
  }

  static std::string bound_text(std::string_view wording, const Json& limit, const Json& v) {
    return fmt::format("must be {} {}, found {}", wording, compact(limit), compact(v));
  }

  bool strings(const Node& n, const Json& v) {
    const auto& s = v.get_ref<const std::string&>();
    bool ok = true;
    // A string has at most as many code points as bytes, and at least a quarter.
    if (n.min_length && (s.size() < *n.min_length || s.size() / 4 < *n.min_length)) {
      const std::size_t count = code_points(s);
      if (count < *n.min_length) {
        ok = false;
        report(n.location, "minLength", [&] {
          return fmt::format("must be at least {} character{} long, found {}", *n.min_length,
                             *n.min_length == 1 ? "" : "s", count);
        });
        if (done()) return false;
      }
    }
    if (n.max_length && s.size() > *n.max_length) {
      const std::size_t count = code_points(s);
      if (count > *n.max_length) {
        ok = false;
        report(n.location, "maxLength", [&] {
          return fmt::format("must be at most {} character{} long, found {}", *n.max_length,
                             *n.max_length == 1 ? "" : "s", count);
        });
        if (done()) return false;
      }
    }
    if (n.pattern && !n.pattern->search(s)) {
      ok = false;
      report(n.location, "pattern", [&] { return "must match the pattern " + quote(Json(n.pattern->source())); });
      if (done()) return false;
    }
    return ok;
  }

  bool arrays(const Node& n, const Json& v) {
    const auto& elements = v.get_ref<const Json::array_t&>();
    bool ok = true;
    if (n.min_items && elements.size() < *n.min_items) {
      ok = false;
      report(n.location, "minItems", [&] {
        return fmt::format("must hold at least {} item{}, found {}", *n.min_items, *n.min_items == 1 ? "" : "s",
                           elements.size());
      });
      if (done()) return false;
    }
    if (n.max_items && elements.size() > *n.max_items) {
      ok = false;
      report(n.location, "maxItems", [&] {
        return fmt::format("must hold at most {} item{}, found {}", *n.max_items, *n.max_items == 1 ? "" : "s",
                           elements.size());
      });
      if (done()) return false;
    }
    if (n.items != kNone) {
      const Slot& slot = n.items_slot;
      for (std::size_t i = 0; i < elements.size(); ++i) {
        if (quick(slot, elements[i])) continue;
        ++level_;
        const bool element_ok = child(n.items, elements[i]);
        --level_;
        if (!element_ok) {
          locate(i);
          ok = false;
          if (done()) return false;
        }
      }
    }
    return ok;
  }

  // The property a member names, or kNone. Members usually come in the
  // schema's order, some left out: the one after the last match is tried
  // first, then the table.
  [[gnu::always_inline]] static std::uint32_t find_property(const Node& n, const std::string& key,
                                                            std::uint32_t hint) {
    const NameKey k = name_key(key);
    const Slot* slots = n.slots.data();
    if (hint < n.slots.size() && slots[hint].names(k, key)) return hint;
    std::size_t at = key_hash(k) & n.property_mask;
    while (const std::uint32_t entry = n.property_index[at]) {
      if (slots[entry - 1].names(k, key)) return entry - 1;
      at = (at + 1) & n.property_mask;
    }
    return kNone;
  }

  // Whether a value passes a slot of a simple form; false also when the
  // slot needs its node applied, which then decides (and words an error).
  [[gnu::always_inline]] static bool quick(const Slot& slot, const Json& v) {
    if (slot.form == kSlotGeneral) return false;
    if (!type_matches(slot.types, v)) return false;
    if (slot.form == kSlotType) return true;
    switch (v.type()) {
      case Json::value_t::number_integer:
        return v.get_ref<const std::int64_t&>() >= slot.minimum;
      case Json::value_t::number_unsigned:
        return slot.minimum <= 0 || v.get_ref<const std::uint64_t&>() >= static_cast<std::uint64_t>(slot.minimum);
      case Json::value_t::number_float:
        return false;
      default:
        return true;
    }
  }

  bool objects(const Node& n, const Json& v) {
    const auto& members = v.get_ref<const Json::object_t&>();
    bool ok = true;
    // Which properties were present, for "required": one word on the stack
    // for up to 64 properties.
    std::uint64_t seen_first = 0;
    std::uint64_t seen_stack[kStackSeenWords];
    std::unique_ptr<std::uint64_t[]> seen_heap;
    std::uint64_t* seen = seen_stack;
    if (n.slots.size() > 64) [[unlikely]] {
      const std::size_t words = (n.slots.size() + 63) / 64;
      if (words > kStackSeenWords) {
        seen_heap = std::make_unique<std::uint64_t[]>(words);
        seen = seen_heap.get();
      }
      std::fill_n(seen, words, 0);
    }
    const bool has_properties = !n.slots.empty();
    std::uint32_t hint = 0;
    for (const auto& [key, value] : members) {
      const std::uint32_t index = has_properties ? find_property(n, key, hint) : kNone;
      NodeId child = kNone;
      if (index != kNone) [[likely]] {
        hint = index + 1;
        if (index < 64) [[likely]] {
          seen_first |= std::uint64_t{1} << index;
        } else {
          seen[index / 64] |= std::uint64_t{1} << (index % 64);
        }
        const Slot& slot = n.slots[index];
        if (quick(slot, value)) continue;
        child = slot.node;
      } else if (n.additional == Additional::deny) {
        ok = false;
        report(n.location, "additionalProperties", [&] { return fmt::format("property {} is not allowed", quote_key(key)); });
        if (done()) return false;
        continue;
      } else if (n.additional == Additional::schema) {
        child = n.additional_schema;
      } else {
        continue;
      }
      ++level_;
      const bool member_ok = this->child(child, value);
      --level_;
      if (!member_ok) {
        locate(key);
        ok = false;
        if (done()) return false;
      }
    }
    if (n.required_in_mask && (seen_first & n.required_mask) == n.required_mask) return ok;
    for (const auto& r : n.required) {
      const bool present = r.property == kNone ? members.find(r.name) != members.end()
                           : r.property < 64   ? ((seen_first >> r.property) & 1) != 0
                                               : ((seen[r.property / 64] >> (r.property % 64)) & 1) != 0;
      if (!present) {
        ok = false;
        report(n.location, "required", [&] { return fmt::format("missing required property {}", quote_key(r.name)); });
        if (done()) return false;
      }
    }
    return ok;
  }

  // $ref, remembering the answer per (schema, value): alternatives that reach
  // the same definition for the same value evaluate it once.
  bool reference(NodeId target, const Json& v) {
    const MemoKey key{target, &v};
    if (const auto it = memo_.find(key); it != memo_.end()) {
      if (it->second == Memo::valid) return true;
      if (mode_ == Mode::check) return false;
      if (mode_ == Mode::all && it->second == Memo::reported) return false;
    }
    const auto hits = depth_hits_;
    const bool ok = eval(target, v);
    // An answer cut short by the depth bound depends on where it was asked.
    if (depth_hits_ == hits) {
      memo_[key] = ok ? Memo::valid : mode_ == Mode::all ? Memo::reported : Memo::invalid;
    }
    return ok;
  }

  bool matches(NodeId id, const Json& v) {
    ModeGuard guard(*this, Mode::check);
    return eval(id, v);
  }

  bool combinators(const Node& n, const Json& v) {
    bool ok = true;
    for (NodeId c : n.all_of) {
      if (!eval(c, v)) {
        ok = false;
        if (done()) return false;
      }
    }
    if (!n.any_of.empty()) {
      const auto hits = depth_hits_;
      const bool any = std::any_of(n.any_of.begin(), n.any_of.end(), [&](NodeId c) { return matches(c, v); });
      if (!any) {
        ok = false;
        explain_alternatives(n, n.any_of, v, "anyOf", n.any_of_constants, hits, [&] {
          return fmt::format("must match at least one of the {} alternatives", n.any_of.size());
        });
        if (done()) return false;
      }
    }
    if (!n.one_of.empty()) {
      const auto hits = depth_hits_;
      std::vector<std::size_t> matched;
      for (std::size_t i = 0; i < n.one_of.size() && matched.size() < 2; ++i) {
        if (matches(n.one_of[i], v)) matched.push_back(i);
      }
      if (matched.empty()) {
        ok = false;
        explain_alternatives(n, n.one_of, v, "oneOf", n.one_of_constants, hits, [&] {
          return fmt::format("must match exactly one of the {} alternatives, matches none", n.one_of.size());
        });
        if (done()) return false;
      } else if (matched.size() > 1) {
        ok = false;
        report(n.location, "oneOf", [&] {
          return fmt::format("must match exactly one of the {} alternatives, matches {} and {}", n.one_of.size(),
                             matched[0], matched[1]);
        });
        if (done()) return false;
      }
    }
    if (n.negated != kNone && matches(n.negated, v)) {
      ok = false;
      report(n.location, "not", [] { return std::string("must not match the schema in \"not\""); });
    }
    return ok;
  }

  // Could alternative `id` be the one the value was meant for? Not when its
  // type, its constant, or the constant of a tag member rules the value out.
  bool plausible(NodeId id, const Json& v, int budget) const {
    const Node& b = p_.nodes[id];
    if (b.is_false) return false;
    if (b.types != 0 && !type_matches(b.types, v)) return false;
    if (b.has_const && !json_equal(b.const_value, v)) return false;
    if (b.has_enum && !in_enum(b, v)) return false;
    if (v.is_object()) {
      for (std::uint32_t index : b.tag_properties) {
        const Property& property = b.properties[index];
        const auto it = v.find(property.name);
        if (it == v.end()) continue;
        const Node& tag = p_.nodes[property.node];
        if (tag.has_const && !json_equal(tag.const_value, *it)) return false;
        if (tag.has_enum && !in_enum(tag, *it)) return false;
      }
    }
    if (b.ref != kNone && budget > 0) return plausible(b.ref, v, budget - 1);
    return true;
  }

  // Words the failure of an anyOf or oneOf: a choice of constants as such, the
  // one plausible alternative by its own errors, anything else as a whole.
  template <class F>
  void explain_alternatives(const Node& n, const std::vector<NodeId>& alternatives, const Json& v,
                            std::string_view keyword, const std::string& constants, std::uint64_t hits_before,
                            F&& generic) {
    if (mode_ == Mode::check) return;
    if (depth_hits_ != hits_before) {
      too_deep(n.location);
      return;
    }
    if (!constants.empty()) {
      report(n.location, keyword, [&] { return "must be one of " + constants; });
      return;
    }
    NodeId candidate = kNone;
    std::size_t count = 0;
    for (NodeId id : alternatives) {
      if (plausible(id, v, 8)) {
        candidate = id;
        ++count;
      }
    }
    const std::size_t before = errors_->size();
    if (count == 1 && !eval(candidate, v) && errors_->size() > before) return;
    report(n.location, keyword, generic);
  }

  const Program& p_;
  Mode mode_;
  std::vector<ValidationError>* errors_;
  std::size_t max_errors_;
  std::size_t frames_ = 0;
  std::uint64_t depth_hits_ = 0;
  // Nesting of the value being checked (members and elements entered).
  std::uint32_t level_ = 0;
  // The level each recorded error's location has been worked out to.
  std::vector<std::uint32_t> levels_;
  std::unordered_map<MemoKey, Memo, MemoHash> memo_;
};

ValidationError depth_error() {
  return {"", "depth", "", "value is nested too deeply to validate"};
}

}  // namespace
}  // namespace detail

std::string to_text(const ValidationError& error) {
  if (error.instance_location.empty()) return error.message;
  return "at " + error.instance_location + ": " + error.message;
}

CompiledSchema::CompiledSchema(std::shared_ptr<const detail::Program> program) : program_(std::move(program)) {}

std::expected<CompiledSchema, std::string> CompiledSchema::compile(const Json& schema) {
  try {
    auto program = detail::Compiler(schema).run();
    if (!program) return std::unexpected(std::move(program.error()));
    return CompiledSchema(std::move(*program));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("schema cannot be compiled: ") + e.what());
  }
}

bool CompiledSchema::is_valid(const Json& instance) const {
  detail::Evaluator evaluator(*program_, detail::Mode::check, nullptr, 0);
  return evaluator.eval(program_->root, instance);
}

std::expected<void, ValidationError> CompiledSchema::validate(const Json& instance) const {
  std::vector<ValidationError> errors;
  // One walk: alternatives are tried without texts, and a text is only made
  // for the error that ends the walk.
  detail::Evaluator evaluator(*program_, detail::Mode::first, &errors, 1);
  if (evaluator.eval(program_->root, instance)) return {};
  if (errors.empty()) errors.push_back(detail::depth_error());
  return std::unexpected(std::move(errors.front()));
}

std::vector<ValidationError> CompiledSchema::validate_all(const Json& instance, std::size_t max_errors) const {
  std::vector<ValidationError> errors;
  detail::Evaluator evaluator(*program_, detail::Mode::all, &errors, std::max<std::size_t>(max_errors, 1));
  if (!evaluator.eval(program_->root, instance) && errors.empty()) errors.push_back(detail::depth_error());
  return errors;
}

}  // namespace zor::driver::contract::jsonschema
