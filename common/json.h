#pragma once

// The one JSON type of the project. Member order is part of every format we
// read or write, so objects keep insertion order.
//
// Two traps of the library to keep in mind:
//  * `==` treats 1 and 1.0 as equal; use `strict_equal` where the JSON type
//    matters.
//  * integers that do not fit 64 bits are parsed as doubles.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zor {

using Json = nlohmann::ordered_json;

// Bounds for parsing text that comes from outside the process.
struct JsonLimits {
  std::size_t max_bytes = 64u * 1024u * 1024u;
  std::size_t max_depth = 128;
};

// Parses one JSON document. Refuses text larger than `limits.max_bytes` and
// nesting deeper than `limits.max_depth` before any tree is built that deep.
// The error is a one-line description of what is wrong.
std::expected<Json, std::string> parse_json(std::string_view text, const JsonLimits& limits = {});

// Compact text: no whitespace, members in their order, UTF-8 kept as is.
// Invalid UTF-8 inside strings is replaced rather than thrown on.
// The member `key` of `object`, or null when `object` is null, not an
// object, or has no such member.
const Json* find_member(const Json& object, std::string_view key);
const Json* find_member(const Json* object, std::string_view key);

std::string compact(const Json& value);

// Equality where the JSON type matters: 1 and 1.0 differ, objects compare
// without regard to member order, arrays element by element.
bool strict_equal(const Json& a, const Json& b);

// Depth of the deepest nesting of arrays and objects (a scalar has depth 0).
// Iterative, so it is safe on any tree.
std::size_t json_depth(const Json& value);

}  // namespace zor
