#pragma once

// The transport a connection's session identifier names.

#include <cstdint>
#include <string_view>
#include <utility>

#include "driver/core/session/registry.h"

namespace zor::driver::core::args {

// The transport kind and client kind an identifier's infix names: ":http-"
// mcp_http/mcp, ":mcp-" mcp_stdio/mcp, ":cli-" cli/cli, otherwise
// daemon/direct. The first of them the identifier holds anywhere decides.
std::pair<std::uint8_t, std::uint8_t> transport_kind_of_session_id(std::string_view id);

}  // namespace zor::driver::core::args
