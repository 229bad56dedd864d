#include "driver/core/pipeline/gated.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/pipeline/nested_entry.h"
#include "driver/core/pipeline/tests/entry_fixture.h"

namespace zor::driver::core::pipeline {
namespace {

using entry_testing::EntryFixture;

constexpr std::uint64_t kCreatedAt = 1'600'000'000;
constexpr std::string_view kRuntimePrefix = "__zor_runtime_01020000000000000000000000000000:";

class GatedCallTest : public ::testing::Test, public EntryFixture {
 protected:
  GatedCallTest() {
    runtime.stop_session_recording = [this](std::string_view key) { stopped.emplace_back(key); };
  }

  std::expected<contract::ToolResult, GatedCallFailure> call(std::string_view name, Json arguments) {
    return call_tool_gated(runtime, tool::InheritedCallContext{}, std::move(arguments), name, authority, true);
  }

  RuntimeGate gate{kCreatedAt};
  GatedRuntime runtime{gate, driver, clock, {}, std::nullopt};
  std::vector<std::string> stopped;
};

TEST_F(GatedCallTest, AnOpenGateStampsTheCallAndRunsItWithTheHostsAuthority) {
  auto result = call("click", Json{{"pid", 42}, {"window_id", 5}, {"session", "s1"}});
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->is_error.value_or(false)) << contract::tool_result_to_mcp_text(*result);
  EXPECT_EQ(gate.last_activity_secs.load(), 1'700'000'000u);
  const auto clicks = tool("click")->calls();
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].authority, authority);
  EXPECT_EQ(clicks[0].runtime_namespace, "01020000000000000000000000000000");
  // The follow-up read does not pass the gate again.
  EXPECT_EQ(read->calls().size(), 1u);
  EXPECT_TRUE(stopped.empty());
}

TEST_F(GatedCallTest, APendingGateRefusesAtOnceWithNothingStamped) {
  gate.state = runtime_gate_state::permissions_pending;
  auto result = call("end_session", Json{{"session", "s1"}});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(contract::tool_result_to_mcp_text(*result),
            R"({"content":[{"type":"text","text":"permissions_pending: macOS Accessibility or Screen Recording )"
            R"(permission is still pending; no action started, retry after the permission gate completes"}],)"
            R"("isError":true,"structuredContent":{"status":"refused","refusal":{"code":"permissions_pending",)"
            R"("message":"permissions_pending: macOS Accessibility or Screen Recording permission is still pending; )"
            R"(no action started, retry after the permission gate completes"}}})");
  EXPECT_EQ(gate.last_activity_secs.load(), kCreatedAt);
  EXPECT_TRUE(stopped.empty());
}

TEST_F(GatedCallTest, AShutDownGateFailsEveryCall) {
  for (const std::uint8_t state : {std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{255}}) {
    gate.state = state;
    auto result = call("click", Json{{"pid", 42}, {"window_id", 5}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), GatedCallFailure::shut_down);
  }
  EXPECT_EQ(gate.last_activity_secs.load(), kCreatedAt);
  EXPECT_TRUE(tool("click")->calls().empty());
  EXPECT_EQ(gate.shut_down(), 255);
  EXPECT_EQ(gate.state.load(), runtime_gate_state::shut_down);
}

TEST_F(GatedCallTest, EndSessionStopsItsSessionsRecordingWhateverItsOutcome) {
  // No end_session tool at all: the call fails, the recording still stops.
  auto unknown = call("end_session", Json{{"session", "s1"}});
  ASSERT_TRUE(unknown.has_value());
  EXPECT_TRUE(unknown->is_error.value_or(false));

  add_tool("end_session", [](const tool::CallContext&, const Json&) {
    return contract::tool_refusal_result("session_unavailable", "no");
  });
  ASSERT_TRUE(call("end_session", Json{{"session", ""}}).has_value());
  // Not a string, or another tool: nothing to stop.
  ASSERT_TRUE(call("end_session", Json{{"session", 7}}).has_value());
  ASSERT_TRUE(call("end_session", Json::object()).has_value());
  ASSERT_TRUE(call("end_sessions", Json{{"session", "s2"}}).has_value());
  ASSERT_TRUE(call("click", Json{{"session", "s3"}}).has_value());

  EXPECT_EQ(stopped, (std::vector<std::string>{std::string(kRuntimePrefix) + "s1", std::string(kRuntimePrefix)}));
}

TEST_F(GatedCallTest, ANestedCallMadeByATaskInheritsTheGatedCallsContext) {
  std::optional<std::expected<contract::ToolResult, Cancelled>> nested;
  add_tool("run_steps", [this, &nested](const tool::CallContext& context, const Json&) {
    tool::CallContext step = context;
    step.batch_step = true;
    nested = bind_nested_action_to_session(driver, "click", Json{{"pid", 42}, {"window_id", 5}}, &step);
    return entry_testing::confirmed_action(context, Json());
  });
  tool::InheritedCallContext inherited;
  inherited.options.native_window_pixels = true;
  inherited.transport_label = "host-connection";
  auto result = call_tool_gated(runtime, inherited, Json{{"session", "s1"}, {"steps", Json::array()}}, "run_steps",
                                authority, true);
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(nested && nested->has_value());
  const auto clicks = tool("click")->calls();
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].authority, authority);
  EXPECT_EQ(clicks[0].runtime_namespace, "01020000000000000000000000000000");
  EXPECT_EQ(clicks[0].inherited.transport_label, "host-connection");
  EXPECT_FALSE(clicks[0].inherited.options.native_window_pixels);
  EXPECT_TRUE(clicks[0].batch_step);
  // A step is not read after.
  EXPECT_TRUE(read->calls().empty());
}

}  // namespace
}  // namespace zor::driver::core::pipeline
