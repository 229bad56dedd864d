#pragma once

// Strict readers over a composed YAML document: records with exact keys,
// lists, maps, optional values, untagged alternatives, scalars and the
// conversion of any value to JSON.
//
// Two forms of reading exist, and the difference is visible in what a
// document accepts:
//
//  * Form::document: a value is read as the target asks. Any scalar, plain or
//    quoted, is a string (plain `true` gives "true"); a key followed by
//    nothing is an empty record, list or map; records are mappings only.
//  * Form::neutral: a value is first typed by the core schema, as when one
//    value is read whole before its shape is chosen (untagged alternatives).
//    Only a string-typed scalar is a string (plain `true`, `5` or `null` are
//    not); nothing is null, so it is no empty record, list or map; a record
//    that allows it may be written as the sequence of its values in key
//    order (positional form).
//
// Failure texts: "unknown field `k`, expected ...", "duplicate field `k`",
// "missing field `k`", "invalid type: F, expected E", "invalid value: F,
// expected E", "invalid length N, expected E", "data did not match any
// variant of untagged enum N", "JSON number out of range". A found value F is
// worded "unit value" (a null), "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"text\"", "sequence", "map", or "enum"
// (a value under a local tag). Each error carries the path and position of
// the value at fault.
//
// Tags: a local tag ("!thing"), or a core tag of another kind ("!!map" on a
// sequence, "!!str" on a mapping, "!!seq" on a scalar), is foreign to the
// schema on scalars and collections alike: the value is worded "enum" and no
// reader but one that asks for any value accepts it (read_json refuses it
// too).
//
// Readers are plain functions `Read<T>(const Cursor&)`; compose them with the
// templates below. A Cursor points at its parent cursor for the path, so
// cursors live on the stack of the reading functions: they are neither
// copied nor moved, and a child is taken only from a named cursor (the
// rvalue overloads of `item`, `key` and `value` are deleted), so no child
// can outlive the parent it points at.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/reading_texts.h"
#include "lib/yaml/document.h"
#include "lib/yaml/scalar.h"

namespace zor::yaml {

enum class Form : std::uint8_t { document, neutral };

class Cursor {
 public:
  explicit Cursor(const Document& document, Form form = Form::document)
      : document_(&document), id_(document.root()), form_(form) {}
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  Cursor(Cursor&&) = delete;
  Cursor& operator=(Cursor&&) = delete;
  ~Cursor() = default;

  const Document& document() const { return *document_; }
  NodeId id() const { return id_; }
  Form form() const { return form_; }
  // The same node and path, read in another form. The result points at this
  // cursor's parent, not at this cursor, so it may be taken from a temporary.
  Cursor with_form(Form form) const { return Cursor(*this, form); }

  NodeKind kind() const { return document_->kind(id_); }
  bool is_scalar() const { return kind() == NodeKind::scalar; }
  bool is_sequence() const { return kind() == NodeKind::sequence; }
  bool is_mapping() const { return kind() == NodeKind::mapping; }
  std::string_view text() const { return document_->text(id_); }
  std::string_view tag() const { return document_->tag(id_); }
  ScalarStyle style() const { return document_->style(id_); }
  bool is_empty_plain() const { return document_->is_empty_plain(id_); }
  // A scalar typed by the core schema.
  Resolved resolved() const { return resolve(*document_, id_); }
  // A tag foreign to the schema on this node (see above).
  bool foreign_tag() const;

  // Items of a sequence, pairs of a mapping. Only from a named cursor: the
  // child points at this one.
  std::size_t size() const;
  Cursor item(std::size_t index) const&;
  Cursor key(std::size_t pair) const&;
  Cursor value(std::size_t pair) const&;
  Cursor item(std::size_t index) const&& = delete;
  Cursor key(std::size_t pair) const&& = delete;
  Cursor value(std::size_t pair) const&& = delete;

  // "allow[0].tool"; empty at the root.
  std::string path() const;
  Error error(std::string message) const;

 private:
  enum class Step : std::uint8_t { root, index, key, same };

  Cursor(const Cursor& parent, NodeId id, Step step, std::size_t index)
      : document_(parent.document_), id_(id), form_(parent.form_), parent_(&parent), step_(step), index_(index) {}
  Cursor(const Cursor& same, Form form)
      : document_(same.document_),
        id_(same.id_),
        form_(form),
        parent_(same.parent_),
        step_(same.step_),
        index_(same.index_) {}

  const Document* document_;
  NodeId id_;
  Form form_;
  const Cursor* parent_ = nullptr;
  Step step_ = Step::root;
  // Step::index: the item's position; Step::key: the key's node.
  std::size_t index_ = 0;
};

// ---- Texts ----------------------------------------------------------------

// How the value under the cursor is worded in invalid-type texts.
std::string found_text(const Cursor& at);
Error invalid_type(const Cursor& at, std::string_view expected);
Error invalid_value(const Cursor& at, std::string_view expected);
Error untagged_mismatch(const Cursor& at, std::string_view name);

namespace expect {
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kMap = "a map";
inline constexpr std::string_view kI64 = "i64";
inline constexpr std::string_view kU64 = "u64";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kF64 = "f64";
inline constexpr std::string_view kFieldIdentifier = "field identifier";
inline constexpr std::string_view kJsonValue = "any valid JSON value";
}  // namespace expect

// ---- Scalars --------------------------------------------------------------

// Whether the value is a null: a plain "", "~", "null", "Null" or "NULL", or
// one of the last four under "!!null". "!!null" over another text fails.
Read<bool> is_null(const Cursor& at);

Read<std::string> read_string(const Cursor& at);
// The six plain spellings of true and false (or a "!!bool" scalar).
Read<bool> read_bool(const Cursor& at);
// Plain integers (or "!!int"); a quoted number, a float or anything else is
// an invalid type, an integer out of range an invalid value.
Read<std::int64_t> read_i64(const Cursor& at);
Read<std::uint64_t> read_u64(const Cursor& at);
Read<std::uint32_t> read_u32(const Cursor& at);
// Any number, an integer converted.
Read<double> read_f64(const Cursor& at);

// Any value as JSON: scalars typed by the core schema (tags honoured);
// integers that fit 64 bits exact, wider ones up to 128 bits refused with
// "JSON number out of range", longer decimal ones as floats; non-finite
// floats as null; mappings as objects in document order, a repeated key
// replacing the earlier value in place. Member names are the keys' texts
// (Form::document) or must be strings (Form::neutral). A local tag anywhere
// is refused.
Read<Json> read_json(const Cursor& at);

// ---- Collections ----------------------------------------------------------

template <class F>
using ReadValueOf = typename std::invoke_result_t<F, const Cursor&>::value_type;

// A sequence read item by item (in Form::document a key followed by nothing
// is the empty list). The first failing item ends the reading.
template <class F>
Read<std::vector<ReadValueOf<F>>> read_list(const Cursor& at, F&& item) {
  std::vector<ReadValueOf<F>> out;
  if (at.form() == Form::document && at.is_empty_plain()) {
    return out;
  }
  if (!at.is_sequence() || at.foreign_tag()) {
    return std::unexpected(invalid_type(at, expect::kSequence));
  }
  const std::size_t n = at.size();
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Cursor child = at.item(i);
    auto read = item(child);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    out.push_back(std::move(*read));
  }
  return out;
}

// A mapping's key as a string: its text (Form::document) or a string-typed
// scalar (Form::neutral).
Read<std::string> read_key(const Cursor& key, std::string_view expected = expect::kString);

// A mapping read as (key, value) pairs in document order, repeated keys kept.
template <class F>
Read<std::vector<std::pair<std::string, ReadValueOf<F>>>> read_entries(const Cursor& at, F&& value) {
  std::vector<std::pair<std::string, ReadValueOf<F>>> out;
  if (at.form() == Form::document && at.is_empty_plain()) {
    return out;
  }
  if (!at.is_mapping() || at.foreign_tag()) {
    return std::unexpected(invalid_type(at, expect::kMap));
  }
  const std::size_t n = at.size();
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Cursor key_at = at.key(i);
    auto key = read_key(key_at);
    if (!key) {
      return std::unexpected(std::move(key.error()));
    }
    const Cursor value_at = at.value(i);
    auto read = value(value_at);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    out.emplace_back(std::move(*key), std::move(*read));
  }
  return out;
}

// Null gives nothing; anything else is read by `reader`.
template <class F>
Read<std::optional<ReadValueOf<F>>> read_optional(const Cursor& at, F&& reader) {
  auto null = is_null(at);
  if (!null) {
    return std::unexpected(std::move(null.error()));
  }
  if (*null) {
    return std::optional<ReadValueOf<F>>{};
  }
  auto read = reader(at);
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return std::optional<ReadValueOf<F>>{std::move(*read)};
}

// Untagged alternatives: the value is read in Form::neutral by each
// alternative in turn; the first that succeeds gives the value, and when
// none does, their errors are dropped for "data did not match any variant of
// untagged enum {name}".
template <class T, class... Alternatives>
Read<T> read_untagged(const Cursor& at, std::string_view name, Alternatives&&... alternatives) {
  const Cursor neutral = at.with_form(Form::neutral);
  std::optional<T> out;
  auto attempt = [&](auto& alternative) {
    if (out) {
      return;
    }
    auto read = alternative(neutral);
    if (read) {
      out.emplace(std::move(*read));
    }
  };
  (attempt(alternatives), ...);
  if (out) {
    return std::move(*out);
  }
  return std::unexpected(untagged_mismatch(at, name));
}

// ---- Records --------------------------------------------------------------

template <class R>
struct Field {
  std::string_view name;
  // A record without this key fails with "missing field".
  bool required = false;
  // Reads the value into the record; answers the failure.
  std::function<std::optional<Error>(R&, const Cursor&)> read;
};

namespace fields {

// A key that must be given; its value is read by `reader`.
template <class R, class T, class F>
Field<R> required(std::string_view name, T R::*member, F reader) {
  return Field<R>{name, true, [member, reader](R& record, const Cursor& at) -> std::optional<Error> {
                    auto read = reader(at);
                    if (!read) {
                      return std::move(read.error());
                    }
                    record.*member = std::move(*read);
                    return std::nullopt;
                  }};
}

// A key that may be left out, keeping the member's default; when given, its
// value is read by `reader` (a null included).
template <class R, class T, class F>
Field<R> defaulted(std::string_view name, T R::*member, F reader) {
  Field<R> field = required(name, member, std::move(reader));
  field.required = false;
  return field;
}

// A key that may be left out or given a null; otherwise read by `reader`.
template <class R, class T, class F>
Field<R> optional(std::string_view name, std::optional<T> R::*member, F reader) {
  return Field<R>{name, false, [member, reader](R& record, const Cursor& at) -> std::optional<Error> {
                    auto read = read_optional(at, reader);
                    if (!read) {
                      return std::move(read.error());
                    }
                    record.*member = std::move(*read);
                    return std::nullopt;
                  }};
}

template <class R>
Field<R> custom(std::string_view name, bool required,
                std::function<std::optional<Error>(R&, const Cursor&)> read) {
  return Field<R>{name, required, std::move(read)};
}

}  // namespace fields

struct RecordOptions {
  // In Form::neutral, also accept the sequence of the values in key order;
  // trailing keys that are not required may be left out.
  bool positional = false;
  // Skip keys the record does not have (with their values) instead of
  // refusing them.
  bool skip_unknown = false;
};

namespace detail {
// "invalid length {count}, expected {fields} elements in sequence"
std::string long_sequence_text(std::size_t count, std::size_t fields);
}  // namespace detail

// A record type's table of keys, in declaration order (the order an
// unknown-key text lists them and the positional form takes them). Names are
// views: pass string literals.
template <class R>
class Record {
 public:
  Record(std::string_view name, std::vector<Field<R>> fields, RecordOptions options = {})
      : name_(name), expectation_(zor::struct_expectation(name)), fields_(std::move(fields)), options_(options) {
    for (const auto& field : fields_) {
      names_.push_back(field.name);
    }
  }

  Read<R> operator()(const Cursor& at) const { return read(at); }

  // A mapping (or, in Form::document, a key followed by nothing, read as a
  // mapping without keys); the positional sequence where allowed.
  Read<R> read(const Cursor& at) const {
    if ((at.is_mapping() && !at.foreign_tag()) || (at.form() == Form::document && at.is_empty_plain())) {
      return read_mapping(at);
    }
    if (at.is_sequence() && !at.foreign_tag() && at.form() == Form::neutral && options_.positional) {
      return read_positional(at);
    }
    return std::unexpected(invalid_type(at, expectation_));
  }

 private:
  Read<R> read_mapping(const Cursor& at) const {
    R record{};
    std::vector<bool> seen(fields_.size(), false);
    const std::size_t n = at.is_mapping() ? at.size() : 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Cursor key_at = at.key(i);
      auto key = read_key(key_at, expect::kFieldIdentifier);
      if (!key) {
        return std::unexpected(std::move(key.error()));
      }
      std::size_t index = 0;
      while (index < fields_.size() && fields_[index].name != *key) {
        ++index;
      }
      if (index == fields_.size()) {
        if (options_.skip_unknown) {
          continue;
        }
        return std::unexpected(key_at.error(zor::unknown_field_text(*key, names_)));
      }
      if (seen[index]) {
        return std::unexpected(key_at.error(zor::duplicate_field_text(*key)));
      }
      seen[index] = true;
      const Cursor value_at = at.value(i);
      if (auto failure = fields_[index].read(record, value_at)) {
        return std::unexpected(std::move(*failure));
      }
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].required && !seen[i]) {
        return std::unexpected(at.error(zor::missing_field_text(fields_[i].name)));
      }
    }
    return record;
  }

  Read<R> read_positional(const Cursor& at) const {
    R record{};
    const std::size_t n = at.size();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i >= n) {
        if (fields_[i].required) {
          return std::unexpected(at.error(
              zor::invalid_length_text(i, zor::struct_length_expectation(name_, fields_.size()))));
        }
        continue;
      }
      const Cursor item_at = at.item(i);
      if (auto failure = fields_[i].read(record, item_at)) {
        return std::unexpected(std::move(*failure));
      }
    }
    if (n > fields_.size()) {
      return std::unexpected(at.error(detail::long_sequence_text(n, fields_.size())));
    }
    return record;
  }

  std::string_view name_;
  std::string expectation_;
  std::vector<Field<R>> fields_;
  RecordOptions options_;
  std::vector<std::string_view> names_;
};

// ---- Whole texts ----------------------------------------------------------

// Reads a text that must hold at most one document. A text without any
// document is handed to `on_empty` (which answers the value or the error);
// a second document fails with kMoreThanOneDocument, after the first
// document was read (so the first document's own faults come first).
template <class F, class Empty>
Read<ReadValueOf<F>> read_single_document(std::string_view text, const Limits& limits, F&& reader,
                                          Empty&& on_empty) {
  auto first = parse_first_document(text, limits);
  if (!first) {
    return std::unexpected(std::move(first.error()));
  }
  if (!first->document) {
    return on_empty();
  }
  const Cursor root(*first->document);
  auto read = reader(root);
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  if (first->more_documents) {
    return std::unexpected(Error{std::string(kMoreThanOneDocument), {}, std::nullopt});
  }
  return read;
}

}  // namespace zor::yaml
