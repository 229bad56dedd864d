#include "driver/core/session/admission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/session/call_session.h"
#include "driver/core/session/capture_scope_check.h"
#include "driver/core/session/history_consent.h"

namespace zor::driver::core::session {
namespace {

using std::chrono::seconds;
using RefusalKind = SessionAdmissionRefusal::Kind;
using HookOutcome = std::expected<void, std::string>;

std::string admission_text(const contract::ToolResult& result) { return compact(contract::tool_result_to_mcp_json(result)); }

class SessionAdmissionTest : public ::testing::Test {
 protected:
  std::expected<SessionCallLease, SessionAdmissionRefusal> lease(std::string_view label,
                                                                 std::optional<std::string_view> transport,
                                                                 std::optional<Duration> idle_limit = std::nullopt) {
    SessionLeaseRequest request;
    request.label = label;
    request.public_label = "work";
    request.transport_id = transport;
    request.transport_kind = transport_kind::mcp_stdio;
    request.client_kind = client_kind::mcp;
    request.idle_limit = idle_limit;
    return acquire_session_lease(registry, request);
  }

  // Binds `label` and lets it end by idle expiry, with its cleanup run once.
  void idle_end(std::string_view label, std::string_view transport) {
    { auto held = lease(label, transport); ASSERT_TRUE(held); }
    clock.advance(seconds(301));
    ASSERT_TRUE(registry.finish_session_end(label, kEndReasonIdle, false, std::nullopt, seconds(300)));
  }

  ManualClock clock;
  SessionRegistry registry{clock};
};

TEST_F(SessionAdmissionTest, RevivalWaitsForCleanupThenAnnouncesOnce) {
  bool complete = false;
  registry.register_cleanup_hook("recording", [&](std::string_view) -> HookOutcome {
    return complete ? HookOutcome{} : HookOutcome{std::unexpected(std::string("busy"))};
  });
  std::vector<std::string> started;
  registry.register_session_start_hook([&](std::string_view label) { started.emplace_back(label); });
  idle_end("s", "conn:mcp-1");

  auto refused = lease("s", "conn:mcp-1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, RefusalKind::cleanup_incomplete);
  EXPECT_EQ(admission_text(session_lease_refusal(refused.error(), "work")),
            R"({"content":[{"type":"text","text":"session cleanup is incomplete; retry the call"}],"isError":true,)"
            R"("structuredContent":{"status":"refused","refusal":{"code":"session_ended",)"
            R"("message":"session cleanup is incomplete; retry the call"}}})");
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(registry.lock().find("s")->phase(), SessionPhase::ended);

  complete = true;
  auto revived = lease("s", "conn:mcp-1", seconds(45));
  ASSERT_TRUE(revived) << static_cast<int>(revived.error().kind);
  EXPECT_EQ(started, std::vector<std::string>{"s"});
  {
    auto sessions = registry.lock();
    const LiveSession* live = sessions.find_live("s");
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->owner, "conn:mcp-1");
    EXPECT_EQ(live->in_flight, 1u);
    EXPECT_EQ(live->idle_limit, Duration(seconds(45)));
    EXPECT_EQ(live->transport_kind, transport_kind::mcp_stdio);
  }
  // Joining the live session announces nothing more.
  auto joined = lease("s", "conn:mcp-1");
  ASSERT_TRUE(joined);
  EXPECT_EQ(started.size(), 1u);
  EXPECT_EQ(registry.lock().find_live("s")->in_flight, 2u);
  revived->release();
  joined->release();
  EXPECT_EQ(registry.lock().find_live("s")->in_flight, 0u);
}

TEST_F(SessionAdmissionTest, TheSecondQuestionDecides) {
  // While the ended session's cleanup runs (without the registry lock),
  // another connection binds the label: the revival is refused.
  int calls = 0;
  registry.register_cleanup_hook("rebinder", [&](std::string_view label) -> HookOutcome {
    if (++calls == 1) {
      return std::unexpected(std::string("busy"));  // the end's own run leaves cleanup pending
    }
    auto sessions = registry.lock();
    EXPECT_TRUE(sessions.bind_session_call(binding_code::create, label, std::nullopt, "other:http-2", true,
                                           transport_kind::mcp_http, client_kind::mcp, std::nullopt));
    return {};
  });
  idle_end("s", "conn:mcp-1");
  auto refused = lease("s", "conn:mcp-1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (SessionAdmissionRefusal{RefusalKind::owned_by_other_transport, transport_kind::mcp_http}));
}

TEST_F(SessionAdmissionTest, WithoutATransportTheLabelOwnsTheSession) {
  auto held = lease("solo", std::nullopt);
  ASSERT_TRUE(held);
  EXPECT_EQ(registry.lock().find_live("solo")->owner, "solo");
  EXPECT_EQ(session_termination_state(registry, "solo", std::nullopt), std::nullopt);
  EXPECT_EQ(session_termination_state(registry, "solo", "solo"), std::nullopt);
  EXPECT_EQ(session_termination_state(registry, "solo", "x:cli-1"),
            (SessionAdmissionRefusal{RefusalKind::owned_by_other_transport, transport_kind::mcp_stdio}));
}

TEST_F(SessionAdmissionTest, TerminationStates) {
  { auto held = lease("ended", "t"); }
  ASSERT_TRUE(registry.finish_session_end("ended", 0, true, std::nullopt, std::nullopt));
  auto ending_lease = lease("ending", "t");
  ASSERT_TRUE(ending_lease);
  EXPECT_FALSE(registry.finish_session_end("ending", 0, true, std::nullopt, std::nullopt));
  registry.lock().retired_transports().emplace("gone", clock.now());

  const struct {
    const char* label;
    const char* transport;
    std::optional<SessionAdmissionRefusal> expected;
  } cases[] = {
      {"fresh", "t", std::nullopt},
      {"ended", "t", SessionAdmissionRefusal{RefusalKind::ended}},
      {"ending", "t", SessionAdmissionRefusal{RefusalKind::ending}},
      {"ending", "u", SessionAdmissionRefusal{RefusalKind::owned_by_other_transport, transport_kind::mcp_stdio}},
      {"default", "t", SessionAdmissionRefusal{RefusalKind::ended}},
      {"", "t", SessionAdmissionRefusal{RefusalKind::ended}},
      {"fresh", "gone", SessionAdmissionRefusal{RefusalKind::unavailable}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session_termination_state(registry, c.label, std::string_view(c.transport)), c.expected)
        << c.label << " from " << c.transport;
  }
  ending_lease->release();
}

TEST(SessionRefusals, TextsAndShapes) {
  const SessionAdmissionRefusal ended{RefusalKind::ended};
  const SessionAdmissionRefusal unavailable{RefusalKind::unavailable};
  const SessionAdmissionRefusal owned{RefusalKind::owned_by_other_transport, transport_kind::cli};
  const auto refusal_of = [](std::string_view code, std::string_view message) {
    return admission_text(contract::tool_refusal_result(code, message));
  };
  const struct {
    const char* name;
    contract::ToolResult result;
    std::string expected;
  } cases[] = {
      {"ended, named", session_ended_refusal("work"),
       refusal_of("session_ended",
                  "session 'work' has ended; call start_session with session 'work' to start it again, or use a new "
                  "session label")},
      {"ended, unnamed", session_ended_refusal(std::nullopt),
       refusal_of("session_ended",
                  "this transport's unnamed session has ended; call start_session without a session label to start a "
                  "new one")},
      {"owned, named", session_owned_by_other_transport_refusal("work", transport_kind::mcp_http),
       R"({"content":[{"type":"text","text":"session 'work' is live on another connection (mcp_http); make this )"
       R"(call from that connection, or use a new session label here"}],"isError":true,"structuredContent":)"
       R"({"status":"refused","refusal":{"code":"session_owned_by_other_transport","message":"session 'work' is )"
       R"(live on another connection (mcp_http); make this call from that connection, or use a new session )"
       R"(label here","owner_transport":"mcp_http"}}})"},
      {"owned, unnamed", session_owned_by_other_transport_refusal(std::nullopt, transport_kind::cli),
       R"({"content":[{"type":"text","text":"this session is live on another connection (cli); make this call )"
       R"(from that connection"}],"isError":true,"structuredContent":{"status":"refused","refusal":{"code":)"
       R"("session_owned_by_other_transport","message":"this session is live on another connection (cli); make )"
       R"(this call from that connection","owner_transport":"cli"}}})"},
      {"lease: ended", session_lease_refusal(ended, "work"), refusal_of("session_ended", "session has ended")},
      {"lease: ending", session_lease_refusal({RefusalKind::ending}, "work"),
       refusal_of("session_ended", "session is ending")},
      {"lease: unavailable", session_lease_refusal(unavailable, "work"),
       refusal_of("session_unavailable", "session is not available to this transport")},
      {"lease: owned", session_lease_refusal(owned, std::nullopt),
       admission_text(session_owned_by_other_transport_refusal(std::nullopt, transport_kind::cli))},
      {"termination: unavailable", session_termination_refusal(unavailable, "work"),
       refusal_of("session_unavailable", "session is not available to this transport")},
      {"termination: ended", session_termination_refusal(ended, "work"),
       admission_text(session_ended_refusal("work"))},
      {"termination: owned", session_termination_refusal(owned, std::nullopt),
       admission_text(session_ended_refusal(std::nullopt))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admission_text(c.result), c.expected) << c.name;
  }
  EXPECT_EQ(transport_kind_text(transport_kind::daemon), "daemon");
  EXPECT_EQ(transport_kind_text(transport_kind::mcp_stdio), "mcp_stdio");
}

TEST(CaptureScopeCheck, RecordedScopesRefuseTheOtherKindOfTool) {
  ManualClock clock;
  SessionRegistry registry(clock);
  ASSERT_EQ(registry.set_session_capture_scope("desk", CaptureScope::desktop).outcome, CaptureScopeStore::stored);
  ASSERT_EQ(registry.set_session_capture_scope("auto", CaptureScope::automatic).outcome, CaptureScopeStore::stored);
  ASSERT_EQ(registry.set_session_capture_scope("win", CaptureScope::window).outcome, CaptureScopeStore::stored);
  // Records under the labels the check never reads, in case one is stored.
  registry.set_session_capture_scope("default", CaptureScope::desktop);
  registry.set_session_capture_scope("", CaptureScope::desktop);

  const std::string window_refusal = "window_scope_disabled";
  const std::string desktop_refusal = "desktop_scope_disabled";
  const struct {
    const char* tool;
    Json arguments;
    std::string expected_code;  // empty: passes
  } cases[] = {
      {"click", {{"session", "desk"}}, window_refusal},
      {"click", {{"session", "desk"}, {"scope", "desktop"}}, ""},
      {"click", {{"session", "desk"}, {"scope", "desktop"}, {"pid", 1}}, window_refusal},
      {"click", {{"session", "desk"}, {"scope", "desktop"}, {"window_id", nullptr}}, window_refusal},
      {"click", {{"session", "desk"}, {"scope", "desktop"}, {"element_token", 5}}, window_refusal},
      {"click", {{"session", "desk"}, {"scope", "DESKTOP"}}, window_refusal},
      {"type_text_chars", {{"session", "desk"}}, window_refusal},
      {"get_window_state", {{"session", "desk"}}, window_refusal},
      {"browser_click", {{"session", "desk"}}, window_refusal},
      {"browser_download", {{"session", "desk"}}, ""},
      {"browser_prepare", {{"session", "desk"}}, ""},
      {"get_desktop_state", {{"session", "desk"}}, ""},
      {"list_apps", {{"session", "desk"}}, ""},
      {"start_session", {{"session", "desk"}}, ""},
      {"get_desktop_state", {{"session", "auto"}}, desktop_refusal},
      {"get_cursor_position", {{"session", "win"}}, desktop_refusal},
      {"click", {{"session", "auto"}, {"scope", "desktop"}}, desktop_refusal},
      {"click", {{"session", "auto"}}, ""},
      {"browser_download", {{"session", "auto"}}, ""},
      {"list_apps", {{"session", "auto"}}, ""},
      {"list_sessions", {{"session", "auto"}}, ""},
      // No label that the check reads.
      {"click", {{"session", "default"}}, ""},
      {"click", {{"session", ""}}, ""},
      {"click", {{"session", 5}}, ""},
      {"click", Json::object(), ""},
      {"click", Json::array({"desk"}), ""},
      {"click", {{"session", "unrecorded"}}, ""},
  };
  for (const auto& c : cases) {
    const auto failure = check_capture_scope_enabled(registry, c.tool, c.arguments);
    EXPECT_EQ(failure ? failure->code : "", c.expected_code) << c.tool << " " << compact(c.arguments);
  }

  const auto window = check_capture_scope_enabled(registry, "click", Json{{"session", "desk"}});
  ASSERT_TRUE(window);
  EXPECT_EQ(window->message, "window-scope tool 'click' is disabled while session 'desk' is in desktop scope");
  EXPECT_EQ(window->scope, (SessionCaptureScope{true, CaptureScope::desktop}));
  const auto desktop = check_capture_scope_enabled(registry, "get_desktop_state", Json{{"session", "auto"}});
  ASSERT_TRUE(desktop);
  EXPECT_EQ(desktop->message,
            "desktop-scope tool 'get_desktop_state' is disabled for window-scoped session 'auto'; pass an explicit "
            "per-call target, or start a session with capture_scope=desktop");
  EXPECT_EQ(compact(capture_scope_refusal_detail(desktop->code, desktop->scope, "auto")),
            R"({"session":"auto","capture_scope":"auto","effective_scope":"window",)"
            R"("desktop_capture_authorized":false,"desktop_unlocked":false,"code":"desktop_scope_disabled"})");
}

TEST(HistoryConsentSubject, OnlyTheHistoryTools) {
  const auto query = history_consent_subject("history_query");
  ASSERT_TRUE(query);
  EXPECT_EQ(compact(query->subject), R"({"kind":"computer_history","operation":"query"})");
  EXPECT_EQ(query->title, "Allow Zor to read encrypted Computer History metadata");
  const auto status = history_consent_subject("history_status");
  ASSERT_TRUE(status);
  EXPECT_EQ(compact(status->subject), R"({"kind":"computer_history","operation":"status"})");
  EXPECT_EQ(status->title, "Allow Zor to inspect Computer History status");
  EXPECT_EQ(history_consent_subject("get_window_state"), std::nullopt);
  EXPECT_EQ(history_consent_subject("History_query"), std::nullopt);
}

}  // namespace
}  // namespace zor::driver::core::session
