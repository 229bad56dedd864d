#pragma once

// What the `type_text` tool publishes and reads before its run: the
// definition (name, description, input schema and hints, built once) and
// the typed input of a desktop-scope call.

#include <expected>

#include "common/json.h"
#include "driver/contract/inputs/keyboard.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::platform_windows::tools::type_text {

// Built on the first call; the same record ever after.
const core::tool::ToolDefinition& type_text_tool_definition();

// Only the members the published contract declares for `type_text` are
// kept, then `TypeTextInput` is read; a value that is not an object is read
// as it is. A refusal is the "type_text: invalid arguments: …" result.
std::expected<contract::inputs::TypeTextInput, contract::ToolResult> read_type_text_typed_input(const Json& arguments);

}  // namespace zor::driver::platform_windows::tools::type_text
