#pragma once

// The reading kit: how every contract record is read back from an already
// parsed JSON value, and the six texts a reading failure is reported with.
//
//   missing field `{key}`
//   unknown field `{key}`, expected {names}
//   unknown variant `{value}`, expected {names}
//   invalid type: {found}, expected {expected}
//   invalid value: {found}, expected {expected}
//   invalid length {count}, expected {expected}
//
// (and "duplicate field `{key}`" for a record given one member twice).
// Texts never carry a line or column: the value has already been parsed.
//
// A record is described once by a `Record<R>` table: its fields in
// declaration order, what to do with members it does not name, and whether it
// also has the array form. Readers return `Read<T>`: the value or the text.

#include <array>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"

namespace zor::driver::contract {

template <class T>
using Read = std::expected<T, std::string>;

// The outcome of a result validator: success, or one line of text.
using Verdict = std::expected<void, std::string>;

// A reading as a verdict: success, or the reading's text.
template <class T>
Verdict verdict_of(const Read<T>& read) {
  if (!read) {
    return std::unexpected(read.error());
  }
  return {};
}

// The reading's text, or else the verdict of `check` on the value read.
template <class T, class F>
Verdict verdict_of(const Read<T>& read, F&& check) {
  if (!read) {
    return std::unexpected(read.error());
  }
  return check(*read);
}

// Expectation phrases of the texts.
namespace expect {
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kUnit = "unit";
inline constexpr std::string_view kStringOrMap = "string or map";
inline constexpr std::string_view kSingleKeyMap = "map with a single key";
inline constexpr std::string_view kFewerElements = "fewer elements in array";
inline constexpr std::string_view kU8 = "u8";
inline constexpr std::string_view kU16 = "u16";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kU64 = "u64";
inline constexpr std::string_view kI32 = "i32";
inline constexpr std::string_view kI64 = "i64";
inline constexpr std::string_view kF32 = "f32";
inline constexpr std::string_view kF64 = "f64";
}  // namespace expect

// ---- Texts ----------------------------------------------------------------

// How a found value is named: null, boolean `true`, integer `5`,
// floating point `12.0`, string "a\"b", sequence, map.
std::string found_text(const Json& value);
// Shortest decimal text that reads back to `value`, without exponent, with
// ".0" when it has no fraction ("1000.0", "0.0000001", "-0.0").
std::string float_text(double value);
// `a` | `a` or `b` | one of `a`, `b`, `c`
std::string names_text(std::span<const std::string_view> names);

std::string missing_field_text(std::string_view key);
std::string duplicate_field_text(std::string_view key);
std::string unknown_field_text(std::string_view key, std::span<const std::string_view> names);
std::string unknown_variant_text(std::string_view value, std::span<const std::string_view> names);
std::string invalid_type_text(const Json& found, std::string_view expected);
std::string invalid_value_text(const Json& found, std::string_view expected);
// The same two texts with the found part already worded ("map", ...).
std::string invalid_type_worded(std::string_view found, std::string_view expected);
std::string invalid_value_worded(std::string_view found, std::string_view expected);
std::string invalid_length_text(std::size_t count, std::string_view expected);

// "struct {record}"
std::string struct_expectation(std::string_view record);
// "struct {record} with {n} elements" ("element" for one).
std::string struct_length_expectation(std::string_view record, std::size_t fields);

// ---- Scalars --------------------------------------------------------------

Read<std::string> read_string(const Json& value);
Read<bool> read_bool(const Json& value);
Read<std::uint8_t> read_u8(const Json& value);
Read<std::uint16_t> read_u16(const Json& value);
Read<std::uint32_t> read_u32(const Json& value);
Read<std::uint64_t> read_u64(const Json& value);
Read<std::int32_t> read_i32(const Json& value);
Read<std::int64_t> read_i64(const Json& value);
// Any JSON number, an integer being converted.
Read<double> read_f64(const Json& value);
// Any value, copied.
Read<Json> read_any(const Json& value);
// A JSON array of strings.
Read<std::vector<std::string>> read_string_list(const Json& value);

// ---- Enumerations ---------------------------------------------------------

// Reads an enumeration of unit values: a string naming a value, or an object
// with one member naming a value and holding null. Answers the index of the
// value in `names`.
Read<std::size_t> read_variant(const Json& value, std::span<const std::string_view> names);

// Same, where several spellings name one value: `lookup` maps a name to a
// value index or nothing; `listed` are the names an unknown-variant text lists.
Read<std::size_t> read_variant_by(const Json& value, std::span<const std::string_view> listed,
                                  const std::function<std::optional<std::size_t>(std::string_view)>& lookup);

// Specialise for each enumeration: `static constexpr std::array values` holds
// the JSON names in declaration order, matching the enumerators 0, 1, 2...
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNames<E>::values; };

template <NamedEnum E>
Read<E> read_enum(const Json& value) {
  auto index = read_variant(value, EnumNames<E>::values);
  if (!index) {
    return std::unexpected(std::move(index.error()));
  }
  return static_cast<E>(*index);
}

template <NamedEnum E>
constexpr std::string_view enum_name(E value) {
  return EnumNames<E>::values[static_cast<std::size_t>(value)];
}

// ---- Sequences and null ---------------------------------------------------

template <class F>
using ReadResultOf = std::invoke_result_t<F, const Json&>;
template <class F>
using ReadValueOf = typename ReadResultOf<F>::value_type;

// A JSON array read item by item; the first failing item ends the reading.
template <class F>
Read<std::vector<ReadValueOf<F>>> read_sequence(const Json& value, F&& item) {
  if (!value.is_array()) {
    return std::unexpected(invalid_type_text(value, expect::kSequence));
  }
  std::vector<ReadValueOf<F>> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    auto read = item(element);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    out.push_back(std::move(*read));
  }
  return out;
}

// Null gives no value; anything else is read by `reader`.
template <class F>
Read<std::optional<ReadValueOf<F>>> read_nullable(const Json& value, F&& reader) {
  if (value.is_null()) {
    return std::optional<ReadValueOf<F>>{};
  }
  auto read = reader(value);
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return std::optional<ReadValueOf<F>>{std::move(*read)};
}

// ---- Records --------------------------------------------------------------

// What a record does with an object member it does not name.
enum class Unknown { refuse, skip, collect };

template <class R>
struct Field {
  std::string_view name;
  // A member that never appears fails with the missing-field text.
  bool required = true;
  // The array form may end before this field (it then stays unset).
  bool may_end_before = false;
  // Reads the member's value into the record; answers the failure text.
  std::function<std::optional<std::string>(R&, const Json&)> read;
};

namespace detail {

template <class T>
using ScalarReader = Read<T> (*)(const Json&);

// Whether `F` may be one of the scalar readers `plain_scalar` knows.
template <class T, class F>
inline constexpr bool kMaybePlainScalar =
    std::is_same_v<F, ScalarReader<T>> &&
    (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::uint64_t> ||
     std::is_same_v<T, std::uint32_t> || std::is_same_v<T, double>);

// Whether `reader` is one of the scalar readers and `value` has the form it
// takes as it stands (a string, a boolean, an integer in range, a float):
// the field then stores the value itself, without the reader's call and
// result. Any other form, a failure included, goes through the reader.
template <class T, class F>
[[gnu::always_inline]] inline bool plain_scalar(const F& reader, const Json& value) {
  if constexpr (!std::is_same_v<F, ScalarReader<T>>) {
    return false;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value.is_string() && reader == &read_string;
  } else if constexpr (std::is_same_v<T, bool>) {
    return value.is_boolean() && reader == &read_bool;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return value.is_number_unsigned() && reader == &read_u64;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return value.is_number_unsigned() &&
           value.template get_ref<const std::uint64_t&>() <= std::numeric_limits<std::uint32_t>::max() &&
           reader == &read_u32;
  } else if constexpr (std::is_same_v<T, double>) {
    return value.is_number_float() && reader == &read_f64;
  } else {
    return false;
  }
}

// The value of a scalar `plain_scalar` accepted.
template <class T>
[[gnu::always_inline]] inline decltype(auto) plain_value(const Json& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    return value.get_ref<const bool&>();
  } else if constexpr (std::is_same_v<T, double>) {
    return value.get_ref<const double&>();
  } else {
    return static_cast<T>(value.get_ref<const std::uint64_t&>());
  }
}

}  // namespace detail

namespace fields {

// A field that must appear. `reader` is any `Read<T>(const Json&)`.
template <class R, class T, class F>
Field<R> required(std::string_view name, T R::*member, F reader) {
  return Field<R>{name, true, false, [member, reader](R& record, const Json& value) -> std::optional<std::string> {
                    if constexpr (detail::kMaybePlainScalar<T, F>) {
                      if (detail::plain_scalar<T>(reader, value)) {
                        record.*member = detail::plain_value<T>(value);
                        return std::nullopt;
                      }
                    }
                    auto read = reader(value);
                    if (!read) {
                      return std::move(read.error());
                    }
                    record.*member = std::move(*read);
                    return std::nullopt;
                  }};
}

// A field that may be absent; null also leaves it unset.
template <class R, class T, class F>
Field<R> optional(std::string_view name, std::optional<T> R::*member, F reader, bool may_end_before = false) {
  return Field<R>{name, false, may_end_before,
                  [member, reader](R& record, const Json& value) -> std::optional<std::string> {
                    if constexpr (detail::kMaybePlainScalar<T, F>) {
                      if (detail::plain_scalar<T>(reader, value)) {
                        record.*member = detail::plain_value<T>(value);
                        return std::nullopt;
                      }
                    }
                    if (value.is_null()) {
                      (record.*member).reset();
                      return std::nullopt;
                    }
                    auto read = reader(value);
                    if (!read) {
                      return std::move(read.error());
                    }
                    record.*member = std::move(*read);
                    return std::nullopt;
                  }};
}

// A field that may be absent, the member then keeping its default; a value
// that is given, null included, is read by `reader`.
template <class R, class T, class F>
Field<R> defaulted(std::string_view name, T R::*member, F reader, bool may_end_before = false) {
  Field<R> field = required(name, member, std::move(reader));
  field.required = false;
  field.may_end_before = may_end_before;
  return field;
}

// A field read entirely by `read(record, value)`, for forms the three above do
// not cover.
template <class R>
Field<R> custom(std::string_view name, bool required, bool may_end_before,
                std::function<std::optional<std::string>(R&, const Json&)> read) {
  return Field<R>{name, required, may_end_before, std::move(read)};
}

}  // namespace fields

namespace detail {

// Field names are short: compared in machine words (overlapping loads cover
// every length up to 16) rather than through a call to memcmp.
inline bool same_field_name(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  const auto load = [](const char* p, auto word) {
    std::memcpy(&word, p, sizeof word);
    return word;
  };
  if (n > 16) return std::memcmp(x, y, n) == 0;
  if (n >= 8) {
    return load(x, std::uint64_t{}) == load(y, std::uint64_t{}) &&
           load(x + n - 8, std::uint64_t{}) == load(y + n - 8, std::uint64_t{});
  }
  if (n >= 4) {
    return load(x, std::uint32_t{}) == load(y, std::uint32_t{}) &&
           load(x + n - 4, std::uint32_t{}) == load(y + n - 4, std::uint32_t{});
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

// A field's index by name, built once per record type: open addressing over
// a hash of the name's length and first and last bytes.
class FieldTable {
 public:
  static constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();

  explicit FieldTable(std::span<const std::string_view> names) {
    std::size_t size = 8;
    while (size < names.size() * 2) size *= 2;
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (std::uint32_t i = 0; i < names.size(); ++i) {
      std::size_t slot = hash(names[i]) & mask_;
      bool duplicate = false;
      while (slots_[slot] != 0) {
        duplicate = duplicate || same_field_name(names[slots_[slot] - 1], names[i]);
        slot = (slot + 1) & mask_;
      }
      // The first of two equal names answers, as a scan in order would.
      if (!duplicate) slots_[slot] = i + 1;
    }
  }

  // `names` are the ones the table was built from.
  std::uint32_t find(std::string_view key, std::span<const std::string_view> names) const {
    std::size_t slot = hash(key) & mask_;
    while (const std::uint32_t entry = slots_[slot]) {
      if (same_field_name(names[entry - 1], key)) return entry - 1;
      slot = (slot + 1) & mask_;
    }
    return kAbsent;
  }

 private:
  static std::size_t hash(std::string_view name) {
    const std::size_t n = name.size();
    std::uint64_t h = n * 0x9E3779B97F4A7C15ull;
    if (n > 0) {
      const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])); };
      h ^= byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16) | (byte(n > 1 ? 1 : 0) << 24) |
           (byte(n > 2 ? n - 2 : 0) << 32);
    }
    h *= 0xFF51AFD7ED558CCDull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }

  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
};

}  // namespace detail

template <class R>
class Record {
 public:
  using Collect = std::function<void(R&, const std::string&, const Json&)>;

  struct Options {
    Unknown unknown = Unknown::skip;
    bool array_form = true;
    Collect collect{};
  };

  Record(std::string_view name, std::vector<Field<R>> fields, Options options = {})
      : name_(name), fields_(std::move(fields)), options_(std::move(options)), names_(field_names(fields_)),
        table_(names_) {}

  std::string_view name() const { return name_; }
  std::span<const std::string_view> names() const { return names_; }

  Read<R> operator()(const Json& value) const { return read(value); }

  Read<R> read(const Json& value) const {
    if (value.is_object()) {
      return read_object(value);
    }
    if (value.is_array() && options_.array_form) {
      return read_array(value);
    }
    return std::unexpected(invalid_type_text(value, struct_expectation(name_)));
  }

  // The same reading into a record the caller placed (value-initialised),
  // for lists that build their rows where they stay. Answers the failure text.
  std::optional<std::string> read_into(R& record, const Json& value) const {
    if (value.is_object()) {
      return read_members(record, value);
    }
    if (value.is_array() && options_.array_form) {
      return read_elements(record, value);
    }
    return invalid_type_text(value, struct_expectation(name_));
  }

 private:
  static std::vector<std::string_view> field_names(const std::vector<Field<R>>& fields) {
    std::vector<std::string_view> names;
    names.reserve(fields.size());
    for (const auto& field : fields) {
      names.push_back(field.name);
    }
    return names;
  }

  // Which fields were read: one word on the stack for records of up to 64
  // fields, which is every record of the contract.
  class Seen {
   public:
    explicit Seen(std::size_t count) {
      if (count > 64) large_ = std::make_unique<std::uint64_t[]>((count + 63) / 64);
    }
    bool test(std::size_t i) const { return !large_ ? (small_ >> i) & 1 : (large_[i / 64] >> (i % 64)) & 1; }
    void set(std::size_t i) {
      if (!large_) {
        small_ |= std::uint64_t{1} << i;
      } else {
        large_[i / 64] |= std::uint64_t{1} << (i % 64);
      }
    }

   private:
    std::uint64_t small_ = 0;
    std::unique_ptr<std::uint64_t[]> large_;
  };

  // The field a member names, or `fields_.size()`. Members usually come in
  // declaration order, some left out: the few fields after the last one
  // matched are tried before the table.
  std::size_t field_index(std::string_view key, std::size_t next) const {
    const std::size_t count = names_.size();
    for (std::size_t i = next; i < count && i < next + 3; ++i) {
      if (detail::same_field_name(names_[i], key)) return i;
    }
    const std::uint32_t found = table_.find(key, names_);
    return found == detail::FieldTable::kAbsent ? count : found;
  }

  // The record is built in the returned value itself, not moved into it.
  Read<R> read_object(const Json& value) const {
    Read<R> out(std::in_place);
    if (auto failure = read_members(*out, value)) {
      out = std::unexpected(std::move(*failure));
    }
    return out;
  }

  std::optional<std::string> read_members(R& record, const Json& value) const {
    Seen seen(fields_.size());
    std::size_t next = 0;
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
      const std::size_t index = field_index(key, next);
      if (index == fields_.size()) {
        switch (options_.unknown) {
          case Unknown::refuse:
            return unknown_field_text(key, names_);
          case Unknown::skip:
            continue;
          case Unknown::collect:
            options_.collect(record, key, member);
            continue;
        }
      }
      if (seen.test(index)) {
        return duplicate_field_text(key);
      }
      seen.set(index);
      next = index + 1;
      if (auto failure = fields_[index].read(record, member)) {
        return failure;
      }
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].required && !seen.test(i)) {
        return missing_field_text(fields_[i].name);
      }
    }
    return std::nullopt;
  }

  Read<R> read_array(const Json& value) const {
    R record{};
    if (auto failure = read_elements(record, value)) {
      return std::unexpected(std::move(*failure));
    }
    return record;
  }

  std::optional<std::string> read_elements(R& record, const Json& value) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i >= value.size()) {
        if (fields_[i].may_end_before) {
          continue;
        }
        return invalid_length_text(i, struct_length_expectation(name_, fields_.size()));
      }
      if (auto failure = fields_[i].read(record, value[i])) {
        return failure;
      }
    }
    if (value.size() > fields_.size()) {
      return invalid_length_text(value.size(), expect::kFewerElements);
    }
    return std::nullopt;
  }

  std::string_view name_;
  std::vector<Field<R>> fields_;
  Options options_;
  std::vector<std::string_view> names_;
  detail::FieldTable table_;
};

// A JSON array of records, each read where it stays in the list (as
// `read_sequence` with `record` as the item reader, without moving rows).
template <class R>
Read<std::vector<R>> read_records(const Json& value, const Record<R>& record) {
  if (!value.is_array()) {
    return std::unexpected(invalid_type_text(value, expect::kSequence));
  }
  std::vector<R> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    if (auto failure = record.read_into(out.emplace_back(), element)) {
      return std::unexpected(std::move(*failure));
    }
  }
  return out;
}

// ---- Internally tagged unions ---------------------------------------------
//
// A union whose variant is named by a `kind` tag: an object holding `kind`
// beside the variant's members, or an array of the tag followed by the
// members in order.

// The index of the tag in `tags`. The tag is the object's `kind` member (read
// where it is met) or the array's first element; anything else fails as an
// invalid type with `expected` ("internally tagged enum U").
Read<std::size_t> read_union_tag(const Json& value, std::span<const std::string_view> tags,
                                 std::string_view expected);

// "{n} elements in sequence" ("element" for one).
std::string sequence_length_expectation(std::size_t members);

// The members of the variant a tag named, read by the variant's record: by
// name from the object (the tag is skipped as a member the record does not
// name), or by position from the elements after the tag. Elements beyond the
// record's fields fail once the fields are read.
template <class T>
Read<T> read_variant_members(const Record<T>& record, const Json& value) {
  if (value.is_object()) {
    return record.read(value);
  }
  const std::size_t member_count = record.names().size();
  Json members = Json::array();
  for (std::size_t i = 1; i < value.size() && i <= member_count; ++i) {
    members.push_back(value[i]);
  }
  auto read = record.read(members);
  if (read && value.size() - 1 > member_count) {
    return std::unexpected(invalid_length_text(value.size() - 1, sequence_length_expectation(member_count)));
  }
  return read;
}

}  // namespace zor::driver::contract
