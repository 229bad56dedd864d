#pragma once

// The agent's HTTP routes: a fixed table of 36 rows, each an exact path with
// the methods it accepts. A row's position is the route's index, the one
// value that names a route behind the router (the pause gate, the request
// task, the dispatcher and the owner's limits all switch on it).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zor::infra::device_agent::server {

using AgentRoute = std::uint8_t;

inline constexpr std::size_t kAgentRouteCount = 36;

namespace routes {
inline constexpr AgentRoute health = 0;
inline constexpr AgentRoute ready = 1;
inline constexpr AgentRoute screen_screenshot = 2;
inline constexpr AgentRoute screen_read = 3;
inline constexpr AgentRoute screen_location = 4;
inline constexpr AgentRoute windows = 5;
inline constexpr AgentRoute windows_focus = 6;
inline constexpr AgentRoute shell_exec = 7;
inline constexpr AgentRoute apps_launch = 8;
inline constexpr AgentRoute files_raw = 9;
inline constexpr AgentRoute app_version = 24;
inline constexpr AgentRoute audio_sources = 26;
inline constexpr AgentRoute use = 28;
inline constexpr AgentRoute use_release = 29;
inline constexpr AgentRoute mcp = 30;
inline constexpr AgentRoute vault_secret = 33;
}  // namespace routes

struct AgentRouteRow {
  AgentRoute index;
  // Exact: a leading "/", no query, no trailing "/".
  std::string_view path;
  // "GET" and/or "POST", in this order; `method_count` of them are used.
  std::array<std::string_view, 2> methods;
  std::uint8_t method_count;
};

// The 36 rows in index order.
std::span<const AgentRouteRow> agent_route_table();

// The first row whose path equals `path` and whose methods hold `method`,
// byte for byte; none when no row has both (a known path with another
// method has no row either).
std::optional<AgentRoute> agent_route_lookup(std::string_view path, std::string_view method);

// The routes served while the person has paused the agent: /health, /ready,
// /app/version and /use.
bool agent_route_passes_pause(AgentRoute route);

// The route's path; empty for an index past the table.
std::string_view agent_route_path(AgentRoute route);

}  // namespace zor::infra::device_agent::server
