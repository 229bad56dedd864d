#include "infra/device-agent/server/routes.h"

namespace zor::infra::device_agent::server {

namespace {

constexpr std::array<std::string_view, 2> kGet{"GET", ""};
constexpr std::array<std::string_view, 2> kPost{"POST", ""};
constexpr std::array<std::string_view, 2> kGetPost{"GET", "POST"};

constexpr AgentRouteRow get_row(AgentRoute index, std::string_view path) { return {index, path, kGet, 1}; }
constexpr AgentRouteRow post_row(AgentRoute index, std::string_view path) { return {index, path, kPost, 1}; }

constexpr std::array<AgentRouteRow, kAgentRouteCount> kRouteTable{{
    get_row(0, "/health"),
    get_row(1, "/ready"),
    post_row(2, "/screen/screenshot"),
    post_row(3, "/screen/read"),
    get_row(4, "/screen/location"),
    get_row(5, "/windows"),
    post_row(6, "/windows/focus"),
    post_row(7, "/shell/exec"),
    post_row(8, "/apps/launch"),
    get_row(9, "/files/raw"),
    post_row(10, "/files/read"),
    post_row(11, "/files/write"),
    post_row(12, "/files/list"),
    post_row(13, "/files/stat"),
    post_row(14, "/files/entries"),
    post_row(15, "/files/walk"),
    post_row(16, "/files/info"),
    post_row(17, "/files/view"),
    post_row(18, "/files/push"),
    post_row(19, "/files/pull"),
    post_row(20, "/files/remove"),
    post_row(21, "/desktop/theme"),
    post_row(22, "/restored"),
    post_row(23, "/sync"),
    get_row(24, "/app/version"),
    post_row(25, "/app/update"),
    {26, "/audio/sources", kGetPost, 2},
    post_row(27, "/audio/mic"),
    get_row(28, "/use"),
    post_row(29, "/use/release"),
    post_row(30, "/mcp"),
    post_row(31, "/vault/key"),
    post_row(32, "/vault/put"),
    post_row(33, "/vault/secret"),
    post_row(34, "/vault/drop"),
    post_row(35, "/vault/fill"),
}};

constexpr bool table_is_in_index_order() {
  for (std::size_t i = 0; i < kRouteTable.size(); ++i) {
    if (kRouteTable[i].index != i) {
      return false;
    }
  }
  return true;
}
static_assert(table_is_in_index_order());

// Length first, then the bytes.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && a.compare(b) == 0;
}

}  // namespace

std::span<const AgentRouteRow> agent_route_table() { return kRouteTable; }

std::optional<AgentRoute> agent_route_lookup(std::string_view path, std::string_view method) {
  for (const AgentRouteRow& row : kRouteTable) {
    if (!same_text(row.path, path)) {
      continue;
    }
    for (std::size_t i = 0; i < row.method_count; ++i) {
      if (same_text(row.methods[i], method)) {
        return row.index;
      }
    }
  }
  return std::nullopt;
}

bool agent_route_passes_pause(AgentRoute route) {
  return route == routes::health || route == routes::ready || route == routes::app_version || route == routes::use;
}

std::string_view agent_route_path(AgentRoute route) {
  return route < kRouteTable.size() ? kRouteTable[route].path : std::string_view{};
}

}  // namespace zor::infra::device_agent::server
