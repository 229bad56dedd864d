#pragma once

// Reading a call's arguments for the desktop tools: the session selector, the
// application filter of window lists, and the flat desktop form of a click.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"
#include "driver/contract/inputs/fields.h"
#include "driver/contract/reading.h"
#include "driver/contract/tool_result.h"

namespace zor::driver::contract::inputs {

enum class ClickButton { left, right, middle };
enum class DesktopScope { desktop };

// A click at desktop coordinates.
struct LegacyClickInput {
  double x = 0;
  double y = 0;
  std::optional<ActionTarget> target;
  std::optional<DesktopScope> scope;
  std::optional<std::string> session;
  std::optional<ClickButton> button;
  std::optional<std::uint32_t> count;
};

// The first of "session", "_session_id", "cursor_id" holding a non-empty
// string, unchanged; none when the arguments are not an object.
std::optional<std::string> session_label_from_arguments(const Json& arguments);

// Whether one of `names` contains `filter` as a substring, both trimmed of
// Unicode white space (the filter) and lower-cased; a blank filter matches.
bool app_filter_matches(std::string_view filter, std::span<const std::string> names);

// Reads the arguments of a desktop click (members outside the record are
// dropped first). A failure is the "invalid arguments" result of `click`.
std::variant<LegacyClickInput, ToolResult> parse_click_tool_arguments(const Json& arguments);
std::variant<LegacyClickInput, ToolResult> deserialize_click_input(Json value);

// The refusal of unreadable arguments lives with the tool result; the
// readers of this namespace name it unqualified.
using contract::invalid_arguments_result;

}  // namespace zor::driver::contract::inputs

namespace zor::driver::contract {
template <>
struct EnumNames<inputs::ClickButton> {
  static constexpr std::array<std::string_view, 3> values{"left", "right", "middle"};
};
template <>
struct EnumNames<inputs::DesktopScope> {
  static constexpr std::array<std::string_view, 1> values{"desktop"};
};
}  // namespace zor::driver::contract
