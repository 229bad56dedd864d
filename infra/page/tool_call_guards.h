#pragma once

// The page layer's guards on the driver tool calls that the device agent
// forwards, and the page tool's entry in the agent's tool list. Pure
// functions of JSON values: no state, no locks.
//
// Walks over the caller's arguments keep their own stack, so no nesting
// exhausts the thread's.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace zor::infra::page {

// The names of the vault placeholders in a text, left to right, not
// overlapping: "{{", spaces, a name of a-z then a-z, 0-9 or "_", spaces,
// "}}". After a "{{" that starts none, the scan goes on from its second
// brace.
std::vector<std::string> placeholder_names(std::string_view text);

// One placeholder found in a text: the byte offsets of its "{{" and just
// after its "}}", and its name.
struct PlaceholderSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string name;
  friend bool operator==(const PlaceholderSpan&, const PlaceholderSpan&) = default;
};

// The same scan with each placeholder's place.
std::vector<PlaceholderSpan> find_placeholders(std::string_view text);

// Whether the text holds a vault placeholder.
bool text_has_placeholder(std::string_view text);

// The first of the members "value" and "text" of the arguments whose value
// is a text holding a placeholder; none when neither is.
std::optional<std::string> find_placeholder_argument(const Json& arguments);

// Whether a placeholder stands in any text or member name at any depth.
bool json_has_placeholder(const Json& value);

// Whether some member at any depth has a name ending in "out_file" and a
// value other than null.
bool json_has_out_file_argument(const Json& value);

// "include_screenshot" false where it is absent: in the arguments of
// "get_window_state"; for "run_steps" in its "observe" object and in each
// get_window_state step ({"tool": "get_window_state", "args": {...}}, an
// "args" of {"include_screenshot": false} added when there is none, or
// {"get_window_state": {...}}). A value the caller gave stays.
Json mcp_call_argument_defaults(std::string_view tool, Json arguments);

// Whether a tool result's "content" holds an item whose "type" is "image".
bool result_has_image(const Json& result);

// The page tool's tools/list entry: {"name": "web_page", "description",
// "inputSchema", "annotations"}, built afresh on each call.
Json web_page_tool_schemas();

}  // namespace zor::infra::page
