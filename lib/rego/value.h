#pragma once

// Values of the Rego evaluator.
//
// A value is immutable and cheap to copy: scalars are held inline, strings and
// collections live in reference-counted nodes shared by every copy. Counts are
// atomic, so a value may be read and copied from any thread.
//
// Numbers: integers are exact over the whole range of 128-bit two's
// complement (so every integer a JSON document can carry, signed or unsigned
// 64-bit, is exact); other numbers are IEEE doubles. Integers and doubles
// compare by their exact mathematical value, so 1 == 1.0 and 2^53 + 1 differs
// from the double 2^53. Non-finite doubles never become values.
//
// Order: the total order of Rego, null < booleans < numbers < strings <
// arrays < objects < sets; inside a kind, false < true, numbers by value,
// strings byte by byte, arrays element by element (a prefix first), objects
// by their sorted keys and values, then size, sets by their sorted elements,
// then size. Sets and objects are kept sorted in that order.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/int128.h"
#include "common/json.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace zor::rego {

enum class ValueKind : std::uint8_t { undefined, null, boolean, number, string, array, set, object };

// The Rego name of a kind, as type_name() reports it ("null", "boolean",
// "number", "string", "array", "set", "object"; "undefined" for the absent
// value).
std::string_view kind_name(ValueKind kind);

class Value;
using Member = std::pair<Value, Value>;

namespace detail {
// The shared part of every heap node; the node kinds are in value.cpp.
struct Node {
  std::atomic<std::uint32_t> refs{1};
  ValueKind kind;
  std::uint32_t depth = 0;
  std::uint64_t weight = 1;
  explicit Node(ValueKind k) : kind(k) {}
};
void destroy(Node* node) noexcept;
struct StringNode;
struct SeqNode;
struct ObjectNode;
}  // namespace detail

class Value {
 public:
  // The undefined value: the answer of a rule or reference that has none.
  Value() noexcept = default;
  Value(const Value& other) noexcept
      : kind_(other.kind_), num_(other.num_), bool_(other.bool_), raw_(other.raw_) {
    if (has_node()) retain();
  }
  Value(Value&& other) noexcept : kind_(other.kind_), num_(other.num_), bool_(other.bool_), raw_(other.raw_) {
    other.kind_ = ValueKind::undefined;
    other.num_ = Num::none;
    other.raw_ = 0;
  }
  Value& operator=(const Value& other) noexcept {
    if (this != &other) {
      Value copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      release();
      kind_ = other.kind_;
      num_ = other.num_;
      bool_ = other.bool_;
      raw_ = other.raw_;
      other.kind_ = ValueKind::undefined;
      other.num_ = Num::none;
      other.raw_ = 0;
    }
    return *this;
  }
  ~Value() { release(); }

  static Value null();
  static Value boolean(bool b);
  static Value integer(std::int64_t i);
  static Value integer(Int128 i);
  // `d` must be finite.
  static Value floating(double d);
  static Value string(std::string text);
  static Value array(std::vector<Value> items);
  // Sorts the elements and drops duplicates.
  static Value set(std::vector<Value> items);
  // Elements already sorted and free of duplicates.
  static Value sorted_set(std::vector<Value> items);
  // Sorts the members by key; of two equal keys the later one stays.
  static Value object(std::vector<Member> members);
  // Members already sorted by key and free of duplicate keys.
  static Value sorted_object(std::vector<Member> members);

  ValueKind kind() const noexcept { return kind_; }
  bool is_undefined() const noexcept { return kind_ == ValueKind::undefined; }
  bool is_null() const noexcept { return kind_ == ValueKind::null; }
  bool is_boolean() const noexcept { return kind_ == ValueKind::boolean; }
  bool is_number() const noexcept { return kind_ == ValueKind::number; }
  bool is_string() const noexcept { return kind_ == ValueKind::string; }
  bool is_array() const noexcept { return kind_ == ValueKind::array; }
  bool is_set() const noexcept { return kind_ == ValueKind::set; }
  bool is_object() const noexcept { return kind_ == ValueKind::object; }
  bool is_collection() const noexcept {
    return kind_ == ValueKind::array || kind_ == ValueKind::set || kind_ == ValueKind::object;
  }

  // Booleans.
  bool as_bool() const noexcept { return bool_; }
  // True for every value except `false` and undefined: the truth test of an
  // expression in a rule body.
  bool truthy() const noexcept { return kind_ != ValueKind::undefined && !(kind_ == ValueKind::boolean && !bool_); }

  // Numbers.
  bool is_integer() const noexcept;  // stored as an integer (not a double)
  // The exact integer value of an integer, or of a double with no fraction
  // that fits 128 bits.
  std::optional<Int128> as_integer() const noexcept;
  // The exact value as int64 when it is an integer in range (integral
  // doubles included).
  std::optional<std::int64_t> as_int64() const noexcept;
  // The nearest double.
  double as_double() const noexcept;

  const std::string& as_string() const noexcept;
  // The node of a string (null for every other kind).
  const detail::StringNode* string_node() const noexcept;
  // Elements of an array or a set (sets in their order); empty otherwise.
  std::span<const Value> elements() const noexcept;
  // Members of an object, sorted by key; empty otherwise.
  std::span<const Member> members() const noexcept;
  // Elements, members or (for strings) bytes.
  std::size_t size() const noexcept;

  // Lookup by key: an object's member value, an array's element at an
  // integer index, a set's element equal to the key. Null when absent.
  const Value* find(const Value& key) const noexcept;

  // Nesting depth (scalars 0), and the work of reading the whole value:
  // one per element and scalar plus one per 64 bytes of text, saturating.
  // Both are fixed when the value is built; the evaluator charges
  // comparisons and lookups by weight.
  std::uint32_t depth() const noexcept;
  std::uint64_t weight() const noexcept;

 private:
  friend struct detail::Node;
  friend int compare(const Value& a, const Value& b) noexcept;
  friend class ValueAccess;
  friend class ObjectBuilder;

  enum class Num : std::uint8_t { none, i64, big, f64 };

  ValueKind kind_ = ValueKind::undefined;
  Num num_ = Num::none;
  bool bool_ = false;
  union {
    std::uint64_t raw_ = 0;
    std::int64_t i64_;
    double f64_;
    detail::Node* node_;
  };

  // Strings, collections and integers beyond 64 bits live in a node.
  bool has_node() const noexcept { return kind_ >= ValueKind::string || num_ == Num::big; }
  void retain() const noexcept { node_->refs.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept {
    if (has_node() && node_ != nullptr) {
      detail::Node* n = node_;
      raw_ = 0;
      if (n->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) detail::destroy(n);
    }
  }
};

namespace detail {

struct StringNode : Node {
  std::string text;
  // Set on a policy's own string constants when the policy compiles. Such a
  // text, used as a regular expression, is compiled once (the first time it
  // is used) and the compiled expression, or the refused one with its
  // error, is kept here, owned by the node.
  mutable std::atomic<bool> policy_constant{false};
  mutable std::atomic<const re2::RE2*> pattern{nullptr};
  explicit StringNode(std::string t) : Node(ValueKind::string), text(std::move(t)) {}
  ~StringNode();
};

struct SeqNode : Node {
  std::vector<Value> items;
  SeqNode(ValueKind k, std::vector<Value> v) : Node(k), items(std::move(v)) {}
};

// The members follow the node in the same allocation (see value.cpp).
struct ObjectNode : Node {
  std::size_t count = 0;
  ObjectNode() : Node(ValueKind::object) {}
  Member* members() noexcept { return reinterpret_cast<Member*>(this + 1); }
  const Member* members() const noexcept { return reinterpret_cast<const Member*>(this + 1); }
};
static_assert(sizeof(ObjectNode) % alignof(Member) == 0);

}  // namespace detail

namespace detail {
extern const std::string empty_string;
}  // namespace detail

inline const std::string& Value::as_string() const noexcept {
  return kind_ == ValueKind::string ? static_cast<const detail::StringNode*>(node_)->text : detail::empty_string;
}

inline const detail::StringNode* Value::string_node() const noexcept {
  return kind_ == ValueKind::string ? static_cast<const detail::StringNode*>(node_) : nullptr;
}

inline std::span<const Value> Value::elements() const noexcept {
  if (kind_ == ValueKind::array || kind_ == ValueKind::set) {
    return static_cast<const detail::SeqNode*>(node_)->items;
  }
  return {};
}

inline std::span<const Member> Value::members() const noexcept {
  if (kind_ == ValueKind::object) {
    const auto* node = static_cast<const detail::ObjectNode*>(node_);
    return {node->members(), node->count};
  }
  return {};
}

inline std::size_t Value::size() const noexcept {
  switch (kind_) {
    case ValueKind::string: return static_cast<const detail::StringNode*>(node_)->text.size();
    case ValueKind::array:
    case ValueKind::set: return static_cast<const detail::SeqNode*>(node_)->items.size();
    case ValueKind::object: return static_cast<const detail::ObjectNode*>(node_)->count;
    default: return 0;
  }
}

inline std::uint32_t Value::depth() const noexcept {
  return (kind_ == ValueKind::array || kind_ == ValueKind::set || kind_ == ValueKind::object) ? node_->depth : 0;
}

inline std::uint64_t Value::weight() const noexcept { return kind_ >= ValueKind::string ? node_->weight : 1; }

// Builds an object in place, without a vector of members: add() takes the
// members in key order (sorted, unique), at most `capacity` of them.
class ObjectBuilder {
 public:
  explicit ObjectBuilder(std::size_t capacity);
  ~ObjectBuilder();
  ObjectBuilder(const ObjectBuilder&) = delete;
  ObjectBuilder& operator=(const ObjectBuilder&) = delete;
  void add(Value key, Value value) noexcept;
  Value finish() noexcept;

 private:
  detail::ObjectNode* node_;
  std::size_t capacity_;
};

// The total order; 0 when equal (1 and 1.0 are equal).
int compare(const Value& a, const Value& b) noexcept;
inline bool operator==(const Value& a, const Value& b) noexcept { return compare(a, b) == 0; }
inline bool operator<(const Value& a, const Value& b) noexcept { return compare(a, b) < 0; }

// Exact comparison of two numbers.
int compare_numbers(const Value& a, const Value& b) noexcept;

// Decimal text of a number: integers in full, doubles in their shortest
// round-trip form with ".0" added when that form is an integer.
std::string number_text(const Value& number);
// An integer's digits in `base` (2 to 16), with a leading '-' when negative.
std::string int128_text(Int128 value, int base = 10, bool upper = false);
// The integer that a run of decimal digits spells; nothing when it does not
// fit 128 bits.
std::optional<Int128> decimal_int128(std::string_view digits);

// The texts of a value below are written up to a bound: a value's weight
// counts its shared parts each time they occur, so a value of a few nodes can
// stand for a text of any length, and nothing writes more than it was asked
// for. A text cut at the bound ends with "... (cut at <n> bytes)".
inline constexpr std::size_t kValueTextBytes = 64u * 1024u;

// The debug notation: Null, Bool(true), Number(1), String("yes"),
// Array([Number(1), String("a")]), Set({Number(1)}),
// Object({String("a"): Number(1)}); the undefined value is Undefined. At
// most `max_bytes` bytes (at a character boundary), then the cut note.
std::string debug_notation(const Value& value, std::size_t max_bytes = kValueTextBytes);

// JSON text of a value, compact, as a policy sees it through json.marshal:
// object keys in their sorted order, sets written as arrays, non-string
// object keys written as their JSON text, and `<`, `>`, `&`, U+2028 and
// U+2029 escaped like the encoders of the reference language do. The
// undefined value has no JSON text; it is written as null. Cut like
// debug_notation past `max_bytes`.
std::string json_text(const Value& value, std::size_t max_bytes = kValueTextBytes);
// The whole JSON text, or nothing when it is longer than `max_bytes` (the
// writer stops there).
std::optional<std::string> json_text_within(const Value& value, std::size_t max_bytes);

// Conversion from a JSON document. Refuses nesting deeper than `max_depth`
// and (never produced by the parser) non-finite numbers.
std::expected<Value, std::string> from_json(const Json& json, std::size_t max_depth);

// A part of a JSON document: below an object, the members kept (by key,
// each with the part of it kept); `whole` keeps everything below. A part
// that is not whole and keeps no member keeps nothing of an object.
struct DocumentPart {
  std::string key;
  // The key as a value, when one was at hand (the converted member then
  // shares it instead of making its own).
  Value key_value;
  bool whole = true;
  std::vector<DocumentPart> members;  // sorted by key, unique
};

// The conversion of from_json for the part of the document `part` keeps:
// the members it leaves out of an object are not converted (a value that
// is not an object is converted whole). The whole document is still
// checked as from_json checks it, with the same errors in the same order.
std::expected<Value, std::string> from_json_part(const Json& json, const DocumentPart& part, std::size_t max_depth);

// Conversion to a JSON document (sets become arrays; non-string object keys
// become their JSON text; integers beyond 64 bits become doubles); nothing
// when the value's weight passes `max_weight`, which bounds the document.
std::optional<Json> to_json(const Value& value, std::uint64_t max_weight = 1u << 20);

}  // namespace zor::rego
