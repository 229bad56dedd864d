#include "driver/contract/reading.h"

namespace zor::driver::contract {

// ---- Scalars --------------------------------------------------------------

Read<std::string> read_string(const Json& value) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type_text(value, expect::kString));
  }
  return value.get<std::string>();
}

Read<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) {
    return std::unexpected(invalid_type_text(value, expect::kBoolean));
  }
  return value.get<bool>();
}

namespace {

// Integers: a JSON integer in range. Out of range (negative included) is an
// invalid value; a float or any other JSON type an invalid type.
template <class T>
Read<T> read_integer(const Json& value, std::string_view expected) {
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    const std::uint64_t v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return std::unexpected(invalid_value_text(value, expected));
    }
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const std::int64_t v = value.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (v >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
        return static_cast<T>(v);
      }
    }
    return std::unexpected(invalid_value_text(value, expected));
  }
  return std::unexpected(invalid_type_text(value, expected));
}

}  // namespace

Read<std::uint8_t> read_u8(const Json& value) { return read_integer<std::uint8_t>(value, expect::kU8); }
Read<std::uint16_t> read_u16(const Json& value) { return read_integer<std::uint16_t>(value, expect::kU16); }
Read<std::uint32_t> read_u32(const Json& value) { return read_integer<std::uint32_t>(value, expect::kU32); }
Read<std::uint64_t> read_u64(const Json& value) { return read_integer<std::uint64_t>(value, expect::kU64); }
Read<std::int32_t> read_i32(const Json& value) { return read_integer<std::int32_t>(value, expect::kI32); }
Read<std::int64_t> read_i64(const Json& value) { return read_integer<std::int64_t>(value, expect::kI64); }

Read<double> read_f64(const Json& value) {
  if (value.is_number_float()) {
    return value.get<double>();
  }
  if (value.is_number_unsigned()) {
    return static_cast<double>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) {
    return static_cast<double>(value.get<std::int64_t>());
  }
  return std::unexpected(invalid_type_text(value, expect::kF64));
}

Read<Json> read_any(const Json& value) { return value; }

Read<std::vector<std::string>> read_string_list(const Json& value) {
  if (!value.is_array()) {
    return std::unexpected(invalid_type_text(value, expect::kSequence));
  }
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    const auto* text = element.get_ptr<const std::string*>();
    if (text == nullptr) {
      return std::unexpected(invalid_type_text(element, expect::kString));
    }
    out.push_back(*text);
  }
  return out;
}

// ---- Enumerations ---------------------------------------------------------

Read<std::size_t> read_variant_by(const Json& value, std::span<const std::string_view> listed,
                                  const std::function<std::optional<std::size_t>(std::string_view)>& lookup) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    if (auto index = lookup(name)) {
      return *index;
    }
    return std::unexpected(unknown_variant_text(name, listed));
  }
  if (value.is_object()) {
    if (value.size() != 1) {
      return std::unexpected(invalid_value_worded("map", expect::kSingleKeyMap));
    }
    const auto& name = value.begin().key();
    auto index = lookup(name);
    if (!index) {
      return std::unexpected(unknown_variant_text(name, listed));
    }
    if (!value.begin().value().is_null()) {
      return std::unexpected(invalid_type_text(value.begin().value(), expect::kUnit));
    }
    return *index;
  }
  return std::unexpected(invalid_type_text(value, expect::kStringOrMap));
}

Read<std::size_t> read_variant(const Json& value, std::span<const std::string_view> names) {
  // The common form, a string naming a value, without the general path's
  // function object.
  if (const auto* text = value.get_ptr<const std::string*>()) {
    const std::string& name = *text;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (detail::same_field_name(names[i], name)) {
        return i;
      }
    }
    return std::unexpected(unknown_variant_text(name, names));
  }
  return read_variant_by(value, names, [names](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        return i;
      }
    }
    return std::nullopt;
  });
}

// ---- Internally tagged unions ---------------------------------------------

namespace {

Read<std::size_t> read_tag(const Json& value, std::span<const std::string_view> tags) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type_text(value, "variant identifier"));
  }
  const auto& name = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == name) {
      return i;
    }
  }
  return std::unexpected(unknown_variant_text(name, tags));
}

}  // namespace

Read<std::size_t> read_union_tag(const Json& value, std::span<const std::string_view> tags,
                                 std::string_view expected) {
  if (value.is_object()) {
    std::optional<std::size_t> tag;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "kind") {
        auto read = read_tag(it.value(), tags);
        if (!read) {
          return std::unexpected(std::move(read.error()));
        }
        tag = *read;
      }
    }
    if (!tag) {
      return std::unexpected(missing_field_text("kind"));
    }
    return *tag;
  }
  if (value.is_array()) {
    if (value.empty()) {
      return std::unexpected(missing_field_text("kind"));
    }
    return read_tag(value[0], tags);
  }
  return std::unexpected(invalid_type_text(value, expected));
}

std::string sequence_length_expectation(std::size_t members) {
  return std::to_string(members) + (members == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace zor::driver::contract
