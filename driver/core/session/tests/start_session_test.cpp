// start_session on a manual clock: each call's answer and what it left in
// the registry and the policy store.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "driver/contract/outputs/session.h"
#include "driver/core/session/session_tools.h"
#include "driver/core/session/status.h"
#include "driver/core/session/tests/session_tools_fixture.h"

namespace zor::driver::core::session::start_tests {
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

const char* const kStyleList = "signature_arc, spring_settle, magnetic, comet_swoop, adaptive, classic";
const char* const kTimingList = "native, fitts, fixed, relaxed, steady, calm, deliberate";

// The success object of a fresh "work" session without a stored policy.
Json fresh_output(Json extra = Json::object()) {
  Json out{{"session", "work"},          {"capture_scope", "auto"},      {"effective_scope", "window"},
           {"desktop_capture_authorized", false}, {"desktop_unlocked", false}, {"active", true},
           {"revived", false}};
  for (auto& [key, value] : extra.items()) out[key] = value;
  return out;
}

Json desktop_output(bool revived = false) {
  return Json{{"session", "work"},
              {"capture_scope", "desktop"},
              {"effective_scope", "desktop"},
              {"desktop_capture_authorized", true},
              {"desktop_unlocked", true},
              {"active", true},
              {"revived", revived}};
}

class StartSessionTest : public tools_testing::SessionsFixture {
 public:
  // The table's steps reach the fixture through a reference.
  using SessionsFixture::known;
  using SessionsFixture::phase;
  using SessionsFixture::registry;
  using SessionsFixture::start;

  tool::ToolResult start_call(Json arguments) { return start_tool.call(tool::CallContext{}, std::move(arguments)); }
  // "work" from conn-1, as the pipeline hands it over.
  tool::ToolResult start_work(Json arguments = Json::object(), std::string transport = "conn-1") {
    arguments["session"] = "work";
    return start_call(internal(std::move(arguments), "work", transport, "work"));
  }
  tool::ToolResult end_work() {
    return end_tool.call(tool::CallContext{}, internal(Json{{"session", "work"}}, "work", "conn-1", "work"));
  }
  std::optional<SessionCaptureScope> policy(std::string_view label = "work") {
    return registry.session_capture_scope(label);
  }

  StartSessionTool start_tool{registry};
  EndSessionTool end_tool{registry};
};

// ---- One table of calls ------------------------------------------------------------

TEST_F(StartSessionTest, TableOfCalls) {
  struct Case {
    const char* name;
    std::function<void(StartSessionTest&)> before;
    Json arguments;  // as the pipeline hands them over
    std::string text;
    std::optional<Json> structured;  // none: no structured content
    bool error;
    std::function<void(StartSessionTest&)> after;
  };
  const auto nothing = [](StartSessionTest&) {};
  const auto unchanged = [](StartSessionTest& t) {
    EXPECT_FALSE(t.known("work"));
    EXPECT_EQ(t.policy(), std::nullopt);
  };
  const auto live_without_policy = [](StartSessionTest& t) {
    EXPECT_EQ(t.phase("work"), SessionPhase::active);
    EXPECT_EQ(t.policy(), std::nullopt);
  };
  const Json work = internal(Json{{"session", "work"}}, "work", "conn-1", "work");
  const auto with = [&](Json extra) {
    Json out = work;
    for (auto& [key, value] : extra.items()) out[key] = value;
    return out;
  };
  const std::string no_label = "start_session requires an authenticated transport lease or a non-empty `session` label.";

  const std::vector<Case> cases = {
      {"no label at all", nothing, internal(Json::object(), std::nullopt, "conn-1"), no_label, std::nullopt, true,
       unchanged},
      {"labels that name nothing", nothing, internal(Json{{"session", "default"}}, "default", "conn-1"), no_label,
       std::nullopt, true, unchanged},
      {"empty labels", nothing, internal(Json{{"session", ""}}, "", "conn-1"), no_label, std::nullopt, true, unchanged},
      {"capture_scope null", nothing, with({{"capture_scope", nullptr}}),
       "start_session.capture_scope must be one of: auto, window, desktop.", Json{{"code", "invalid_capture_scope"}},
       true, unchanged},
      {"capture_scope of another case", nothing, with({{"capture_scope", "Desktop"}}),
       "invalid capture_scope 'Desktop'; expected auto, window, or desktop",
       Json{{"code", "invalid_capture_scope"}, {"capture_scope", "Desktop"}}, true, unchanged},
      {"cursor_motion null is absent", nothing, with({{"cursor_motion", nullptr}}), "\u2705 Session 'work' is active.",
       fresh_output(), false, live_without_policy},
      {"cursor_motion not an object", nothing, with({{"cursor_motion", 5}}),
       "start_session.cursor_motion must be an object.", Json{{"code", "invalid_cursor_motion"}}, true, unchanged},
      {"an alias echoed by its canonical name", nothing,
       with({{"cursor_motion", {{"style", "dubins"}, {"arc_size", 2}, {"spring", 0.5}}}}),
       "\u2705 Session 'work' is active.",
       fresh_output({{"cursor_motion", {{"style", "classic"}, {"arc_size", 2.0}, {"spring", 0.5}}}}), false,
       live_without_policy},
      {"a style that is no text", nothing, with({{"cursor_motion", {{"style", 7}}}}),
       std::string("invalid cursor_motion.style 7; expected one of ") + kStyleList,
       Json{{"code", "invalid_cursor_motion"}}, true, unchanged},
      {"a style of another case", nothing, with({{"cursor_motion", {{"style", "Classic"}}}}),
       std::string("invalid cursor_motion.style \"Classic\"; expected one of ") + kStyleList,
       Json{{"code", "invalid_cursor_motion"}}, true, unchanged},
      {"a timing of another case", nothing, with({{"cursor_motion", {{"timing", "Fitts"}}}}),
       std::string("invalid cursor_motion.timing \"Fitts\"; expected one of ") + kTimingList,
       Json{{"code", "invalid_cursor_motion"}}, true, unchanged},
      {"the style is checked first", nothing, with({{"cursor_motion", {{"timing", "Fitts"}, {"style", "zigzag"}}}}),
       std::string("invalid cursor_motion.style \"zigzag\"; expected one of ") + kStyleList,
       Json{{"code", "invalid_cursor_motion"}}, true, unchanged},
      {"a member the record does not take", nothing, with({{"cursor_badge", {{"colour", "red"}}}}), "", std::nullopt,
       true, unchanged},
      {"a badge given empty is echoed empty", nothing, with({{"cursor_badge", Json::object()}}),
       "\u2705 Session 'work' is active.", fresh_output({{"cursor_badge", Json::object()}}), false,
       live_without_policy},
      {"the implicit session", nothing, internal(Json{{"cursor_badge", {{"show_session_label", true}}}},
                                                 "conn-1:implicit", "conn-1"),
       "\u2705 Session 'implicit' is active.",
       Json{{"session", "implicit"},
            {"capture_scope", "auto"},
            {"effective_scope", "window"},
            {"desktop_capture_authorized", false},
            {"desktop_unlocked", false},
            {"active", true},
            {"revived", false},
            {"cursor_badge", {{"show_session_label", true}}}},
       false,
       [](StartSessionTest& t) {
         auto sessions = t.registry.lock();
         const LiveSession* live = sessions.find_live("conn-1:implicit");
         ASSERT_NE(live, nullptr);
         EXPECT_TRUE(live->implicit);
         EXPECT_EQ(live->public_label, std::nullopt);
       }},
      {"the implicit session with a policy", nothing,
       internal(Json{{"capture_scope", "window"}}, "conn-1:implicit", "conn-1"),
       "\u2705 Session 'implicit' is active with deprecated capture_scope compatibility.",
       Json{{"session", "implicit"},
            {"capture_scope", "window"},
            {"effective_scope", "window"},
            {"desktop_capture_authorized", false},
            {"desktop_unlocked", false},
            {"active", true},
            {"revived", false}},
       false,
       [](StartSessionTest& t) {
         EXPECT_EQ(t.policy("conn-1:implicit"), (SessionCaptureScope{false, CaptureScope::window}));
       }},
      {"a label live on another transport", [](StartSessionTest& t) { t.start(SessionSpec{"work", "conn-2", "work"}); },
       work, "session is not available to this transport", Json{{"code", "session_unavailable"}}, true,
       [](StartSessionTest& t) {
         auto sessions = t.registry.lock();
         EXPECT_EQ(sessions.find_live("work")->owner, "conn-2");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartSessionTest& t = *this;
    t.registry.lock().sessions().clear();
    t.registry.forget_capture_scopes_with_prefix("");
    c.before(t);
    const auto result = start_call(c.arguments);
    EXPECT_EQ(is_error(result), c.error);
    if (c.text.empty()) {
      // An input record that cannot be read: the invalid-arguments form.
      ASSERT_TRUE(result.structured_content.has_value());
      EXPECT_EQ((*result.structured_content)["code"], "invalid_arguments");
      EXPECT_EQ((*result.structured_content)["tool"], "start_session");
      EXPECT_TRUE(text_of(result).starts_with("start_session: invalid arguments: ")) << text_of(result);
    } else {
      EXPECT_EQ(text_of(result), c.text);
      if (c.structured) {
        ASSERT_TRUE(result.structured_content.has_value());
        EXPECT_EQ(result.structured_content->dump(), c.structured->dump());
      } else {
        EXPECT_FALSE(result.structured_content.has_value());
      }
    }
    if (!c.error) {
      EXPECT_TRUE(contract::outputs::validate_start_session_output(*result.structured_content));
    }
    c.after(t);
  }
}

// ---- The stored policy ---------------------------------------------------------------

TEST_F(StartSessionTest, APolicyIsStoredOnceAndReported) {
  const auto first = start_work({{"capture_scope", "desktop"}});
  ASSERT_FALSE(is_error(first)) << text_of(first);
  EXPECT_EQ(text_of(first), "\u2705 Session 'work' is active with deprecated capture_scope compatibility.");
  EXPECT_EQ(first.structured_content->dump(), desktop_output().dump());
  EXPECT_EQ(policy(), (SessionCaptureScope{true, CaptureScope::desktop}));

  // Another scope on the live session is refused before anything changes,
  // and the refusal does not name the internal label.
  clock.advance(5s);
  const auto other = start_work({{"capture_scope", "window"}});
  EXPECT_TRUE(is_error(other));
  EXPECT_EQ(text_of(other), "session already uses a different deprecated capture policy");
  EXPECT_EQ(other.structured_content->dump(),
            (Json{{"code", "session_policy_conflict"},
                  {"capture_scope", "desktop"},
                  {"requested_capture_scope", "window"}})
                .dump());
  EXPECT_EQ(registry.lock().find_live("work")->last_activity, clock.now() - 5s);

  // The same scope again, and no scope at all, report what is stored.
  EXPECT_EQ(start_work({{"capture_scope", "desktop"}}).structured_content->dump(), desktop_output().dump());
  const auto plain = start_work();
  EXPECT_EQ(text_of(plain), "\u2705 Session 'work' is active.");
  EXPECT_EQ(plain.structured_content->dump(), desktop_output().dump());
  EXPECT_EQ(registry.lock().find_live("work")->last_activity, clock.now());
}

TEST_F(StartSessionTest, AfterTheCleanupRanAnotherScopeIsStoredOnTheRevivedSession) {
  ASSERT_FALSE(is_error(start_work({{"capture_scope", "window"}})));
  ASSERT_FALSE(is_error(end_work()));
  EXPECT_EQ(policy(), std::nullopt);
  const auto revived = start_work({{"capture_scope", "desktop"}});
  ASSERT_FALSE(is_error(revived)) << text_of(revived);
  EXPECT_EQ(revived.structured_content->dump(), desktop_output(true).dump());
}

// ---- Revival and admission -------------------------------------------------------------

TEST_F(StartSessionTest, AnEndedLabelIsRevivedOnceItsCleanupCompleted) {
  int started = 0;
  int cleaned = 0;
  registry.register_session_start_hook([&](std::string_view label) {
    EXPECT_EQ(label, "__zor_runtime_0102:work");
    ++started;
  });
  registry.register_cleanup_hook("count", [&](std::string_view) -> std::expected<void, std::string> {
    ++cleaned;
    return {};
  });
  const std::string label = "__zor_runtime_0102:work";
  // The pipeline hands the tool the internal label as `session`.
  const Json arguments = internal(Json{{"session", label}}, label, "conn-1", "work");
  ASSERT_FALSE(is_error(start_call(arguments)));
  EXPECT_EQ(started, 0);
  ASSERT_FALSE(is_error(end_tool.call(tool::CallContext{}, arguments)));
  EXPECT_EQ(cleaned, 1);
  ASSERT_TRUE(registry.session_is_ended(label));

  const auto revived = start_call(arguments);
  ASSERT_FALSE(is_error(revived)) << text_of(revived);
  EXPECT_EQ(text_of(revived), "\u2705 Session 'work' is active.");
  EXPECT_EQ((*revived.structured_content)["revived"], true);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(phase(label), SessionPhase::active);

  // Starting the live session again is no revival.
  const auto again = start_call(arguments);
  EXPECT_EQ((*again.structured_content)["revived"], false);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(cleaned, 1);
}

TEST_F(StartSessionTest, AnEndingSessionIsNotAvailable) {
  ASSERT_FALSE(is_error(start_work()));
  auto held = lease("work");
  end_registered_session(registry, "work", "conn-1");
  ASSERT_EQ(phase("work"), SessionPhase::ending);
  const auto refused = start_work();
  EXPECT_EQ(text_of(refused), "session is not available to this transport");
  EXPECT_EQ(refused.structured_content->dump(), (Json{{"code", "session_unavailable"}}).dump());
  EXPECT_EQ(phase("work"), SessionPhase::ending);
  held.release();
  EXPECT_TRUE(registry.session_is_ended("work"));
}

TEST_F(StartSessionTest, AnEndedLabelWhoseCleanupKeepsFailingIsNotRevived) {
  int tries = 0;
  registry.register_cleanup_hook("stubborn", [&](std::string_view) -> std::expected<void, std::string> {
    ++tries;
    return std::unexpected(std::string("still busy"));
  });
  ASSERT_FALSE(is_error(start_work({{"capture_scope", "window"}})));
  (void)end_work();
  ASSERT_EQ(tries, 1);
  for (int attempt = 2; attempt <= 3; ++attempt) {
    const auto refused = start_work();
    EXPECT_EQ(text_of(refused), "session is not available to this transport");
    EXPECT_EQ(refused.structured_content->dump(), (Json{{"code", "session_unavailable"}}).dump());
    EXPECT_EQ(tries, attempt);
    EXPECT_TRUE(registry.session_is_ended("work"));
  }
}

TEST_F(StartSessionTest, AnEndedLabelOfAnotherTransportIsNotAvailable) {
  ASSERT_FALSE(is_error(start_work()));
  ASSERT_FALSE(is_error(end_work()));
  const auto refused = start_work({}, "conn-2");
  EXPECT_EQ(text_of(refused), "session is not available to this transport");
  EXPECT_TRUE(registry.session_is_ended("work"));
}

// ---- What a start writes on the entry --------------------------------------------------

TEST_F(StartSessionTest, TheIdleTimeToLiveAndTheKindsReachTheEntry) {
  Json arguments = internal(Json{{"session", "work"}}, "work", "agent:http-7", "work");
  arguments["_session_idle_ttl_ms"] = 1500;
  ASSERT_FALSE(is_error(start_call(arguments)));
  {
    auto sessions = registry.lock();
    const LiveSession* live = sessions.find_live("work");
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->idle_limit, Duration(1500ms));
    EXPECT_EQ(live->transport_kind, transport_kind::mcp_http);
    EXPECT_EQ(live->client_kind, client_kind::mcp);
    EXPECT_EQ(live->owner, "agent:http-7");
    EXPECT_FALSE(live->implicit);
  }
  // Seen the way get_session reports it: 1.5 s left at the start (whole
  // seconds: 1), 0.5 s one second later (0), none 0.6 s after that.
  const auto reported = [&] {
    auto sessions = registry.lock();
    return session_status_from_entry("work", *sessions.find_live("work"), clock);
  };
  const auto at_start = reported();
  EXPECT_EQ(at_start.expires_in, Duration(1500ms));
  EXPECT_EQ(session_output_from_status(registry, at_start).expires_in_seconds, 1u);
  clock.advance(1s);
  EXPECT_EQ(reported().expires_in, Duration(500ms));
  EXPECT_EQ(session_output_from_status(registry, reported()).expires_in_seconds, 0u);
  clock.advance(600ms);
  EXPECT_EQ(reported().expires_in, Duration(0ms));

  // A second start of the live session changes its last activity and its
  // limit, nothing else.
  LiveSession before;
  {
    auto sessions = registry.lock();
    before = *sessions.find_live("work");
  }
  clock.advance(10s);
  Json second = internal(Json{{"session", "work"}}, "work", "agent:http-7", "renamed");
  second["_session_idle_ttl_ms"] = 2000;
  const auto again = start_call(second);
  ASSERT_FALSE(is_error(again)) << text_of(again);
  auto sessions = registry.lock();
  const LiveSession* after = sessions.find_live("work");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->idle_limit, Duration(2s));
  EXPECT_EQ(after->last_activity, clock.now());
  EXPECT_EQ(after->public_label, before.public_label);
  EXPECT_EQ(after->bound_at, before.bound_at);
  EXPECT_EQ(after->generation, before.generation);
  EXPECT_EQ(after->transport_kind, before.transport_kind);
  EXPECT_EQ(after->client_kind, before.client_kind);
}

TEST_F(StartSessionTest, AnIdleTimeToLiveThatIsNoPositiveIntegerIsIgnored) {
  for (const Json& ttl : {Json(0), Json(-5), Json(1.5), Json("1500"), Json(nullptr)}) {
    SCOPED_TRACE(ttl.dump());
    registry.lock().sessions().clear();
    Json arguments = internal(Json{{"session", "work"}}, "work", "conn-1", "work");
    arguments["_session_idle_ttl_ms"] = ttl;
    ASSERT_FALSE(is_error(start_call(arguments)));
    EXPECT_EQ(registry.lock().find_live("work")->idle_limit, std::nullopt);
  }
  // The largest integer saturates rather than wrapping to a short limit.
  registry.lock().sessions().clear();
  Json arguments = internal(Json{{"session", "work"}}, "work", "conn-1", "work");
  arguments["_session_idle_ttl_ms"] = std::numeric_limits<std::uint64_t>::max();
  ASSERT_FALSE(is_error(start_call(arguments)));
  EXPECT_GT(*registry.lock().find_live("work")->idle_limit, Duration(std::chrono::hours(24 * 365 * 100)));
}

// ---- The policy store ----------------------------------------------------------------

TEST_F(StartSessionTest, ThePolicyStoreKeepsOneRecordPerLiveSession) {
  start("work");
  EXPECT_EQ(registry.set_session_capture_scope("work", CaptureScope::window).outcome, CaptureScopeStore::stored);
  EXPECT_EQ(policy(), (SessionCaptureScope{false, CaptureScope::window}));
  const auto again = registry.set_session_capture_scope("work", CaptureScope::window);
  EXPECT_EQ(again.outcome, CaptureScopeStore::unchanged);
  EXPECT_EQ(again.record, (SessionCaptureScope{false, CaptureScope::window}));
  const auto other = registry.set_session_capture_scope("work", CaptureScope::desktop);
  EXPECT_EQ(other.outcome, CaptureScopeStore::conflict);
  EXPECT_EQ(other.record.requested_scope, CaptureScope::window);
  EXPECT_EQ(policy(), (SessionCaptureScope{false, CaptureScope::window}));

  // An ended session takes no record; its cleanup dropped the old one.
  end_registered_session(registry, "work", std::nullopt);
  EXPECT_EQ(policy(), std::nullopt);
  EXPECT_EQ(registry.set_session_capture_scope("work", CaptureScope::desktop).outcome, CaptureScopeStore::ended);
  EXPECT_EQ(policy(), std::nullopt);
}

}  // namespace
}  // namespace zor::driver::core::session::start_tests
