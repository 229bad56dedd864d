#include "driver/core/args/readers.h"

#include <limits>
#include <utility>

namespace zor::driver::core::args {

std::optional<std::uint64_t> json_non_negative_integer(const Json* value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    return value->get<std::uint64_t>();
  }
  if (value->is_number_integer()) {
    const auto signed_value = value->get<std::int64_t>();
    if (signed_value >= 0) {
      return static_cast<std::uint64_t>(signed_value);
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> tool_arg_u64(const Json& arguments, std::string_view key) {
  return json_non_negative_integer(find_member(arguments, key));
}

std::optional<std::string> tool_arg_text(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

std::expected<std::uint32_t, contract::ToolResult> tool_arg_required_u32(const Json& arguments,
                                                                          std::string_view key) {
  const auto value = json_non_negative_integer(find_member(arguments, key));
  if (!value) {
    std::string message = "Missing required integer field: ";
    message += key;
    return std::unexpected(contract::tool_error_result_from_str(message));
  }
  if (*value > std::numeric_limits<std::uint32_t>::max()) {
    std::string message = "Field ";
    message += key;
    message += " is out of range for u32: ";
    message += std::to_string(*value);
    return std::unexpected(contract::tool_error_result_from_str(message));
  }
  return static_cast<std::uint32_t>(*value);
}

std::string tool_arg_string(const Json& arguments, std::string_view key, std::string_view fallback) {
  const Json* value = find_member(arguments, key);
  if (value != nullptr && value->is_string()) {
    return value->get<std::string>();
  }
  return std::string(fallback);
}

std::uint64_t tool_arg_u64_or(const Json& arguments, std::string_view key, std::uint64_t fallback) {
  return json_non_negative_integer(find_member(arguments, key)).value_or(fallback);
}

bool tool_arg_bool(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<std::int64_t> tool_arg_i64(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(unsigned_value);
  }
  if (value->is_number_integer()) {
    return value->get<std::int64_t>();
  }
  return std::nullopt;
}

std::vector<std::string> tool_arg_string_array(const Json& arguments, std::string_view key) {
  std::vector<std::string> texts;
  const Json* value = find_member(arguments, key);
  if (value == nullptr || !value->is_array()) {
    return texts;
  }
  for (const Json& element : *value) {
    if (element.is_string()) {
      texts.push_back(element.get<std::string>());
    }
  }
  return texts;
}

}  // namespace zor::driver::core::args
