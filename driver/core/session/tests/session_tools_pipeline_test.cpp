// The session tools on the call pipeline: the internal arguments the
// sequence writes are what they read, and their results leave in the
// public form.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "driver/contract/outputs/session.h"
#include "driver/core/args/call_activity.h"
#include "driver/core/pipeline/pipeline.h"
#include "driver/core/pipeline/tests/entry_fixture.h"
#include "driver/core/session/session_tools.h"

namespace zor::driver::core::session {
namespace {

using pipeline::entry_testing::kScopedPrefix;

class SessionToolsPipelineTest : public ::testing::Test, public pipeline::entry_testing::EntryFixture {
 protected:
  SessionToolsPipelineTest() {
    registry->register_shared(std::make_shared<StartSessionTool>(sessions));
    registry->register_shared(std::make_shared<GetSessionTool>(sessions));
    registry->register_shared(std::make_shared<ListSessionsTool>(sessions));
    registry->register_shared(std::make_shared<EndSessionTool>(sessions));
  }

  contract::ToolResult run(std::string name, Json arguments, std::optional<std::string> transport = "conn-1") {
    pipeline::ToolCallRequest request;
    request.tool_name = std::move(name);
    request.arguments = std::move(arguments);
    request.authority = pipeline::CallAuthority{authority, true};
    request.transport_label = std::move(transport);
    auto outcome = pipeline::run_tool_call_pipeline(driver, std::move(request), tool::CallContext{});
    EXPECT_TRUE(outcome.has_value()) << "cancelled";
    return outcome ? std::move(*outcome) : contract::ToolResult{};
  }

  static std::string text(const contract::ToolResult& result) {
    const auto* item = result.content.empty() ? nullptr : std::get_if<contract::TextContent>(&result.content[0]);
    return item != nullptr ? item->text : "";
  }
};

TEST_F(SessionToolsPipelineTest, ASessionIsReadListedAndEndedThroughTheSequence) {
  // An action binds the session "work" to connection conn-1.
  ASSERT_FALSE(run("click", Json{{"x", 1}, {"y", 2}, {"session", "work"}}).is_error.value_or(false));
  const std::string label = std::string(kScopedPrefix) + "work";
  ASSERT_NE(sessions.lock().find_live(label), nullptr);

  const auto read = run("get_session", Json{{"session", "work"}});
  ASSERT_FALSE(read.is_error.value_or(false)) << text(read);
  EXPECT_EQ(text(read), "Session is active.");
  EXPECT_EQ((*read.structured_content)["session"], "work");
  EXPECT_EQ((*read.structured_content)["state"], "active");
  EXPECT_TRUE(contract::outputs::validate_get_session_output(*read.structured_content));

  // Caller-written internal members are dropped before the tool sees them.
  const auto listed = run("list_sessions", Json{{"_transport_session_id", "someone-else"}});
  ASSERT_FALSE(listed.is_error.value_or(false)) << text(listed);
  EXPECT_EQ(text(listed), "1 visible session(s).");
  EXPECT_EQ((*listed.structured_content)["sessions"][0]["session"], "work");
  EXPECT_TRUE(contract::outputs::validate_list_sessions_output(*listed.structured_content));

  // Another connection sees nothing and ends nothing.
  EXPECT_EQ(text(run("get_session", Json{{"session", "work"}}, "conn-2")), "session is not visible to this transport");
  EXPECT_EQ(text(run("list_sessions", Json::object(), "conn-2")), "0 visible session(s).");
  EXPECT_EQ(text(run("end_session", Json{{"session", "work"}}, "conn-2")), "\u2705 Session 'work' ended.");
  EXPECT_NE(sessions.lock().find_live(label), nullptr);

  const auto ended = run("end_session", Json{{"session", "work"}});
  ASSERT_FALSE(ended.is_error.value_or(false)) << text(ended);
  EXPECT_EQ(text(ended), "\u2705 Session 'work' ended.");
  EXPECT_EQ(*ended.structured_content, (Json{{"session", "work"}, {"active", false}}));
  EXPECT_TRUE(sessions.session_is_ended(label));

  // The next call naming that session is refused before any tool runs,
  // a read of it too.
  for (const char* name : {"click", "get_session"}) {
    const auto after = run(name, Json{{"x", 1}, {"y", 2}, {"session", "work"}});
    EXPECT_TRUE(after.is_error.value_or(false));
    EXPECT_EQ(text(after),
              "session 'work' has ended; call start_session with session 'work' to start it again, or use a new "
              "session label")
        << name;
  }
  // Ending it again is still a success.
  EXPECT_FALSE(run("end_session", Json{{"session", "work"}}).is_error.value_or(false));
}

TEST_F(SessionToolsPipelineTest, RefusalsKeepTheirCodes) {
  const auto limit = run("list_sessions", Json{{"limit", 0}});
  EXPECT_EQ(*limit.structured_content, (Json{{"code", "invalid_limit"}}));
  const auto unknown = run("get_session", Json{{"session", "nobody"}});
  EXPECT_EQ(*unknown.structured_content, (Json{{"code", "session_not_started"}}));
}

TEST_F(SessionToolsPipelineTest, AStartIsAdmittedOnceAndRevivesOnce) {
  int started = 0;
  sessions.register_session_start_hook([&](std::string_view) { ++started; });
  const std::string label = std::string(kScopedPrefix) + "work";

  const auto first = run("start_session", Json{{"session", "work"}});
  ASSERT_FALSE(first.is_error.value_or(false)) << text(first);
  EXPECT_EQ(text(first), "\u2705 Session 'work' is active.");
  EXPECT_EQ((*first.structured_content)["session"], "work");
  EXPECT_TRUE(contract::outputs::validate_start_session_output(*first.structured_content));
  // No lease of the pipeline's is left counting a call.
  EXPECT_EQ(sessions.lock().find_live(label)->in_flight, 0u);

  ASSERT_FALSE(run("end_session", Json{{"session", "work"}}).is_error.value_or(false));
  ASSERT_TRUE(sessions.session_is_ended(label));
  const auto revived = run("start_session", Json{{"session", "work"}});
  ASSERT_FALSE(revived.is_error.value_or(false)) << text(revived);
  EXPECT_EQ((*revived.structured_content)["revived"], true);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(sessions.lock().find_live(label)->in_flight, 0u);

  // The revived session takes ordinary calls again.
  EXPECT_FALSE(run("click", Json{{"x", 1}, {"y", 2}, {"session", "work"}}).is_error.value_or(false));
  EXPECT_EQ(started, 1);
}

TEST_F(SessionToolsPipelineTest, AStoredPolicyRefusesTheScopeItExcludes) {
  ASSERT_FALSE(run("start_session", Json{{"session", "wide"}, {"capture_scope", "desktop"}}).is_error.value_or(false));
  ASSERT_FALSE(run("start_session", Json{{"session", "narrow"}, {"capture_scope", "window"}}).is_error.value_or(false));
  EXPECT_TRUE(sessions.session_capture_scope(std::string(kScopedPrefix) + "wide").has_value());

  // A window-scope call in the desktop-scope session.
  const auto window_call = run("click", Json{{"x", 1}, {"y", 2}, {"pid", 1234}, {"session", "wide"}});
  EXPECT_TRUE(window_call.is_error.value_or(false));
  ASSERT_TRUE(window_call.structured_content.has_value()) << text(window_call);
  EXPECT_EQ(window_call.structured_content->dump().find("window_scope_disabled") != std::string::npos, true)
      << window_call.structured_content->dump();

  // A desktop-scope call in the window-scope session.
  const auto desktop_call = run("click", Json{{"x", 1}, {"y", 2}, {"scope", "desktop"}, {"session", "narrow"}});
  EXPECT_TRUE(desktop_call.is_error.value_or(false));
  EXPECT_TRUE(text(desktop_call).ends_with(
      "pass an explicit per-call target, or start a session with capture_scope=desktop"))
      << text(desktop_call);
  EXPECT_NE(desktop_call.structured_content->dump().find("desktop_scope_disabled"), std::string::npos);

  // The scope each session keeps is still allowed.
  EXPECT_FALSE(run("click", Json{{"x", 1}, {"y", 2}, {"scope", "desktop"}, {"session", "wide"}})
                   .is_error.value_or(false));
  EXPECT_FALSE(run("click", Json{{"x", 1}, {"y", 2}, {"pid", 1234}, {"session", "narrow"}}).is_error.value_or(false));
}

// The cursor choices of a start reach the installed cursor host once for
// each selection that reads, before the tool runs; one that does not read
// is skipped there and refused by the tool.
TEST_F(SessionToolsPipelineTest, AStartsCursorChoicesReachTheCursorHostOncePerValidSelection) {
  std::vector<std::string> host;
  args::install_call_activity_hook([&](args::CallActivityNotice notice) {
    if (const auto* theme = std::get_if<args::CursorThemeChosen>(&notice)) {
      host.push_back("theme " + theme->theme.theme_id);
    } else if (const auto* motion = std::get_if<args::CursorMotionChosen>(&notice)) {
      host.push_back("motion " + contract::inputs::to_json(motion->motion).dump());
    } else if (const auto* badge = std::get_if<args::CursorBadgeChosen>(&notice)) {
      host.push_back(std::string("badge ") + (badge->show_session_label ? "true" : "false"));
    }
  });
  struct Case {
    Json arguments;
    std::vector<std::string> sent;
    bool refused;
  };
  const Case cases[] = {
      {Json{{"session", "look"},
            {"cursor_theme", {{"theme_id", "ocean"}}},
            {"cursor_motion", {{"style", "dubins"}, {"spring", 0.5}}},
            {"cursor_badge", {{"show_session_label", false}}}},
       {"theme ocean", R"(motion {"style":"classic","spring":0.5})", "badge false"},
       false},
      // A badge without its flag sends nothing; the start still echoes it.
      {Json{{"session", "look"}, {"cursor_badge", Json::object()}}, {}, false},
      // A motion that does not read is skipped and the start refuses it.
      {Json{{"session", "look"}, {"cursor_motion", {{"style", 7}}}, {"cursor_badge", {{"show_session_label", true}}}},
       {"badge true"},
       true},
  };
  for (const Case& c : cases) {
    host.clear();
    const auto result = run("start_session", c.arguments);
    EXPECT_EQ(result.is_error.value_or(false), c.refused) << c.arguments.dump() << " " << text(result);
    EXPECT_EQ(host, c.sent) << c.arguments.dump();
  }
  args::install_call_activity_hook({});
}

}  // namespace
}  // namespace zor::driver::core::session
