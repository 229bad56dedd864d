#include "driver/core/args/session_binding.h"

namespace zor::driver::core::args {

std::pair<std::uint8_t, std::uint8_t> transport_kind_of_session_id(std::string_view id) {
  using namespace session;
  if (id.find(":http-") != std::string_view::npos) {
    return {transport_kind::mcp_http, client_kind::mcp};
  }
  if (id.find(":mcp-") != std::string_view::npos) {
    return {transport_kind::mcp_stdio, client_kind::mcp};
  }
  if (id.find(":cli-") != std::string_view::npos) {
    return {transport_kind::cli, client_kind::cli};
  }
  return {transport_kind::daemon, client_kind::direct};
}

}  // namespace zor::driver::core::args
