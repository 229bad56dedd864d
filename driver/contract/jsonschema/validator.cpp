#include "driver/contract/jsonschema/validator.h"

#include <algorithm>
#include <bit>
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

#include "driver/contract/jsonschema/document.h"
#include "driver/contract/jsonschema/ecma_pattern.h"
#include "driver/contract/jsonschema/names.h"

// A document's value is a pair of pointers passed by value; g++ stores such a
// pair as two words and reloads it as one vector word when a callee copies it,
// which stalls every call of the walk. Keep the pair in general registers.
// (Pushed and popped: in a unity build the file shares its batch with others.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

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
  // The kinds of value (bit `Json::value_t`) that pass the slot on their kind alone.
  std::uint16_t accepts = 0;
  // The kinds a document walks into straight away (a plain object or array node).
  std::uint8_t descends = 0;
  std::int64_t minimum = 0;
  // The property name, pointing into `properties`.
  const char* name = nullptr;

  std::string_view view() const { return {name, size}; }
  // Whether a member's name (with its fingerprint `k`) is this property's.
  [[gnu::always_inline]] bool names(const NameKey& k, std::string_view key) const {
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
  // Only "type" and the keywords of objects (at most 64 properties), or of
  // arrays ("items" alone): a document walks into it without a frame's checks.
  bool plain_object = false;
  bool plain_array = false;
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
  // Nodes with properties are numbered from 0: the row of this node in a
  // document's table of names to properties.
  std::uint32_t table = kNone;
  // The slots by fingerprint: open addressing over slot indices plus one.
  std::vector<std::uint32_t> property_index;
  std::uint32_t property_mask = 0;
  Slot items_slot;
  // Each slot's `accepts`, packed for the walks over documents.
  std::vector<std::uint16_t> accepts;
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
  std::uint32_t tables = 0;  // nodes with properties
};

namespace {

// ---- The two forms of a value ----------------------------------------------
//
// The evaluator reads a value through one of these: a node of our JSON tree,
// or an entry of a `Document`. Both answer the same questions with the same
// answers, so a value gets the same verdict and the same errors either way.

inline bool is_number_kind(Json::value_t t) {
  return t == Json::value_t::number_integer || t == Json::value_t::number_unsigned ||
         t == Json::value_t::number_float;
}

struct TreeRef {
  const Json* v;

  Json::value_t type() const { return v->type(); }
  // (get_ptr: the kind is known, and get_ref's throwing check would not inline)
  std::int64_t integer() const { return *v->get_ptr<const std::int64_t*>(); }
  std::uint64_t unsigned_integer() const { return *v->get_ptr<const std::uint64_t*>(); }
  double number() const { return *v->get_ptr<const double*>(); }
  std::string_view string() const { return *v->get_ptr<const std::string*>(); }
  // Of an array or an object.
  std::size_t size() const { return v->size(); }
  // Stable while the value is checked: the key of remembered answers.
  const void* identity() const { return v; }
  // A number as our JSON type, for texts and the general comparison.
  const Json& scalar_json() const { return *v; }

  // Member names are not interned: each is looked up by its fingerprint.
  static constexpr bool kInternedNames = false;

  struct Elements {
    const Json* at;
    const Json* end;
    bool more() const { return at != end; }
    void next() { ++at; }
    TreeRef value() const { return TreeRef{at}; }
  };
  struct Members {
    Json::object_t::const_iterator at;
    Json::object_t::const_iterator end;
    bool more() const { return at != end; }
    void next() { ++at; }
    NameKey key() const { return name_key(at->first); }
    std::string_view name() const { return at->first; }
    TreeRef value() const { return TreeRef{&at->second}; }
  };
  Elements elements() const {
    const auto& all = *v->get_ptr<const Json::array_t*>();
    return {all.data(), all.data() + all.size()};
  }
  Members members() const {
    const auto& all = *v->get_ptr<const Json::object_t*>();
    return {all.begin(), all.end()};
  }
  std::optional<TreeRef> find(const std::string& name) const {
    const auto it = v->find(name);
    if (it == v->end()) return std::nullopt;
    return TreeRef{&*it};
  }
};

struct DocRef {
  const Document* doc;
  const Document::Entry* e;

  Json::value_t type() const { return static_cast<Json::value_t>(e->kind); }
  std::int64_t integer() const { return static_cast<std::int64_t>(e->payload); }
  std::uint64_t unsigned_integer() const { return e->payload; }
  double number() const { return std::bit_cast<double>(e->payload); }
  std::string_view string() const { return doc->string_of(*e); }
  std::size_t size() const { return e->low(); }
  const void* identity() const { return e; }
  Json scalar_json() const {
    switch (type()) {
      case Json::value_t::number_integer: return Json(integer());
      case Json::value_t::number_unsigned: return Json(unsigned_integer());
      case Json::value_t::number_float: return Json(number());
      case Json::value_t::string: return Json(std::string(string()));
      case Json::value_t::boolean: return Json(e->payload != 0);
      default: return Json();
    }
  }

  // Member names are interned: the evaluator remembers, per object schema,
  // the property each name of the document is.
  static constexpr bool kInternedNames = true;
  std::uint32_t name_count() const { return static_cast<std::uint32_t>(doc->names().size()); }

  // The entry after `c` and all it holds (object and array are kinds 1 and 2).
  [[gnu::always_inline]] static const Document::Entry* after(const Document::Entry* base, const Document::Entry* c) {
    return static_cast<std::uint8_t>(c->kind - 1) < 2 ? base + c->high() : c + 1;
  }

  struct Elements {
    const Document* doc;
    const Document::Entry* base;
    const Document::Entry* at;
    std::uint32_t left;
    bool more() const { return left != 0; }
    void next() {
      at = after(base, at);
      --left;
    }
    DocRef value() const { return DocRef{doc, at}; }
  };
  struct Members {
    const Document* doc;
    const Document::Entry* base;
    const Document::Entry* at;
    std::uint32_t left;
    const Document::Name* names;
    bool more() const { return left != 0; }
    void next() {
      at = after(base, at);
      --left;
    }
    NameKey key() const {
      const Document::Name& n = names[at->name];
      return {n.a, n.b, n.size};
    }
    std::string_view name() const { return doc->name_of(*at); }
    DocRef value() const { return DocRef{doc, at}; }
  };
  Elements elements() const { return {doc, doc->entries().data(), e + 1, e->low()}; }
  Members members() const { return {doc, doc->entries().data(), e + 1, e->low(), doc->names().data()}; }
  std::optional<DocRef> find(const std::string& name) const {
    for (Members m = members(); m.more(); m.next()) {
      if (m.name() == name) return m.value();
    }
    return std::nullopt;
  }
};

// ---- Values ----------------------------------------------------------------

// The type bits of each kind of value, in `Json::value_t`'s order: null,
// object, array, string, boolean, integer, unsigned, float, binary,
// discarded. A float matches "integer" only when it has no fraction.
constexpr std::uint8_t kTypeBitsOfKind[16] = {kNull,    kObject,           kArray,           kString,
                                              kBoolean, kNumber | kInteger, kNumber | kInteger, kNumber};

// Whether a value has one of the types of a "type" mask, looking at a
// fraction only when "integer" but not "number" is asked.
template <class Ref>
[[gnu::always_inline]] inline bool type_matches(std::uint8_t types, Ref v) {
  const auto kind = static_cast<std::uint8_t>(v.type());
  if (kTypeBitsOfKind[kind & 15] & types) return true;
  if (v.type() != Json::value_t::number_float || !(types & kInteger)) return false;
  const double d = v.number();
  return std::isfinite(d) && std::trunc(d) == d;
}

inline bool type_matches(std::uint8_t types, const Json& v) { return type_matches(types, TreeRef{&v}); }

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

// A value of a document against a schema's value (bounded by the schema
// value's depth, as above).
bool json_equal(const Json& a, DocRef b) {
  const Json::value_t tb = b.type();
  if (a.is_number() && is_number_kind(tb)) {
    return compare_numbers(a, b.scalar_json()) == std::partial_ordering::equivalent;
  }
  if (a.type() != tb) return false;
  switch (tb) {
    case Json::value_t::null: return true;
    case Json::value_t::boolean: return a.get<bool>() == (b.e->payload != 0);
    case Json::value_t::string: return a.get_ref<const std::string&>() == b.string();
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      std::size_t i = 0;
      for (DocRef::Elements e = b.elements(); e.more(); e.next(), ++i) {
        if (!json_equal(a[i], e.value())) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (const auto& [key, value] : a.items()) {
        const auto member = b.find(key);
        if (!member || !json_equal(value, *member)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

inline bool json_equal(const Json& a, TreeRef b) { return json_equal(a, *b.v); }

template <class Ref>
std::partial_ordering compare_to_bound(Ref v, const Bound& b) {
  // (is_number_integer() is also true of unsigned values: ask for the type.)
  const auto type = v.type();
  if (type == Json::value_t::number_integer && b.is_int) return v.integer() <=> b.i;
  if (type == Json::value_t::number_unsigned && b.is_int) {
    if (b.i < 0) return std::partial_ordering::greater;
    return v.unsigned_integer() <=> static_cast<std::uint64_t>(b.i);
  }
  if (type == Json::value_t::number_float && b.exact_double) return v.number() <=> b.d;
  return compare_numbers(v.scalar_json(), b.value);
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

std::string quote_key(std::string_view key) { return quote(Json(std::string(key))); }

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

std::string found_type(Json::value_t type) {
  switch (type) {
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
    std::uint32_t tables = 0;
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
      for (const Slot& slot : node.slots) node.accepts.push_back(slot.accepts);
      if (!node.slots.empty()) node.table = tables++;
      if (node.items != kNone) node.items_slot = slot_for(node.items);
    }
    auto program = std::make_shared<Program>();
    program->tables = tables;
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
    node.plain_object = !node.is_false && node.checks == kCheckObjects && !node.properties.empty() &&
                        node.properties.size() <= 64 && (node.types == 0 || (node.types & kObject));
    node.plain_array = !node.is_false && node.checks == kCheckArrays && !node.min_items && !node.max_items &&
                       node.items != kNone && (node.types == 0 || (node.types & kArray));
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
    if (child.plain_object) slot.descends |= 1u << static_cast<unsigned>(Json::value_t::object);
    if (child.plain_array) slot.descends |= 1u << static_cast<unsigned>(Json::value_t::array);
    if (child.is_false || !child.leaf) return slot;
    if (child.checks == 0) {
      slot.form = kSlotType;
    } else if (child.checks == kCheckNumbers && child.minimum && child.minimum->is_int && !child.maximum &&
               !child.exclusive_minimum && !child.exclusive_maximum) {
      slot.form = kSlotTypeMinimum;
      slot.minimum = child.minimum->i;
    }
    if (slot.form != kSlotGeneral) {
      for (std::uint8_t kind = 0; kind < 8; ++kind) {
        const auto t = static_cast<Json::value_t>(kind);
        // Against a minimum, a number passes on its kind alone only when it is
        // an unsigned integer and the minimum is not above 0.
        if (slot.form == kSlotTypeMinimum && is_number_kind(t) &&
            (t != Json::value_t::number_unsigned || slot.minimum > 0)) {
          continue;
        }
        if (kTypeBitsOfKind[kind] & slot.types) slot.accepts |= static_cast<std::uint16_t>(1u << kind);
      }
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
  const void* value;
  bool operator==(const MemoKey&) const = default;
};
struct MemoHash {
  std::size_t operator()(const MemoKey& k) const noexcept {
    return std::hash<const void*>()(k.value) * 31 + k.node;
  }
};
enum class Memo : std::uint8_t { valid, invalid, reported };

// A document's table of names to properties: an entry not yet looked up.
constexpr std::uint32_t kUnresolved = kNone - 1;
constexpr std::size_t kInlineKnownNames = 512;
constexpr std::size_t kMaxKnownNames = std::size_t{1} << 16;

template <class Ref>
class Evaluator {
 public:
  Evaluator(const Program& program, Mode mode, std::vector<ValidationError>* errors, std::size_t max_errors)
      : p_(program), mode_(mode), errors_(errors), max_errors_(max_errors) {}

  // Notes the integer members of at least `from` into `out` while checking
  // (a tree only; see CompiledSchema::is_valid).
  void note_integer_members(std::vector<IntegerMember>* out, std::uint64_t from) {
    noted_ = out;
    noted_from_ = from;
  }

  bool eval(NodeId id, Ref v) {
    const Node& n = p_.nodes[id];
    if (n.is_false) {
      report(n.location, "false", [] { return std::string("no value is allowed here"); });
      return false;
    }
    if (frames_ >= CompiledSchema::kMaxFrames) return too_deep(n.location);
    ++frames_;
    const bool ok = apply(n, v);
    --frames_;
    if constexpr (!Ref::kInternedNames) {
      if (noted_ != nullptr && ok && !walks_into(n, v)) unseen(v);
    }
    return ok;
  }

 private:
  // ---- Noting integer members (trees only) ----
  //
  // Every member of an object that `members` goes through is looked at as
  // it passes. A value accepted without its members being gone through (by
  // its kind alone, an allowed additional member, a leaf schema, an array
  // without "items") is walked on the spot. A successful application that
  // went through the value's members or elements, or that a successful $ref
  // or allOf / anyOf / oneOf alternative applied to (which went through them
  // in turn), saw them all: so when the whole check passes, every member of
  // the instance was looked at, some perhaps twice. A failed check may have
  // noted only some.

  // Whether a successful application of `n` went through all of `v`'s
  // members or elements, itself or by a schema it applied.
  static bool walks_into(const Node& n, Ref v) {
    const auto kind = v.type();
    if (kind != Json::value_t::object && kind != Json::value_t::array) return true;
    if ((n.checks & kCheckRef) || !n.all_of.empty() || !n.any_of.empty() || !n.one_of.empty()) return true;
    if (kind == Json::value_t::object) return (n.checks & kCheckObjects) != 0;
    return (n.checks & kCheckArrays) && n.items != kNone;
  }

  [[gnu::always_inline]] void note_member(std::string_view name, Ref v) {
    if constexpr (!Ref::kInternedNames) {
      if (noted_ == nullptr) return;
      const auto kind = v.type();
      if (kind == Json::value_t::number_unsigned) {
        if (v.unsigned_integer() >= noted_from_) [[unlikely]] note(name, v.v);
      } else if (kind == Json::value_t::number_integer) {
        const std::int64_t i = v.integer();
        if (i >= 0 && static_cast<std::uint64_t>(i) >= noted_from_) [[unlikely]] note(name, v.v);
      }
    }
  }

  // A value accepted without going through its members.
  [[gnu::always_inline]] void unseen(Ref v) {
    if constexpr (!Ref::kInternedNames) {
      if (noted_ != nullptr && v.v->is_structured()) note_all(*v.v);
    }
  }

  [[gnu::noinline, gnu::cold]] void note(std::string_view name, const Json* value) {
    // The instance was handed over mutable (see CompiledSchema::is_valid).
    noted_->push_back({name, const_cast<Json*>(value)});
  }

  // Every integer member within `value`, on a stack of its own.
  [[gnu::noinline]] void note_all(const Json& value) {
    std::vector<const Json*> pending{&value};
    while (!pending.empty()) {
      const Json* at = pending.back();
      pending.pop_back();
      if (at->is_object()) {
        for (const auto& [name, member] : *at->get_ptr<const Json::object_t*>()) {
          if (member.is_structured()) {
            pending.push_back(&member);
          } else {
            note_member(name, Ref{&member});
          }
        }
      } else {
        for (const Json& element : *at->get_ptr<const Json::array_t*>()) {
          if (element.is_structured()) pending.push_back(&element);
        }
      }
    }
  }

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
      if constexpr (!std::is_integral_v<Token>) {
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

  bool in_enum(const Node& n, Ref v) const {
    if (n.enum_strings_only) {
      if (v.type() != Json::value_t::string) return false;
      const std::string_view s = v.string();
      if (!n.enum_table.empty()) {
        return n.enum_table.find(s, [&](std::uint32_t i) -> std::string_view {
          return *n.enum_values[i].get_ptr<const std::string*>();
        }) != kNone;
      }
      return std::any_of(n.enum_values.begin(), n.enum_values.end(),
                         [&](const Json& e) { return same_name(*e.get_ptr<const std::string*>(), s); });
    }
    return std::any_of(n.enum_values.begin(), n.enum_values.end(), [&](const Json& e) { return json_equal(e, v); });
  }

  // A member or an element: a leaf is checked here, anything else gets a frame.
  [[gnu::always_inline]] bool child(NodeId id, Ref v) {
    const Node& n = p_.nodes[id];
    if (n.leaf) {
      const bool ok = scalars(n, v);
      if (ok) unseen(v);
      return ok;
    }
    if constexpr (Ref::kInternedNames) {
      // An object or array of a plain node: straight to its walk (the
      // frame is still counted against the bound).
      const auto kind = v.type();
      if (frames_ < CompiledSchema::kMaxFrames) {
        if (n.plain_object && kind == Json::value_t::object) {
          if (std::uint32_t* row = properties_of_names(n, v)) {
            ++frames_;
            const bool ok = objects_by_table(n, v, row);
            --frames_;
            return ok;
          }
        } else if (n.plain_array && kind == Json::value_t::array) {
          ++frames_;
          const bool ok = elements_by_kind(n, v);
          --frames_;
          return ok;
        }
      }
    }
    return eval(id, v);
  }

  bool apply(const Node& n, Ref v) {
    bool ok = scalars(n, v);
    if (!ok && done()) return false;
    const std::uint16_t checks = n.checks;
    if ((checks & kCheckArrays) && v.type() == Json::value_t::array && !arrays(n, v)) {
      ok = false;
      if (done()) return false;
    }
    if ((checks & kCheckObjects) && v.type() == Json::value_t::object && !objects(n, v)) {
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
  [[gnu::always_inline]] bool scalars(const Node& n, Ref v) {
    bool ok = true;
    if (n.types != 0 && !type_matches(n.types, v)) {
      ok = false;
      report(n.location, "type", [&] { return fmt::format("must be of type {}, found {}", n.types_text, found_type(v.type())); });
      if (done()) return false;
    }
    const std::uint16_t checks = n.checks & (kCheckConst | kCheckEnum | kCheckNumbers | kCheckStrings);
    if (checks == 0) return ok;
    const bool values_ok = values(n, v, checks);
    return values_ok && ok;
  }

  // const, enum, numeric bounds, string lengths and pattern.
  [[gnu::always_inline]] bool values(const Node& n, Ref v, std::uint16_t checks) {
    bool ok = true;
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
    if ((checks & kCheckNumbers) && is_number_kind(v.type()) && !numbers(n, v)) {
      ok = false;
      if (done()) return false;
    }
    if ((checks & kCheckStrings) && v.type() == Json::value_t::string && !strings(n, v)) {
      ok = false;
      if (done()) return false;
    }
    return ok;
  }

  bool numbers(const Node& n, Ref v) {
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

  static std::string bound_text(std::string_view wording, const Json& limit, Ref v) {
    return fmt::format("must be {} {}, found {}", wording, compact(limit), compact(v.scalar_json()));
  }

  bool strings(const Node& n, Ref v) {
    const std::string_view s = v.string();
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

  bool arrays(const Node& n, Ref v) {
    const std::size_t size = v.size();
    bool ok = true;
    if (n.min_items && size < *n.min_items) {
      ok = false;
      report(n.location, "minItems", [&] {
        return fmt::format("must hold at least {} item{}, found {}", *n.min_items, *n.min_items == 1 ? "" : "s",
                           size);
      });
      if (done()) return false;
    }
    if (n.max_items && size > *n.max_items) {
      ok = false;
      report(n.location, "maxItems", [&] {
        return fmt::format("must hold at most {} item{}, found {}", *n.max_items, *n.max_items == 1 ? "" : "s",
                           size);
      });
      if (done()) return false;
    }
    if constexpr (Ref::kInternedNames) {
      if (n.items != kNone) return elements_by_kind(n, v) && ok;
      return ok;
    }
    if (n.items != kNone) {
      const Slot& slot = n.items_slot;
      std::size_t i = 0;
      for (auto e = v.elements(); e.more(); e.next(), ++i) {
        const Ref element = e.value();
        if (quick(slot, element)) {
          unseen(element);
          continue;
        }
        ++level_;
        const bool element_ok = child(n.items, element);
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
  [[gnu::always_inline]] static std::uint32_t find_property(const Node& n, const NameKey& k, std::string_view key,
                                                            std::uint32_t hint) {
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
  [[gnu::always_inline]] static bool quick(const Slot& slot, Ref v) {
    if ((slot.accepts >> (static_cast<unsigned>(v.type()) & 15)) & 1) return true;
    if (slot.form == kSlotGeneral) return false;
    if (!type_matches(slot.types, v)) return false;
    if (slot.form == kSlotType) return true;
    switch (v.type()) {
      case Json::value_t::number_integer:
        return v.integer() >= slot.minimum;
      case Json::value_t::number_unsigned:
        return slot.minimum <= 0 || v.unsigned_integer() >= static_cast<std::uint64_t>(slot.minimum);
      case Json::value_t::number_float:
        return false;
      default:
        return true;
    }
  }

  // A document's object against a node of at most 64 properties, its
  // members' names resolved through the document's table: a member that
  // passes its slot on its kind alone costs a few loads.
  [[gnu::noinline]] bool objects_by_table(const Node& n, DocRef v, std::uint32_t* row) {
    const Document::Entry* const base = v.doc->entries().data();
    const std::uint16_t* const accepts = n.accepts.data();
    std::uint64_t seen = 0;
    bool ok = true;
    const Document::Entry* c = v.e + 1;
    for (std::uint32_t left = v.e->low(); left != 0; --left, c = DocRef::after(base, c)) {
      std::uint32_t index = row[c->name];
      if (index < 64) [[likely]] {
        seen |= std::uint64_t{1} << (index & 63);
        if ((accepts[index] >> c->kind) & 1) continue;
        const Slot& slot = n.slots[index];
        if (((slot.descends >> c->kind) & 1) && frames_ < CompiledSchema::kMaxFrames) {
          if (descend(slot.node, DocRef{v.doc, c})) continue;
          locate(v.doc->name_of(*c));
          ok = false;
          if (done()) return false;
          continue;
        }
      } else if (index == kUnresolved) {
        index = resolve(n, v.doc, *c, row);
        if (index < 64) seen |= std::uint64_t{1} << index;
      }
      if (!member(n, index, v.doc, c)) {
        ok = false;
        if (done()) return false;
      }
    }
    if (n.required_in_mask && (seen & n.required_mask) == n.required_mask) return ok;
    return required(n, v, seen, nullptr, ok);
  }

  // A document's array against an "items" slot.
  [[gnu::noinline]] bool elements_by_kind(const Node& n, DocRef v) {
    const Document::Entry* const base = v.doc->entries().data();
    const std::uint16_t accepts = n.items_slot.accepts;
    bool ok = true;
    const Document::Entry* c = v.e + 1;
    const std::uint32_t count = v.e->low();
    const std::uint8_t descends = known_ ? n.items_slot.descends : 0;
    for (std::uint32_t i = 0; i < count; ++i, c = DocRef::after(base, c)) {
      if ((accepts >> c->kind) & 1) continue;
      if (((descends >> c->kind) & 1) && frames_ < CompiledSchema::kMaxFrames) {
        if (descend(n.items, DocRef{v.doc, c})) continue;
        locate(std::size_t{i});
        ok = false;
        if (done()) return false;
        continue;
      }
      if (!element(n, i, v.doc, c)) {
        ok = false;
        if (done()) return false;
      }
    }
    return ok;
  }

  // A member or element of a plain node's kind, walked one level down
  // (counted as a frame; the names' table exists).
  [[gnu::always_inline]] bool descend(NodeId id, DocRef v) {
    const Node& child = p_.nodes[id];
    ++level_;
    ++frames_;
    const bool ok = v.e->kind == static_cast<std::uint8_t>(Json::value_t::object)
                        ? objects_by_table(child, v, known_ + std::size_t{child.table} * name_count_)
                        : elements_by_kind(child, v);
    --frames_;
    --level_;
    return ok;
  }

  [[gnu::noinline]] bool element(const Node& n, std::uint32_t i, const Document* doc, const Document::Entry* e) {
    const DocRef value{doc, e};
    if (quick(n.items_slot, value)) return true;
    ++level_;
    const bool ok = child(n.items, value);
    --level_;
    if (!ok) locate(std::size_t{i});
    return ok;
  }

  [[gnu::noinline]] static std::uint32_t resolve(const Node& n, const Document* doc, const Document::Entry& e,
                                                 std::uint32_t* row) {
    const Document::Name& name = doc->names()[e.name];
    const std::uint32_t index = find_property(n, NameKey{name.a, name.b, name.size}, doc->name_of(e), 0);
    row[e.name] = index;
    return index;
  }

  // A member of a document's object that its slot's kind test did not pass:
  // the property's schema (index) or what the object says of other members.
  // (The entry comes apart from its document: a pair passed whole is stored
  // and reloaded as one wide word, which stalls.)
  [[gnu::noinline]] bool member(const Node& n, std::uint32_t index, const Document* doc, const Document::Entry* e) {
    const DocRef value{doc, e};
    NodeId node = kNone;
    if (index != kNone) {
      const Slot& slot = n.slots[index];
      if (quick(slot, value)) return true;
      node = slot.node;
    } else if (n.additional == Additional::deny) {
      const std::string_view name = value.doc->name_of(*value.e);
      report(n.location, "additionalProperties", [&] { return fmt::format("property {} is not allowed", quote_key(name)); });
      return false;
    } else if (n.additional == Additional::schema) {
      node = n.additional_schema;
    } else {
      return true;
    }
    ++level_;
    const bool ok = child(node, value);
    --level_;
    if (!ok) locate(value.doc->name_of(*value.e));
    return ok;
  }

  // The row of `n` in the document's table of names to properties, or null.
  std::uint32_t* properties_of_names(const Node& n, Ref v) {
    if constexpr (!Ref::kInternedNames) {
      return nullptr;
    } else {
      if (!known_ready_) [[unlikely]] {
        known_ready_ = true;
        name_count_ = v.name_count();
        const std::size_t size = std::size_t{p_.tables} * name_count_;
        // Worth filling only for a document at least as large as the table.
        if (size != 0 && size <= kMaxKnownNames && size <= v.doc->entries().size()) {
          if (size > kInlineKnownNames) {
            known_heap_ = std::make_unique_for_overwrite<std::uint32_t[]>(size);
            known_ = known_heap_.get();
          } else {
            known_ = known_inline_;
          }
          std::fill_n(known_, size, kUnresolved);
        }
      }
      return known_ ? known_ + std::size_t{n.table} * name_count_ : nullptr;
    }
  }

  [[gnu::always_inline]] bool objects(const Node& n, Ref v) {
    if constexpr (Ref::kInternedNames) {
      if (!n.slots.empty() && n.slots.size() <= 64) {
        if (std::uint32_t* row = properties_of_names(n, v)) return objects_by_table(n, v, row);
      }
      return members_outline(n, v);
    } else {
      return members(n, v);
    }
  }

  [[gnu::noinline]] bool members_outline(const Node& n, Ref v) { return members(n, v); }

  // Members one by one, each looked up by its name's fingerprint.
  [[gnu::always_inline]] bool members(const Node& n, Ref v) {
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
    for (auto m = v.members(); m.more(); m.next()) {
      const Ref value = m.value();
      note_member(m.name(), value);
      const std::uint32_t index = has_properties ? find_property(n, m.key(), m.name(), hint) : kNone;
      NodeId child = kNone;
      if (index != kNone) [[likely]] {
        hint = index + 1;
        if (index < 64) [[likely]] {
          seen_first |= std::uint64_t{1} << index;
        } else {
          seen[index / 64] |= std::uint64_t{1} << (index % 64);
        }
        const Slot& slot = n.slots[index];
        if (quick(slot, value)) {
          unseen(value);
          continue;
        }
        child = slot.node;
      } else if (n.additional == Additional::deny) {
        ok = false;
        const std::string_view name = m.name();
        report(n.location, "additionalProperties", [&] { return fmt::format("property {} is not allowed", quote_key(name)); });
        if (done()) return false;
        continue;
      } else if (n.additional == Additional::schema) {
        child = n.additional_schema;
      } else {
        unseen(value);
        continue;
      }
      ++level_;
      const bool member_ok = this->child(child, value);
      --level_;
      if (!member_ok) {
        locate(m.name());
        ok = false;
        if (done()) return false;
      }
    }
    return required(n, v, seen_first, seen, ok);
  }

  // Missing "required" members, given the properties seen (the first 64 in
  // `seen_first`, the rest in `seen`).
  bool required(const Node& n, Ref v, std::uint64_t seen_first, const std::uint64_t* seen, bool ok) {
    if (n.required_in_mask && (seen_first & n.required_mask) == n.required_mask) return ok;
    for (const auto& r : n.required) {
      const bool present = r.property == kNone ? v.find(r.name).has_value()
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
  bool reference(NodeId target, Ref v) {
    const MemoKey key{target, v.identity()};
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

  bool matches(NodeId id, Ref v) {
    ModeGuard guard(*this, Mode::check);
    return eval(id, v);
  }

  bool combinators(const Node& n, Ref v) {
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
  bool plausible(NodeId id, Ref v, int budget) const {
    const Node& b = p_.nodes[id];
    if (b.is_false) return false;
    if (b.types != 0 && !type_matches(b.types, v)) return false;
    if (b.has_const && !json_equal(b.const_value, v)) return false;
    if (b.has_enum && !in_enum(b, v)) return false;
    if (v.type() == Json::value_t::object) {
      for (std::uint32_t index : b.tag_properties) {
        const Property& property = b.properties[index];
        const auto it = v.find(property.name);
        if (!it) continue;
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
  void explain_alternatives(const Node& n, const std::vector<NodeId>& alternatives, Ref v,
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
  // For a document: per object schema, the property each of the document's
  // names is (kUnresolved until first met), rows of `name_count_` entries.
  // Small tables stay in the evaluator; past kMaxKnownNames entries there is
  // none, and members are looked up by fingerprint as in a tree.
  bool known_ready_ = false;
  std::uint32_t name_count_ = 0;
  std::uint32_t* known_ = nullptr;
  std::unique_ptr<std::uint32_t[]> known_heap_;
  std::uint32_t known_inline_[kInlineKnownNames];
  std::vector<IntegerMember>* noted_ = nullptr;
  std::uint64_t noted_from_ = 0;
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

namespace detail {
namespace {

template <class Ref>
bool check(const Program& program, Ref instance) {
  Evaluator<Ref> evaluator(program, Mode::check, nullptr, 0);
  return evaluator.eval(program.root, instance);
}

template <class Ref>
std::expected<void, ValidationError> first_error(const Program& program, Ref instance) {
  std::vector<ValidationError> errors;
  // One walk: alternatives are tried without texts, and a text is only made
  // for the error that ends the walk.
  Evaluator<Ref> evaluator(program, Mode::first, &errors, 1);
  if (evaluator.eval(program.root, instance)) return {};
  if (errors.empty()) errors.push_back(depth_error());
  return std::unexpected(std::move(errors.front()));
}

template <class Ref>
std::vector<ValidationError> all_errors(const Program& program, Ref instance, std::size_t max_errors) {
  std::vector<ValidationError> errors;
  Evaluator<Ref> evaluator(program, Mode::all, &errors, std::max<std::size_t>(max_errors, 1));
  if (!evaluator.eval(program.root, instance) && errors.empty()) errors.push_back(depth_error());
  return errors;
}

DocRef root_of(const Document& document) { return DocRef{&document, document.entries().data()}; }

}  // namespace
}  // namespace detail

bool CompiledSchema::is_valid(const Json& instance) const {
  return detail::check(*program_, detail::TreeRef{&instance});
}

bool CompiledSchema::is_valid(Json& instance, std::uint64_t from, std::vector<IntegerMember>& noted) const {
  detail::Evaluator<detail::TreeRef> evaluator(*program_, detail::Mode::check, nullptr, 0);
  evaluator.note_integer_members(&noted, from);
  return evaluator.eval(program_->root, detail::TreeRef{&instance});
}

std::expected<void, ValidationError> CompiledSchema::validate(const Json& instance) const {
  return detail::first_error(*program_, detail::TreeRef{&instance});
}

std::vector<ValidationError> CompiledSchema::validate_all(const Json& instance, std::size_t max_errors) const {
  return detail::all_errors(*program_, detail::TreeRef{&instance}, max_errors);
}

bool CompiledSchema::is_valid(const Document& instance) const {
  return detail::check(*program_, detail::root_of(instance));
}

std::expected<void, ValidationError> CompiledSchema::validate(const Document& instance) const {
  return detail::first_error(*program_, detail::root_of(instance));
}

std::vector<ValidationError> CompiledSchema::validate_all(const Document& instance, std::size_t max_errors) const {
  return detail::all_errors(*program_, detail::root_of(instance), max_errors);
}

}  // namespace zor::driver::contract::jsonschema

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif
