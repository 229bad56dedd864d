#pragma once

// The published definitions of the browser tools: name, description, input
// schema (keys in their published order) and the four hint flags. Each call
// builds fresh values.

#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

tool::ToolDefinition get_browser_state_definition();
tool::ToolDefinition browser_prepare_definition();
// The page action tools, in registration order.
tool::ToolDefinition browser_navigate_definition();
tool::ToolDefinition browser_motion_policy_definition();
tool::ToolDefinition browser_click_definition();
tool::ToolDefinition browser_type_definition();
tool::ToolDefinition browser_select_definition();
tool::ToolDefinition browser_dialog_definition();
tool::ToolDefinition browser_set_input_files_definition();
tool::ToolDefinition browser_download_definition();

}  // namespace zor::driver::core::browser
