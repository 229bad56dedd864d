#include "driver/core/steps/step_runner.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "driver/core/steps/locate/tests/scripted_reads.h"
#include "driver/core/steps/tests/step_fixture.h"

namespace zor::driver::core::steps {
namespace {

using namespace std::chrono_literals;
using locate::SearchTarget;
using locate::SearchWindow;
using locate::testing::listed_window;
using locate::testing::published_rows;
using locate::testing::ScriptedRead;
using testing::confirmed_click;
using testing::refused_click;
using testing::StepRunnerFixture;

class StepRunner : public StepRunnerFixture {};

// The label nested calls carry: the batch's, scoped to the runtime.
const std::string kSession = std::string(pipeline::entry_testing::kScopedPrefix) + "steps";

// The window a row's context names: "-" for none, else "pid/window_id" and
// the app and title when known.
std::string window_text(const std::optional<SearchWindow>& window) {
  if (!window) return "-";
  return std::to_string(window->pid) + "/" + std::to_string(window->window_id) + " " +
         window->app_name.value_or("?") + " " + window->title.value_or("?");
}

std::string scope_text(const SearchTarget& scope) {
  std::string out;
  if (scope.app) out += "app=" + *scope.app + " ";
  if (scope.window) out += "window=" + *scope.window + " ";
  if (scope.pid) out += "pid=" + std::to_string(*scope.pid) + " ";
  if (scope.window_id) out += "window_id=" + std::to_string(*scope.window_id) + " ";
  return out.empty() ? "-" : out.substr(0, out.size() - 1);
}

TEST_F(StepRunner, ReportsLinesAndTheBatchContext) {
  struct Case {
    const char* name;
    const char* step;
    // The batch context before.
    SearchTarget inherited;
    std::optional<SearchWindow> current;
    // What the click answers, when the step clicks.
    std::function<contract::ToolResult()> click;
    std::string report;
    std::string line;
    bool ok;
    std::string inherited_after;
    std::string current_after;
  };
  const SearchWindow kBook{"Sheet.exe", "Book1", 7, 42, true};
  const SearchTarget kNone;
  SearchTarget kSheet;
  kSheet.app = "Sheet";
  const auto done = [] { return confirmed_click("Clicked Save."); };
  const std::string kCheckSave = R"({"ok":true,"check":"button \"Save\" is shown","observed":"[0] button \"Save\"","waited_ms":0})";
  const std::string k301(301, 'x');
  const std::string k300(300, 'y');
  const std::vector<Case> cases = {
      {"check only: expect", R"({"expect":{"role":"button","name":"Save"}})", kNone, kBook, nullptr,
       R"({"index":0,"tool":"expect","expect":[)" + kCheckSave + R"(],"ok":true,"message":"1 check(s) held"})",
       "1. expect ok: 1 check(s) held", true, "-", "7/42 ? ?"},
      {"check only: wait_for and expect", R"({"wait_for":{"role":"button","name":"Save"},"expect":{"name":"Save"}})",
       SearchTarget{7, 42, {}, {}}, std::nullopt, nullptr,
       R"({"index":0,"tool":"wait_for","wait_for":{"ok":true,"waited_ms":0},"expect":[{"ok":true,"check":"element \"Save\" is shown","observed":"[0] button \"Save\"","waited_ms":0}],"ok":true,"message":"waited 0 ms for button \"Save\" is shown; 1 check(s) held"})",
       "1. wait_for ok: waited 0 ms for button \"Save\" is shown; 1 check(s) held", true, "pid=7 window_id=42",
       "7/42 ? ?"},
      // A wait_for naming an app sets the scope even on an action step.
      {"wait_for names the app", R"({"click":{"x":1,"y":2},"wait_for":{"app":"sheet","name":"Save"}})", kNone,
       std::nullopt, done,
       R"({"index":0,"tool":"click","wait_for":{"ok":true,"waited_ms":0},"target":{"window":{"pid":7,"window_id":42,"app":"Sheet.exe","title":"Book1"}},"ok":true,"message":"Clicked Save."})",
       "1. click ok: Clicked Save.; waited 0 ms for element \"Save\" is shown", true, "app=sheet",
       "7/42 Sheet.exe Book1"},
      // An expect naming an app sets it only on a step of checks.
      {"expect names the app after an action", R"({"click":{"x":1,"y":2},"expect":{"app":"sheet","name":"Save"}})",
       kNone, std::nullopt, done,
       R"({"index":0,"tool":"click","ok":true,"message":"Clicked Save.","expect":[{"ok":true,"check":"element \"Save\" is shown","observed":"[0] button \"Save\"","waited_ms":0}]})",
       "1. click ok: Clicked Save.; 1 check(s) held", true, "-", "7/42 Sheet.exe Book1"},
      {"expect names the app on a check step", R"({"expect":{"app":"sheet","name":"Save"}})", kNone, std::nullopt,
       nullptr,
       R"({"index":0,"tool":"expect","expect":[{"ok":true,"check":"element \"Save\" is shown","observed":"[0] button \"Save\"","waited_ms":0}],"ok":true,"message":"1 check(s) held"})",
       "1. expect ok: 1 check(s) held", true, "app=sheet", "7/42 Sheet.exe Book1"},
      // One failing check has no prefix; the second of three does.
      {"one failing check", R"({"expect":{"name":"Open","timeout_ms":0}})", kNone, kBook, nullptr,
       R"J({"index":0,"tool":"expect","ok":false,"code":"not_found","message":"no element \"Open\" in window 42 (checked for 0 ms)","expect":[],"phase":"expect"})J",
       "1. expect ERROR (expect): no element \"Open\" in window 42 (checked for 0 ms)", false, "-", "7/42 ? ?"},
      {"second of three fails",
       R"({"click":{"x":1,"y":2},"expect":[{"role":"button","name":"Save"},{"name":"Open","timeout_ms":0},{"name":"Save"}]})",
       SearchTarget{7, 42, {}, {}}, std::nullopt, done,
       R"J({"index":0,"tool":"click","target":{"window":{"pid":7,"window_id":42,"app":null,"title":null}},"ok":false,"message":"expect 2 of 3: no element \"Open\" in window 42 (checked for 0 ms)","code":"not_found","expect":[)J" +
           kCheckSave + R"(],"phase":"expect"})",
       "1. click ERROR (expect): expect 2 of 3: no element \"Open\" in window 42 (checked for 0 ms)",
       false, "pid=7 window_id=42", "7/42 ? ?"},
      // A result without text: an empty message and no note of its own.
      {"no text", R"({"click":{"x":1,"y":2}})", kNone, std::nullopt, [] { return confirmed_click(std::nullopt); },
       R"({"index":0,"tool":"click","ok":true,"message":""})", "1. click ok", true, "-", "-"},
      {"301 characters", R"({"click":{"x":1,"y":2}})", kNone, std::nullopt,
       [&] { return refused_click("  " + k301 + "  \r\nsecond"); },
       R"({"index":0,"tool":"click","ok":false,"message":")" + k301.substr(0, 300) + R"(...","phase":"action"})",
       "1. click ERROR (action): " + k301.substr(0, 300) + "...", false, "-", "-"},
      {"300 characters", R"({"click":{"x":1,"y":2}})", kNone, std::nullopt,
       [&] { return refused_click("\u3000" + k300 + "\r\nsecond"); },
       R"({"index":0,"tool":"click","ok":false,"message":")" + k300 + R"(","phase":"action"})",
       "1. click ERROR (action): " + k300, false, "-", "-"},
      // A failed action: the structured code, hint and next call are copied.
      {"refused with advice", R"({"click":{"x":1,"y":2}})", kNone, std::nullopt,
       [] {
         return refused_click("Nothing to click there.",
                              Json::parse(R"({"code":"off_window","hint":"Read the window first.","next_call":{"tool":"get_window_state","args":{"pid":7}}})"));
       },
       R"({"index":0,"tool":"click","ok":false,"message":"Nothing to click there.","code":"off_window","hint":"Read the window first.","next_call":{"tool":"get_window_state","args":{"pid":7}},"phase":"action"})",
       "1. click ERROR (action): Nothing to click there.", false, "-", "-"},
      {"a code that is not text", R"({"click":{"x":1,"y":2}})", kNone, std::nullopt,
       [] { return refused_click("No.", Json::parse(R"({"code":17})")); },
       R"({"index":0,"tool":"click","ok":false,"message":"No.","phase":"action"})",
       "1. click ERROR (action): No.", false, "-", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    batch.inherited_scope = c.inherited;
    batch.current_window = c.current;
    click_answers.clear();
    if (c.click) click_answers.push_back(c.click);
    const auto outcome = run(c.step);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(compact(outcome->report), c.report);
    EXPECT_EQ(outcome->line, c.line);
    EXPECT_EQ(outcome->ok, c.ok);
    EXPECT_EQ(scope_text(batch.inherited_scope), c.inherited_after);
    EXPECT_EQ(window_text(batch.current_window), c.current_after);
  }
}

TEST_F(StepRunner, ASkippedReadGoesOnWithoutRunning) {
  ParsedStep skipped;
  skipped.skipped_read = "get_window_state";
  batch.step_index = 3;
  const auto outcome = run_step(skipped, batch);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(compact(outcome->report),
            R"J({"index":3,"tool":"get_window_state","ok":true,"skipped":true,"message":"skipped: a read between actions cannot change the later steps; the end read shows the result (use wait_for/expect to check a state mid-batch)"})J");
  EXPECT_EQ(outcome->line,
            "4. get_window_state skipped: a read between actions cannot change the later steps; the end read shows "
            "the result (use wait_for/expect to check a state mid-batch)");
  EXPECT_TRUE(outcome->ok);
  EXPECT_EQ(list_calls(), 0u);
  EXPECT_TRUE(read_log.empty());
}

TEST_F(StepRunner, TargetsAreLookedUpFreshAndInherited) {
  // Step 1 names the app; a dialog then opens in front of its window, and
  // step 2, naming no window, finds its button there.
  click_answers = {[] { return confirmed_click("Clicked."); }, [] { return confirmed_click("Clicked."); }};
  auto first = run(R"({"click":{"app":"Sheet","role":"button","name":"Save"}})");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(compact(first->report),
            R"({"index":0,"tool":"click","target":{"window":{"pid":7,"window_id":42,"app":"Sheet.exe","title":"Book1"},"element":"[0] button \"Save\""},"ok":true,"message":"Clicked."})");
  EXPECT_EQ(first->line, "1. click ok: Clicked.; on [0] button \"Save\" in Sheet.exe window 42 \"Book1\"");
  ASSERT_EQ(clicks().size(), 1u);
  EXPECT_EQ(compact(clicks()[0]), R"({"session":")" + kSession + R"(","pid":7,"window_id":42,"element_token":"s1:0"})");

  windows = Json::array({listed_window(7, 42, "Sheet.exe", "Book1", true),
                         listed_window(7, 43, "Sheet.exe", "Save changes?", true)});
  windows[1]["z_index"] = 1;
  batch.step_index = 1;
  auto second = run(R"({"click":{"role":"button","name":"Close"}})", 1);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->ok) << second->line;
  EXPECT_EQ(compact(second->report["target"]),
            R"({"window":{"pid":7,"window_id":43,"app":"Sheet.exe","title":"Save changes?"},"element":"[0] button \"Close\""})");
  ASSERT_EQ(clicks().size(), 2u);
  EXPECT_EQ(compact(clicks()[1]), R"({"session":")" + kSession + R"(","pid":7,"window_id":43,"element_token":"d1:0"})");
  EXPECT_EQ(window_text(batch.current_window), "7/43 Sheet.exe Save changes?");
  EXPECT_EQ(scope_text(batch.inherited_scope), "app=Sheet");
}

TEST_F(StepRunner, WindowsWithoutAnElementQuery) {
  struct Case {
    const char* name;
    const char* step;
    SearchTarget inherited;
    std::string sent;    // the action's arguments, or "-" when the pipeline refused them
    std::string target;  // the report's "target", or "-"
    std::size_t listings;
    std::string inherited_after;
    std::string current_after;
  };
  const std::vector<Case> cases = {
      // Both in the arguments: the current window, no lookup, no target.
      {"pid and window_id", R"({"click":{"pid":7,"window_id":42,"x":3,"y":4}})", SearchTarget{},
       R"({"pid":7,"window_id":42,"x":3,"y":4,"session":")" + kSession + R"("})", "-", 0, "pid=7 window_id=42", "7/42 ? ?"},
      // An app on a tool that takes no window_id: only the pid is added.
      {"app on a tool without window_id", R"({"press_key":{"app":"sheet","key":"a"}})", SearchTarget{},
       R"({"key":"a","session":")" + kSession + R"(","pid":7})",
       R"({"window":{"pid":7,"window_id":42,"app":"Sheet.exe","title":"Book1"}})", 1, "app=sheet",
       "7/42 Sheet.exe Book1"},
      {"app on a tool with window_id", R"({"click":{"app":"sheet","x":1,"y":1}})", SearchTarget{},
       R"({"x":1,"y":1,"session":")" + kSession + R"(","pid":7,"window_id":42})",
       R"({"window":{"pid":7,"window_id":42,"app":"Sheet.exe","title":"Book1"}})", 1, "app=sheet",
       "7/42 Sheet.exe Book1"},
      // A pid in the arguments and a scope of pid and window_id only: not
      // resolved again.
      {"pid already given", R"({"press_key":{"pid":7,"key":"a"}})", SearchTarget{7, 42, {}, {}},
       R"({"pid":7,"key":"a","session":")" + kSession + R"("})", "-", 0, "pid=7", "-"},
      // An inherited pid and window_id complete a tool that takes a pid.
      {"inherited pair", R"({"press_key":{"key":"a"}})", SearchTarget{7, 42, {}, {}},
       R"({"key":"a","session":")" + kSession + R"(","pid":7})", R"({"window":{"pid":7,"window_id":42,"app":null,"title":null}})", 0,
       "pid=7 window_id=42", "7/42 ? ?"},
      // The registry's token lookup fills an empty scope (the pipeline
      // then refuses a token its snapshots never held).
      {"token's window", R"({"click":{"element_token":"s1:0"}})", SearchTarget{}, "-", "-", 0, "pid=7 window_id=42",
       "7/42 ? ?"},
      // A scope already named stays; a tool without "pid" resolves nothing.
      {"token's window under a scope", R"({"scroll":{"element_token":"s1:0"}})", SearchTarget{9, 90, {}, {}}, "-",
       "-", 0, "pid=9 window_id=90", "7/42 ? ?"},
  };
  add_action("scroll", {"element_token", "direction"}, [](const Json&) { return confirmed_click("scrolled"); });
  registry->set_element_token_window_resolver(
      [](const Json& arguments) -> std::optional<std::pair<std::int64_t, std::uint64_t>> {
        if (arguments.value("element_token", "") == "s1:0") return std::pair<std::int64_t, std::uint64_t>{7, 42};
        return std::nullopt;
      });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    batch.inherited_scope = c.inherited;
    batch.current_window.reset();
    const std::size_t listed_before = list_calls();
    const std::size_t sent_before = sent().size();
    click_answers = {[] { return confirmed_click("ok"); }};
    const auto outcome = run(c.step);
    ASSERT_TRUE(outcome.has_value());
    if (c.sent == "-") {
      EXPECT_EQ(outcome->report.value("phase", ""), "action") << outcome->line;
      EXPECT_EQ(sent().size(), sent_before);
    } else {
      EXPECT_TRUE(outcome->ok) << outcome->line;
      ASSERT_EQ(sent().size(), sent_before + 1);
      EXPECT_EQ(compact(sent().back()), c.sent);
    }
    EXPECT_EQ(outcome->report.contains("target") ? compact(outcome->report["target"]) : "-", c.target);
    EXPECT_EQ(list_calls() - listed_before, c.listings);
    EXPECT_EQ(scope_text(batch.inherited_scope), c.inherited_after);
    EXPECT_EQ(window_text(batch.current_window), c.current_after);
  }
}

TEST_F(StepRunner, AFailedLookupKeepsTheWindowItReported) {
  batch.current_window.reset();
  const auto outcome = run(R"({"click":{"app":"sheet","role":"button","name":"Print"},"timeout_ms":0})");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->ok);
  EXPECT_EQ(compact(outcome->report),
            R"({"index":0,"tool":"click","ok":false,"code":"not_found","message":"no button \"Print\" in Sheet.exe window 42 \"Book1\"; nearest: [0] button \"Save\"; [1] button \"Save as\"","phase":"find"})");
  EXPECT_EQ(outcome->line,
            "1. click ERROR (find): no button \"Print\" in Sheet.exe window 42 \"Book1\"; nearest: [0] button \"Save\"; "
            "[1] button \"Save as\"");
  EXPECT_EQ(window_text(batch.current_window), "7/42 Sheet.exe Book1");
  EXPECT_EQ(scope_text(batch.inherited_scope), "app=sheet");
  EXPECT_TRUE(clicks().empty());

  // A missing app reports no window: the current one stays.
  batch.current_window = SearchWindow{std::nullopt, std::nullopt, 1, 2, true};
  const auto missing = run(R"({"click":{"app":"paint","x":1,"y":1},"timeout_ms":0})");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->report.value("code", ""), "app_not_found");
  EXPECT_EQ(window_text(batch.current_window), "1/2 ? ?");
  EXPECT_EQ(scope_text(batch.inherited_scope), "app=paint");
}

TEST_F(StepRunner, FailingReportsKeepTheKeyOrder) {
  // An action refused after a wait and a lookup.
  click_answers = {[] {
    return refused_click("Refused.", Json::parse(R"({"code":"blocked","hint":"h","next_call":{"tool":"x"}})"));
  }};
  auto action = run(R"({"click":{"app":"sheet","role":"button","name":"Save"},"wait_for":{"app":"sheet","name":"Save as"}})");
  ASSERT_TRUE(action.has_value());
  std::vector<std::string> keys;
  for (const auto& [key, value] : action->report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"index", "tool", "wait_for", "target", "ok", "message", "code", "hint",
                                            "next_call", "phase"}));

  // A check failing after an action that succeeded.
  click_answers = {[] { return confirmed_click("Clicked."); }};
  auto check = run(R"({"click":{"app":"sheet","role":"button","name":"Save"},"wait_for":{"app":"sheet","name":"Save as"},
                       "expect":[{"name":"Save"},{"name":"Gone","timeout_ms":0}]})");
  ASSERT_TRUE(check.has_value());
  keys.clear();
  for (const auto& [key, value] : check->report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"index", "tool", "wait_for", "target", "ok", "message", "code", "expect",
                                            "phase"}));
  EXPECT_EQ(check->report["expect"].size(), 1u);
}

TEST_F(StepRunner, AFailedWaitReportsItsWindowAndWhatDidNotHold) {
  batch.inherited_scope = SearchTarget{7, 42, {}, {}};
  const auto outcome = run(R"({"click":{"x":1,"y":1},"wait_for":{"name":"Open","timeout_ms":250}})");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(compact(outcome->report),
            R"J({"index":0,"tool":"click","ok":false,"code":"not_found","message":"element \"Open\" is shown did not hold: no element \"Open\" in window 42 (checked for 200 ms)","phase":"wait_for"})J");
  EXPECT_EQ(window_text(batch.current_window), "7/42 ? ?");
  EXPECT_TRUE(clicks().empty());
}

TEST_F(StepRunner, AStoppedCallReportsNothing) {
  stop_source.request_stop();
  EXPECT_FALSE(run(R"({"click":{"x":1,"y":1},"wait_for":{"name":"Open"}})").has_value());
  EXPECT_FALSE(run(R"({"click":{"app":"sheet","role":"button","name":"Open"}})").has_value());
  EXPECT_TRUE(clicks().empty());
}

TEST_F(StepRunner, NestedCallsAreBatchStepsInTheBatchSession) {
  click_answers = {[] { return confirmed_click("ok"); }};
  ASSERT_TRUE(run(R"({"click":{"app":"sheet","role":"button","name":"Save"}})").has_value());
  for (const char* name : {"list_windows", "get_window_state"}) {
    for (const auto& seen : tool(name)->calls()) EXPECT_TRUE(seen.batch_step) << name;
  }
  ASSERT_EQ(seen_batch_steps().size(), 1u);
  EXPECT_TRUE(seen_batch_steps()[0]);
  // The calling context itself is not changed.
  EXPECT_FALSE(calling.batch_step);
}

TEST(ApplyDefaultWindow, CompletesOnlyWhatIsMissing) {
  struct Case {
    const char* arguments;
    std::optional<SearchWindow> window;
    bool answer;
    const char* after;
  };
  const SearchWindow kWindow{std::nullopt, std::nullopt, 9, 12, true};
  const std::vector<Case> cases = {
      {R"({"pid":7})", kWindow, true, R"({"pid":7,"window_id":12})"},
      {R"({})", std::nullopt, false, R"({})"},
      {R"({"pid":7})", std::nullopt, false, R"({"pid":7})"},
      {R"({"pid":1,"window_id":2})", std::nullopt, true, R"({"pid":1,"window_id":2})"},
      {R"({"pid":1,"window_id":2})", kWindow, true, R"({"pid":1,"window_id":2})"},
      {R"({"window_id":5,"query":"x"})", kWindow, true, R"({"window_id":5,"query":"x","pid":9})"},
      {R"({})", kWindow, true, R"({"pid":9,"window_id":12})"},
  };
  for (const Case& c : cases) {
    Json arguments = Json::parse(c.arguments);
    EXPECT_EQ(apply_default_window(arguments, c.window), c.answer) << c.arguments;
    EXPECT_EQ(compact(arguments), c.after) << c.arguments;
  }
}

TEST(FirstResultLine, FirstTextItemTrimmedToOneLine) {
  const auto with = [](std::vector<contract::ContentItem> items) {
    contract::ToolResult result;
    result.content = std::move(items);
    return first_result_line(result);
  };
  EXPECT_EQ(with({}), "");
  EXPECT_EQ(with({contract::ImageContent{"AAAA", "image/png", std::nullopt}, contract::TextContent{" a\r\nb", {}},
                  contract::TextContent{"c", {}}}),
            "a");
  EXPECT_EQ(with({contract::TextContent{"\u00a0\n\u2003", {}}}), "");
  // 300 characters of two bytes each: whole; one more: cut, with "...".
  const std::string kE = "\u00e9";
  std::string three_hundred;
  for (int i = 0; i < 300; ++i) three_hundred += kE;
  EXPECT_EQ(with({contract::TextContent{three_hundred, {}}}), three_hundred);
  EXPECT_EQ(with({contract::TextContent{three_hundred + kE, {}}}), three_hundred + "...");
  // A carriage return not before the line feed stays.
  EXPECT_EQ(with({contract::TextContent{"a\rb\nc", {}}}), "a\rb");
}

TEST(FailStep, OrderAndLine) {
  Json so_far = Json::object();
  so_far["index"] = 4;
  so_far["tool"] = "expect";
  so_far["ok"] = true;
  const StepOutcome out = fail_step(4, "expect", StepPhase::time_budget, "time_budget",
                                    "the batch used its 60 s budget before this step", so_far);
  EXPECT_EQ(compact(out.report),
            R"({"index":4,"tool":"expect","ok":false,"code":"time_budget","message":"the batch used its 60 s budget before this step","phase":"time_budget"})");
  EXPECT_EQ(out.line, "5. expect ERROR (time_budget): the batch used its 60 s budget before this step");
  EXPECT_FALSE(out.ok);
  const StepOutcome bare = fail_step(0, "click", StepPhase::find, "no_window", "m", Json::object());
  EXPECT_EQ(compact(bare.report), R"({"ok":false,"code":"no_window","message":"m","phase":"find"})");
  const char* kNames[] = {"wait_for", "find", "action", "expect", "time_budget"};
  for (int phase = 0; phase <= 4; ++phase) {
    EXPECT_EQ(step_phase_name(static_cast<StepPhase>(phase)), kNames[phase]);
  }
}

}  // namespace
}  // namespace zor::driver::core::steps
