#pragma once

// Readers of single tool arguments, for the arguments a tool reads by hand
// instead of reading its whole typed input (a target `pid`, a mouse
// `button`, a click `count`, modifier lists, switches). Each takes the
// arguments value and an exact, case-sensitive key and never changes the
// arguments; anything but a JSON object reads as if every key were absent.
//
// Integers and floats are told apart by their JSON kind, not by their value:
// 3.0 and 1e3 are floats and never satisfy an integer reader. A
// non-negative integer may be held as signed (built in code) or unsigned
// (parsed); both read the same.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"

namespace zor::driver::core::args {

// A non-negative integer below 2^32. Otherwise a finished error result the
// tool returns as its own: "Missing required integer field: <key>" (absent,
// not a number, negative, float), or "Field <key> is out of range for u32:
// <value>" (an integer of 2^32 or more).
std::expected<std::uint32_t, contract::ToolResult> tool_arg_required_u32(const Json& arguments,
                                                                          std::string_view key);

// A non-negative integer value, or nothing (negative integers, floats and
// everything else). `value` may be null (an absent member).
std::optional<std::uint64_t> json_non_negative_integer(const Json* value);

// A non-negative integer argument, or nothing for anything else.
std::optional<std::uint64_t> tool_arg_u64(const Json& arguments, std::string_view key);

// A string argument's text, or nothing for anything else.
std::optional<std::string> tool_arg_text(const Json& arguments, std::string_view key);
// The same reader under the name the window tools use: an owned copy of a
// string member, nothing for a missing key, another JSON type or arguments
// that are not an object.
inline constexpr auto json_arg_string = tool_arg_text;

// The string's text, or `fallback` for anything else.
std::string tool_arg_string(const Json& arguments, std::string_view key, std::string_view fallback);

// A non-negative integer, or `fallback` for anything else (negative
// integers and floats included).
std::uint64_t tool_arg_u64_or(const Json& arguments, std::string_view key, std::uint64_t fallback);

// true or false; anything else, the string "true" included, is false.
bool tool_arg_bool(const Json& arguments, std::string_view key);

// An integer that fits a signed 64-bit value; nothing for larger integers,
// floats and everything else.
std::optional<std::int64_t> tool_arg_i64(const Json& arguments, std::string_view key);

// The string elements of an array, in order, other elements skipped; empty
// for anything but an array.
std::vector<std::string> tool_arg_string_array(const Json& arguments, std::string_view key);

}  // namespace zor::driver::core::args
