#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json_text.h"
#include "infra/device-agent/shared/driver_bridge/agent_error.h"
#include "infra/device-agent/shared/driver_bridge/bridge.h"
#include "infra/device-agent/shared/driver_bridge/tests/fake_driver_host.h"

namespace zor::infra::device_agent::shared {
namespace {

using namespace std::chrono_literals;
using testing::FakeDriverLog;
using testing::fake_bridge;

Json bridge_json(std::string_view text) {
  auto parsed = read_json_text(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : Json();
}

TEST(DriverBridgeRenewal, AgeAndIdleTable) {
  struct Row {
    std::string what;
    // Calls at these offsets from the first; the events after the last.
    std::vector<std::chrono::seconds> calls;
    std::vector<std::string> events;
  };
  const std::vector<std::string> kept{"bind vorn-computer-1"};
  const std::vector<std::string> renewed{"bind vorn-computer-1", "end vorn-computer-1", "bind vorn-computer-2"};
  // Calls every 40 minutes keep the session from idling.
  std::vector<std::chrono::seconds> busy_day;
  for (auto at = 0s; at <= 23h + 40min; at += 40min) {
    busy_day.push_back(at);
  }
  auto aged = busy_day;
  aged.push_back(23h + 50min);
  auto nearly_aged = busy_day;
  nearly_aged.push_back(23h + 49min + 59s);
  // Age 23 h 49 min 59 s, last used at 23 h.
  std::vector<std::chrono::seconds> nearly_idle;
  for (auto at = 0s; at <= 22h + 40min; at += 40min) {
    nearly_idle.push_back(at);
  }
  nearly_idle.push_back(23h);
  nearly_idle.push_back(23h + 49min + 59s);
  const Row rows[] = {
      {"first call binds number 1", {0s}, kept},
      {"23 h 50 min old is replaced", aged, renewed},
      {"23 h 49 min 59 s old, 9 min 59 s idle, stays", nearly_aged, kept},
      {"23 h 49 min 59 s old with 49 min 59 s idle stays", nearly_idle, kept},
      {"exactly 50 min idle renews", {0s, 50min}, renewed},
      {"idle counts from the last call", {0s, 30min, 79min + 59s}, kept},
      {"renewed twice", {0s, 50min, 100min}, {"bind vorn-computer-1", "end vorn-computer-1", "bind vorn-computer-2",
                                               "end vorn-computer-2", "bind vorn-computer-3"}},
  };
  for (const Row& row : rows) {
    ManualClock clock;
    auto log = std::make_shared<FakeDriverLog>();
    auto bridge = fake_bridge(log, clock);
    const Clock::Steady start = clock.now();
    for (const auto at : row.calls) {
      clock.advance(start + at - clock.now());
      ASSERT_TRUE(driver_call_tool_blocking(*bridge, "click", Json::object())) << row.what;
    }
    EXPECT_EQ(log->events_copy(), row.events) << row.what;
    // Every call ran in the session bound last.
    const auto calls = log->calls_copy();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().session, row.events.back().substr(5)) << row.what;
  }
}

TEST(DriverBridgeRenewal, FailedBindLeavesTheSlotEmpty) {
  ManualClock clock;
  auto log = std::make_shared<FakeDriverLog>();
  auto bridge = fake_bridge(log, clock);
  log->bind_failure = driver::sdk::SdkError{driver::sdk::SdkError::ShutDown{}};
  const auto failed = driver_call_tool_blocking(*bridge, "click", Json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AgentErrorKind::py);
  EXPECT_EQ(failed.error().exception(), "ZorDriver");
  EXPECT_TRUE(log->calls_copy().empty());

  log->bind_failure.reset();
  ASSERT_TRUE(driver_call_tool_blocking(*bridge, "click", Json::object()));
  EXPECT_EQ(log->events_copy(), (std::vector<std::string>{"bind vorn-computer-1", "bind vorn-computer-2"}));
}

TEST(DriverBridgeCall, SessionMembersNeverReachTheDriver) {
  ManualClock clock;
  auto log = std::make_shared<FakeDriverLog>();
  auto bridge = fake_bridge(log, clock);
  const Json arguments =
      bridge_json(R"({"session": "x", "window": {"session": 1, "pid": 4}, "steps": [{"session": 2}]})");
  ASSERT_TRUE(driver_call_tool_blocking(*bridge, "run_steps", arguments));
  ASSERT_EQ(log->calls_copy().size(), 1u);
  EXPECT_EQ(log->calls_copy()[0].arguments, R"({"steps":[{}],"window":{"pid":4}})");
  EXPECT_EQ(log->calls_copy()[0].tool, "run_steps");
  // The caller's arguments are only read.
  EXPECT_TRUE(arguments.contains("session"));
}

// The agent cursor tools answer about the session they name: naming
// another session than the bridge's is refused with the driver's own
// substitution refusal and nothing is called; naming the bridge's own
// session, or none, runs the call in it (the member stripped as for every
// tool). Other tools keep running in the bridge's session whatever they name.
TEST(DriverBridgeCall, ACursorToolNamingAnotherSessionIsRefused) {
  ManualClock clock;
  auto log = std::make_shared<FakeDriverLog>();
  auto bridge = fake_bridge(log, clock);
  const std::string refusal =
      R"({"content":[{"type":"text","text":"public session substitution does not match the bound authorization context"}],)"
      R"("isError":true,"structuredContent":{"status":"refused","refusal":{"code":"permission_denied",)"
      R"("message":"public session substitution does not match the bound authorization context"}}})";
  for (const char* tool : {"get_agent_cursor_state", "set_agent_cursor_enabled", "set_agent_cursor_motion",
                           "set_agent_cursor_theme", "set_agent_cursor_badge"}) {
    SCOPED_TRACE(tool);
    auto refused = driver_call_tool_blocking(*bridge, tool, bridge_json(R"({"session": "someone-else"})"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(compact(*refused), refusal);
  }
  EXPECT_TRUE(log->calls_copy().empty());
  ASSERT_TRUE(driver_call_tool_blocking(*bridge, "get_agent_cursor_state", bridge_json(R"({"session": "vorn-computer-1"})")));
  ASSERT_TRUE(driver_call_tool_blocking(*bridge, "get_agent_cursor_state", Json::object()));
  ASSERT_TRUE(driver_call_tool_blocking(*bridge, "list_windows", bridge_json(R"({"session": "someone-else"})")));
  const auto calls = log->calls_copy();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].arguments, "{}");
  EXPECT_EQ(calls[1].arguments, "{}");
  EXPECT_EQ(calls[2].tool, "list_windows");
}

TEST(DriverBridgeCall, OutcomesMapped) {
  using driver::sdk::SdkError;
  struct Row {
    std::string what;
    std::expected<DriverCallOutput, SdkError> answer;
    std::expected<std::string, AgentError> result;  // compact JSON
  };
  const auto output = [](std::string text, std::vector<driver::sdk::ToolImage> images, std::string raw,
                         bool is_error) { return DriverCallOutput{std::move(text), std::move(images), std::move(raw), is_error}; };
  const Row rows[] = {
      {"raw JSON is the answer",
       output("t", {}, R"({"content":[{"type":"text","text":"t"}],"isError":true})", true),
       R"({"content":[{"type":"text","text":"t"}],"isError":true})"},
      {"raw text that is not JSON",
       output("hello", {{"image/png", "AAA="}, {"image/jpeg", "BBB="}}, "{not json", false),
       R"({"content":[{"type":"text","text":"hello"},{"type":"image","mimeType":"image/png","data":"AAA="},{"type":"image","mimeType":"image/jpeg","data":"BBB="}],"isError":false})"},
      {"empty text still leads", output("", {}, "", true),
       R"({"content":[{"type":"text","text":""}],"isError":true})"},
      {"trailing garbage is not JSON", output("x", {}, R"({"a":1} x)", false),
       R"({"content":[{"type":"text","text":"x"}],"isError":false})"},
      {"a tool error is a bad request",
       std::unexpected(SdkError{SdkError::InvalidArguments{"click", "arguments must be a JSON object"}}),
       std::unexpected(AgentError::bad_request("arguments must be a JSON object"))},
      {"any other error is ZorDriver",
       std::unexpected(SdkError{SdkError::ShutDown{}}),
       std::unexpected(AgentError::py("ZorDriver", SdkError{SdkError::ShutDown{}}.text()))},
  };
  for (const Row& row : rows) {
    ManualClock clock;
    auto log = std::make_shared<FakeDriverLog>();
    auto bridge = fake_bridge(log, clock);
    log->answer = row.answer;
    const auto result = driver_call_tool_blocking(*bridge, "click", Json::object());
    if (row.result) {
      ASSERT_TRUE(result) << row.what << ": " << agent_error_text(result.error());
      EXPECT_EQ(compact(*result), *row.result) << row.what;
    } else {
      ASSERT_FALSE(result) << row.what;
      EXPECT_EQ(result.error(), row.result.error()) << row.what;
    }
  }
}

TEST(DriverBridgeBuild, OptionsAndFailureStaysFailed) {
  const auto options = bridge_driver_options();
  EXPECT_EQ(compact(driver::sdk::abi_driver_options_to_json(options)),
            R"({"claude_code_compatibility":false,"authorization":{"allowed_modes":["standard"],)"
            R"("compatibility_mode":"standard","compatibility_capability_manifest_path":null,)"
            R"("compatibility_bounded_manifest_path":null,"unrestricted_acknowledged":false,)"
            R"("max_session_ttl_seconds":86400,"max_idle_ttl_seconds":3600}})");
  EXPECT_EQ(compact(driver::sdk::trusted_session_options_to_json(bridge_session_options(12))),
            R"({"public_session":"vorn-computer-12","mode":"standard","ttl_seconds":86400,"idle_ttl_seconds":3600,)"
            R"("capability_manifest_path":null,"bounded_manifest_path":null})");

  ManualClock clock;
  int creations = 0;
  std::optional<driver::sdk::ClientKind> kind;
  const CreateEmbeddedDriver failing =
      [&](const driver::sdk::EmbeddedDriverOptions&, driver::sdk::ClientKind client_kind)
      -> std::expected<std::shared_ptr<HostDriver>, driver::sdk::SdkError> {
    ++creations;
    kind = client_kind;
    return std::unexpected(driver::sdk::SdkError{driver::sdk::SdkError::RuntimeAlreadyExists{}});
  };
  const auto bridge = start_driver_bridge(failing, clock);
  EXPECT_EQ(creations, 1);
  EXPECT_EQ(kind, driver::sdk::ClientKind::unknown);
  const std::string text =
      "zor's driver: " + driver::sdk::SdkError{driver::sdk::SdkError::RuntimeAlreadyExists{}}.text();
  EXPECT_EQ(bridge->failure(), text);
  for (int i = 0; i < 2; ++i) {
    const auto got = bridge_or_failure(bridge);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), AgentError::py("ZorDriver", text));
  }
}

TEST(SdkErrorToAgentError, ArgumentProblemsAreBadRequestsTheRestDriverExceptions) {
  using driver::sdk::ActionCompletion;
  using driver::sdk::SdkError;

  const AgentError bad =
      sdk_error_to_agent_error(SdkError{SdkError::InvalidArguments{"click", "arguments must be a JSON object"}});
  EXPECT_EQ(bad, AgentError::bad_request("arguments must be a JSON object"));
  EXPECT_EQ(bad.status(), 400);

  struct Row {
    SdkError error;
    std::string message;
  };
  const Row rows[] = {
      {{SdkError::RemoteDriver{"T"}}, "remote Driver error: T"},
      {{SdkError::ShutDown{}}, "the Zor Driver SDK has been shut down"},
      {{SdkError::Failed{"click", "gone", "stale_element_token"}}, "click failed: gone"},
      {{SdkError::InvalidDaemonResponse{"click response omitted ActionResult"}},
       "invalid daemon response: click response omitted ActionResult"},
      {{SdkError::InvalidConfiguration{""}}, "invalid SDK configuration: "},
      {{SdkError::Interrupted{"pipe closed", ActionCompletion::unknown}},
       "driver action was interrupted (Unknown): pipe closed"},
  };
  for (const Row& row : rows) {
    const AgentError error = sdk_error_to_agent_error(row.error);
    EXPECT_EQ(error.kind(), AgentErrorKind::py) << row.message;
    EXPECT_EQ(error.exception(), "ZorDriver");
    EXPECT_EQ(error.message(), row.message);
    EXPECT_EQ(error.status(), 500);
  }
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
