#pragma once

// The published definitions of the browser tools: name, description, input
// schema (keys in their published order) and the four hint flags. Each call
// builds fresh values.

#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

tool::ToolDefinition get_browser_state_definition();
tool::ToolDefinition browser_prepare_definition();

}  // namespace zor::driver::core::browser
