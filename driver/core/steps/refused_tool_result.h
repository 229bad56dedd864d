#pragma once

// The refusal of a step or tool that cannot use the element it was given.

#include <string_view>

#include "driver/contract/tool_result.h"

namespace zor::driver::core::steps {

// Error flag set, the message as the one text item, structured content
// {"status":"refused","refusal":{"code":…,"message":…}}.
contract::ToolResult refused_tool_result(std::string_view code, std::string_view message);

}  // namespace zor::driver::core::steps
