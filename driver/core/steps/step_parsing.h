#pragma once

// The small rules every form of a batch step shares: which keys of a step
// are reserved and which name its tool or carry its arguments, how a list
// of checks is parsed and how its errors read, when a `press_key` step is
// really text, whether a tool takes an argument, whether arguments satisfy
// a tool's published input schema, and how one tree-text line reads. Pure
// functions of their inputs; the registry is only read.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "driver/core/steps/locate/query.h"
#include "driver/core/tool/registry.h"

namespace zor::driver::core::steps {

// "tool", "args", "wait_for", "expect" and "timeout_ms", whole and
// case-sensitive.
bool is_reserved_step_key(std::string_view key);

// Where a walk over a step object's entries stands.
using StepEntryIterator = Json::const_iterator;

// The next entry (from `at`) whose key is not reserved, whatever its value;
// `at` is left after it. None when the entries are exhausted.
std::optional<StepEntryIterator> next_step_tool_key(StepEntryIterator& at, const Json& step);

// The same, also skipping entries whose value is null, and entries whose
// value is an empty object when the step has a "tool" key.
std::optional<StepEntryIterator> next_step_argument_field(StepEntryIterator& at, const Json& step);

// Each element as a check (default timeout 2000 ms), in order; the first
// that fails gives "expect {position}: {message}", counted from 1.
std::expected<std::vector<locate::ElementQuery>, std::string> parse_expect_list(std::span<const Json> checks);

// "expect: {message}".
std::string expect_error(std::string_view message);
// "{name}: {message}".
std::string named_step_error(std::string_view name, std::string_view message);

// The one character a key name stands for ("asterisk", "Question-Mark",
// "@"), or none: the name trimmed of Unicode white space, ASCII letters
// lowered, spaces, hyphens and low lines dropped, looked up in a table of 32
// names; else a single character of the 21 shifted ones.
std::optional<std::string> shifted_key_text(std::string_view key);

// Whether the registry holds `tool` and its own input schema (before the
// pipeline's augmentation) lists `key` under "properties".
bool tool_accepts_argument(const tool::ToolRegistry& registry, std::string_view tool, std::string_view key);

// None when `arguments` satisfy the tool's augmented input schema, compiled
// for this call; else one message: "tool `{}` is not available on this
// platform", "input schema is unusable: {}", "invalid arguments at
// {pointer}: {message}" or "invalid arguments: {message}" (the first
// violation, in the validator's words).
std::optional<std::string> validate_tool_arguments(const tool::ToolRegistry& registry, std::string_view tool,
                                                   const Json& arguments);

// A tree-text line "- [12] button \"OK\" …" as (role, label): none without
// the "- " prefix (after leading white space); the label is empty unless
// the rest starts with a closed double-quoted text.
std::optional<std::pair<std::string, std::string>> parse_tree_line(std::string_view line);

}  // namespace zor::driver::core::steps
