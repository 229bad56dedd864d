// The request task: summaries, use routes, activity records, the busy count,
// the target window, the aimed window and the tool call of a "/mcp" body.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/screen/front.h"
#include "infra/device-agent/server/routes.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/app_label.h"
#include "infra/device-agent/shared/limits.h"
#include "infra/device-agent/shared/stop.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"

namespace zor::infra::device_agent::shared {
namespace {

namespace routes = server::routes;
using platform::WindowRecord;
using server::AgentRoute;
using server::DispatchResult;

WindowRecord task_window(std::string id, std::string app, std::string name, std::uint32_t pid) {
  WindowRecord window;
  window.id = std::move(id);
  window.app = std::move(app);
  window.name = std::move(name);
  window.pid = pid;
  window.width = 800;
  window.height = 600;
  return window;
}

struct SeenDispatch {
  AgentRoute route = 0;
  Json body;
  std::optional<WindowRecord> window;
  std::uint64_t busy = 0;
  UseState use = UseState::person;
  std::size_t records_before = 0;
};

class RequestTaskTest : public testing::Test {
 protected:
  RequestTaskTest()
      : agent_(std::make_shared<AgentState>()), desktop_(std::make_shared<testing_support::FakeDesktopPlatform>()) {
    agent_->clock = &clock_;
    agent_->platform = desktop_;
    records_ = agent_->activity_sender.subscribe();
    uses_ = agent_->use_sender.subscribe();
    desktop_->set_windows({task_window("1001", "Notepad", "notes.txt - Notepad", 40),
                           task_window("-2002", "Microsoft Word", "Report \"Q3\"\t\\draft", 41)});
  }

  DispatchResult run(AgentRoute route, std::string body) {
    return agent_dispatch_blocking_task(RequestContext{}, std::move(body), agent_, route, dispatcher());
  }

  server::RouteDispatcher dispatcher() {
    return [this](AgentState& agent, AgentRoute route, const Json& body, const std::optional<WindowRecord>& window,
                  const RequestContext&) -> DispatchResult {
      seen_.push_back({route, body, window, agent_busy_count(agent), agent_use_state(agent), pending_records()});
      if (throw_) {
        throw std::runtime_error("handler broke");
      }
      return answer_;
    };
  }

  std::size_t pending_records() {
    // Records are drained into `published_` so a dispatcher can tell how many
    // were out before it ran.
    while (auto record = records_.try_receive()) {
      published_.push_back(std::move(*record));
    }
    return published_.size();
  }
  std::vector<AgentActivity> records() {
    pending_records();
    return published_;
  }
  std::vector<std::uint8_t> use_events() {
    std::vector<std::uint8_t> events;
    while (auto event = uses_.try_receive()) {
      events.push_back(*event);
    }
    return events;
  }

  ManualClock clock_;
  std::shared_ptr<AgentState> agent_;
  std::shared_ptr<testing_support::FakeDesktopPlatform> desktop_;
  Broadcast<AgentActivity>::Receiver records_;
  Broadcast<std::uint8_t>::Receiver uses_;
  std::vector<AgentActivity> published_;
  std::vector<SeenDispatch> seen_;
  DispatchResult answer_ = Json{{"ok", true}};
  bool throw_ = false;
};

TEST(ToolSummaryTest, ToolAndPageActionTable) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* summary;
  };
  const Case cases[] = {
      {"drag", "{}", "dragging"},
      {"click", R"({"count": 2})", "double click"},
      {"click", R"({"count": 2.0})", "click"},
      {"click", R"({"count": "2"})", "click"},
      {"click", R"({"count": -2})", "click"},
      {"click", "null", "click"},
      {"hotkey", R"({"keys": ["ctrl", 5, "s"]})", "pressing ctrl+s"},
      {"hotkey", "{}", "pressing "},
      {"hotkey", R"({"keys": "ctrl+s"})", "pressing "},
      {"scroll", "{}", "scrolling"},
      {"get_window_state", "{}", "looking"},
      {"get_browser_state", "[]", "looking"},
      {"type_text_chars", "{}", "typing"},
      {"press_key", R"({"key": "Enter"})", "pressing Enter"},
      {"press_key", R"({"key": 13})", "pressing "},
      {"run_script", "{}", "working"},
      {"launch_app", R"({"name": "", "bundle_id": "com.x"})", "opening "},
      {"launch_app", R"({"name": 3, "bundle_id": "com.x"})", "opening com.x"},
      {"launch_app", "{}", "opening an app"},
      {"launch_app", "7", "opening an app"},
      {"invoke_menu", R"({"path": ["File", "Save As"]})", "menu File > Save As"},
      {"invoke_menu", "{}", "menu "},
      {"get_cursor_position", "{}", "get cursor position"},
      {"Click", "{}", "Click"},
      {"web_page", R"({"action": "goto"})", "browsing"},
      {"web_page", R"({"action": "go_forward"})", "browsing"},
      {"web_page", R"({"action": "uncheck"})", "click"},
      {"web_page", R"({"action": "select_option"})", "typing"},
      {"web_page", R"({"action": "all_inner_texts"})", "reading the page"},
      {"web_page", R"({"action": "screenshot"})", "reading the page"},
      {"web_page", R"({"action": "close"})", "closing a tab"},
      {"web_page", R"({"action": "hover"})", "working on the page"},
      {"web_page", R"({"action": "GOTO"})", "working on the page"},
      {"web_page", R"({"action": ["goto"]})", "working on the page"},
      {"web_page", "null", "working on the page"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mcp_tool_summary(c.tool, Json::parse(c.arguments)), c.summary) << c.tool << " " << c.arguments;
  }
}

TEST(ToolSummaryTest, CollectsTextItemsInOrder) {
  const Json leading[] = {"a", 1};
  const Json array = Json::parse(R"(["ctrl", 5, "c", null])");
  const Json trailing[] = {true, "z"};
  EXPECT_EQ(collect_text_items(leading, &array, trailing), (std::vector<std::string>{"a", "ctrl", "c", "z"}));
  const Json not_array = "ctrl";
  EXPECT_EQ(collect_text_items({}, &not_array, {}), std::vector<std::string>{});
  EXPECT_EQ(key_member_text(Json::parse(R"({"key": "a"})")), "a");
  EXPECT_EQ(key_member_text(Json::parse(R"({"key": 1})")), std::nullopt);
  EXPECT_EQ(key_member_text(Json::parse(R"(["key"])")), std::nullopt);
}

TEST(ToolSummaryTest, ToolCallOfBody) {
  struct Case {
    const char* body;
    const char* name;
    const char* arguments;
  };
  const Case cases[] = {
      {R"({"message": {"method": "tools/call", "params": {"name": "click", "arguments": {"x": 1}}}})", "click",
       R"({"x": 1})"},
      {R"({"message": {"method": "tools/call", "params": {"name": "click", "arguments": [1]}}})", "click", "[1]"},
      {R"({"message": {"method": "tools/call", "params": {"name": 5}}})", "", "null"},
      {R"({"message": {"method": "tools/call"}})", "", "null"},
      {R"({"message": {"method": "tools/list", "params": {"name": "click"}}})", "", "null"},
      {R"({"message": {"method": "Tools/call", "params": {"name": "click"}}})", "", "null"},
      {R"({"message": "tools/call"})", "", "null"},
      {R"({})", "", "null"},
      {R"([1])", "", "null"},
  };
  for (const Case& c : cases) {
    // The call points into the body.
    const Json body = Json::parse(c.body);
    const McpToolCall call = mcp_tool_call_of_body(body);
    EXPECT_EQ(call.name, c.name) << c.body;
    EXPECT_TRUE(strict_equal(call.arguments_or_null(), Json::parse(c.arguments))) << c.body;
  }
}

TEST(AppLabelTest, LabelsApplicationNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"Notepad", "notepad"},
      {"Microsoft Word", "microsoft-word"},
      {"  Visual Studio Code -- Insiders!! ", "visual-studio-code-insiders"},
      {"", "app"},
      {"***", "app"},
      {"\xC3\x84rger 2", "\xC3\xA4rger-2"},      // Ärger 2
      {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},  // ΣΣ, one character at a time
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},   // İ lower-cases to i and a dot
      {"a\xFF"
       "b",
       "a-b"},  // a stray byte is not a letter
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
  };
  for (const auto& [name, label] : cases) {
    EXPECT_EQ(app_label(name), label) << name;
  }
}

TEST(OwnerLimitsTest, AppsRefusal) {
  OwnerLimits limits;
  EXPECT_TRUE(limits_apps_refusal(limits, "Notepad"));
  limits.apps = std::vector<std::string>{};
  EXPECT_EQ(limits_apps_refusal(limits, "Notepad").error(),
            AgentError::forbidden("Vorn may not use any apps on this computer, so not Notepad; the owner can choose "
                                  "some in the Vorn app."));
  limits.apps = std::vector<std::string>{"Notepad", "Caf\xC3\xA9"};
  EXPECT_TRUE(limits_apps_refusal(limits, "NOTEPAD"));
  EXPECT_TRUE(limits_apps_refusal(limits, "caf\xC3\xA9"));
  EXPECT_FALSE(limits_apps_refusal(limits, "CAF\xC3\x89"));
  EXPECT_EQ(limits_apps_refusal(limits, "Note").error(),
            AgentError::forbidden("Vorn may only use Notepad, Caf\xC3\xA9 on this computer, not Note; the owner can "
                                  "add it in the Vorn app."));
}

TEST_F(RequestTaskTest, BodyThatIsNotJsonFailsBeforeAnythingOnEveryRoute) {
  for (AgentRoute route :
       {routes::use, routes::use_release, routes::screen_read, routes::windows_focus, routes::mcp, routes::health}) {
    const DispatchResult result = run(route, "{\"a\": 1,}");
    ASSERT_FALSE(result) << int(route);
    EXPECT_EQ(result.error().kind(), AgentErrorKind::py);
    EXPECT_EQ(result.error().exception(), "JSONDecodeError");
    EXPECT_TRUE(result.error().message().ends_with(" at line 1 column 9")) << result.error().message();
  }
  EXPECT_TRUE(seen_.empty());
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(agent_busy_count(*agent_), 0u);
}

TEST_F(RequestTaskTest, EmptyBodyIsAnEmptyObject) {
  ASSERT_TRUE(run(routes::health, ""));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_TRUE(strict_equal(seen_[0].body, Json::object()));
  EXPECT_EQ(seen_[0].window, std::nullopt);
  EXPECT_TRUE(records().empty());
}

// A body's values and member names, and its nesting, at their limits and one
// past: 1,000,000 values, 128 levels.
TEST_F(RequestTaskTest, BodyValuesAndNestingAtTheirLimits) {
  const auto zeros = [](std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "0" : ",0";
    return text + "]";
  };
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case {
    const char* name;
    std::string body;
    const char* refusal;  // nothing: dispatched
  };
  const Case cases[] = {
      // The list is a value, and so is each of its items.
      {"1,000,000 values", zeros(999'999), nullptr},
      {"1,000,001 values", zeros(1'000'000), "more than 1000000 values and names at line 1 column 2000001"},
      // An object counts, and so do its member names.
      {"1,000,000 values and names", "{\"a\": " + zeros(999'997) + "}", nullptr},
      {"1,000,001 values and names", "{\"a\": " + zeros(999'998) + "}", "more than 1000000 values and names at line 1 column 2000003"},
      {"128 levels", nested(128), nullptr},
      {"129 levels", nested(129), "recursion limit exceeded at line 1 column 129"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen_.clear();
    const DispatchResult result = run(routes::health, c.body);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(result) << result.error().message();
      EXPECT_EQ(seen_.size(), 1u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().exception(), "JSONDecodeError");
      EXPECT_EQ(result.error().message(), c.refusal);
      EXPECT_TRUE(seen_.empty());
    }
  }
}

TEST_F(RequestTaskTest, RouteOutsideTheTable) {
  EXPECT_EQ(run(36, "").error(), AgentError::not_found("no route"));
  EXPECT_TRUE(seen_.empty());
}

TEST_F(RequestTaskTest, UseRoutesAnswerWithoutTheDispatcher) {
  EXPECT_TRUE(strict_equal(*run(routes::use, ""), Json::parse(R"({"use": "person", "unattended": false})")));
  screen::agent_take_front(*agent_);
  EXPECT_TRUE(strict_equal(*run(routes::use, ""), Json::parse(R"({"use": "vorn", "unattended": false})")));
  EXPECT_TRUE(strict_equal(*run(routes::use_release, "{}"), Json::parse(R"({"use": "person", "unattended": false})")));
  EXPECT_TRUE(strict_equal(*run(routes::use_release, "{}"), Json::parse(R"({"use": "person", "unattended": false})")));
  EXPECT_EQ(use_events(), (std::vector<std::uint8_t>{kUseTaken, kUseReleased}));

  agent_->unattended = true;
  screen::agent_take_front(*agent_);
  EXPECT_TRUE(strict_equal(*run(routes::use, ""), Json::parse(R"({"use": "person", "unattended": true})")));
  EXPECT_TRUE(use_events().empty());
  EXPECT_TRUE(seen_.empty());
  EXPECT_TRUE(records().empty());
}

TEST_F(RequestTaskTest, FocusRoutePublishesStartAndEndWithOneId) {
  agent_->next_activity_id = 7;
  ASSERT_TRUE(run(routes::windows_focus, ""));
  answer_ = std::unexpected(AgentError::bad_request("no window 5"));
  ASSERT_FALSE(run(routes::windows_focus, R"({"id": "5"})"));

  const std::vector<AgentActivity> published = records();
  ASSERT_EQ(published.size(), 4u);
  const std::pair<std::uint64_t, std::uint8_t> expected[] = {
      {7, kActivityStarted}, {7, kActivityDone}, {8, kActivityStarted}, {8, kActivityFailed}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(published[i].summary, "bringing a window forward");
    EXPECT_TRUE(published[i].acts);
    EXPECT_EQ(published[i].window, std::nullopt);
    EXPECT_EQ(published[i].id, expected[i].first) << i;
    EXPECT_EQ(published[i].phase, expected[i].second) << i;
  }
  ASSERT_EQ(seen_.size(), 2u);
  // Counted while the dispatcher ran, after the start record, with the
  // computer taken for the foreground.
  EXPECT_EQ(seen_[0].busy, 1u);
  EXPECT_EQ(seen_[0].records_before, 1u);
  EXPECT_EQ(seen_[0].use, UseState::agent);
  EXPECT_EQ(agent_busy_count(*agent_), 0u);
  EXPECT_EQ(use_events(), std::vector<std::uint8_t>{kUseTaken});
}

TEST_F(RequestTaskTest, ExceptionEndsTheActionAndUncountsIt) {
  throw_ = true;
  EXPECT_THROW(run(routes::windows_focus, ""), std::runtime_error);
  const std::vector<AgentActivity> published = records();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1].id, published[0].id);
  EXPECT_EQ(published[1].phase, kActivityFailed);
  EXPECT_EQ(agent_busy_count(*agent_), 0u);
  std::lock_guard lock(agent_->busy_mutex);
  EXPECT_EQ(agent_->last_busy_end, clock_.now());
}

TEST_F(RequestTaskTest, PausedRecordedActionIsRefusedAndEnded) {
  agent_->paused = true;
  EXPECT_EQ(run(routes::windows_focus, "").error(), AgentError::locked("the person has paused Vorn on this computer"));
  EXPECT_TRUE(seen_.empty());
  const std::vector<AgentActivity> published = records();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].phase, kActivityStarted);
  EXPECT_EQ(published[1].phase, kActivityFailed);
  EXPECT_EQ(agent_busy_count(*agent_), 0u);
  // Routes without a record have no pause check of their own here.
  ASSERT_TRUE(run(routes::files_raw + 1, "{}"));
  EXPECT_EQ(seen_.size(), 1u);
}

TEST_F(RequestTaskTest, ScreenRoutesAimAtAWindow) {
  agent_note_target_window(*agent_, task_window("9", "Old", "old", 1));
  // No window named: the target is cleared, nothing is published.
  ASSERT_TRUE(run(routes::screen_read, R"({"app": "notepad"})"));
  EXPECT_EQ(agent_last_target_window(*agent_), std::nullopt);
  EXPECT_TRUE(records().empty());
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].window, std::nullopt);
  EXPECT_EQ(seen_[0].busy, 0u);

  // A listed window: "looking", not acting, noted and handed on.
  ASSERT_TRUE(run(routes::screen_screenshot, R"({"window": "-2002", "app": "microsoft-word"})"));
  ASSERT_EQ(seen_.size(), 2u);
  ASSERT_TRUE(seen_[1].window);
  EXPECT_EQ(seen_[1].window->id, "-2002");
  EXPECT_EQ(seen_[1].busy, 1u);
  EXPECT_EQ(seen_[1].use, UseState::person);
  EXPECT_EQ(agent_last_target_window(*agent_), seen_[1].window);
  const std::vector<AgentActivity> published = records();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].summary, "looking");
  EXPECT_FALSE(published[0].acts);
  EXPECT_EQ(published[0].window, seen_[1].window);

  // A window that is not open: refused before any record.
  const DispatchResult closed = run(routes::screen_read, R"({"window": "77"})");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind(), AgentErrorKind::not_found);
  EXPECT_EQ(seen_.size(), 2u);
  EXPECT_EQ(records().size(), 2u);
  EXPECT_EQ(agent_busy_count(*agent_), 0u);
}

TEST_F(RequestTaskTest, AimedWindowRefusalListsTheOpenWindows) {
  const std::string both =
      "Open now: notepad:1001 \"notes.txt - Notepad\" (Notepad); "
      "microsoft-word:-2002 \"Report \\\"Q3\\\"\\t\\\\draft\" (Microsoft Word)";
  struct Case {
    const char* body;
    std::string text;
  };
  const Case cases[] = {
      {R"({"window": "1001", "app": "Notepad"})", "window Notepad:1001 isn't open any more. " + both},
      {R"({"window": "-2002", "app": "notepad"})", "window notepad:-2002 isn't open any more. " + both},
      {R"({"window": " 1001"})", "window  1001 isn't open any more. " + both},
  };
  for (const Case& c : cases) {
    const auto aimed = resolve_aimed_window(*agent_, Json::parse(c.body));
    ASSERT_FALSE(aimed) << c.body;
    EXPECT_EQ(aimed.error(), AgentError::not_found(c.text)) << c.body;
  }
  EXPECT_EQ(resolve_aimed_window(*agent_, Json::parse(R"({"window": "1001", "app": "notepad"})"))->value().id, "1001");
  EXPECT_EQ(resolve_aimed_window(*agent_, Json::parse(R"({"app": "notepad"})")).value(), std::nullopt);
  EXPECT_EQ(resolve_aimed_window(*agent_, Json::parse(R"({"window": null, "app": 5})")).value(), std::nullopt);
  EXPECT_EQ(resolve_aimed_window(*agent_, Json::parse(R"({"window": 1001})")).error(),
            AgentError::py("TypeError", "expected str, bytes or os.PathLike object, not int"));
  EXPECT_EQ(resolve_aimed_window(*agent_, Json::parse(R"({"window": "1001", "app": ["notepad"]})")).error(),
            AgentError::py("TypeError", "expected str, bytes or os.PathLike object, not list"));
  EXPECT_EQ(resolve_aimed_window(*agent_, Json::parse(R"([])")).error().exception(), "AttributeError");

  // Control and format characters of a title as \u{..}.
  desktop_->set_windows({task_window("3", "Term",
                                     "a\x01"
                                     "b\xE2\x80\x8B"
                                     "c\r\n",
                                     5)});
  EXPECT_EQ(resolve_aimed_window(*agent_, Json::parse(R"({"window": "4"})")).error().message(),
            "window 4 isn't open any more. Open now: term:3 \"a\\u{1}b\\u{200b}c\\r\\n\" (Term)");

  desktop_->set_windows({});
  EXPECT_EQ(resolve_aimed_window(*agent_, Json::parse(R"({"window": "4"})")).error().message(),
            "window 4 isn't open any more. Open now: none");

  desktop_->fail_listing(AgentError::py("OSError", "no desktop"));
  EXPECT_EQ(resolve_aimed_window(*agent_, Json::parse(R"({"window": "4"})")).error(),
            AgentError::py("OSError", "no desktop"));
}

TEST_F(RequestTaskTest, AimedWindowRefusalListsOnlyAllowedApplications) {
  OwnerLimits limits;
  limits.apps = std::vector<std::string>{"notepad"};
  set_owner_limits(*agent_, limits);
  EXPECT_EQ(resolve_aimed_window(*agent_, Json::parse(R"({"window": "4"})")).error().message(),
            "window 4 isn't open any more. Open now: notepad:1001 \"notes.txt - Notepad\" (Notepad)");
  // The match itself is not limited: the dispatcher refuses the application.
  EXPECT_EQ(resolve_aimed_window(*agent_, Json::parse(R"({"window": "-2002"})"))->value().app, "Microsoft Word");
  limits.apps = std::vector<std::string>{};
  set_owner_limits(*agent_, limits);
  EXPECT_EQ(resolve_aimed_window(*agent_, Json::parse(R"({"window": "4"})")).error().message(),
            "window 4 isn't open any more. Open now: none");
}

TEST_F(RequestTaskTest, ToolCallWithoutActsOnlyLooks) {
  ASSERT_TRUE(run(
      routes::mcp,
      R"({"message": {"method": "tools/call", "params": {"name": "click", "arguments": {"window_id": 1001, "delivery_mode": "foreground"}}}})"));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].route, routes::mcp);
  ASSERT_TRUE(seen_[0].window);
  EXPECT_EQ(seen_[0].window->id, "1001");
  EXPECT_EQ(seen_[0].busy, 0u);
  EXPECT_EQ(seen_[0].use, UseState::person);
  EXPECT_TRUE(desktop_->focused_ids().empty());
  EXPECT_EQ(agent_last_target_window(*agent_), seen_[0].window);
  const std::vector<AgentActivity> published = records();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].summary, "click");
  EXPECT_FALSE(published[0].acts);
  EXPECT_EQ(published[1].phase, kActivityDone);
}

TEST_F(RequestTaskTest, ActingToolCallTakesTheFrontAndFocusesAroundTheCall) {
  answer_ = std::unexpected(AgentError::py("RuntimeError", "driver gone"));
  ASSERT_FALSE(run(
      routes::mcp,
      R"({"acts": true, "message": {"method": "tools/call", "params": {"name": "hotkey", "arguments": {"target": {"pid": 40}, "keys": ["ctrl", "s"], "delivery_mode": "foreground"}}}})"));
  ASSERT_EQ(seen_.size(), 1u);
  ASSERT_TRUE(seen_[0].window);
  EXPECT_EQ(seen_[0].window->id, "1001");
  EXPECT_EQ(seen_[0].busy, 1u);
  EXPECT_EQ(seen_[0].use, UseState::agent);
  EXPECT_EQ(desktop_->focused_ids(), (std::vector<std::string>{"1001", "1001"}));
  EXPECT_EQ(agent_busy_count(*agent_), 0u);
  const std::vector<AgentActivity> published = records();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].summary, "pressing ctrl+s");
  EXPECT_TRUE(published[0].acts);
  EXPECT_EQ(published[1].phase, kActivityFailed);
}

TEST_F(RequestTaskTest, ActingToolCallLeavesThePersonsComputerAlone) {
  // Not asked for the foreground: the computer stays the person's, so the
  // window is not brought forward; a window that is not listed is none, and
  // focus failures never end the request.
  desktop_->fail_focus(AgentError::needs_front("no"));
  ASSERT_TRUE(run(
      routes::mcp,
      R"({"acts": true, "message": {"method": "tools/call", "params": {"name": "drag", "arguments": {"window_id": "1001"}}}})"));
  EXPECT_TRUE(desktop_->focused_ids().empty());
  ASSERT_TRUE(run(
      routes::mcp,
      R"({"acts": true, "message": {"method": "tools/call", "params": {"name": "drag", "arguments": {"window_id": 5, "delivery_mode": "foreground"}}}})"));
  EXPECT_EQ(seen_[1].window, std::nullopt);
  EXPECT_TRUE(desktop_->focused_ids().empty());
  ASSERT_TRUE(run(
      routes::mcp,
      R"({"acts": true, "message": {"method": "tools/call", "params": {"name": "drag", "arguments": {"window_id": 1001}}}})"));
  EXPECT_EQ(desktop_->focused_ids().size(), 2u);
  // An "acts" that is not the boolean true does not act.
  ASSERT_TRUE(run(
      routes::mcp,
      R"({"acts": 1, "message": {"method": "tools/call", "params": {"name": "drag", "arguments": {"window_id": 1001}}}})"));
  EXPECT_EQ(seen_[3].busy, 0u);
  EXPECT_EQ(desktop_->focused_ids().size(), 2u);
}

TEST_F(RequestTaskTest, McpWithoutAToolCallIsPlainDispatch) {
  ASSERT_TRUE(run(routes::mcp, R"({"acts": true, "message": {"method": "tools/list"}})"));
  ASSERT_TRUE(run(routes::mcp, R"({"message": {"method": "tools/call", "params": {"name": ""}}})"));
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].busy, 0u);
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(desktop_->list_calls(), 0u);
}

TEST_F(RequestTaskTest, BusyEndNeverGoesBelowZeroAndStampsTheEnd) {
  agent_busy_end(*agent_);
  EXPECT_EQ(agent_busy_count(*agent_), 0u);
  std::lock_guard lock(agent_->busy_mutex);
  EXPECT_EQ(agent_->last_busy_end, clock_.now());
}

TEST(BroadcastTest, ReceiversFallingBehindLoseTheOldest) {
  Broadcast<int> broadcast(2);
  EXPECT_EQ(broadcast.send(1), 0u);
  auto receiver = broadcast.subscribe();
  for (int value : {2, 3, 4}) {
    EXPECT_EQ(broadcast.send(value), 1u);
  }
  EXPECT_EQ(receiver.missed(), 1u);
  EXPECT_EQ(receiver.try_receive(), 3);
  EXPECT_EQ(receiver.try_receive(), 4);
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  { auto dropped = broadcast.subscribe(); }
  EXPECT_EQ(broadcast.send(5), 1u);
}

}  // namespace
}  // namespace zor::infra::device_agent::shared

namespace zor::infra::device_agent::shared {
namespace {

TEST_F(RequestTaskTest, ASecretsBodyReadsZeroOnceItsTaskEnds) {
  std::string body = R"({"name": "card", "value": "4111-1111", "kind": "card"})";
  const std::size_t size = body.size();
  const auto answered = agent_dispatch_blocking_task_in_place(RequestContext{}, body, agent_, 33, dispatcher());
  ASSERT_TRUE(answered.has_value());
  // The handler read the secret; the body it came in is now zeros.
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].body["value"], "4111-1111");
  ASSERT_EQ(body.size(), size);
  EXPECT_EQ(body, std::string(size, '\0'));
  // A body that is not JSON is overwritten too.
  std::string broken = R"({"value": "4111-1111")";
  EXPECT_FALSE(agent_dispatch_blocking_task_in_place(RequestContext{}, broken, agent_, 33, dispatcher()).has_value());
  EXPECT_EQ(broken, std::string(broken.size(), '\0'));
  // Any other route's body is only let go.
  std::string other = R"({"use": "x"})";
  ASSERT_TRUE(agent_dispatch_blocking_task_in_place(RequestContext{}, other, agent_, 34, dispatcher()).has_value());
  EXPECT_TRUE(other.empty());
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
