#pragma once

// The two readers every tool addressing a native window uses for its
// process and window identifiers, so that every tool accepts the same forms
// and reports a bad pid in the same words. Neither changes the arguments;
// both look the key up by its exact name.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"

namespace zor::driver::core::browser {

inline constexpr std::string_view kMissingPidText = "Missing required integer field: pid";

// "pid" as a signed 64-bit integer: a JSON integer from -2^63 to 2^63 - 1.
// Anything else (no object, no member, text, a floating-point number such
// as 12.0, a boolean, null, an integer past 2^63 - 1) is the error result
// "Missing required integer field: pid".
std::expected<std::int64_t, contract::ToolResult> parse_pid_argument(const Json& arguments);

// The member `key` when it is a non-negative JSON integer (0 to 2^64 - 1);
// none, silently, for everything else.
std::optional<std::uint64_t> json_arg_u64(const Json& arguments, std::string_view key);

}  // namespace zor::driver::core::browser
