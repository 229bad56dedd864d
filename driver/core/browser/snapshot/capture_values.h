#pragma once

// Small readers shared by the page capture's files: integers that fit a
// signed 64-bit value, numbers, and ASCII case and white space.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zor::driver::core::browser::capture_values {

// A JSON integer that fits a signed 64-bit value; floats and larger
// unsigned values give none.
inline std::optional<std::int64_t> int64_of(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto raw = value->get<std::uint64_t>();
    if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(raw);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}
inline std::optional<std::int64_t> int64_of(const Json& value) { return int64_of(&value); }

// A JSON integer or float as a double.
inline std::optional<double> number_of(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// The string member `key` of `object`, or none.
inline const std::string* string_member(const Json& object, std::string_view key) {
  const Json* found = find_member(object, key);
  return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace zor::driver::core::browser::capture_values
