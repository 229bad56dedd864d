#pragma once

// What the `drag` tool publishes: its name, the description the agent
// reads, the JSON Schema of its arguments (the window drag and the desktop
// drag together) and its hints.

#include "driver/core/tool/tool.h"

namespace zor::driver::platform_windows::tools::drag {

// Builds the record from literals and the shared property pieces; each
// call builds a new one.
core::tool::ToolDefinition build_drag_definition();

// Built on the first call; the same record ever after.
const core::tool::ToolDefinition& drag_tool_definition();

}  // namespace zor::driver::platform_windows::tools::drag
