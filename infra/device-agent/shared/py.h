#pragma once

// Python's conversions of a JSON value, for the routes that take loosely
// typed arguments: int(), float(), str(), repr(), bool() and str.strip(),
// failing with Python's exception names and wording.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/json.h"
#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::shared {

// int() of the value. Booleans are 0 and 1; a float is truncated toward zero
// and clamped to the signed 64-bit range (NaN is ValueError, the infinities
// OverflowError); a text is stripped of Unicode white space (as Python's
// int() strips: U+001C to U+001F stay), takes one sign, ASCII digits with
// single "_" between them, and must fit a signed 64 bits (so
// "-9223372036854775808" is refused), else ValueError "invalid literal for
// int() with base 10: " and the text's repr as it came, cut to 200
// characters as Python cuts it. An unsigned
// integer above 2^63 - 1 answers its bits read as signed. Null, lists and
// objects are TypeError.
std::expected<std::int64_t, AgentError> py_int_from_value(const Json& value);

// float() of the value: booleans 0.0 and 1.0, numbers as the nearest double,
// a text stripped as int() strips it and read as Python reads a float
// (one sign; "inf", "infinity" and "nan" in any case; digits with single "_"
// between digits, an optional point and exponent; out of range gives an
// infinity or zero), else ValueError "could not convert string to float: "
// and the text's repr as it came. Null, lists and objects are TypeError.
std::expected<double, AgentError> py_float_from_value(const Json& value);

// The text without leading and trailing Python white space (str.isspace:
// Unicode White_Space and U+001C to U+001F); a view into the same text.
std::string_view py_strip(std::string_view text);

// The text without leading and trailing Unicode White_Space (what int() and
// float() strip); a view into the same text.
std::string_view unicode_strip(std::string_view text);

// str() of the value: "None", "True", "False", decimal integers, floats as
// repr() writes them, a text itself, lists and objects as repr().
std::string py_str_of_value(const Json& value);

// repr() of the value: texts quoted, lists "[a, b]", objects "{'k': v}" in
// member order, the rest as str(). Any depth: the walk keeps its own stack.
std::string py_repr_of_value(const Json& value);

// bool() of the value, with a null pointer standing for an absent value: a
// number is true unless it equals zero (NaN is true); texts, lists and
// objects are true unless empty.
bool py_truthy(const Json* value);

// The "textChars" argument: absent or null is 30000, otherwise int() of it,
// whose refusal is the answer, with values below 0 raised to 0.
std::expected<std::int64_t, AgentError> text_chars_argument(const Json& body);

// The most characters (Unicode scalar values) a text answer carries.
inline constexpr std::size_t kTextCharLimit = 30000;

// The text whole when it has at most kTextCharLimit characters; else its
// first kTextCharLimit characters, a line feed, "… (N more characters)".
std::string limit_text_chars(std::string_view text);

}  // namespace zor::infra::device_agent::shared
