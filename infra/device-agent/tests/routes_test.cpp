// The route table, its lookup and pause list, the request target and the
// page of an unsupported method.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "infra/device-agent/server/agent_router.h"
#include "infra/device-agent/server/routes.h"

namespace zor::infra::device_agent::server {
namespace {

TEST(RouteTableTest, LookupIsExactPathAndMethod) {
  struct Case {
    const char* path;
    const char* method;
    std::optional<AgentRoute> route;
  };
  const Case cases[] = {
      {"/health", "GET", 0},
      {"/ready", "GET", 1},
      {"/files/raw", "GET", 9},
      {"/audio/sources", "GET", 26},
      {"/audio/sources", "POST", 26},
      {"/use", "GET", 28},
      {"/use/release", "POST", 29},
      {"/windows", "GET", 5},
      {"/windows/focus", "POST", 6},
      {"/mcp", "POST", 30},
      {"/vault/fill", "POST", 35},
      {"/health", "POST", std::nullopt},
      {"/mcp", "GET", std::nullopt},
      {"/health", "get", std::nullopt},
      {"/health/", "GET", std::nullopt},
      {"/Health", "GET", std::nullopt},
      {"//health", "GET", std::nullopt},
      {"/files%2Fraw", "GET", std::nullopt},
      {"/use/", "GET", std::nullopt},
      {"/windows/focus/x", "POST", std::nullopt},
      {"/window", "GET", std::nullopt},
      {"", "GET", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(agent_route_lookup(c.path, c.method), c.route) << c.method << " " << c.path;
  }
  EXPECT_EQ(agent_route_lookup(std::string_view("/health\0", 8), "GET"), std::nullopt);
}

TEST(RouteTableTest, RowsAreUniqueAndWellFormed) {
  const auto table = agent_route_table();
  ASSERT_EQ(table.size(), kAgentRouteCount);
  std::set<std::string_view> paths;
  std::size_t get_only = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const AgentRouteRow& row = table[i];
    EXPECT_EQ(row.index, i);
    EXPECT_TRUE(paths.insert(row.path).second) << row.path;
    ASSERT_GE(row.path.size(), 4u);
    EXPECT_LE(row.path.size(), 18u);
    EXPECT_EQ(row.path.front(), '/');
    EXPECT_NE(row.path.back(), '/');
    EXPECT_EQ(agent_route_path(row.index), row.path);
    EXPECT_EQ(agent_route_lookup(row.path, row.methods[0]), row.index);
    get_only += row.method_count == 1 && row.methods[0] == "GET";
  }
  EXPECT_EQ(get_only, 7u);
  EXPECT_EQ(agent_route_path(36), "");
}

TEST(RouteTableTest, PauseLetsFourRoutesThrough) {
  std::set<AgentRoute> passing;
  for (const AgentRouteRow& row : agent_route_table()) {
    if (agent_route_passes_pause(row.index)) {
      passing.insert(row.index);
    }
  }
  EXPECT_EQ(passing, (std::set<AgentRoute>{0, 1, 24, 28}));
}

TEST(RequestTargetTest, PathAndQueryOfTheTarget) {
  const std::pair<const char*, const char*> cases[] = {
      {"/health?verbose=1", "/health?verbose=1"},
      {"/a%2Fb?x", "/a%2Fb?x"},
      {"", "/"},
      {"http://agent:4000/health?x=1", "/health?x=1"},
      {"http://agent:4000", "/"},
      {"http://agent:4000?x=1", "/?x=1"},
      {"HTTPS://agent/mcp", "/mcp"},
      {"agent:4000", "/"},
      {"*", "*"},
      {"//health", "//health"},
  };
  for (const auto& [target, expected] : cases) {
    EXPECT_EQ(agent_request_target(target), expected) << target;
  }
}

TEST(UnsupportedMethodPageTest, PageNamesTheMethodAsReceived) {
  const std::string page = unsupported_method_page("PUT");
  EXPECT_EQ(page.size(), 356u);
  EXPECT_EQ(page,
            "<!DOCTYPE HTML>\n<html lang=\"en\">\n    <head>\n        <meta charset=\"utf-8\">\n"
            "        <title>Error response</title>\n    </head>\n    <body>\n        <h1>Error response</h1>\n"
            "        <p>Error code: 501</p>\n        <p>Message: Unsupported method ('PUT').</p>\n"
            "        <p>Error code explanation: 501 - Server does not support this operation.</p>\n"
            "    </body>\n</html>\n");
  EXPECT_EQ(unsupported_method_page("get").size(), 356u);
  EXPECT_NE(unsupported_method_page("<b>").find("('<b>')"), std::string::npos);
}

}  // namespace
}  // namespace zor::infra::device_agent::server
