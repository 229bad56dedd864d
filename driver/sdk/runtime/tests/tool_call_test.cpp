#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "driver/sdk/runtime/runtime.h"
#include "driver/sdk/runtime/tests/runtime_fixture.h"
#include "driver/sdk/runtime/tests/session_fixture.h"

namespace zor::driver::sdk::runtime {
namespace {

using testing::ArgumentKeepingTool;

std::string refusal_text(std::string_view code, std::string_view message) {
  return contract::tool_result_to_mcp_text(contract::tool_refusal_result(code, message));
}

class RuntimeToolCallTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    runtime = create();
    ASSERT_NE(runtime, nullptr);
    auto keeper = std::make_shared<ArgumentKeepingTool>("keep", contract::tool_result_text("kept"));
    tool = keeper;
    runtime->state->registry->tools->register_shared(keeper);
    session = testing::open_session(runtime, "work", clock);
  }
  void TearDown() override {
    session.reset();
    runtime.reset();
  }

  std::shared_ptr<EmbeddedRuntime> runtime;
  std::shared_ptr<ArgumentKeepingTool> tool;
  std::shared_ptr<TrustedRuntimeSession> session;
};

TEST_F(RuntimeToolCallTest, BindsTheArgumentsToTheSession) {
  const std::string kept = contract::tool_result_to_mcp_text(contract::tool_result_text("kept"));
  const std::string not_object = refusal_text("permission_denied", "session-bound actions require an object argument");
  const std::string substituted =
      refusal_text("permission_denied", "public session substitution does not match the bound authorization context");
  struct Case {
    const char* arguments;
    std::string outcome;
    const char* received;  // nullptr: the tool is not called
  };
  const Case cases[] = {
      {R"({"_session_id": "x", "a": 1})", kept, R"({"a":1,"session":"work"})"},
      {R"({"session": "work", "a": 1})", kept, R"({"session":"work","a":1})"},
      {R"({"a": 1, "session": 5, "b": 2})", kept, R"({"a":1,"session":"work","b":2})"},
      {R"({"a": 1, "session": null, "_x": {"_y": 1}})", kept, R"({"a":1,"session":"work"})"},
      {R"({"_only": true})", kept, R"({"session":"work"})"},
      {R"({"session": "other", "a": 1})", substituted, nullptr},
      {R"({"session": "Work"})", substituted, nullptr},
      {R"({"session": "work\u0000"})", substituted, nullptr},
      {R"(null)", not_object, nullptr},
      {R"([{"session": "work"}])", not_object, nullptr},
      {R"("work")", not_object, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto before = tool->calls().size();
    const auto outcome = runtime_tool_call(session, "keep", Json::parse(c.arguments));
    EXPECT_EQ(outcome, (RuntimeCallOutcome{kAbiOk, c.outcome}));
    const auto calls = tool->calls();
    if (c.received == nullptr) {
      EXPECT_EQ(calls.size(), before);
    } else {
      ASSERT_EQ(calls.size(), before + 1);
      EXPECT_EQ(compact(calls.back()), c.received);
    }
  }
}

TEST_F(RuntimeToolCallTest, PendingPermissionsRefuseWithoutReadingTheArguments) {
  runtime->gate = gate_state::permissions_pending;
  const auto stamped = runtime->last_call_secs.load();
  clock.advance(std::chrono::seconds(10));
  const auto outcome = runtime_tool_call(session, "keep", Json::parse(R"({"session": "other"})"));
  EXPECT_EQ(outcome, (RuntimeCallOutcome{kAbiOk, refusal_text("permissions_pending", kPermissionsPendingMessage)}));
  EXPECT_TRUE(tool->calls().empty());
  EXPECT_EQ(runtime->last_call_secs.load(), stamped);
}

TEST_F(RuntimeToolCallTest, AShutDownRuntimeAnswersStatusFour) {
  runtime->gate = gate_state::shut_down;
  EXPECT_EQ(runtime_tool_call(session, "keep", Json::object()),
            (RuntimeCallOutcome{kAbiShutDown, "the owning Zor Driver runtime has been shut down"}));
  EXPECT_TRUE(tool->calls().empty());
}

TEST_F(RuntimeToolCallTest, StampsTheLastCallAndNamesAnUnknownTool) {
  clock.advance(std::chrono::seconds(42));
  const auto outcome = runtime_tool_call(session, "nope", Json::object());
  EXPECT_EQ(outcome, (RuntimeCallOutcome{kAbiOk, contract::tool_result_to_mcp_text(
                                                     contract::tool_error_result_from_str("Unknown tool: nope"))}));
  EXPECT_EQ(runtime->last_call_secs.load(), unix_time_secs(clock));
}

TEST_F(RuntimeToolCallTest, ASuccessfulEndSessionRevokesTheSessionOnce) {
  // Another session of the same runtime keeps its authorization.
  auto other = testing::open_session(runtime, "other", clock, 2);
  ASSERT_EQ(runtime->authorization->contexts.size(), 2U);
  const auto ended = runtime_tool_call(session, "end_session", Json::object());
  ASSERT_EQ(ended.status, kAbiOk);
  EXPECT_EQ(Json::parse(ended.text)["structuredContent"], Json::parse(R"({"session": "work", "active": false})"));
  EXPECT_EQ(core::authz::session_authorization_current_state(*session->context->authorization).kind,
            core::authz::SessionAuthorizationState::Kind::revoked);
  EXPECT_EQ(runtime->authorization->contexts.size(), 1U);
  EXPECT_NE(runtime->authorization->contexts.find(other->key.key), nullptr);
  EXPECT_NE(sessions.lock().find_ended(runtime->label_prefix() + "work"), nullptr);

  // The revoked session is refused from now on; nothing is revoked twice.
  const auto refused = runtime_tool_call(session, "keep", Json::object());
  EXPECT_NE(refused.text.find("authorization_revoked"), std::string::npos);
  EXPECT_TRUE(tool->calls().empty());
  EXPECT_EQ(runtime_tool_call(other, "keep", Json::object()).status, kAbiOk);
}

TEST_F(RuntimeToolCallTest, AFailedEndSessionLeavesTheAuthorization) {
  runtime->state->registry->tools->register_tool(std::make_unique<ArgumentKeepingTool>(
      "end_session", contract::tool_error_result_from_str("could not end")));
  const auto outcome = runtime_tool_call(session, "end_session", Json::object());
  EXPECT_EQ(outcome.status, kAbiOk);
  EXPECT_EQ(core::authz::session_authorization_current_state(*session->context->authorization).kind,
            core::authz::SessionAuthorizationState::Kind::active);
  EXPECT_EQ(runtime->authorization->contexts.size(), 1U);

  // A refused one neither.
  const auto refused = runtime_tool_call(session, "end_session", Json::parse(R"({"session": "else"})"));
  EXPECT_NE(refused.text.find("permission_denied"), std::string::npos);
  EXPECT_EQ(runtime->authorization->contexts.size(), 1U);
}

TEST_F(RuntimeToolCallTest, RevocationsApplyOnlyToTheirOwnGeneration) {
  core::authz::TrustedSessionHandle foreign = session->key;
  foreign.runtime_id[0] ^= 0xFF;
  revoke_session_authorization(*runtime->authorization, foreign);
  EXPECT_EQ(runtime->authorization->contexts.size(), 1U);
  revoke_session_authorization(*runtime->authorization, session->key);
  EXPECT_EQ(runtime->authorization->contexts.size(), 0U);
  EXPECT_EQ(core::authz::session_authorization_current_state(*session->context->authorization).kind,
            core::authz::SessionAuthorizationState::Kind::revoked);
}

TEST_F(RuntimeToolCallTest, AnEndSessionStopsItsSessionsRecordingEvenWhenRefused) {
  const std::string stop = "stop recording session " + runtime->label_prefix() + "work";
  const auto stops = [&] {
    const auto entries = log_copy();
    return std::count(entries.begin(), entries.end(), stop);
  };
  // Revoked first: the end_session is refused, the recording still stopped.
  revoke_session_authorization(*session->authorization_registry, session->key);
  const auto refused = runtime_tool_call(session, "end_session", Json::object());
  EXPECT_NE(refused.text.find("authorization_revoked"), std::string::npos);
  EXPECT_EQ(stops(), 1);
  // Another tool stops nothing.
  runtime_tool_call(session, "keep", Json::object());
  EXPECT_EQ(stops(), 1);
}

}  // namespace
}  // namespace zor::driver::sdk::runtime
