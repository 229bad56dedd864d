#pragma once

// JSON text as the agent's peers expect it: the form of Python's json.dumps
// with its default settings. ", " between items and ": " after keys, texts in
// ASCII with \u escapes, NaN and the infinities as the bare words NaN,
// Infinity and -Infinity, and floats in the form of Python's repr().

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "infra/device-agent/server/router.h"

namespace zor::infra::device_agent::shared {

// A number that json.dumps writes exactly as `text`, however long (an
// integer beyond 64 bits, "1.50"): what a client sent, given back as it came.
// None when `text` is not a JSON number. The value is carried as a binary
// value of its own subtype; only py_json_dumps writes it as a number.
std::optional<Json> py_json_number_token(std::string_view text);

// JSON text that py_json_dumps writes as it is, where the value stands:
// text already written by py_json_dumps (a kept answer's part). Carried as
// a binary value of its own subtype; `sort_keys` does not reach inside it.
Json py_json_raw_text(std::string_view text);
// The text of such a value; null for any other value.
const Json::binary_t* py_json_raw_text_of(const Json& value);

// The value as json.dumps writes it. Objects keep their member order, or with
// `sort_keys` come sorted by key, byte by byte (a key before the keys it is a
// prefix of). Any depth: the walk keeps its own stack.
std::string py_json_dumps(const Json& value, bool sort_keys = false);

// A float as Python's repr() writes it: the shortest decimal that reads back
// as the same double, in positional form when its decimal exponent is from -4
// to 15 ("100.0", "0.0001"), else in exponent form ("1e+16", "1e-05");
// "nan", "inf", "-inf".
std::string py_float_repr(double value);

// The text as a JSON string literal the way json.dumps writes it: \b \t \n \f
// \r \" \\ escaped, every other character outside the printable ASCII range
// (DEL included) as \u with four lower-case hexadecimal digits, characters
// above U+FFFF as their surrogate pair. Bytes that are not UTF-8 are each
// written as U+FFFD.
std::string py_json_string(std::string_view text);
void append_py_json_string(std::string& out, std::string_view text);

// The HTTP answer carrying `value`: that status, "content-type" then
// "content-length" (of the body in bytes), and as body the json.dumps text.
server::HttpResponse agent_json_response(std::uint16_t status, const Json& value);

}  // namespace zor::infra::device_agent::shared
