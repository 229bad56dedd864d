#pragma once

// The published definition of the Windows `click` tool: its name, the
// description the agent reads, the schema of its fourteen arguments (no
// "required" list: the call checks which go together) and its flags.

#include "driver/core/tool/tool.h"

namespace zor::driver::platform_windows::tools::click {

core::tool::ToolDefinition build_click_definition();

}  // namespace zor::driver::platform_windows::tools::click
