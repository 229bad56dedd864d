#pragma once

// STAND-IN for the driver core's shaping of a tool's result into an MCP
// tools/call result (refusals and output-schema checks), which the protocol
// surface's module replaces: the driver's result passes through unchanged.

#include <string_view>
#include <utility>

#include "common/json.h"

namespace zor::driver::core::tool {

inline Json mcp_tool_call_result(std::string_view /*tool*/, Json result) { return result; }

}  // namespace zor::driver::core::tool
