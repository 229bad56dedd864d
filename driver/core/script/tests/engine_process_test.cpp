// run_script's engine through the real helper program and a scripted host
// side: what a script yields, the driver-call bridge, the limits, and the
// helper's life as a process.
#include "driver/core/script/engine_process.h"
#include "tests/support/build_paths.h"

#include <dirent.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zor::driver::core::script {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kHelper = zor::build_paths::script_engine;

using Replier = std::function<std::optional<HostReply>(const HostRequest&)>;

struct ScriptRun {
  std::optional<ScriptOutcome> outcome;
  std::vector<HostRequest> requests;
  std::string ended;  // how the helper ended, when it sent no outcome
};

// Starts the script and serves its driver calls until the outcome. When
// `parent_deadline` passes first, the parent sends its deadline record.
ScriptRun run_script(const std::string& script, EngineStart start = {}, Replier replier = {},
               std::chrono::milliseconds parent_deadline = 20s) {
  ScriptRun run;
  auto process = ScriptEngineProcess::spawn(kHelper, system_clock());
  EXPECT_TRUE(process.has_value()) << process.error();
  if (!process) return run;
  start.script = script;
  EXPECT_TRUE((*process)->start(start));
  auto deadline = system_clock().now() + parent_deadline;
  bool cancelled = false;
  // Every wait is bounded: 30 s after the deadline the test fails.
  auto give_up = deadline + 30s;
  while (system_clock().now() < give_up) {
    auto record = (*process)->next(cancelled ? give_up : deadline, {});
    if (auto* request = std::get_if<HostRequest>(&record)) {
      run.requests.push_back(*request);
      std::optional<HostReply> reply =
          replier ? replier(*request) : std::optional<HostReply>(Json{{"echo", request->op}});
      if (reply) (*process)->reply(request->id, *reply);
    } else if (auto* outcome = std::get_if<ScriptOutcome>(&record)) {
      run.outcome = std::move(*outcome);
      break;
    } else if (auto* ended = std::get_if<EngineEnded>(&record)) {
      run.ended = ended->how;
      break;
    } else if (auto* bad = std::get_if<EngineMisbehaved>(&record)) {
      run.ended = bad->message;
      break;
    } else if (std::holds_alternative<WaitTimedOut>(record) && !cancelled) {
      cancelled = true;
      (*process)->cancel(CancelReason::deadline);
    }
  }
  EXPECT_TRUE(run.outcome.has_value()) << "no outcome: " << run.ended;
  (*process)->kill_and_reap();
  return run;
}

const ScriptError* error_of(const ScriptRun& run) {
  return run.outcome ? std::get_if<ScriptError>(&run.outcome->result) : nullptr;
}

const Json* value_of(const ScriptRun& run) {
  return run.outcome ? std::get_if<Json>(&run.outcome->result) : nullptr;
}

constexpr const char* kStalled =
    "the script awaited something that never settles (a promise nothing resolves); run_script has no timers "
    "or events, only driver calls";
constexpr const char* kTimeout = "the script's wall-time limit was reached";
constexpr const char* kMemory = "the script ran out of memory (limit 32 MiB)";

TEST(ScriptEngine, ValuesOfScripts) {
  struct Case {
    std::string script;
    Json value;
  };
  const Case cases[] = {
      {"return 2 + 3", 5},
      {"let x = 1;", nullptr},
      {"return undefined", nullptr},
      {"return {a: [1, 'two', null]}", Json{{"a", {1, "two", nullptr}}}},
      // A cyclic value is kept as its text form.
      {"const a = [1]; a.push(a); return {o: a}", "[object Object]"},
      {"return zor.computer.target", "windows"},
      {"return [typeof __host, typeof __done, typeof __log, typeof __settle, typeof zor, typeof console]",
       Json{"undefined", "undefined", "undefined", "undefined", "object", "object"}},
      {"return [typeof WebAssembly, typeof SharedArrayBuffer, typeof Atomics, typeof os, typeof load, "
       "typeof read, typeof print, typeof quit]",
       Json{"undefined", "undefined", "undefined", "undefined", "undefined", "undefined", "undefined",
            "undefined"}},
      // Writing to zor changes nothing; in strict code it throws.
      {"zor.getApp = 1; zor.computer.target = 'x'; return [typeof zor.getApp, zor.computer.target]",
       Json{"function", "windows"}},
      {"try { (function () { 'use strict'; zor.getApp = 1; })(); } catch (e) { return e.name }", "TypeError"},
      {"try { (function () { 'use strict'; zor = 1; })(); } catch (e) { return e.name }", "TypeError"},
      // Lone surrogates cross as U+FFFD; NUL crosses as it is.
      {"return '\\ud800|\\u0000|\\udc00x'", "\xEF\xBF\xBD|" + std::string(1, '\0') + "|\xEF\xBF\xBDx"},
      {std::string("return 'a") + '\0' + "b'", std::string("a") + '\0' + "b"}
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ScriptRun run = run_script(c.script);
    const Json* value = value_of(run);
    ASSERT_NE(value, nullptr) << (error_of(run) ? error_of(run)->message : run.ended);
    EXPECT_EQ(*value, c.value);
  }
}

TEST(ScriptEngine, FailuresOfScripts) {
  struct Case {
    std::string script;
    ScriptErrorKind kind;
    std::string message;  // a prefix when it ends with "…"
    std::optional<std::uint32_t> line;
  };
  const Case cases[] = {
      {"let a = 1;\nlet b = 2;\nlet c = );", ScriptErrorKind::syntax, "SyntaxError: …", 3},
      {"let a = 1;\nthrow new TypeError('bad');", ScriptErrorKind::exception, "TypeError: bad", 2},
      {"throw 'boom'", ScriptErrorKind::exception, "boom", std::nullopt},
      {"throw {message: 7}", ScriptErrorKind::exception, "{\"message\":7}", std::nullopt},
      {"await new Promise(() => {})", ScriptErrorKind::stalled, kStalled, std::nullopt},
      {"function f() { return f() + 1 }\nreturn f()", ScriptErrorKind::exception,
       "InternalError: too much recursion", 1},
      {"throw null", ScriptErrorKind::memory, kMemory, std::nullopt},
      {"const e = new Error('x'); e.name = 'ZorError'; throw e", ScriptErrorKind::exception, "x", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ScriptRun run = run_script(c.script);
    const ScriptError* error = error_of(run);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, c.kind) << error->message;
    if (c.message.ends_with("…")) {
      EXPECT_TRUE(error->message.starts_with(c.message.substr(0, c.message.size() - 3))) << error->message;
    } else {
      EXPECT_EQ(error->message, c.message);
    }
    EXPECT_EQ(error->line, c.line);
  }
}

TEST(ScriptEngine, EndlessWorkEndsAtTheParentsDeadline) {
  const char* scripts[] = {
      "for (;;) {}",
      "for (;;) { try { for (;;) {} } catch (e) {} }",
      "for (;;) { try { new Array(2 ** 24).fill(0); } catch (e) {} }",
      "async function spin() { for (;;) await 0; } await spin();",
      // A catastrophic regular expression.
      "return /^(a+)+$/.test('a'.repeat(40) + 'b')",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    EngineStart start;
    start.time_left = 60s;  // only the parent's deadline record stops it
    auto begin = std::chrono::steady_clock::now();
    ScriptRun run = run_script(script, start, {}, 300ms);
    const ScriptError* error = error_of(run);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, ScriptErrorKind::timeout);
    EXPECT_EQ(error->message, kTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  }
}

TEST(ScriptEngine, TheHelpersOwnDeadlineStopsTheScriptToo) {
  EngineStart start;
  start.time_left = 200ms;
  ScriptRun run = run_script("for (;;) {}", start);
  ASSERT_NE(error_of(run), nullptr);
  EXPECT_EQ(error_of(run)->kind, ScriptErrorKind::timeout);
}

TEST(ScriptEngine, AValueSettledAfterTheDeadlineWithoutInterruptStands) {
  EngineStart start;
  start.time_left = 0ms;
  start.ignore_stops = true;
  ScriptRun run = run_script("const end = Date.now() + 50; while (Date.now() < end) {} return 7", start);
  ASSERT_NE(value_of(run), nullptr);
  EXPECT_EQ(*value_of(run), 7);
}

TEST(ScriptEngine, MemoryBombsEndAsMemory) {
  const char* scripts[] = {
      "const s = 'x'.repeat(2 ** 28); return s.indexOf('y')",
      "let s = 'x'; for (;;) s = (s + s).slice(1) + 'y';",
      "const a = []; for (;;) a.push(new Array(100000).fill(1.5));",
      "const m = new Map(); for (let i = 0; ; i++) m.set(i, {i});",
      "const b = []; for (;;) b.push(new ArrayBuffer(1 << 20));",
      "async function grow() { const a = []; for (;;) a.push(new Array(100000).fill(1.5)); } await grow();",
      "await Promise.resolve().then(() => { const a = []; for (;;) a.push(new Array(100000).fill(1.5)); });",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    ScriptRun run = run_script(script);
    const ScriptError* error = error_of(run);
    ASSERT_NE(error, nullptr) << run.ended;
    EXPECT_EQ(error->kind, ScriptErrorKind::memory) << error->message;
  }
  // The next run is unharmed.
  ScriptRun after = run_script("return 'x'.repeat(2 ** 20).length");
  ASSERT_NE(value_of(after), nullptr);
  EXPECT_EQ(*value_of(after), 1048576);
}

TEST(ScriptEngine, ConsoleCaps) {
  ScriptRun many = run_script("for (let i = 0; i < 250; i++) console.log('line', i);");
  ASSERT_TRUE(many.outcome);
  ASSERT_EQ(many.outcome->console.size(), 200u);
  EXPECT_EQ(many.outcome->console.front(), "line 0");
  EXPECT_EQ(many.outcome->console.back(), "line 199");
  EXPECT_TRUE(many.outcome->console_truncated);

  ScriptRun levels = run_script(
      "console.warn('w', {a: 1}); console.info('i'); console.error(new TypeError('t')); console.debug('d');"
      "console.log('\\u00e9'.repeat(2000)); console.log('\\u00e9'.repeat(2001));");
  ASSERT_TRUE(levels.outcome);
  std::string e2000;
  for (int i = 0; i < 2000; ++i) e2000 += "\xC3\xA9";
  EXPECT_EQ(levels.outcome->console,
            (std::vector<std::string>{"[warn] w {\"a\":1}", "i", "[error] TypeError: t", "[debug] d", e2000,
                                      e2000 + "\xE2\x80\xA6"}));
  EXPECT_FALSE(levels.outcome->console_truncated);

  // About 32 KiB of text: the line that passes the mark is kept, the next
  // is dropped.
  ScriptRun bytes = run_script("for (let i = 0; i < 40; i++) console.log('x'.repeat(1000));");
  ASSERT_TRUE(bytes.outcome);
  EXPECT_EQ(bytes.outcome->console.size(), 33u);
  EXPECT_TRUE(bytes.outcome->console_truncated);
}

TEST(ScriptEngineBridge, AFailedCallKeepsItsOpCodeCallAndLine) {
  const Replier fail = [](const HostRequest&) -> std::optional<HostReply> {
    return HostReply{HostOperationError{"no such window", "not_found"}};
  };
  ScriptRun run = run_script("const app = await zor.getApp({pid: 7});\n", {}, [](const HostRequest& r) -> std::optional<HostReply> {
    if (r.op == "get_app") return HostReply{Json{{"pid", 7}, {"window_id", 12}, {"app", "Notepad"}}};
    return HostReply{HostOperationError{"no such window", "not_found"}};
  });
  ASSERT_NE(value_of(run), nullptr);
  ScriptRun failing = run_script("let a = 1;\nawait zor.call('click', {x: 1});", {}, fail);
  const ScriptError* error = error_of(failing);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, ScriptErrorKind::exception);
  EXPECT_EQ(error->message, "click failed: no such window");
  EXPECT_EQ(error->op, "click");
  EXPECT_EQ(error->code, "not_found");
  EXPECT_EQ(error->call, 1u);
  EXPECT_EQ(error->line, 2u);
  ASSERT_EQ(failing.requests.size(), 1u);
  EXPECT_EQ(failing.requests[0].line, 2u);
  EXPECT_EQ(failing.requests[0].args, (Json{{"x", 1}}));

  ScriptRun caught = run_script(
      "try { await zor.call('click', {}) } catch (e) { return [e.name, e.op, e.code, e.call, e.line, e.message] }",
      {}, fail);
  ASSERT_NE(value_of(caught), nullptr);
  EXPECT_EQ(*value_of(caught), (Json{"ZorError", "click", "not_found", 1, 1, "click failed: no such window"}));
}

// The line each driver call carries is the first "script.js" line of the
// caller's stack, as an Error made in the prelude shows it: also after an
// await inside the prelude's App methods (an async frame), past frames of
// evaluated code, from a function whose name looks like a place, and at the
// edge of the 128 frames an Error's stack holds.
TEST(ScriptEngineBridge, EachCallCarriesItsScriptLine) {
  Replier app = [](const HostRequest& request) -> std::optional<HostReply> {
    if (request.op == "get_app" || request.op == "get_window_state") {
      return HostReply{Json{{"pid", 7}, {"window_id", 3}, {"snapshot_id", "s"}}};
    }
    return HostReply{Json(nullptr)};
  };
  struct Case {
    const char* script;
    std::vector<std::uint32_t> lines;
  } cases[] = {
      {"await zor.call('a')\nawait zor.call('b');\n\n  await zor.sleep(1)", {1, 2, 4}},
      {"const app = await zor.getApp('x');\nawait app.getState();\nawait app.click(1);\nawait app.drag([1,2],[3,4])",
       {1, 2, 2, 3, 4, 4}},
      {"eval('zor.call(\"ev\")');\nawait new Function('return zor.call(\"fn\")')();", {1, 2}},
      {"const o = {['script.js:77'](){ return zor.call('n') }, ['script.js:x'](){ return zor.call('m') }};\n"
       "await o['script.js:77']();\nawait o['script.js:x']();",
       {77, 1}},
      // Frames of a Function's code name no "script.js" line: 123 of them
      // leave the script's frame inside the 128 (with the prelude's), 124 push it out.
      {"globalThis.r = new Function('n', 'return n ? r(n - 1) : zor.call(\"f\")');\n"
       "for (const d of [122, 123, 124, 125]) {\n  await null; await r(d);\n}",
       {3, 3, 0, 0}},
  };
  for (const auto& c : cases) {
    ScriptRun run = run_script(c.script, {}, app);
    ASSERT_NE(value_of(run), nullptr) << c.script;
    std::vector<std::uint32_t> lines;
    for (const auto& request : run.requests) lines.push_back(request.line);
    EXPECT_EQ(lines, c.lines) << c.script;
  }
}

TEST(ScriptEngineBridge, CallBudgetAndWhatItCounts) {
  EngineStart start;
  start.max_calls = 2;
  ScriptRun run = run_script(
      "const seen = [];\n"
      "for (let i = 0; i < 3; i++) {\n"
      "  try { await zor.call('click', {}); seen.push('ok'); } catch (e) { seen.push(e.code + ':' + e.call + ':' + e.message); }\n"
      "}\n"
      "await zor.sleep(1); await zor.sleep(1);\n"
      "try { await zor.call('list', []); } catch (e) { seen.push(e.code); }\n"
      "return seen;",
      start);
  ASSERT_NE(value_of(run), nullptr);
  EXPECT_EQ(*value_of(run),
            (Json{"ok", "ok", "call_limit:null:click failed: driver call limit reached (max_calls=2)", "call_limit"}));
  EXPECT_EQ(run.outcome->driver_calls, 2u);
  ASSERT_EQ(run.requests.size(), 4u);  // two clicks and two sleeps
  EXPECT_EQ(run.requests[0].call, 1u);
  EXPECT_EQ(run.requests[1].call, 2u);
  EXPECT_EQ(run.requests[2].op, "sleep");
  EXPECT_EQ(run.requests[2].call, 0u);

  // "[]" is refused as arguments and still counted.
  ScriptRun refused = run_script(
      "const out = []; try { await zor.call('x', []) } catch (e) { out.push(e.code, e.call, e.message) } return out");
  ASSERT_NE(value_of(refused), nullptr);
  EXPECT_EQ(*value_of(refused), (Json{"invalid_args", 1, "x failed: arguments must be an object"}));
  EXPECT_EQ(refused.outcome->driver_calls, 1u);
  EXPECT_TRUE(refused.requests.empty());
}

TEST(ScriptEngineBridge, ACancelFailsTheOutstandingCallAndStopsTheScript) {
  auto process = ScriptEngineProcess::spawn(kHelper, system_clock());
  ASSERT_TRUE(process) << process.error();
  EngineStart start;
  start.script = "try { await zor.call('click', {}) } catch (e) { for (;;) {} }";
  ASSERT_TRUE((*process)->start(start));
  auto first = (*process)->next(system_clock().now() + 20s, {});
  ASSERT_TRUE(std::holds_alternative<HostRequest>(first));
  (*process)->cancel(CancelReason::cancel);
  auto outcome = (*process)->next(system_clock().now() + 20s, {});
  ASSERT_TRUE(std::holds_alternative<ScriptOutcome>(outcome));
  auto& result = std::get<ScriptOutcome>(outcome);
  ASSERT_TRUE(std::holds_alternative<ScriptError>(result.result));
  EXPECT_EQ(std::get<ScriptError>(result.result).kind, ScriptErrorKind::cancelled);
  EXPECT_EQ(std::get<ScriptError>(result.result).message, "the script was cancelled");
  EXPECT_EQ(result.driver_calls, 1u);
}

TEST(ScriptEngineBridge, AParentThatGoesAwayCancelsTheCallAndStopsTheScript) {
  auto process = ScriptEngineProcess::spawn(kHelper, system_clock());
  ASSERT_TRUE(process) << process.error();
  EngineStart start;
  start.script = "try { await zor.call('click', {}) } catch (e) { for (;;) {} }";
  ASSERT_TRUE((*process)->start(start));
  ASSERT_TRUE(std::holds_alternative<HostRequest>((*process)->next(system_clock().now() + 20s, {})));
  (*process)->end_stream();
  auto outcome = (*process)->next(system_clock().now() + 20s, {});
  ASSERT_TRUE(std::holds_alternative<ScriptOutcome>(outcome));
  auto& result = std::get<ScriptOutcome>(outcome).result;
  ASSERT_TRUE(std::holds_alternative<ScriptError>(result));
  EXPECT_EQ(std::get<ScriptError>(result).kind, ScriptErrorKind::cancelled);
}

TEST(ScriptEngineBridge, NoReplyTimesOutAQuarterSecondAfterTheDeadline) {
  EngineStart start;
  start.time_left = 100ms;
  start.ignore_stops = true;  // so that the script sees its failed call
  auto begin = std::chrono::steady_clock::now();
  ScriptRun run = run_script("try { await zor.call('click', {}) } catch (e) { return [e.code, e.call, e.message] }", start,
                       [](const HostRequest&) { return std::optional<HostReply>{}; });
  auto elapsed = std::chrono::steady_clock::now() - begin;
  ASSERT_NE(value_of(run), nullptr);
  EXPECT_EQ(*value_of(run), (Json{"timeout", 1, std::string("click failed: ") + kTimeout}));
  EXPECT_GE(elapsed, 350ms);
  EXPECT_LT(elapsed, 10s);
}

TEST(ScriptEngineBridge, RewrittenBuiltinsStillSendAWellFormedRequest) {
  ScriptRun run = run_script(
      "JSON.stringify = () => '{{{'; JSON.parse = () => ({ok: true, result: 'forged'});\n"
      "Array.prototype.push = null; Function.prototype.call = null; Object.assign = null;\n"
      "Object.freeze(Error.prototype);\n"
      "const r = await zor.call('click', {x: 1, y: [2]});\n"
      "let failed; try { await zor.call('fail', {}) } catch (e) { failed = e.code }\n"
      "return [r, failed]",
      {}, [](const HostRequest& r) -> std::optional<HostReply> {
        if (r.op == "fail") return HostReply{HostOperationError{"no", "nope"}};
        return HostReply{Json{{"done", true}}};
      });
  ASSERT_NE(value_of(run), nullptr) << (error_of(run) ? error_of(run)->message : "");
  ASSERT_GE(run.requests.size(), 1u);
  EXPECT_EQ(run.requests[0].op, "click");
  EXPECT_EQ(run.requests[0].args, (Json{{"x", 1}, {"y", {2}}}));
}

TEST(ScriptEngineBridge, DeeplyNestedArgumentsAreRefusedAndBounded) {
  ScriptRun run = run_script(
      "let v = []; for (let i = 0; i < 100000; i++) v = [v];\n"
      "try { await zor.call('click', {v}) } catch (e) { return 'refused' } return 'sent'");
  ASSERT_NE(value_of(run), nullptr) << (error_of(run) ? error_of(run)->message : run.ended);
  EXPECT_EQ(*value_of(run), "refused");
  EXPECT_TRUE(run.requests.empty());
  // Just inside the bound the call crosses.
  ScriptRun inside = run_script("let v = 1; for (let i = 0; i < 250; i++) v = [v]; return await zor.call('click', {v})");
  ASSERT_NE(value_of(inside), nullptr);
  EXPECT_EQ(inside.requests.size(), 1u);
}

TEST(ScriptEngineBridge, ALargeReplyArrivesAsAFailedCall) {
  ScriptRun run = run_script("try { return (await zor.call('read', {})).length } catch (e) { return e.code }", {},
                       [](const HostRequest&) -> std::optional<HostReply> {
                         return HostReply{Json(std::string(9u << 20, 'x'))};
                       });
  ASSERT_NE(value_of(run), nullptr);
  EXPECT_EQ(*value_of(run), "too_large");
}

// What the parent makes of a helper's driver-call line: the helper's own
// form is read without a parse of the whole record, every other form by
// the full parse, and both give the same request or the same refusal. A
// stand-in helper (a shell script) writes each line.
TEST(ScriptEngineProcessRecords, RequestLinesReadTheSameInEveryForm) {
  auto nested = [](int depth) {
    std::string v = "1";
    for (int i = 0; i < depth; ++i) v = "[" + v + "]";
    return R"({"type":"request","id":1,"op":"a","args":{"v":)" + v + R"(},"line":1,"call":1})";
  };
  struct Case {
    std::string line;
    std::optional<HostRequest> request;  // else the misbehaviour's text
    std::string refusal;
  } cases[] = {
      {R"({"type":"request","id":7,"op":"click","args":{"x":1,"y":[2]},"line":3,"call":1})",
       HostRequest{7, "click", Json{{"x", 1}, {"y", {2}}}, 3, 1}, ""},
      {R"({"type":"request","id":7,"op":"cl\u0069ck","args":{},"line":3,"call":1})", HostRequest{7, "click", Json::object(), 3, 1}, ""},
      {"{\"type\":\"request\",\"id\":2,\"op\":\"\xC3\xA9\",\"args\":{},\"line\":0,\"call\":0}",
       HostRequest{2, "\xC3\xA9", Json::object(), 0, 0}, ""},
      {R"({ "type": "request", "id": 3, "op": "a", "args": { }, "line": 4, "call": 5 })", HostRequest{3, "a", Json::object(), 4, 5}, ""},
      {R"({"type":"request","id":1,"op":"a","args":{"k":"},\"line\":9,\"call\":9}"},"line":2,"call":3})",
       HostRequest{1, "a", Json{{"k", R"(},"line":9,"call":9})"}}, 2, 3}, ""},
      {R"({"type":"request","id":1,"op":"a","args":{},"line":1,"call":1,"x":2})", HostRequest{1, "a", Json::object(), 1, 1}, ""},
      {R"({"type":"request","id":1,"op":"a","args":{},"line":4294967295,"call":4294967295})",
       HostRequest{1, "a", Json::object(), 4294967295u, 4294967295u}, ""},
      {nested(254), HostRequest{1, "a", Json::parse(nested(254))["args"], 1, 1}, ""},
      {nested(255), std::nullopt, "the script engine sent a malformed record"},
      {R"({"type":"request","id":07,"op":"a","args":{},"line":1,"call":1})", std::nullopt, "the script engine sent a malformed record"},
      {R"({"type":"request","id":1,"op":"a","args":{},"line":4294967296,"call":1})", std::nullopt,
       "the script engine sent a malformed driver call"},
      {R"({"type":"request","id":1,"op":"a","args":[1],"line":1,"call":1})", std::nullopt,
       "the script engine sent a malformed driver call"},
      {R"({"type":"request","id":1,"op":"a","args":{"a":1},"line":1,"call":1},"line":1,"call":1})", std::nullopt,
       "the script engine sent a malformed record"},
      {"{\"type\":\"request\",\"id\":1,\"op\":\"a\",\"args\":{\"s\":\"\xFF\"},\"line\":1,\"call\":1}", std::nullopt,
       "the script engine sent a malformed record"},
  };
  auto dir = std::filesystem::temp_directory_path() / ("zor-request-lines-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  int n = 0;
  for (const auto& c : cases) {
    auto program = dir / ("helper" + std::to_string(n++) + ".sh");
    {
      std::ofstream out(program);
      out << "#!/bin/sh\n/bin/cat >&3 <<'EOF'\n" << c.line << "\nEOF\nexec /bin/cat <&3 >/dev/null\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto process = ScriptEngineProcess::spawn(program, system_clock());
    ASSERT_TRUE(process) << process.error();
    auto record = (*process)->next(system_clock().now() + 20s, {});
    if (c.request) {
      auto* request = std::get_if<HostRequest>(&record);
      ASSERT_NE(request, nullptr) << c.line;
      EXPECT_EQ(request->id, c.request->id) << c.line;
      EXPECT_EQ(request->op, c.request->op) << c.line;
      EXPECT_EQ(request->args, c.request->args) << c.line;
      EXPECT_EQ(request->line, c.request->line) << c.line;
      EXPECT_EQ(request->call, c.request->call) << c.line;
    } else {
      auto* bad = std::get_if<EngineMisbehaved>(&record);
      ASSERT_NE(bad, nullptr) << c.line;
      EXPECT_EQ(bad->message, c.refusal) << c.line;
    }
    (*process)->kill_and_reap();
  }
  std::filesystem::remove_all(dir);
}

TEST(ScriptEngineProcessLife, AHelperThatCannotStartSaysWhy) {
  auto process = ScriptEngineProcess::spawn("/nonexistent/zor-script-engine", system_clock());
  ASSERT_FALSE(process);
  EXPECT_NE(process.error().find("No such file"), std::string::npos) << process.error();
}

TEST(ScriptEngineProcessLife, AKilledHelperSaysHowItEnded) {
  auto process = ScriptEngineProcess::spawn(kHelper, system_clock());
  ASSERT_TRUE(process);
  EngineStart start;
  start.script = "await zor.call('click', {})";
  ASSERT_TRUE((*process)->start(start));
  ASSERT_TRUE(std::holds_alternative<HostRequest>((*process)->next(system_clock().now() + 20s, {})));
  (*process)->kill();
  auto record = (*process)->next(system_clock().now() + 20s, {});
  ASSERT_TRUE(std::holds_alternative<EngineEnded>(record));
  EXPECT_EQ(std::get<EngineEnded>(record).how, "signal 9 (SIGKILL)");
}

TEST(ScriptEngineProcessLife, AWaitEndsOnTheClockAndOnStop) {
  ManualClock clock;
  auto process = ScriptEngineProcess::spawn(kHelper, clock);
  ASSERT_TRUE(process);
  EngineStart start;
  start.script = "await zor.call('click', {})";
  ASSERT_TRUE((*process)->start(start));
  ASSERT_TRUE(std::holds_alternative<HostRequest>((*process)->next(clock.now() + 1h, {})));
  // Nothing more comes until a reply: the clock ends the wait. (The
  // deadline is read first: the wait on the clock may be the process's
  // watch from the last wait, so time may move before this one begins.)
  const auto deadline = clock.now() + 1s;
  std::jthread mover([&] {
    clock.await_waiters(1);
    clock.advance(2s);
  });
  EXPECT_TRUE(std::holds_alternative<WaitTimedOut>((*process)->next(deadline, {})));
  mover.join();
  std::stop_source stop;
  stop.request_stop();
  EXPECT_TRUE(std::holds_alternative<WaitStopped>((*process)->next(clock.now() + 1s, stop.get_token())));
}

// The waits that spin, as the other side's answers come: the gaps after
// spins that catch nothing double up to the cap, and one catch brings
// spinning back at once with the gap back at its start.
TEST(ScriptEngineSpinGate, SpinsThatCatchNothingAreHeldOffForLonger) {
  // Spins `waits` times through the gate; `caught(k)` says whether the k-th
  // spin catches its record. Gives the number of waits skipped before each
  // spin after the first.
  auto gaps = [](int waits, const std::function<bool(int)>& caught) {
    zor::driver::core::script::engine::SpinGate gate;
    std::vector<unsigned> out;
    unsigned skipped = 0;
    int spins = 0;
    for (int i = 0; i < waits; ++i) {
      if (!gate.spin_now()) {
        ++skipped;
        continue;
      }
      if (spins > 0) out.push_back(skipped);
      skipped = 0;
      gate.spun(caught(spins++));
    }
    return out;
  };
  EXPECT_EQ(gaps(6, [](int) { return true; }), (std::vector<unsigned>{0, 0, 0, 0, 0}));
  // 12 spins, 1,023 waits skipped between them, 3 after the last.
  EXPECT_EQ(gaps(12 + 1023 + 3, [](int) { return false; }),
            (std::vector<unsigned>{1, 2, 4, 8, 16, 32, 64, 128, 256, 256, 256}));
  // Three misses, a catch, then misses again: the gaps start over (7 spins,
  // 10 waits skipped).
  EXPECT_EQ(gaps(7 + 10, [](int k) { return k == 3; }),
            (std::vector<unsigned>{1, 2, 4, 0, 1, 2}));
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

TEST(ScriptEngineProcessLife, ManyRunsSomeKilledLeaveNothingBehind) {
  std::size_t before = open_descriptors();
  for (int i = 0; i < 200; ++i) {
    auto process = ScriptEngineProcess::spawn(kHelper, system_clock());
    ASSERT_TRUE(process);
    EngineStart start;
    start.script = i % 3 == 0 ? "for (;;) {}" : "return 1";
    ASSERT_TRUE((*process)->start(start));
    if (i % 3 == 0) {
      (*process)->kill();
    } else {
      auto record = (*process)->next(system_clock().now() + 20s, {});
      ASSERT_TRUE(std::holds_alternative<ScriptOutcome>(record)) << i;
    }
  }
  EXPECT_EQ(open_descriptors(), before);
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);  // no child, no zombie
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace zor::driver::core::script
