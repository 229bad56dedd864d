#pragma once

// STAND-IN for the hotkey tool's typed input, which the keyboard tools'
// contract module replaces: the least the hotkey's desktop route reads. The
// record takes exactly `keys` (at least two strings), `target`, `scope`
// ("desktop" only) and `session`, as an object or as a sequence of those
// four in that order.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.h"
#include "driver/contract/inputs/click.h"
#include "driver/contract/inputs/fields.h"
#include "driver/contract/tool_result.h"

namespace zor::driver::contract::inputs {

struct HotkeyInput {
  std::vector<std::string> keys;
  std::optional<ActionTarget> target;
  std::optional<DesktopScope> scope;
  std::optional<std::string> session;
};

// Reads the record; a failure is the "hotkey: invalid arguments: …" result
// with {"code":"invalid_arguments","tool":"hotkey","detail"}.
std::variant<HotkeyInput, ToolResult> parse_hotkey_arguments(const Json& value);

}  // namespace zor::driver::contract::inputs
