#pragma once

// Stand-in for the argument module's session-binding step: binds a call to
// its session and hands back the lease it holds while it runs. The argument
// module replaces it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "driver/core/session/registry.h"

namespace zor::driver::core::args {

// The transport kind and client kind an identifier's infix names: ":http-"
// mcp_http/mcp, ":mcp-" mcp_stdio/mcp, ":cli-" cli/cli, otherwise
// daemon/direct.
std::pair<std::uint8_t, std::uint8_t> transport_kind_of_session_id(std::string_view id);

namespace stand_in {

// Failure kinds: 4 ended, 5 cleanup incomplete, 7 ending, 8 unavailable to
// this transport, 0 to 3 owned by another transport of that kind.
inline constexpr std::uint8_t kCleanupIncomplete = 5;

struct BindRequest {
  std::string_view label;
  std::optional<std::string_view> public_label;  // absent: an implicit session
  std::string_view transport_id;
  std::uint8_t transport_kind = session::transport_kind::daemon;
  std::uint8_t client_kind = session::client_kind::direct;
  std::optional<session::Duration> idle_limit;
  bool explicit_start = false;  // start_session
};

std::expected<session::SessionCallLease, std::uint8_t> bind_call_to_session(session::SessionRegistry& registry,
                                                                            const BindRequest& request);

}  // namespace stand_in
}  // namespace zor::driver::core::args
