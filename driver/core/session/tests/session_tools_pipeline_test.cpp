// The session tools on the call pipeline: the internal arguments the
// sequence writes are what they read, and their results leave in the
// public form.

#include <gtest/gtest.h>

#include "driver/contract/outputs/session.h"
#include "driver/core/pipeline/pipeline.h"
#include "driver/core/pipeline/tests/entry_fixture.h"
#include "driver/core/session/session_tools.h"

namespace zor::driver::core::session {
namespace {

using pipeline::entry_testing::kScopedPrefix;

class SessionToolsPipelineTest : public ::testing::Test, public pipeline::entry_testing::EntryFixture {
 protected:
  SessionToolsPipelineTest() {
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

}  // namespace
}  // namespace zor::driver::core::session
