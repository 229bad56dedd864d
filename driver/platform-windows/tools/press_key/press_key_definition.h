#pragma once

// What the `press_key` tool publishes and reads before its run: the
// definition (name, description, input schema and hints, built once) and
// the typed input of a desktop-scope call.

#include <expected>

#include "common/json.h"
#include "driver/contract/inputs/keyboard.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::platform_windows::tools::press_key {

// Built on the first call; the same record ever after.
const core::tool::ToolDefinition& press_key_tool_definition();

// Only the members the published contract declares for `press_key` are
// kept, then `PressKeyInput` is read; a value that is not an object is read
// as it is. A refusal is the "press_key: invalid arguments: …" result.
std::expected<contract::inputs::PressKeyInput, contract::ToolResult> read_press_key_typed_input(const Json& arguments);

}  // namespace zor::driver::platform_windows::tools::press_key
