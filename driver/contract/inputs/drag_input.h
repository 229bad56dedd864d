#pragma once

// The typed input of a desktop-scope `drag`: the record the contract
// publishes as DragInput, and its strict reader.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/inputs/click.h"
#include "driver/contract/inputs/fields.h"
#include "driver/contract/reading.h"
#include "driver/contract/tool_result.h"

namespace zor::driver::contract::inputs {

// The fields in their declared order (the order of the array form and of
// the field list in error texts). Null counts as not given for every field
// but the four coordinates.
struct DragInput {
  double from_x = 0;
  double from_y = 0;
  double to_x = 0;
  double to_y = 0;
  std::optional<ActionTarget> target;
  std::optional<DesktopScope> scope;
  std::optional<std::string> session;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> steps;
  std::optional<ClickButton> button;
  std::optional<std::vector<std::string>> modifier;
};

const Record<DragInput>& drag_input_record();

// Reads `value` as it is handed over (an object already reduced to the
// members the contract declares for `drag`, or any other value): the record,
// or the "drag: invalid arguments: {detail}" result with
// {"code": "invalid_arguments", "tool": "drag", "detail"}. Unknown members
// are refused; an array holds the fields in order, at least the four
// coordinates and at most all eleven.
std::expected<DragInput, ToolResult> read_drag_input(const Json& value);

}  // namespace zor::driver::contract::inputs
