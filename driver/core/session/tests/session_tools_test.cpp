#include "driver/core/session/session_tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "driver/contract/outputs/session.h"
#include "driver/core/session/tests/session_tools_fixture.h"

namespace zor::driver::core::session {
namespace {

using namespace std::chrono_literals;
using tools_testing::internal;
using tools_testing::SessionSpec;

std::string text_of(const tool::ToolResult& result) {
  if (result.content.empty()) return "";
  const auto* text = std::get_if<contract::TextContent>(&result.content.front());
  return text != nullptr ? text->text : "";
}

bool is_error(const tool::ToolResult& result) { return result.is_error.value_or(false); }

std::string code_of(const tool::ToolResult& result) {
  if (!result.structured_content || !result.structured_content->contains("code")) return "";
  return (*result.structured_content)["code"].get<std::string>();
}

class SessionToolsTest : public tools_testing::SessionsFixture {
 protected:
  tool::ToolResult get(Json arguments) { return get_tool.call(tool::CallContext{}, std::move(arguments)); }
  tool::ToolResult list(Json arguments) { return list_tool.call(tool::CallContext{}, std::move(arguments)); }
  tool::ToolResult end(Json arguments) { return end_tool.call(tool::CallContext{}, std::move(arguments)); }

  // A page for lease "conn-1".
  tool::ToolResult page(Json arguments) { return list(internal(std::move(arguments), std::nullopt, "conn-1")); }

  std::vector<std::string> listed(const tool::ToolResult& result) {
    std::vector<std::string> out;
    for (const auto& row : (*result.structured_content)["sessions"]) out.push_back(row["session"].get<std::string>());
    return out;
  }

  GetSessionTool get_tool{registry};
  ListSessionsTool list_tool{registry};
  EndSessionTool end_tool{registry};
};

// ---- The shared shape ------------------------------------------------------------

TEST(SessionToolShape, LabelAndTransportRules) {
  struct Case {
    Json arguments;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {Json{{"session", "work"}, {"_session_id", "bound"}}, "work"},
      {Json{{"session", "default"}, {"_session_id", "bound"}}, "bound"},
      {Json{{"session", ""}, {"_session_id", "bound"}}, "bound"},
      {Json{{"session", 5}, {"_session_id", "bound"}}, "bound"},
      {Json{{"_session_id", "default"}}, std::nullopt},
      {Json{{"session", "default"}, {"_session_id", ""}}, std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lifecycle_session_label(c.arguments), c.label) << c.arguments.dump();
  }
  EXPECT_EQ(session_caller_transport(Json{{"_transport_session_id", "conn-1"}}, "work"), "conn-1");
  EXPECT_EQ(session_caller_transport(Json{{"_transport_session_id", ""}}, "work"), "work");
  EXPECT_EQ(session_caller_transport(Json::object(), "work"), "work");
}

TEST(SessionToolShape, DefinitionsComeFromTheContractAndTheReproofAlwaysFails) {
  ManualClock clock;
  SessionRegistry registry{clock};
  const GetSessionTool get{registry};
  const ListSessionsTool list{registry};
  const EndSessionTool end{registry};
  EXPECT_EQ(get.definition().name, "get_session");
  EXPECT_EQ(list.definition().name, "list_sessions");
  EXPECT_EQ(end.definition().name, "end_session");
  // One definition per name for the process.
  EXPECT_EQ(&GetSessionTool(registry).definition(), &get.definition());
  EXPECT_TRUE(get.definition().annotations.read_only_hint);
  for (const tool::Tool* tool : std::initializer_list<const tool::Tool*>{&get, &list, &end}) {
    const auto reproved = tool->reprove_protected_resource(tool::CallContext{}, "any", Json::object(), Json("x"));
    ASSERT_FALSE(reproved.has_value());
    EXPECT_EQ(reproved.error().message, "the protected resource identity cannot be re-proven");
  }
}

TEST(SessionToolShape, ListCursors) {
  const std::optional<std::uint64_t> none;
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"", none},
      {"o:", none},
      {"o:+", none},
      {"o:-1", none},
      {"o:x", none},
      {"o:1x", none},
      {"o:1 ", none},
      {" o:1", none},
      {"o:++1", none},
      {"p:1", none},
      {"O:1", none},
      {"o:18446744073709551616", none},
      {"o:99999999999999999999", none},
      {"o:0", 0},
      {"o:+5", 5},
      {"o:007", 7},
      {"o:18446744073709551615", 18446744073709551615ULL},
      {"o:000000000000000000000000018446744073709551615", 18446744073709551615ULL},
  };
  for (const auto& [cursor, expected] : cases) {
    EXPECT_EQ(parse_list_sessions_cursor(cursor), expected) << '"' << cursor << '"';
  }
}

// ---- list_sessions -------------------------------------------------------------

TEST_F(SessionToolsTest, ListLimitsAreOneToOneHundred) {
  for (int i = 0; i < 101; ++i) {
    start("s" + std::to_string(1000 + i));
    clock.advance(1ms);
  }
  for (const int limit : {0, 101}) {
    const auto refused = page(Json{{"limit", limit}});
    EXPECT_TRUE(is_error(refused));
    EXPECT_EQ(text_of(refused), "list_sessions.limit must be from 1 to 100");
    EXPECT_EQ(*refused.structured_content, (Json{{"code", "invalid_limit"}}));
  }
  const auto one = page(Json{{"limit", 1}});
  EXPECT_EQ(listed(one), std::vector<std::string>{"s1000"});
  EXPECT_EQ((*one.structured_content)["next_cursor"], "o:1");
  EXPECT_EQ(listed(page(Json{{"limit", 100}})).size(), 100U);
  const auto defaulted = page(Json::object());
  EXPECT_FALSE(is_error(defaulted));
  EXPECT_EQ(listed(defaulted).size(), 50U);
  EXPECT_EQ(text_of(defaulted), "50 visible session(s).");
  EXPECT_EQ((*defaulted.structured_content)["next_cursor"], "o:50");
  // A null limit counts as absent.
  EXPECT_EQ(listed(page(Json{{"limit", nullptr}})).size(), 50U);
}

TEST_F(SessionToolsTest, ListPagesThroughTheSessionsOfTheLease) {
  start("a");
  clock.advance(1s);
  start("b");
  clock.advance(1s);
  start("c");
  start("theirs", "conn-2");
  const auto first = page(Json{{"limit", 2}});
  EXPECT_EQ(listed(first), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((*first.structured_content)["next_cursor"], "o:2");
  EXPECT_EQ(text_of(first), "2 visible session(s).");

  const auto second = page(Json{{"limit", 2}, {"cursor", "o:2"}});
  EXPECT_EQ(listed(second), std::vector<std::string>{"c"});
  EXPECT_TRUE((*second.structured_content)["next_cursor"].is_null());
  EXPECT_EQ(text_of(second), "1 visible session(s).");
  EXPECT_TRUE(contract::outputs::validate_list_sessions_output(*second.structured_content));

  // At or past the end, up to the largest position: nothing, and no wrap.
  for (const char* cursor : {"o:3", "o:4", "o:18446744073709551615", "o:18446744073709551600"}) {
    const auto past = page(Json{{"limit", 100}, {"cursor", cursor}});
    EXPECT_FALSE(is_error(past)) << cursor;
    EXPECT_EQ(*past.structured_content, (Json{{"sessions", Json::array()}, {"next_cursor", nullptr}})) << cursor;
    EXPECT_EQ(text_of(past), "0 visible session(s).") << cursor;
  }
}

TEST_F(SessionToolsTest, ListRefusesBadCursorsAndAcceptsTheirVariants) {
  start("a");
  for (const char* cursor : {"", "o:", "o:-1", "o:x", "p:1", "o:18446744073709551616"}) {
    const auto refused = page(Json{{"cursor", cursor}});
    EXPECT_EQ(text_of(refused), "list_sessions.cursor is invalid") << cursor;
    EXPECT_EQ(*refused.structured_content, (Json{{"code", "invalid_cursor"}})) << cursor;
  }
  EXPECT_EQ(listed(page(Json{{"cursor", "o:0"}})), std::vector<std::string>{"a"});
  EXPECT_TRUE(listed(page(Json{{"cursor", "o:+5"}})).empty());
  EXPECT_TRUE(listed(page(Json{{"cursor", "o:007"}})).empty());
  EXPECT_EQ(listed(page(Json{{"cursor", "o:+0"}})), std::vector<std::string>{"a"});
}

TEST_F(SessionToolsTest, ListNeedsALeaseAndShowsOnlyItsLiveSessions) {
  start("a");
  start("ended");
  registry.finish_session_end("ended", 0, true, std::nullopt, std::nullopt);
  start("theirs", "conn-2");
  // No lease: refused, though sessions exist; the bound session is no lease.
  for (const Json& arguments : {Json::object(), Json{{"_session_id", "a"}}, Json{{"_transport_session_id", ""}},
                                Json{{"_transport_session_id", 7}}}) {
    const auto refused = list(arguments);
    EXPECT_EQ(text_of(refused), "list_sessions requires an authenticated transport lease") << arguments.dump();
    EXPECT_EQ(*refused.structured_content, (Json{{"code", "transport_lease_required"}}));
  }
  EXPECT_EQ(listed(page(Json::object())), std::vector<std::string>{"a"});
  // A lease with no live session lists nothing and is not refused.
  const auto empty = list(internal(Json::object(), std::nullopt, "conn-9"));
  EXPECT_FALSE(is_error(empty));
  EXPECT_TRUE(listed(empty).empty());
}

TEST_F(SessionToolsTest, ListSortsByStartThenByLabelBytes) {
  start("zeta");
  clock.advance(1s);
  for (const char* label : {"b", "ab", "a", "\xC3\xA9", "B"}) start(label);
  EXPECT_EQ(listed(page(Json::object())), (std::vector<std::string>{"zeta", "B", "a", "ab", "b", "\xC3\xA9"}));
}

TEST_F(SessionToolsTest, ListReadsItsRecordWithoutTheInternalMembers) {
  start("a");
  struct Case {
    Json arguments;
    std::string detail;  // empty: accepted
  };
  const Case cases[] = {
      {Json{{"limit", "5"}}, "invalid type: string \"5\", expected u32"},
      {Json{{"limit", -1}}, "invalid value: integer `-1`, expected u32"},
      {Json{{"limit", 1.5}}, "invalid type: floating point `1.5`, expected u32"},
      {Json{{"limit", 4294967296LL}}, "invalid value: integer `4294967296`, expected u32"},
      {Json{{"cursor", 5}}, "invalid type: integer `5`, expected a string"},
      {Json{{"extra", true}, {"_limit", "x"}}, ""},
  };
  for (const Case& c : cases) {
    const auto result = page(c.arguments);
    if (c.detail.empty()) {
      EXPECT_FALSE(is_error(result)) << c.arguments.dump();
      continue;
    }
    EXPECT_EQ(text_of(result), "list_sessions: invalid arguments: " + c.detail);
    EXPECT_EQ(result.structured_content->dump(),
              Json({{"code", "invalid_arguments"}, {"tool", "list_sessions"}, {"detail", c.detail}}).dump());
  }
}

// ---- get_session ----------------------------------------------------------------

TEST_F(SessionToolsTest, GetReadsOnlySessionsOfTheCallersTransport) {
  start("mine");
  start("theirs", "conn-2");
  start("gone");
  registry.finish_session_end("gone", 0, true, std::nullopt, std::nullopt);
  for (const char* label : {"theirs", "gone", "never"}) {
    const auto refused = get(internal(Json{{"session", label}}, std::nullopt, "conn-1"));
    EXPECT_TRUE(is_error(refused));
    EXPECT_EQ(text_of(refused), "session is not visible to this transport") << label;
    EXPECT_EQ(*refused.structured_content, (Json{{"code", "session_not_started"}}));
  }
  clock.advance(12s);
  const auto read = get(internal(Json{{"session", "mine"}}, std::nullopt, "conn-1"));
  EXPECT_FALSE(read.is_error.has_value());
  EXPECT_EQ(text_of(read), "Session is active.");
  EXPECT_EQ(read.structured_content->dump(),
            R"({"session":"mine","implicit":false,"state":"active","client_kind":"mcp","transport":"mcp_http",)"
            R"("cursor_visible":false,"recording_active":false,"idle_seconds":12,"expires_in_seconds":288})");
  EXPECT_TRUE(contract::outputs::validate_get_session_output(*read.structured_content));
  // Reading changes nothing.
  EXPECT_EQ(get(internal(Json{{"session", "mine"}}, std::nullopt, "conn-1")).structured_content->at("idle_seconds"),
            12);
}

TEST_F(SessionToolsTest, GetFallsBackToTheBoundSession) {
  start(SessionSpec{"implicit-1", "conn-1", std::nullopt, true});
  for (const Json& arguments : {Json::object(), Json{{"session", "default"}}, Json{{"session", ""}},
                                Json{{"session", nullptr}}, Json{{"other", 1}}}) {
    const auto read = get(internal(arguments, "implicit-1", "conn-1"));
    EXPECT_FALSE(is_error(read)) << arguments.dump() << text_of(read);
    EXPECT_EQ((*read.structured_content)["implicit"], true);
    EXPECT_TRUE((*read.structured_content)["session"].is_null());
  }
  for (const Json& arguments : {Json::object(), Json{{"session", "default"}}, Json{{"_session_id", "default"}},
                                Json{{"session", ""}, {"_session_id", ""}}}) {
    const auto refused = get(internal(arguments, std::nullopt, "conn-1"));
    EXPECT_EQ(text_of(refused), "no implicit session is attached to this transport") << arguments.dump();
    EXPECT_EQ(*refused.structured_content, (Json{{"code", "session_not_started"}}));
  }
  // Without a transport the label is its own: a session owned by its label.
  start("solo", "solo");
  EXPECT_FALSE(is_error(get(Json{{"session", "solo"}})));
}

TEST_F(SessionToolsTest, GetReadsAnEndingSessionAsActiveText) {
  start("work");
  auto held = lease("work");
  EXPECT_TRUE(is_error(end(internal(Json{{"session", "work"}}, std::nullopt, "conn-1"))));
  const auto read = get(internal(Json{{"session", "work"}}, std::nullopt, "conn-1"));
  EXPECT_EQ(text_of(read), "Session is active.");
  EXPECT_EQ((*read.structured_content)["state"], "ending");
}

TEST_F(SessionToolsTest, GetRefusesAnUnreadableRecord) {
  start("work");
  const auto refused = get(internal(Json{{"session", 5}}, "work", "conn-1"));
  EXPECT_EQ(text_of(refused), "get_session: invalid arguments: invalid type: integer `5`, expected a string");
  EXPECT_EQ(refused.structured_content->dump(),
            R"({"code":"invalid_arguments","tool":"get_session","detail":"invalid type: integer `5`, expected a string"})");
}

// ---- end_session ----------------------------------------------------------------

TEST_F(SessionToolsTest, EndWithoutALabelAnswersThePlainText) {
  for (const Json& arguments : {Json::object(), Json{{"session", "default"}, {"_session_id", ""}},
                                Json{{"_session_id", "default"}, {"_transport_session_id", "conn-1"}}}) {
    const auto refused = end(arguments);
    EXPECT_TRUE(is_error(refused));
    EXPECT_EQ(text_of(refused), "end_session requires an attached implicit session or a non-empty `session` label.");
    EXPECT_FALSE(refused.structured_content.has_value());
  }
}

TEST_F(SessionToolsTest, EndingWhatTheCallerCannotSeeChangesNothing) {
  start("theirs", "conn-2");
  for (const char* label : {"theirs", "never"}) {
    const auto answered = end(internal(Json{{"session", label}}, std::nullopt, "conn-1", label));
    EXPECT_FALSE(answered.is_error.has_value());
    EXPECT_EQ(text_of(answered), std::string("\u2705 Session '") + label + "' ended.");
    EXPECT_EQ(*answered.structured_content, (Json{{"session", label}, {"active", false}}));
  }
  EXPECT_EQ(phase("theirs"), SessionPhase::active);
  EXPECT_FALSE(known("never"));
}

TEST_F(SessionToolsTest, EndingTwiceSucceedsTwiceAndRunsTheHooksOnce) {
  int runs = 0;
  registry.register_cleanup_hook("cursor", [&](std::string_view) -> std::expected<void, std::string> {
    ++runs;
    return {};
  });
  start("work");
  for (int i = 0; i < 2; ++i) {
    const auto ended = end(internal(Json{{"session", "work"}}, std::nullopt, "conn-1", "work"));
    EXPECT_FALSE(is_error(ended)) << text_of(ended);
    EXPECT_EQ(text_of(ended), "\u2705 Session 'work' ended.");
    EXPECT_EQ(ended.structured_content->dump(), R"({"session":"work","active":false})");
    EXPECT_TRUE(contract::outputs::validate_end_session_output(*ended.structured_content));
    EXPECT_TRUE(registry.session_is_ended("work"));
  }
  EXPECT_EQ(runs, 1);
  // The tombstone keeps its owner: another transport still cannot see it.
  EXPECT_FALSE(is_error(end(internal(Json{{"session", "work"}}, std::nullopt, "conn-2"))));
}

TEST_F(SessionToolsTest, AnEndWaitsForTheActionInFlight) {
  start("work");
  auto held = lease("work");
  const auto pending = end(internal(Json{{"session", "work"}}, std::nullopt, "conn-1", "work"));
  EXPECT_TRUE(is_error(pending));
  EXPECT_EQ(text_of(pending),
            "Session is ending after its in-flight action completes; retry end_session for final cleanup status.");
  EXPECT_EQ(pending.structured_content->dump(),
            R"({"code":"session_cleanup_pending","session":"work","cleanup_complete":false,)"
            R"("cleanup_in_progress":true,"failed_hooks":[]})");
  EXPECT_EQ(phase("work"), SessionPhase::ending);
  // Asking again while it waits changes nothing.
  EXPECT_EQ(code_of(end(internal(Json{{"session", "work"}}, std::nullopt, "conn-1"))), "session_cleanup_pending");

  held.release();
  EXPECT_TRUE(registry.session_is_ended("work"));
  const auto retried = end(internal(Json{{"session", "work"}}, std::nullopt, "conn-1", "work"));
  EXPECT_FALSE(is_error(retried)) << text_of(retried);
  EXPECT_EQ(text_of(retried), "\u2705 Session 'work' ended.");
}

TEST_F(SessionToolsTest, AFailedCleanupHookIsListedWithoutItsText) {
  bool fail = true;
  registry.register_cleanup_hook("recording", [](std::string_view) -> std::expected<void, std::string> { return {}; });
  registry.register_cleanup_hook("cursor", [&](std::string_view) -> std::expected<void, std::string> {
    if (fail) return std::unexpected("C:\\Users\\Ana\\secret.txt is locked");
    return {};
  });
  registry.register_cleanup_hook("thrower", [&](std::string_view) -> std::expected<void, std::string> {
    if (fail) throw std::runtime_error("boom");
    return {};
  });
  start(SessionSpec{"__zor_runtime_0102030405060708090a0b0c0d0e0f10:work", "conn-1", "work"});
  const auto partial = end(internal(Json{{"session", "__zor_runtime_0102030405060708090a0b0c0d0e0f10:work"}},
                                    std::nullopt, "conn-1"));
  EXPECT_TRUE(is_error(partial));
  EXPECT_EQ(text_of(partial), "Session ended, but one or more cleanup hooks failed; retry end_session.");
  // Without `_public_session_label` the refusal shows the public form.
  EXPECT_EQ(partial.structured_content->dump(),
            R"({"code":"session_cleanup_partial","session":"work","cleanup_complete":false,)"
            R"("cleanup_in_progress":false,"failed_hooks":[{"hook":"cursor","error":"cleanup failed"},)"
            R"({"hook":"thrower","error":"cleanup failed"}]})");
  // The retry runs what is still owed and succeeds.
  fail = false;
  const auto retried = end(internal(Json{{"session", "__zor_runtime_0102030405060708090a0b0c0d0e0f10:work"}},
                                    std::nullopt, "conn-1"));
  EXPECT_FALSE(is_error(retried)) << text_of(retried);
  EXPECT_EQ(text_of(retried), "\u2705 Session 'work' ended.");
}

TEST_F(SessionToolsTest, TheImplicitSessionIsShownAsImplicit) {
  start(SessionSpec{"conn-1", "conn-1", std::nullopt, true});
  const auto ended = end(internal(Json::object(), "conn-1", "conn-1"));
  EXPECT_FALSE(is_error(ended)) << text_of(ended);
  EXPECT_EQ(text_of(ended), "\u2705 Session 'implicit' ended.");
  EXPECT_EQ(*ended.structured_content, (Json{{"session", "implicit"}, {"active", false}}));
  EXPECT_TRUE(registry.session_is_ended("conn-1"));
  // With the pipeline's public label, that one.
  start(SessionSpec{"conn-1", "conn-1", "mine", false});
  EXPECT_EQ(text_of(end(internal(Json::object(), "conn-1", "conn-1", "mine"))), "\u2705 Session 'mine' ended.");
}

TEST_F(SessionToolsTest, EndReadsItsRecordAfterTheLabel) {
  start("work");
  const auto refused = end(internal(Json{{"session", 5}}, "work", "conn-1"));
  EXPECT_EQ(code_of(refused), "invalid_arguments");
  EXPECT_EQ((*refused.structured_content)["tool"], "end_session");
  EXPECT_EQ(phase("work"), SessionPhase::active);
}

TEST_F(SessionToolsTest, EndRegisteredSessionWithoutAnOwnerEndsAnyLiveEntry) {
  start("theirs", "conn-2");
  end_registered_session(registry, "theirs", "conn-1");
  EXPECT_EQ(phase("theirs"), SessionPhase::active);
  end_registered_session(registry, "default", std::nullopt);
  end_registered_session(registry, "", std::nullopt);
  EXPECT_FALSE(known("default"));
  end_registered_session(registry, "theirs", std::nullopt);
  EXPECT_TRUE(registry.session_is_ended("theirs"));
  EXPECT_FALSE(registry.session_is_ended("never"));
}

}  // namespace
}  // namespace zor::driver::core::session
