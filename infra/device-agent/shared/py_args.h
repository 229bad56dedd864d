#pragma once

// Reading members out of a request body the way the agent's Python peer
// would: args.get(...) on the body, its truthiness rules, and Python's
// wording when a value has the wrong type.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::shared {

// The Python type name of a JSON value: "NoneType", "bool", "int", "float",
// "str", "list", "dict".
std::string_view python_type_name(const Json& value);

// False in Python's sense: null, false, a number equal to zero, an empty
// text, array or object.
bool python_falsy(const Json& value);

// The member of that exact name, or null when it is absent (a present null
// is a value). A body that is not an object is refused as Python refuses
// args.get on it: AttributeError "'list' object has no attribute 'get'".
std::expected<const Json*, AgentError> py_args_get(const Json& body, std::string_view name);

// A text member with a default: absent or falsy gives the default, a
// non-empty text is the result, any other value is refused with TypeError
// "expected str, bytes or os.PathLike object, not <type>".
std::expected<std::string, AgentError> py_value_as_str(const Json& body, std::string_view name,
                                                       std::string_view fallback);

// An optional text member: absent or null gives none, a text (also empty) is
// the result, any other value is refused with that TypeError.
std::expected<std::optional<std::string>, AgentError> py_value_as_path(const Json& body, std::string_view name);

// What a request aims at: a process id, a window id, and whether it asks for
// foreground delivery anywhere in the body.
struct TargetIds {
  std::optional<std::uint32_t> pid;
  std::optional<std::uint64_t> window_id;
  bool foreground = false;

  friend bool operator==(const TargetIds&, const TargetIds&) = default;
};

// "pid" and "window_id" of the body, each taken from "target" when the body
// does not have it. A pid counts as a non-negative integer below 2^32; a
// window id as a non-negative integer, or as a text of ASCII digits, with
// Unicode white space around it allowed, whose value fits 64 bits.
TargetIds read_target_ids(const Json& body);

// True when the value, or any object or array nested in it, holds a member
// "delivery_mode" whose value is the text "foreground".
bool has_foreground_delivery(const Json& value);

}  // namespace zor::infra::device_agent::shared
