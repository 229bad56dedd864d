// The run_script tool: its argument checks, its execution on a manual clock
// with the real helper, the call summaries and the run report.
#include <sys/wait.h>

#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "driver/core/script/report.h"
#include "driver/core/script/run_script_tool.h"
#include "tests/support/build_paths.h"

namespace zor::driver::core::script {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kRunScriptHelper = zor::build_paths::script_engine;
constexpr const char* kRunScriptTimeout = "the script's wall-time limit was reached";

std::string text_of(const contract::ToolResult& result) {
  if (result.content.empty()) return {};
  const auto* text = std::get_if<contract::TextContent>(&result.content.front());
  return text ? text->text : std::string();
}

// A bridge that refuses every operation: these tests make no driver call.
HostReply refusing_bridge(ScriptCallContext&, const tool::CallContext&, std::string_view op, const Json&) {
  return HostOperationError{"`" + std::string(op) + "` is not served here", "not_allowed"};
}

struct Registry {
  std::shared_ptr<const tool::ToolRegistry> registry = std::make_shared<tool::ToolRegistry>();
  std::shared_ptr<tool::RegistrySlot> slot = std::make_shared<tool::RegistrySlot>();
  Registry() { slot->set(registry); }
};

TEST(RunScriptArguments, Table) {
  Registry registry;
  ExecutionSettings settings;
  settings.helper = kRunScriptHelper;
  settings.bridge = refusing_bridge;
  tool::CallContext call;
  const std::string at_limit = "return 1;" + std::string(65536 - 9, ' ');
  std::string three_byte;
  for (int i = 0; i < 30000; ++i) three_byte += "\xE2\x82\xAC";  // 90,000 bytes
  struct Case {
    const char* name;
    Json arguments;
    std::string rejection;  // empty: accepted
  };
  const Case cases[] = {
      {"blank script", {{"script", " \t\r\n "}}, "`script` must be a non-empty string"},
      {"missing script", Json::object(), "`script` must be a non-empty string"},
      {"number script", {{"script", 5}}, "`script` must be a non-empty string"},
      {"leading white space kept", {{"script", "\n  return 1"}}, ""},
      {"65,536 bytes", {{"script", at_limit}}, ""},
      {"65,537 bytes", {{"script", at_limit + " "}}, "`script` is longer than 65536 bytes"},
      {"30,000 three-byte characters", {{"script", three_byte}}, "`script` is longer than 65536 bytes"},
      {"timeout 100", {{"script", "return 1"}, {"timeout_ms", 100}}, ""},
      {"timeout 120000", {{"script", "return 1"}, {"timeout_ms", 120000}}, ""},
      {"timeout null", {{"script", "return 1"}, {"timeout_ms", nullptr}}, ""},
      {"timeout 99", {{"script", "return 1"}, {"timeout_ms", 99}}, "`timeout_ms` must be an integer 100 to 120000"},
      {"timeout 120001", {{"script", "return 1"}, {"timeout_ms", 120001}}, "`timeout_ms` must be an integer 100 to 120000"},
      {"timeout 100.0", {{"script", "return 1"}, {"timeout_ms", 100.0}}, "`timeout_ms` must be an integer 100 to 120000"},
      {"timeout -5", {{"script", "return 1"}, {"timeout_ms", -5}}, "`timeout_ms` must be an integer 100 to 120000"},
      {"timeout text", {{"script", "return 1"}, {"timeout_ms", "30000"}}, "`timeout_ms` must be an integer 100 to 120000"},
      {"max_calls 0", {{"script", "return 1"}, {"max_calls", 0}}, "`max_calls` must be an integer 1 to 500"},
      {"max_calls 501", {{"script", "return 1"}, {"max_calls", 501}}, "`max_calls` must be an integer 1 to 500"},
      {"max_calls 1", {{"script", "return 1"}, {"max_calls", 1}}, ""},
      {"max_calls 500", {{"script", "return 1"}, {"max_calls", 500}}, ""},
      {"max_calls null", {{"script", "return 1"}, {"max_calls", nullptr}}, ""},
      {"unknown before script", {{"foo", 1}}, "unknown field `foo`"},
      {"capital Script", {{"Script", "return 1"}}, "unknown field `Script`"},
      {"underscore ignored", {{"_trace", 1}, {"script", "return 1"}, {"session", "default"}}, ""},
      {"array", Json::array({1}), "arguments must be a JSON object"},
      {"string", "return 1", "arguments must be a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run_script_entry(*registry.slot, call, c.arguments, settings);
    if (c.rejection.empty()) {
      EXPECT_TRUE(text_of(result).starts_with("run_script: ok in ")) << text_of(result);
      ASSERT_TRUE(result.structured_content);
      EXPECT_EQ((*result.structured_content)["value"], 1);
    } else {
      EXPECT_EQ(text_of(result), "run_script rejected: " + c.rejection);
      EXPECT_EQ(result.content.size(), 1u);
      EXPECT_EQ(result.is_error, true);
      ASSERT_TRUE(result.structured_content);
      EXPECT_EQ(result.structured_content->dump(),
                Json({{"ok", false}, {"code", "invalid_script"}, {"detail", c.rejection}}).dump());
    }
  }
}

TEST(RunScriptArguments, DefaultsReachTheEngine) {
  Registry registry;
  ExecutionSettings settings;
  settings.helper = kRunScriptHelper;
  tool::CallContext call;
  auto result = run_script_entry(*registry.slot, call, {{"script", "return 1"}}, settings);
  ASSERT_TRUE(result.structured_content);
  EXPECT_EQ((*result.structured_content)["max_calls"], 100);
}

TEST(RunScriptArguments, AnEmptyCellAnswersNotAvailable) {
  tool::RegistrySlot empty;
  tool::CallContext call;
  auto result = run_script_entry(empty, call, {{"script", "return 1"}}, {});
  EXPECT_EQ(text_of(result), "run_script is not available: registry not initialised yet.");
  EXPECT_EQ(result.content.size(), 1u);
  EXPECT_FALSE(result.structured_content);
  EXPECT_EQ(result.is_error, true);
}

TEST(RunScriptDefinition, Shape) {
  const auto& definition = run_script_definition();
  EXPECT_EQ(definition.name, "run_script");
  EXPECT_EQ(definition.description.size(), 2529u);
  EXPECT_NE(definition.description.find("\xE2\x86\x92 app"), std::string::npos);
  EXPECT_EQ(definition.input_schema.dump(),
            R"({"type":"object","required":["script"],"properties":{"script":{"type":"string","minLength":1,"maxLength":65536,"description":"JavaScript: the body of an async function. `return` the result."},"timeout_ms":{"type":"integer","minimum":100,"maximum":120000,"description":"Wall-time limit. Default 30000."},"max_calls":{"type":"integer","minimum":1,"maximum":500,"description":"Most driver calls the script may make. Default 100."}},"additionalProperties":false})");
  EXPECT_FALSE(definition.annotations.read_only_hint);
  EXPECT_TRUE(definition.annotations.destructive_hint);
  EXPECT_FALSE(definition.annotations.idempotent_hint);
  EXPECT_TRUE(definition.annotations.open_world_hint);
  RunScriptTool tool(std::make_shared<tool::RegistrySlot>(), {});
  auto reproved = tool.reprove_protected_resource({}, "run_script", Json::object(), Json::object());
  ASSERT_FALSE(reproved);
  EXPECT_EQ(reproved.error().message, "the protected resource identity cannot be re-proven");
}

TEST(CallSummaries, Table) {
  struct Case {
    HostReply result;
    std::string detail;
  };
  const std::string long_text(130, 'a');
  const Case cases[] = {
      {Json::array({1, 2, 3, 4, 5}), "5 item(s)"},
      {Json{{"target", {{"element", "Save button"}}}}, "on Save button"},
      {Json{{"text", "first\r\nsecond"}}, "first"},
      {Json{{"window_id", 42}, {"pid", 7}}, "window 42 of pid 7"},
      {Json(true), "true"},
      {Json{{"text", "line"}, {"window_id", 42}, {"pid", 7}}, "line"},
      {Json(nullptr), ""},
      {Json{{"a", long_text}}, truncate_chars("{\"a\":\"" + long_text + "\"}", 120)},
      {HostOperationError{std::string(300, 'e'), "x"}, std::string(300, 'e')},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_call_result(c.result), c.detail);
  EXPECT_EQ(summarize_call_result(Json{{"a", long_text}}).size(), 120u + 3u);
}

TEST(TruncateChars, CountsCharacters) {
  EXPECT_EQ(truncate_chars("abc", 3), "abc");
  EXPECT_EQ(truncate_chars("abcd", 3), "abc\xE2\x80\xA6");
  EXPECT_EQ(truncate_chars("\xE2\x82\xAC\xE2\x82\xAC", 2), "\xE2\x82\xAC\xE2\x82\xAC");
  EXPECT_EQ(truncate_chars("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 2), "\xE2\x82\xAC\xE2\x82\xAC\xE2\x80\xA6");
}

ScriptOutcome value_outcome(Json value) {
  ScriptOutcome outcome;
  outcome.result = std::move(value);
  return outcome;
}

ScriptOutcome error_outcome(ScriptError error, std::uint32_t calls = 0) {
  ScriptOutcome outcome;
  outcome.result = std::move(error);
  outcome.driver_calls = calls;
  return outcome;
}

TEST(RunReport, Table) {
  ScriptCallRecord click{"click", "on Save", 12ms, 3, 12, true};
  ScriptCallRecord failed{"type_text", std::string(300, 'f'), 1500us, 4, 0, false};
  ScriptOutcome with_console = value_outcome(nullptr);
  with_console.console = {"a", "b"};
  with_console.console_truncated = true;
  ScriptError named_call{"type_text failed: no", "click", "nope", std::nullopt, 3, ScriptErrorKind::exception};
  ScriptError op_only{"m", "press_key", std::nullopt, std::nullopt, std::nullopt, ScriptErrorKind::exception};
  ScriptError bare{"bare", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ScriptErrorKind::stalled};
  struct Case {
    const char* name;
    std::optional<ScriptOutcome> outcome;
    std::vector<ScriptCallRecord> calls;
    std::string text;
    std::string structured;  // compact JSON, empty: not checked
  };
  const Case cases[] = {
      {"immediate return", value_outcome(5), {},
       "run_script: ok in 1234 ms, 0 driver call(s)\nreturn value: 5",
       R"({"elapsed_ms":1234,"driver_calls":0,"max_calls":100,"console":[],"console_truncated":false,"calls":[],"ok":true,"value":5})"},
      {"null and a truncated console", with_console, {},
       "run_script: ok in 1234 ms, 0 driver call(s)\nreturn value: null\nconsole (2 line(s), truncated):\n  a\n  b", ""},
      {"abandoned", std::nullopt, {click},
       "run_script: ERROR (timeout): the script did not stop after its wall-time limit; its engine was abandoned\n"
       "after 1234 ms and 1 driver call(s); calls before the error took effect\ncalls:\n  3. line 12 click ok (12 ms): on Save",
       R"({"elapsed_ms":1234,"driver_calls":1,"max_calls":100,"console":[],"console_truncated":false,"calls":[{"call":3,"op":"click","line":12,"ok":true,"ms":12,"detail":"on Save"}],"ok":false,"error":{"kind":"timeout","message":"the script did not stop after its wall-time limit; its engine was abandoned","line":null,"call":null,"op":null,"code":null}})"},
      {"line and call from the log", error_outcome(named_call, 2), {click},
       "run_script: ERROR (exception) at line 12, call 3 (click): type_text failed: no\n"
       "after 1234 ms and 2 driver call(s); calls before the error took effect\ncalls:\n  3. line 12 click ok (12 ms): on Save",
       ""},
      {"an operation not in the log", error_outcome(op_only), {},
       "run_script: ERROR (exception) at call to press_key: m\nafter 1234 ms and 0 driver call(s); calls before the error took effect",
       ""},
      {"no place", error_outcome(bare), {},
       "run_script: ERROR (stalled): bare\nafter 1234 ms and 0 driver call(s); calls before the error took effect", ""},
      {"a long detail and line 0", value_outcome(1), {failed},
       "run_script: ok in 1234 ms, 0 driver call(s)\nreturn value: 1\ncalls:\n  4. type_text ERROR (1 ms): " +
           std::string(160, 'f') + "\xE2\x80\xA6",
       R"({"elapsed_ms":1234,"driver_calls":0,"max_calls":100,"console":[],"console_truncated":false,"calls":[{"call":4,"op":"type_text","line":null,"ok":false,"ms":1,"detail":")" +
           std::string(300, 'f') + R"("}],"ok":true,"value":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = assemble_script_result(c.outcome, c.calls, {}, 1234567us, 100);
    EXPECT_EQ(text_of(result), c.text);
    ASSERT_TRUE(result.structured_content);
    if (!c.structured.empty()) {
      EXPECT_EQ(result.structured_content->dump(), c.structured);
    }
    bool ok = (*result.structured_content)["ok"].get<bool>();
    if (ok) {
      EXPECT_FALSE(result.is_error.has_value());
    } else {
      EXPECT_EQ(result.is_error, true);
    }
  }
  // The error's own line wins over the log's; "value" keeps what the text cuts.
  ScriptError own_line = named_call;
  own_line.line = 2;
  auto result = assemble_script_result(error_outcome(own_line), {click}, {}, 0ns, 100);
  EXPECT_TRUE(text_of(result).starts_with("run_script: ERROR (exception) at line 2, call 3 (click): "));
  std::string big(8001, 'v');
  auto cut = assemble_script_result(value_outcome(big), {}, {}, 0ns, 100);
  EXPECT_EQ(text_of(cut), "run_script: ok in 0 ms, 0 driver call(s)\nreturn value: \"" + std::string(7999, 'v') +
                              "\xE2\x80\xA6");
  EXPECT_EQ((*cut.structured_content)["value"], big);
}

// The execution on a manual clock, with the real helper.
struct Execution {
  ManualClock clock;
  Registry registry;
  ExecutionSettings settings;
  tool::CallContext call;
  std::stop_source stop;
  Execution() {
    settings.helper = kRunScriptHelper;
    settings.clock = &clock;
    call.stop = stop.get_token();
  }
  ScriptRunRequest request(std::string script, std::chrono::milliseconds wall = 30000ms) {
    ScriptRunRequest r;
    r.script = std::move(script);
    r.wall_time = wall;
    r.registry = registry.registry;
    return r;
  }
};

void expect_no_child() {
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ScriptExecution, AnEndlessLoopIsReportedFromItsOutcomeAtTheDeadline) {
  Execution e;
  auto began = std::chrono::steady_clock::now();
  std::optional<contract::ToolResult> result;
  std::jthread run([&] { result = run_script_execution(e.request("for (;;) {}", 1000ms), e.call, e.settings); });
  e.clock.await_waiters(1);
  e.clock.advance(1000ms);
  run.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(text_of(*result).substr(0, text_of(*result).find('\n')),
            std::string("run_script: ERROR (timeout): ") + kRunScriptTimeout);
  // Stopped by the parent's deadline record, long before the helper's own.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 900ms);
  expect_no_child();
}

TEST(ScriptExecution, AHelperThatIgnoresItsStopIsAbandonedAfterTheGrace) {
  Execution e;
  e.settings.helper_ignores_stops = true;
  std::optional<contract::ToolResult> result;
  std::atomic<bool> finished{false};
  std::stop_source done;
  std::jthread run([&] {
    result = run_script_execution(e.request("for (;;) {}", 1000ms), e.call, e.settings);
    finished = true;
    // Stays a waiter on the clock, so the loop below never waits for one
    // that will not come.
    std::mutex mutex;
    std::condition_variable_any changed;
    std::unique_lock lock(mutex);
    e.clock.wait_until(lock, changed, Clock::Steady::max(), done.get_token(), [] { return false; });
  });
  // Time moves in steps of 50 ms while the execution waits, until it has
  // finished: a step can be taken while a woken wait has not yet run, so a
  // count of steps could run out before the execution reaches its grace
  // wait, which would then wait for ever. Two minutes of real time bound the
  // test; past them the call is stopped, so the join below always returns.
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  while (!finished && std::chrono::steady_clock::now() < give_up) {
    e.clock.await_waiters(1);
    if (finished) break;
    e.clock.advance(50ms);
  }
  if (!finished) e.stop.request_stop();
  done.request_stop();
  run.join();
  ASSERT_TRUE(result);
  EXPECT_TRUE(text_of(*result).starts_with(
      "run_script: ERROR (timeout): the script did not stop after its wall-time limit; its engine was abandoned\n"));
  // The deadline and then the grace of 1,500 ms at least. (Steps taken
  // while a woken wait has not yet run count too, so the elapsed time has
  // no upper bound here.)
  auto elapsed = (*result->structured_content)["elapsed_ms"].get<std::int64_t>();
  EXPECT_GE(elapsed, 2500);
  expect_no_child();
}

TEST(ScriptExecution, AHelperThatEndsEarlyIsReportedAtOnce) {
  Execution e;
  e.settings.helper = "/bin/false";
  auto result = run_script_execution(e.request("return 1"), e.call, e.settings);
  ASSERT_TRUE(result);
  EXPECT_EQ(text_of(*result).substr(0, text_of(*result).find('\n')),
            "run_script: ERROR (internal): the script engine stopped unexpectedly (exit status 1)");
  expect_no_child();
}

TEST(ScriptExecution, AHelperThatCannotStart) {
  Execution e;
  e.settings.helper = "/nonexistent/zor-script-engine";
  auto result = run_script_execution(e.request("return 1"), e.call, e.settings);
  ASSERT_TRUE(result);
  EXPECT_TRUE(text_of(*result).starts_with("run_script could not start its engine: ")) << text_of(*result);
  EXPECT_EQ(result->content.size(), 1u);
  EXPECT_FALSE(result->structured_content);
  EXPECT_EQ(result->is_error, true);
}

TEST(ScriptExecution, AnOperationRunningAtTheDeadlineIsAnsweredTimeout) {
  Execution e;
  std::latch entered(1);
  e.settings.bridge = [&](ScriptCallContext& context, const tool::CallContext& operation, std::string_view,
                          const Json&) -> HostReply {
    entered.count_down();
    std::mutex mutex;
    std::condition_variable_any changed;
    std::unique_lock lock(mutex);
    context.clock->wait_until(lock, changed, Clock::Steady::max(), operation.stop, [] { return false; });
    return Json("late");
  };
  std::optional<contract::ToolResult> result;
  std::jthread run([&] {
    result = run_script_execution(
        e.request("try { await zor.call('click', {}) } catch (e) { console.log(e.code) } for (;;) {}", 1000ms),
        e.call, e.settings);
  });
  entered.wait();
  e.clock.await_waiters(2);  // the operation and the watch on the wall time
  e.clock.advance(1000ms);
  run.join();
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->structured_content);
  const Json& calls = (*result->structured_content)["calls"];
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["ok"], false);
  EXPECT_EQ(calls[0]["detail"], kRunScriptTimeout);
  EXPECT_EQ(calls[0]["ms"], 1000);
  EXPECT_EQ((*result->structured_content)["error"]["kind"], "timeout");
  expect_no_child();
}

TEST(ScriptExecution, SleepIsNotLoggedAndFailuresStayWhole) {
  Execution e;
  const std::string message(300, 'm');
  e.settings.bridge = [&](ScriptCallContext&, const tool::CallContext&, std::string_view op, const Json&) -> HostReply {
    if (op == "sleep") return Json(nullptr);
    return HostOperationError{message, "nope"};
  };
  auto result = run_script_execution(
      e.request("await zor.sleep(5); try { await zor.call('click', {}) } catch (e) {} return 1"), e.call, e.settings);
  ASSERT_TRUE(result && result->structured_content);
  const Json& calls = (*result->structured_content)["calls"];
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["op"], "click");
  EXPECT_EQ(calls[0]["call"], 1);
  EXPECT_EQ(calls[0]["detail"], message);
}

TEST(ScriptExecution, StoppingTheCallDuringAnOperationGivesNoResult) {
  Execution e;
  std::latch entered(1);
  e.settings.bridge = [&](ScriptCallContext& context, const tool::CallContext& operation, std::string_view,
                          const Json&) -> HostReply {
    entered.count_down();
    std::mutex mutex;
    std::condition_variable_any changed;
    std::unique_lock lock(mutex);
    context.clock->wait_until(lock, changed, Clock::Steady::max(), operation.stop, [] { return false; });
    return Json(nullptr);
  };
  std::optional<contract::ToolResult> result{contract::tool_result_text("unset")};
  std::jthread run([&] { result = run_script_execution(e.request("await zor.call('click', {})"), e.call, e.settings); });
  entered.wait();
  e.stop.request_stop();
  run.join();
  EXPECT_FALSE(result);
  expect_no_child();
}

TEST(ScriptExecution, AtMostFourScriptsRunAtOnce) {
  Execution e;
  std::latch four_in(4);
  std::latch release(1);
  e.settings.bridge = [&](ScriptCallContext&, const tool::CallContext&, std::string_view, const Json&) -> HostReply {
    four_in.count_down();
    release.wait();
    return Json(nullptr);
  };
  std::vector<std::optional<contract::ToolResult>> results(4);
  {
    std::vector<std::jthread> runs;
    for (int i = 0; i < 4; ++i) {
      runs.emplace_back([&, i] {
        results[i] = run_script_execution(e.request("await zor.call('x', {}); return 1"), e.call, e.settings);
      });
    }
    four_in.wait();
    auto fifth = run_script_execution(e.request("return 1"), e.call, e.settings);
    ASSERT_TRUE(fifth);
    EXPECT_EQ(text_of(*fifth), "run_script could not start its engine: 4 scripts are already running");
    EXPECT_FALSE(fifth->structured_content);
    release.count_down();
  }
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    EXPECT_TRUE(text_of(*r).starts_with("run_script: ok in ")) << text_of(*r);
  }
  expect_no_child();
}

}  // namespace
}  // namespace zor::driver::core::script
