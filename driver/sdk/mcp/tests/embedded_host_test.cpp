// What `zor mcp` makes its driver and session with, read from the
// launching environment, and which trusted sessions the runtime reads as
// their own stdio connection.
#include "driver/sdk/mcp/embedded_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "driver/sdk/abi.h"
#include "driver/sdk/bound_session.h"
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

// tools/list of `zor mcp` from its finished line text, over a driver whose
// list entry answers what the test sets: in every state the kept text is
// the text written from a fresh list, the SDK's listing text is the
// entry's read and written again, and a listing that changes in any byte
// is seen at the next list.
TEST(EmbeddedMcpHost, ToolsListIsTheFinishedBytesOfTheDriversListing) {
  struct Entry {
    std::mutex mutex;
    std::string text;
    AbiStatus status = kAbiOk;
  };
  auto entry = std::make_shared<Entry>();
  HostRuntimeEntries entries;
  entries.list = [entry](AbiDriver*, AbiBuffer* json, AbiBuffer* error) {
    std::lock_guard lock(entry->mutex);
    if (entry->status != kAbiOk) {
      *error = abi_buffer_from_bytes("the list failed");
      return entry->status;
    }
    *json = abi_buffer_from_bytes(entry->text);
    return kAbiOk;
  };
  const auto set = [&](std::string text, AbiStatus status = kAbiOk) {
    std::lock_guard lock(entry->mutex);
    entry->text = std::move(text);
    entry->status = status;
  };
  auto backend = std::make_shared<DriverBackend>(DriverBackend::Embedded{
      std::make_shared<EmbeddedDriver>(entries, std::string(32, 'a'), nullptr, ClientKind::unknown)});
  EmbeddedMcpHost host(backend, TrustedSessionOptions{});
  const auto fresh = [&] {
    auto listed = host.list_tools();
    EXPECT_TRUE(listed);
    return mcp_line_text(mcp_tools_list_result(listed ? std::move(*listed) : Json()));
  };

  set(R"({ "tools": [ {"name": "a", "description": "\u00e9"} ], "schema_version": "1" })");
  EXPECT_EQ(driver_list_tools(*backend), std::string(R"({"tools":[{"name":"a","description":"é"}],"schema_version":"1"})"));
  const auto first = host.tools_list_result_line();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, R"({"tools":[{"name":"a","description":"é"}]})");
  EXPECT_EQ(**first, fresh());
  const auto kept = host.tools_list_result_line();
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(kept->get(), first->get()) << "the same bytes, kept";

  // One byte more: a new text.
  set(R"({ "tools": [ {"name": "a", "description": "\u00e9"} ], "schema_version": "1"  })");
  const auto spaced = host.tools_list_result_line();
  ASSERT_TRUE(spaced && *spaced);
  EXPECT_EQ(**spaced, **first);
  set(R"({"tools":[{"name":"a"},{"name":"b","inputSchema":{"type":"object"}}]})");
  const auto second = host.tools_list_result_line();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, R"({"tools":[{"name":"a"},{"name":"b","inputSchema":{"type":"object"}}]})");
  EXPECT_EQ(**second, fresh());

  // Bytes that are not UTF-8 are read as U+FFFD, the first time and kept.
  set("{\"tools\":[{\"name\":\"a\xff\"}]}");
  EXPECT_EQ(driver_list_tools(*backend), std::string("{\"tools\":[{\"name\":\"a\xef\xbf\xbd\"}]}"));
  EXPECT_EQ(driver_list_tools(*backend), std::string("{\"tools\":[{\"name\":\"a\xef\xbf\xbd\"}]}"));

  // A failing entry and a listing that is not JSON are answered as failures
  // and keep nothing.
  set("", kAbiShutDown);
  const auto failed = host.tools_list_result_line();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, kInternalError);
  EXPECT_EQ(failed.error().message, host.list_tools().error().message);
  set(R"({"tools":[)");
  const auto unreadable = host.tools_list_result_line();
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message.starts_with("invalid daemon response: invalid native tools JSON: "))
      << unreadable.error().message;
  set(R"({"tools":[{"name":"a"},{"name":"b","inputSchema":{"type":"object"}}]})");
  const auto again = host.tools_list_result_line();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, **second);
  EXPECT_EQ(**again, fresh());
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
