// What `zor mcp` makes its driver and session with, read from the
// launching environment, and which trusted sessions the runtime reads as
// their own stdio connection.
#include "driver/sdk/mcp/embedded_host.h"

#include <gtest/gtest.h>

#include "driver/sdk/runtime/runtime.h"

namespace zor::driver::sdk::mcp {
namespace {

using core::home::MapEnvironment;

TEST(StdioDriverPlan, TheLaunchingEnvironmentDecidesModeAndManifest) {
  struct Row {
    const char* what;
    MapEnvironment environment;
    std::optional<PermissionMode> mode;  // none: refused
    bool acknowledged = false;
    std::optional<std::string> manifest;
    std::string refusal;
  };
  const std::vector<Row> rows = {
      {"nothing set", {}, PermissionMode::standard},
      {"bounded with a manifest",
       {{"ZOR_DRIVER_PERMISSION_MODE", "bounded"}, {"ZOR_DRIVER_CAPABILITY_MANIFEST_FILE", "/m/caps.yaml"}},
       PermissionMode::bounded, false, "/m/caps.yaml"},
      {"the manifest's older name",
       {{"ZOR_DRIVER_PERMISSION_MODE", "autonomous"}, {"ZOR_DRIVER_SESSION_POLICY_FILE", "/m/old.yaml"}},
       PermissionMode::bounded, false, "/m/old.yaml"},
      {"unrestricted with its switch",
       {{"ZOR_DRIVER_PERMISSION_MODE", "unrestricted"}, {"ZOR_DRIVER_DANGEROUSLY_BYPASS_APPROVALS", "1"}},
       PermissionMode::unrestricted, true},
      {"unrestricted without its switch", {{"ZOR_DRIVER_PERMISSION_MODE", "unrestricted"}}, std::nullopt, false,
       std::nullopt, "permission mode unrestricted requires --dangerously-bypass-approvals at trusted daemon startup"},
      {"an unknown word", {{"ZOR_DRIVER_PERMISSION_MODE", "Standard"}}, std::nullopt, false, std::nullopt,
       "unknown permission mode 'Standard'; expected standard, bounded, or unrestricted"},
  };
  for (const Row& row : rows) {
    const auto plan = stdio_driver_plan(row.environment);
    if (!row.mode) {
      ASSERT_FALSE(plan.has_value()) << row.what;
      EXPECT_EQ(plan.error(), row.refusal) << row.what;
      continue;
    }
    ASSERT_TRUE(plan.has_value()) << row.what << ": " << plan.error();
    EXPECT_EQ(plan->driver.authorization.allowed_modes, std::vector<PermissionMode>{*row.mode}) << row.what;
    EXPECT_EQ(plan->driver.authorization.unrestricted_acknowledged, row.acknowledged) << row.what;
    EXPECT_EQ(plan->driver.authorization.max_session_ttl_seconds, 86400u) << row.what;
    EXPECT_EQ(plan->driver.authorization.max_idle_ttl_seconds, 3600u) << row.what;
    EXPECT_EQ(plan->session.mode, *row.mode) << row.what;
    EXPECT_EQ(plan->session.ttl_seconds, 86400u) << row.what;
    EXPECT_EQ(plan->session.idle_ttl_seconds, 3600u) << row.what;
    EXPECT_EQ(plan->session.capability_manifest_path, row.manifest) << row.what;
  }
}

TEST(StdioSessionContext, OnlyAStdioLabelIsItsOwnConnection) {
  for (const auto& [label, transport] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"mcp-stdio-1", "mcp-stdio-1"},
           {"mcp-x", "mcp-x"},
           {"vorn-computer-1", std::nullopt},
           {"my-mcp-stdio", std::nullopt},
           {"http-1", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(runtime::runtime_session_call_context(label).transport_label, transport) << label;
  }
}

TEST(EmbeddedMcpHost, ADriverThatCouldNotStartRefusesEveryToolWithItsText) {
  EmbeddedMcpHost host("zor's driver: gone");
  const auto listed = host.list_tools();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().code, -32603);
  EXPECT_EQ(listed.error().message, "zor's driver: gone");
  const auto called = host.call_tool("click", Json::object(), {});
  ASSERT_FALSE(called.has_value());
  EXPECT_EQ(called.error().message, "zor's driver: gone");
  EXPECT_EQ(host.session_label(), std::nullopt);
}

}  // namespace
}  // namespace zor::driver::sdk::mcp
