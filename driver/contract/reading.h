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

#include <algorithm>
#include <array>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <initializer_list>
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
#include "common/reading_texts.h"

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

// The failure texts (common/reading_texts.h), named here as the kit's own.
using zor::duplicate_field_text;
using zor::float_text;
using zor::found_text;
using zor::invalid_length_text;
using zor::invalid_type_text;
using zor::invalid_type_worded;
using zor::invalid_value_text;
using zor::invalid_value_worded;
using zor::missing_field_text;
using zor::names_text;
using zor::struct_expectation;
using zor::struct_length_expectation;
using zor::unknown_field_text;
using zor::unknown_variant_text;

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
class Record;

namespace detail {

// A name's fingerprint: its length and two words loaded from its first and
// last bytes. For a name of up to 16 bytes the words hold every byte, so
// equal fingerprints are equal names; longer names also compare their bytes.
struct NameKey {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::size_t size = 0;

  [[gnu::always_inline]] static NameKey of(std::string_view name) {
    const std::size_t n = name.size();
    const char* p = name.data();
    NameKey key;
    key.size = n;
    if (n >= 8) {
      std::memcpy(&key.first, p, 8);
      std::memcpy(&key.last, p + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t a = 0;
      std::uint32_t b = 0;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      key.first = a;
      key.last = b;
    } else if (n > 0) {
      key.first = static_cast<unsigned char>(p[0]) | (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
                  (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
    }
    return key;
  }

  bool operator==(const NameKey&) const = default;
};

// How a field reads its member without the general reader: a plain value
// stored straight into the record (`string` ... `f64_opt`), or a plain
// function (`direct`) for readers known when the table is built (function
// pointers, lambdas without captures, nested records). `call` is the general
// reader alone.
enum class Store : std::uint8_t {
  call,
  direct,
  string,
  string_opt,
  boolean,
  boolean_opt,
  u64,
  u64_opt,
  u32,
  u32_opt,
  f64,
  f64_opt,
  strings,
  strings_opt,
};

// A member pointer or a function pointer, kept as bytes so that one field
// type holds any of them (both are trivially copyable).
struct Bytes {
  alignas(std::max_align_t) unsigned char data[16] = {};

  template <class P>
  static Bytes of(P value) {
    static_assert(std::is_trivially_copyable_v<P> && sizeof(P) <= sizeof(data));
    Bytes out;
    std::memcpy(out.data, &value, sizeof value);
    return out;
  }
  template <class P>
  P as() const {
    P value;
    std::memcpy(&value, data, sizeof value);
    return value;
  }
};

}  // namespace detail

template <class R>
struct Field {
  std::string_view name;
  // A member that never appears fails with the missing-field text.
  bool required = true;
  // The array form may end before this field (it then stays unset).
  bool may_end_before = false;
  // Reads the member's value into the record; answers the failure text.
  std::function<std::optional<std::string>(R&, const Json&)> read;
  // The same reading without `read`'s call where the field's form allows it
  // (see `detail::Store`). A plain store only takes the forms it stores as
  // they stand and leaves every other form, failures included, to `read`.
  detail::Store store = detail::Store::call;
  detail::Bytes member{};
  detail::Bytes reader{};
  const void* context = nullptr;
  std::optional<std::string> (*direct)(const Field&, R&, const Json&) = nullptr;
  // The same rules with nothing stored, derived from the same reader when
  // the table is built: answers the text `read` would. Unset for a plain
  // store (its forms are tested in place) and for a reader known only as a
  // function object, which is then read into a scratch record.
  std::optional<std::string> (*check)(const Field&, const Json&) = nullptr;
};

namespace detail {

template <class T>
using ScalarReader = Read<T> (*)(const Json&);

// Whether `F` may be one of the scalar readers `plain_store` knows.
template <class T, class F>
inline constexpr bool kMaybePlainScalar =
    std::is_same_v<F, ScalarReader<T>> &&
    (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::uint64_t> ||
     std::is_same_v<T, std::uint32_t> || std::is_same_v<T, double> || std::is_same_v<T, std::vector<std::string>>);

// The plain store of a member of type `T` read by `reader`, or `call`.
template <class T, class F>
Store plain_store(const F& reader, bool optional) {
  if constexpr (kMaybePlainScalar<T, F>) {
    const auto pick = [optional](Store plain, Store nullable) { return optional ? nullable : plain; };
    if constexpr (std::is_same_v<T, std::string>) {
      if (reader == &read_string) return pick(Store::string, Store::string_opt);
    } else if constexpr (std::is_same_v<T, bool>) {
      if (reader == &read_bool) return pick(Store::boolean, Store::boolean_opt);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
      if (reader == &read_u64) return pick(Store::u64, Store::u64_opt);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
      if (reader == &read_u32) return pick(Store::u32, Store::u32_opt);
    } else if constexpr (std::is_same_v<T, double>) {
      if (reader == &read_f64) return pick(Store::f64, Store::f64_opt);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      if (reader == &read_string_list) return pick(Store::strings, Store::strings_opt);
    }
  }
  return Store::call;
}

// A reader `direct` can call without keeping a function object: a function
// pointer (kept in the field's bytes) or a lambda without captures (made
// where it is called).
template <class F>
inline constexpr bool kPlainReader =
    (std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>) ||
    (std::is_empty_v<F> && std::is_default_constructible_v<F> && std::is_trivially_copyable_v<F>);

template <class F, class R>
[[gnu::always_inline]] inline decltype(auto) call_reader(const Field<R>& field, const Json& value) {
  if constexpr (std::is_pointer_v<F>) {
    return field.reader.template as<F>()(value);
  } else {
    return F{}(value);
  }
}

// A field read by its reader, the value moved into the member; with
// `kNullResets`, null leaves the (optional) member unset first.
template <class R, class M, class F, bool kNullResets>
std::optional<std::string> read_direct(const Field<R>& field, R& record, const Json& value) {
  auto& slot = record.*(field.member.template as<M R::*>());
  if constexpr (kNullResets) {
    if (value.is_null()) {
      slot.reset();
      return std::nullopt;
    }
  }
  auto read = call_reader<F>(field, value);
  if (!read) {
    return std::move(read.error());
  }
  slot = std::move(*read);
  return std::nullopt;
}

// A JSON array of strings into `out`, in place; false (`out` then partly
// filled) when an item is not a string, for the reader to word the failure.
inline bool store_strings(std::vector<std::string>& out, const Json& list) {
  const auto& items = *list.template get_ptr<const Json::array_t*>();
  out.clear();
  out.reserve(items.size());
  for (const Json& item : items) {
    const auto* text = item.template get_ptr<const std::string*>();
    if (text == nullptr) return false;
    out.push_back(*text);
  }
  return true;
}

template <class M, class R>
[[gnu::always_inline]] inline M& member_of(const Field<R>& field, R& record) {
  return record.*(field.member.template as<M R::*>());
}

// Stores `value` when it has the form the field's plain store takes as it
// stands (a string, a boolean, an integer in range, a number; null for an
// optional member). Answers false for any other form.
template <class R>
[[gnu::always_inline]] inline bool store_plain(const Field<R>& field, R& record, const Json& value) {
  const auto unsigned_value = [&value](std::uint64_t& out) {
    if (value.is_number_unsigned()) {
      out = *value.template get_ptr<const std::uint64_t*>();
      return true;
    }
    if (value.is_number_integer() && *value.template get_ptr<const std::int64_t*>() >= 0) {
      out = static_cast<std::uint64_t>(*value.template get_ptr<const std::int64_t*>());
      return true;
    }
    return false;
  };
  const auto number_value = [&value](double& out) {
    switch (value.type()) {
      case Json::value_t::number_float:
        out = *value.template get_ptr<const double*>();
        return true;
      case Json::value_t::number_unsigned:
        out = static_cast<double>(*value.template get_ptr<const std::uint64_t*>());
        return true;
      case Json::value_t::number_integer:
        out = static_cast<double>(*value.template get_ptr<const std::int64_t*>());
        return true;
      default:
        return false;
    }
  };
  const bool null = value.is_null();
  std::uint64_t u = 0;
  double d = 0;
  switch (field.store) {
    case Store::string:
      if (!value.is_string()) return false;
      member_of<std::string>(field, record) = *value.template get_ptr<const std::string*>();
      return true;
    case Store::string_opt: {
      auto& slot = member_of<std::optional<std::string>>(field, record);
      if (const auto* text = value.template get_ptr<const std::string*>()) {
        if (slot) {
          *slot = *text;
        } else {
          slot.emplace(*text);
        }
        return true;
      }
      if (null) slot.reset();
      return null;
    }
    case Store::boolean:
      if (!value.is_boolean()) return false;
      member_of<bool>(field, record) = *value.template get_ptr<const bool*>();
      return true;
    case Store::boolean_opt: {
      auto& slot = member_of<std::optional<bool>>(field, record);
      if (value.is_boolean()) {
        slot = *value.template get_ptr<const bool*>();
        return true;
      }
      if (null) slot.reset();
      return null;
    }
    case Store::u64:
      if (!unsigned_value(u)) return false;
      member_of<std::uint64_t>(field, record) = u;
      return true;
    case Store::u64_opt: {
      auto& slot = member_of<std::optional<std::uint64_t>>(field, record);
      if (unsigned_value(u)) {
        slot = u;
        return true;
      }
      if (null) slot.reset();
      return null;
    }
    case Store::u32:
      if (!unsigned_value(u) || u > std::numeric_limits<std::uint32_t>::max()) return false;
      member_of<std::uint32_t>(field, record) = static_cast<std::uint32_t>(u);
      return true;
    case Store::u32_opt: {
      auto& slot = member_of<std::optional<std::uint32_t>>(field, record);
      if (unsigned_value(u) && u <= std::numeric_limits<std::uint32_t>::max()) {
        slot = static_cast<std::uint32_t>(u);
        return true;
      }
      if (null) slot.reset();
      return null;
    }
    case Store::f64:
      if (!number_value(d)) return false;
      member_of<double>(field, record) = d;
      return true;
    case Store::f64_opt: {
      auto& slot = member_of<std::optional<double>>(field, record);
      if (number_value(d)) {
        slot = d;
        return true;
      }
      if (null) slot.reset();
      return null;
    }
    case Store::strings:
      return value.is_array() && store_strings(member_of<std::vector<std::string>>(field, record), value);
    case Store::strings_opt: {
      auto& slot = member_of<std::optional<std::vector<std::string>>>(field, record);
      if (value.is_array()) {
        return store_strings(slot ? *slot : slot.emplace(), value);
      }
      if (null) slot.reset();
      return null;
    }
    case Store::call:
    case Store::direct:
      break;
  }
  return false;
}

// Whether `value` has a form a plain store takes as it stands (see
// `store_plain`); such a value reads without failure.
[[gnu::always_inline]] inline bool accepts_plain(Store store, const Json& value) {
  const auto is_unsigned = [&value] {
    return value.is_number_unsigned() ||
           (value.is_number_integer() && *value.template get_ptr<const std::int64_t*>() >= 0);
  };
  const auto is_u32 = [&value, &is_unsigned] {
    if (!is_unsigned()) return false;
    const std::uint64_t u = value.is_number_unsigned()
                                ? *value.template get_ptr<const std::uint64_t*>()
                                : static_cast<std::uint64_t>(*value.template get_ptr<const std::int64_t*>());
    return u <= std::numeric_limits<std::uint32_t>::max();
  };
  const auto is_strings = [&value] {
    if (!value.is_array()) return false;
    for (const Json& item : *value.template get_ptr<const Json::array_t*>()) {
      if (!item.is_string()) return false;
    }
    return true;
  };
  const bool null = value.is_null();
  switch (store) {
    case Store::string:
      return value.is_string();
    case Store::string_opt:
      return value.is_string() || null;
    case Store::boolean:
      return value.is_boolean();
    case Store::boolean_opt:
      return value.is_boolean() || null;
    case Store::u64:
      return is_unsigned();
    case Store::u64_opt:
      return is_unsigned() || null;
    case Store::u32:
      return is_u32();
    case Store::u32_opt:
      return is_u32() || null;
    case Store::f64:
      return value.is_number();
    case Store::f64_opt:
      return value.is_number() || null;
    case Store::strings:
      return is_strings();
    case Store::strings_opt:
      return null || is_strings();
    case Store::call:
    case Store::direct:
      break;
  }
  return false;
}

// Reads one member's value into the record by the cheapest form its field
// has; the texts are the general reader's.
template <class R>
[[gnu::always_inline]] inline std::optional<std::string> read_field(const Field<R>& field, R& record,
                                                                    const Json& value) {
  if (field.store == Store::direct) {
    return field.direct(field, record, value);
  }
  if (field.store != Store::call && store_plain(field, record, value)) {
    return std::nullopt;
  }
  return field.read(record, value);
}

// The index of the value of `E` that a string `value` names, compared with
// the names where they are known at compile time; nothing for any other form.
template <class E>
[[gnu::always_inline]] inline std::optional<std::size_t> named_enum_index(const Json& value) {
  if (const auto* text = value.template get_ptr<const std::string*>()) {
    const NameKey key = NameKey::of(*text);
    constexpr auto& names = EnumNames<E>::values;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (key.size == names[i].size() && NameKey::of(names[i]) == key &&
          (key.size <= 16 || std::memcmp(names[i].data(), text->data(), key.size) == 0)) {
        return i;
      }
    }
  }
  return std::nullopt;
}

// An enumeration read by `read_enum`: a string naming a value is stored
// here; any other form goes to the field's reader.
template <class R, class M, class E, bool kNullResets>
std::optional<std::string> read_enum_direct(const Field<R>& field, R& record, const Json& value) {
  if (const auto index = named_enum_index<E>(value)) {
    record.*(field.member.template as<M R::*>()) = static_cast<E>(*index);
    return std::nullopt;
  }
  return field.read(record, value);
}

// The check form of `read_direct`: the reader's value is made and dropped.
template <class R, class F, bool kNullResets>
std::optional<std::string> check_direct(const Field<R>& field, const Json& value) {
  if constexpr (kNullResets) {
    if (value.is_null()) return std::nullopt;
  }
  auto read = call_reader<F>(field, value);
  if (!read) {
    return std::move(read.error());
  }
  return std::nullopt;
}

// The check form of `read_enum_direct`.
template <class R, class E, bool kNullResets>
std::optional<std::string> check_enum_direct(const Field<R>& field, const Json& value) {
  if (named_enum_index<E>(value)) {
    return std::nullopt;
  }
  return check_direct<R, ScalarReader<E>, kNullResets>(field, value);
}

// Fills in the fast form of a field whose member is `M R::*` read by `F`.
template <class R, class M, class T, class F, bool kNullResets>
void set_fast_form(Field<R>& field, M R::*member, const F& reader) {
  field.member = Bytes::of(member);
  field.store = plain_store<T>(reader, kNullResets);
  if constexpr (NamedEnum<T> && std::is_same_v<F, ScalarReader<T>>) {
    if (reader == &read_enum<T>) {
      field.store = Store::direct;
      field.reader = Bytes::of(reader);
      field.direct = &read_enum_direct<R, M, T, kNullResets>;
      field.check = &check_enum_direct<R, T, kNullResets>;
      return;
    }
  }
  if (field.store == Store::call && kPlainReader<F>) {
    if constexpr (kPlainReader<F>) {
      if constexpr (std::is_pointer_v<F>) field.reader = Bytes::of(reader);
      field.store = Store::direct;
      field.direct = &read_direct<R, M, F, kNullResets>;
      field.check = &check_direct<R, F, kNullResets>;
    }
  }
}

// A nested record read in place into an optional member (null leaves it
// unset), or into each row of an optional list.
template <class R, class T>
std::optional<std::string> read_nested(const Field<R>& field, R& record, const Json& value) {
  auto& slot = record.*(field.member.template as<std::optional<T> R::*>());
  if (value.is_null()) {
    slot.reset();
    return std::nullopt;
  }
  return static_cast<const Record<T>*>(field.context)->read_into(slot.emplace(), value);
}

template <class R, class T>
std::optional<std::string> check_nested(const Field<R>& field, const Json& value) {
  if (value.is_null()) return std::nullopt;
  return static_cast<const Record<T>*>(field.context)->check(value);
}

template <class R, class T>
std::optional<std::string> check_nested_list(const Field<R>& field, const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_array()) {
    return invalid_type_text(value, expect::kSequence);
  }
  const auto& nested = *static_cast<const Record<T>*>(field.context);
  for (const Json& element : *value.template get_ptr<const Json::array_t*>()) {
    if (auto failure = nested.check(element)) {
      return failure;
    }
  }
  return std::nullopt;
}

template <class R, class T>
std::optional<std::string> read_nested_list(const Field<R>& field, R& record, const Json& value) {
  auto& slot = record.*(field.member.template as<std::optional<std::vector<T>> R::*>());
  if (value.is_null()) {
    slot.reset();
    return std::nullopt;
  }
  if (!value.is_array()) {
    return invalid_type_text(value, expect::kSequence);
  }
  auto& rows = slot.emplace();
  rows.reserve(value.size());
  const auto& nested = *static_cast<const Record<T>*>(field.context);
  for (const Json& element : value) {
    if (auto failure = nested.read_into(rows.emplace_back(), element)) {
      return failure;
    }
  }
  return std::nullopt;
}

// Stores in `member` what `reader` reads from `value`, or answers the
// reader's failure text.
template <class R, class M, class F>
std::optional<std::string> store_read(R& record, M R::*member, const F& reader, const Json& value) {
  auto read = reader(value);
  if (!read) {
    return std::move(read.error());
  }
  record.*member = std::move(*read);
  return std::nullopt;
}

// An optional field whose member `M` holds what the nested `record` reads,
// read and checked in place by `direct` and `check`.
template <class R, class M, class T>
Field<R> nested_field(std::string_view name, M R::*member, const Record<T>& record, bool may_end_before,
                      decltype(Field<R>::direct) direct, decltype(Field<R>::check) check) {
  Field<R> field{name, false, may_end_before, nullptr};
  field.member = Bytes::of(member);
  field.context = &record;
  field.store = Store::direct;
  field.direct = direct;
  field.check = check;
  field.read = [field](R& into, const Json& value) { return field.direct(field, into, value); };
  return field;
}

}  // namespace detail

namespace fields {

// A field that must appear. `reader` is any `Read<T>(const Json&)`.
template <class R, class T, class F>
Field<R> required(std::string_view name, T R::*member, F reader) {
  Field<R> field{name, true, false, [member, reader](R& record, const Json& value) {
                   return detail::store_read(record, member, reader, value);
                 }};
  detail::set_fast_form<R, T, T, F, false>(field, member, reader);
  return field;
}

// A field that may be absent; null also leaves it unset.
template <class R, class T, class F>
Field<R> optional(std::string_view name, std::optional<T> R::*member, F reader, bool may_end_before = false) {
  Field<R> field{name, false, may_end_before,
                 [member, reader](R& record, const Json& value) -> std::optional<std::string> {
                   if (value.is_null()) {
                     (record.*member).reset();
                     return std::nullopt;
                   }
                   return detail::store_read(record, member, reader, value);
                 }};
  detail::set_fast_form<R, std::optional<T>, T, F, true>(field, member, reader);
  return field;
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

// A field that may be absent holding a record read by `record`, in place;
// null also leaves it unset. Reads as `optional(name, member, record)`.
template <class R, class T>
Field<R> optional_record(std::string_view name, std::optional<T> R::*member, const Record<T>& record,
                         bool may_end_before = false) {
  return detail::nested_field(name, member, record, may_end_before, &detail::read_nested<R, T>,
                              &detail::check_nested<R, T>);
}

// A field that may be absent holding a list of records, each read where it
// stays in the list; null also leaves it unset. Reads as `optional(name,
// member, ...)` with `read_records(value, record)` as the reader.
template <class R, class T>
Field<R> optional_records(std::string_view name, std::optional<std::vector<T>> R::*member, const Record<T>& record,
                          bool may_end_before = false) {
  return detail::nested_field(name, member, record, may_end_before, &detail::read_nested_list<R, T>,
                              &detail::check_nested_list<R, T>);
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
// a hash of the names' fingerprints.
class FieldTable {
 public:
  static constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();

  explicit FieldTable(std::span<const std::string_view> names) : names_(names.begin(), names.end()) {
    keys_.reserve(names.size());
    for (const std::string_view name : names) keys_.push_back(NameKey::of(name));
    std::size_t size = 8;
    while (size < names.size() * 2) size *= 2;
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (std::uint32_t i = 0; i < names.size(); ++i) {
      std::size_t slot = hash(keys_[i]) & mask_;
      bool duplicate = false;
      while (slots_[slot] != 0) {
        duplicate = duplicate || is(slots_[slot] - 1, keys_[i], names[i]);
        slot = (slot + 1) & mask_;
      }
      // The first of two equal names answers, as a scan in order would.
      if (!duplicate) slots_[slot] = i + 1;
    }
  }

  // Whether field `i` is named `name` (whose fingerprint is `key`).
  [[gnu::always_inline]] bool is(std::size_t i, const NameKey& key, std::string_view name) const {
    return keys_[i] == key && (key.size <= 16 || std::memcmp(names_[i].data(), name.data(), key.size) == 0);
  }

  std::uint32_t find(const NameKey& key, std::string_view name) const {
    std::size_t slot = hash(key) & mask_;
    while (const std::uint32_t entry = slots_[slot]) {
      if (is(entry - 1, key, name)) return entry - 1;
      slot = (slot + 1) & mask_;
    }
    return kAbsent;
  }

 private:
  static std::size_t hash(const NameKey& key) {
    std::uint64_t h = (key.first ^ (key.last * 0x9E3779B97F4A7C15ull) ^ key.size) * 0xFF51AFD7ED558CCDull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }

  std::vector<std::string_view> names_;
  std::vector<NameKey> keys_;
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
        table_(names_) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!fields_[i].required) continue;
      if (fields_.size() <= 64) {
        required_small_ |= std::uint64_t{1} << i;
      } else {
        required_large_ = true;
      }
    }
  }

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

  // The reading's verdict without the record: the same walk, rules and first
  // failure text, nothing stored. A field whose reader has no check form (a
  // custom reader) and a collected unknown member are read into a scratch
  // record made on first need, so such a field must not depend on others.
  std::optional<std::string> check(const Json& value) const {
    Scratch scratch(nullptr);
    return check_value(value, scratch, 0);
  }

  // `check`, the fields in `keep` (see `field_mask`) also read into `kept`
  // (value-initialised) for rules that look at a few members afterwards.
  std::optional<std::string> check_keeping(const Json& value, R& kept, std::uint64_t keep) const {
    Scratch scratch(&kept);
    return check_value(value, scratch, keep);
  }

  // The bits of the named fields, for `check_keeping`. Every name must be a
  // field among the first 64.
  std::uint64_t field_mask(std::initializer_list<std::string_view> names) const {
    std::uint64_t mask = 0;
    for (const std::string_view name : names) {
      const std::uint32_t index = table_.find(detail::NameKey::of(name), name);
      if (index != detail::FieldTable::kAbsent && index < 64) mask |= std::uint64_t{1} << index;
    }
    return mask;
  }

  // The value a field was given in `value` (object or array form), or null
  // when it was not given. For a value `check` accepted.
  const Json* given(const Json& value, std::string_view name) const {
    if (value.is_object()) {
      const auto& members = *value.template get_ptr<const Json::object_t*>();
      for (const auto& [key, member] : members) {
        if (key == name) return &member;
      }
      return nullptr;
    }
    const std::uint32_t index = table_.find(detail::NameKey::of(name), name);
    if (!value.is_array() || index == detail::FieldTable::kAbsent || index >= value.size()) return nullptr;
    return &value[index];
  }

 private:
  // Where a check reads what it cannot only check: the caller's record, or
  // one of its own made on first need.
  class Scratch {
   public:
    explicit Scratch(R* kept) : kept_(kept) {}
    R& get() {
      if (kept_ != nullptr) return *kept_;
      if (!own_) own_.emplace();
      return *own_;
    }

   private:
    R* kept_;
    std::optional<R> own_;
  };

  std::optional<std::string> check_value(const Json& value, Scratch& scratch, std::uint64_t keep) const {
    if (value.is_object()) {
      const auto& members = *value.template get_ptr<const Json::object_t*>();
      const auto visit = [&](std::size_t index, const Json& member) __attribute__((always_inline)) {
        return check_field(index, member, scratch, keep);
      };
      const auto collect = [&](const std::string& key, const Json& member) {
        options_.collect(scratch.get(), key, member);
      };
      if (fields_.size() <= 64) {
        SmallSeen seen;
        return walk_members(members, seen, visit, collect);
      }
      LargeSeen seen(fields_.size());
      return walk_members(members, seen, visit, collect);
    }
    if (value.is_array() && options_.array_form) {
      return walk_elements(value, [&](std::size_t index, const Json& member) {
        return check_field(index, member, scratch, keep);
      });
    }
    return invalid_type_text(value, struct_expectation(name_));
  }

  [[gnu::always_inline]] std::optional<std::string> check_field(std::size_t index, const Json& value,
                                                                Scratch& scratch, std::uint64_t keep) const {
    const Field<R>& field = fields_[index];
    if (index < 64 && ((keep >> index) & 1) != 0) {
      return detail::read_field(field, scratch.get(), value);
    }
    if (field.check != nullptr) {
      return field.check(field, value);
    }
    if (field.store != detail::Store::call && field.store != detail::Store::direct &&
        detail::accepts_plain(field.store, value)) {
      return std::nullopt;
    }
    return field.read(scratch.get(), value);
  }

  static std::vector<std::string_view> field_names(const std::vector<Field<R>>& fields) {
    std::vector<std::string_view> names;
    names.reserve(fields.size());
    for (const auto& field : fields) {
      names.push_back(field.name);
    }
    return names;
  }

  // Which fields were read: one word on the stack for records of up to 64
  // fields, which is every record of the contract; words on the heap beyond.
  class SmallSeen {
   public:
    bool test(std::size_t i) const { return (bits_ >> i) & 1; }
    void set(std::size_t i) { bits_ |= std::uint64_t{1} << i; }
    bool covers(std::uint64_t mask) const { return (bits_ & mask) == mask; }

   private:
    std::uint64_t bits_ = 0;
  };

  class LargeSeen {
   public:
    explicit LargeSeen(std::size_t count) : words_((count + 63) / 64, 0) {}
    bool test(std::size_t i) const { return (words_[i / 64] >> (i % 64)) & 1; }
    void set(std::size_t i) { words_[i / 64] |= std::uint64_t{1} << (i % 64); }
    bool covers(std::uint64_t) const { return false; }

   private:
    std::vector<std::uint64_t> words_;
  };

  // The field a member names, or `fields_.size()`. Members usually come in
  // declaration order, some left out: the few fields after the last one
  // matched are tried before the table.
  [[gnu::always_inline]] std::size_t field_index(std::string_view name, std::size_t next) const {
    const std::size_t count = names_.size();
    const detail::NameKey key = detail::NameKey::of(name);
    const std::size_t end = std::min(count, next + 3);
    for (std::size_t i = next; i < end; ++i) {
      if (table_.is(i, key, name)) return i;
    }
    const std::uint32_t found = table_.find(key, name);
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
    const auto& members = *value.template get_ptr<const Json::object_t*>();
    const auto visit = [&](std::size_t index, const Json& member) __attribute__((always_inline)) {
      return detail::read_field(fields_[index], record, member);
    };
    const auto collect = [&](const std::string& key, const Json& member) { options_.collect(record, key, member); };
    if (fields_.size() <= 64) {
      SmallSeen seen;
      return walk_members(members, seen, visit, collect);
    }
    LargeSeen seen(fields_.size());
    return walk_members(members, seen, visit, collect);
  }

  // One walk over an object's members for reading and checking alike:
  // `visit(index, value)` reads or checks a field, `collect(key, value)`
  // takes a member the record does not name.
  template <class Seen, class Visit, class CollectMember>
  [[gnu::always_inline]] std::optional<std::string> walk_members(const Json::object_t& members, Seen& seen,
                                                                 const Visit& visit,
                                                                 const CollectMember& collect) const {
    const std::size_t count = fields_.size();
    std::size_t next = 0;
    for (const auto& [key, member] : members) {
      const std::size_t index = field_index(key, next);
      if (index == count) {
        switch (options_.unknown) {
          case Unknown::refuse:
            return unknown_field_text(key, names_);
          case Unknown::skip:
            continue;
          case Unknown::collect:
            collect(key, member);
            continue;
        }
      }
      if (seen.test(index)) {
        return duplicate_field_text(key);
      }
      seen.set(index);
      next = index + 1;
      if (auto failure = visit(index, member)) {
        return failure;
      }
    }
    // Every required field seen: one comparison for a record of up to 64
    // fields; the loop finds the first one missing.
    if (!seen.covers(required_small_) || required_large_) {
      for (std::size_t i = 0; i < count; ++i) {
        if (fields_[i].required && !seen.test(i)) {
          return missing_field_text(fields_[i].name);
        }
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
    return walk_elements(value, [&](std::size_t index, const Json& element) {
      return detail::read_field(fields_[index], record, element);
    });
  }

  // The array form's walk: field by position, for reading and checking.
  template <class Visit>
  std::optional<std::string> walk_elements(const Json& value, const Visit& visit) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i >= value.size()) {
        if (fields_[i].may_end_before) {
          continue;
        }
        return invalid_length_text(i, struct_length_expectation(name_, fields_.size()));
      }
      if (auto failure = visit(i, value[i])) {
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
  // The required fields: a mask for a record of up to 64 fields, else a flag
  // that sends the check to the loop.
  std::uint64_t required_small_ = 0;
  bool required_large_ = false;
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
