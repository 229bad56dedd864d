// The bridge over the process's real driver chain: the SDK's embedded
// driver over the C entries, the executor's threads, the runtime call and
// the runtime's tools.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/json_text.h"
#include "driver/core/authz/session_authorization.h"
#include "driver/sdk/bound_session.h"
#include "driver/sdk/c_api/entries.h"
#include "driver/sdk/host_entries.h"
#include "driver/sdk/runtime/runtime.h"
#include "infra/device-agent/shared/driver_bridge/bridge.h"

namespace zor::infra::device_agent::shared {
namespace {

using namespace std::chrono_literals;

Json sdk_bridge_json(std::string_view text) {
  auto parsed = read_json_text(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : Json();
}

// The bridge over the process's embedded driver: the SDK's bound session,
// `sdk_abi_call`, the executor, the runtime call and the runtime's tools on
// the process's desktop (the demo fixture). One embedded runtime lives in a
// process at a time, so each test waits for its runtime to go.
class DriverBridgeSdk : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge = start_driver_bridge(sdk_driver_host(), clock);
    ASSERT_FALSE(bridge->failure()) << *bridge->failure();
    const auto& backend = static_cast<SdkHostDriver*>(bridge->driver())->backend();
    const auto& embedded = std::get<driver::sdk::DriverBackend::Embedded>(backend.value()).driver;
    runtime = embedded->with_handle([](AbiDriver* handle) { return handle->runtime; });
    recordings = embedded->with_handle([](AbiDriver* handle) { return handle->runtime->state->recordings; });
  }
  void TearDown() override {
    bridge.reset();
    // The executor's threads may let go of their references a moment after
    // the last completion, and the teardown runs where the last one goes,
    // on past the moment the runtime reads as expired: its driver state
    // lets go of its recording manager last (bounded, so a leak fails
    // instead of hanging).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!recordings.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(runtime.expired());
    EXPECT_TRUE(recordings.expired());
  }

  // The runtime's record of the session the bridge's next call runs in.
  std::shared_ptr<driver::sdk::runtime::TrustedRuntimeSession> current_session() {
    auto session = bridge->session_for_call();
    EXPECT_TRUE(session);
    if (!session) return nullptr;
    const auto& bound = static_cast<SdkHostSession&>(**session).bound();
    const auto& cell = std::get<driver::sdk::BoundSession::Embedded>(bound.value()).cell;
    std::lock_guard lock(cell->mutex);
    return cell->handle != nullptr ? cell->handle->session : nullptr;
  }

  ManualClock clock;
  std::shared_ptr<DriverBridge> bridge;
  std::weak_ptr<driver::sdk::runtime::EmbeddedRuntime> runtime;
  std::weak_ptr<const driver::core::recording::RecordingHolder> recordings;
};

TEST_F(DriverBridgeSdk, ScreenSizeArgumentsAndList) {
  const auto size = driver_call_tool_blocking(*bridge, "get_screen_size", sdk_bridge_json(R"({"session":"mine"})"));
  ASSERT_TRUE(size) << agent_error_text(size.error());
  EXPECT_EQ(compact(*size),
            R"({"content":[{"type":"text","text":"✅ Main display: 1920x1080 pixels @ 1x"}],)"
            R"("structuredContent":{"width":1920,"height":1080,"scale_factor":1.0}})");

  const auto array = driver_call_tool_blocking(*bridge, "get_screen_size", Json::array());
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error(), AgentError::bad_request("arguments must be a JSON object"));

  const auto unknown = driver_call_tool_blocking(*bridge, "no_such_tool", Json::object());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(compact(*unknown), R"({"content":[{"type":"text","text":"Unknown tool: no_such_tool"}],"isError":true})");

  // The runtime's own list serves these two of its tools, each once.
  auto listed = bridge->driver()->list_tools();
  ASSERT_TRUE(listed) << listed.error().text();
  const Json document = sdk_bridge_json(*listed);
  std::map<std::string, int> seen;
  for (const Json& tool : document["tools"]) ++seen[tool.value("name", "")];
  EXPECT_EQ(seen["get_screen_size"], 1);
  EXPECT_EQ(seen["end_session"], 1);
}

// Renewal through the real chain: the due session is ended by the driver's
// `end_session` (its authorization revoked, its handle answering shut down)
// and "vorn-computer-2" is bound in its place.
TEST_F(DriverBridgeSdk, RenewalEndsTheOldSessionAndBindsTheNext) {
  auto first = bridge->session_for_call();
  ASSERT_TRUE(first);
  const auto old_record = current_session();
  ASSERT_NE(old_record, nullptr);
  EXPECT_EQ(old_record->label, "vorn-computer-1");
  const auto old_context = old_record->context;
  ASSERT_NE(old_context, nullptr);
  ASSERT_NE(old_context->authorization, nullptr);
  EXPECT_EQ(driver::core::authz::session_authorization_current_state(*old_context->authorization).kind,
            driver::core::authz::SessionAuthorizationState::Kind::active);

  // 50 idle minutes: within the renewal margin of the driver's idle limit.
  clock.advance(50min);
  ASSERT_TRUE(driver_call_tool_blocking(*bridge, "get_screen_size", Json::object()));
  EXPECT_EQ(driver::core::authz::session_authorization_current_state(*old_context->authorization).kind,
            driver::core::authz::SessionAuthorizationState::Kind::revoked);
  const auto next = current_session();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->label, "vorn-computer-2");
  EXPECT_EQ(driver::core::authz::session_authorization_current_state(*next->context->authorization).kind,
            driver::core::authz::SessionAuthorizationState::Kind::active);

  const auto late = (*first)->call_tool_json("get_screen_size", "{}");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), driver::sdk::SdkErrorKind::shut_down);
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
