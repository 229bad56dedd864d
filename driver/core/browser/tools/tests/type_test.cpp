#include "driver/core/browser/tools/type.h"

#include <atomic>
#include <functional>
#include <limits>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "driver/contract/tool_result.h"
#include "driver/core/browser/cdp/tests/fixture.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/input/focus_guard.h"
#include "driver/core/browser/tool_state.h"
#include "driver/core/browser/tools/frame.h"
#include "driver/core/tool/action_record.h"
#include "driver/sdk/typed_result.h"

namespace zor::driver::core::browser {
namespace type_test {

using namespace std::chrono_literals;
using Reply = std::expected<Json, CdpCommandError>;

Reply failed(std::string text) { return std::unexpected(CdpCommandError{CdpCommandError::Kind::failed, std::move(text)}); }
Reply value(Json v) { return Json{{"result", Json{{"type", "x"}, {"value", std::move(v)}}}}; }

// An element's page as the tests script it: every command is recorded and
// answered by what the page is (an editable single-line field by default),
// with one command made to fail by its method and its number among the
// commands of that method.
struct ScriptedPage : TabCommands {
  bool editable = true;
  std::optional<Json> single_line = Json(true);
  bool focus_ready = true;
  Json selected = 0;  // the select-for-replace answer
  std::string fail_method;
  std::size_t fail_at = 0;  // 1-based among `fail_method`'s commands
  std::function<Reply(std::string_view, const Json&)> override_answer;

  std::vector<std::pair<std::string, Json>> sent;
  std::map<std::string, std::size_t> counts;

  Reply send(std::string_view method, const Json& params) override {
    sent.emplace_back(std::string(method), params);
    const std::size_t n = ++counts[std::string(method)];
    if (method == fail_method && n == fail_at) return failed("CDP " + std::string(method) + " failed (-32000): no");
    if (override_answer) {
      if (auto answer = override_answer(method, params); answer || answer.error().text != "pass") return answer;
    }
    if (method == "DOM.resolveNode") return Json{{"object", Json{{"objectId", "obj-1"}}}};
    if (method == "DOM.getBoxModel") {
      return Json{{"model", Json{{"content", Json::array({10, 20, 30, 20, 30, 40, 10, 40})}}}};
    }
    if (method == "Runtime.callFunctionOn") {
      const std::string function = params.value("functionDeclaration", "");
      if (function == kEditableFocusCheck) return value(editable);
      if (function == kSingleLineCheck) return single_line ? value(*single_line) : failed("CDP no value");
      if (function == kFocusReadyCheck) return value(focus_ready);
      if (function == kSelectForReplace) return value(selected);
      return failed("unexpected page function");
    }
    return Json::object();
  }
  std::string_view session_id() const override { return "S1"; }

  // The commands after the element was proven editable (from the
  // scrolling on), method and params in one compact line each.
  std::vector<std::string> typing() const {
    std::vector<std::string> rows;
    bool started = false;
    for (const auto& [method, params] : sent) {
      if (method == "DOM.scrollIntoViewIfNeeded") started = true;
      if (!started || method == "DOM.scrollIntoViewIfNeeded" || method == "DOM.getBoxModel") continue;
      if (method == "Runtime.callFunctionOn") {
        const std::string function = params.value("functionDeclaration", "");
        rows.push_back(function == kFocusReadyCheck ? "ready?" : function == kSelectForReplace ? "select" : "page fn");
        continue;
      }
      if (method == "DOM.focus") {
        rows.push_back("focus");
        continue;
      }
      rows.push_back(method + " " + params.dump());
    }
    return rows;
  }
  std::size_t count(const std::string& method) const {
    const auto found = counts.find(method);
    return found == counts.end() ? 0 : found->second;
  }
};

// A closing sender that only records.
struct ClosingTab : TabCommands {
  std::vector<std::string> sent;
  Reply send(std::string_view method, const Json& params) override {
    sent.push_back(std::string(method) + " " + params.dump());
    return Json::object();
  }
  std::string_view session_id() const override { return "S1"; }
};

const std::string kOn = R"(Emulation.setFocusEmulationEnabled {"enabled":true})";
const std::string kOff = R"(Emulation.setFocusEmulationEnabled {"enabled":false})";
std::string insert(const std::string& text) { return "Input.insertText " + Json{{"text", text}}.dump(); }
std::string key(const std::string& params) { return "Input.dispatchKeyEvent " + params; }
const std::vector<std::string> kEnter = {
    key(R"({"type":"keyDown","key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"nativeVirtualKeyCode":13})"),
    key(R"({"type":"char","key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"nativeVirtualKeyCode":13,"text":"\r","unmodifiedText":"\r"})"),
    key(R"({"type":"keyUp","key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"nativeVirtualKeyCode":13})")};
const std::vector<std::string> kDelete = {
    key(R"({"type":"keyDown","key":"Delete","code":"Delete","windowsVirtualKeyCode":46,"nativeVirtualKeyCode":46})"),
    key(R"({"type":"keyUp","key":"Delete","code":"Delete","windowsVirtualKeyCode":46,"nativeVirtualKeyCode":46})")};
std::vector<std::string> letter(const std::string& c) {
  const Json text(c);
  return {key(R"({"type":"keyDown","key":)" + text.dump() + "}"),
          key(R"({"type":"char","key":)" + text.dump() + R"(,"text":)" + text.dump() + R"(,"unmodifiedText":)" +
              text.dump() + "}"),
          key(R"({"type":"keyUp","key":)" + text.dump() + "}")};
}
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
// Emulation on, one focus round that is ready at once, and the focus after
// the settling pause.
const std::vector<std::string> kFocused = {kOn, "focus", "ready?", "focus"};

BrowserTypeRequest request(std::string text, BrowserTypeMode mode = BrowserTypeMode::insert_text, bool replace = false) {
  BrowserTypeRequest made;
  made.backend_node_id = 42;
  made.text = std::move(text);
  made.mode = mode;
  made.replace = replace;
  return made;
}

constexpr auto kKeys = BrowserTypeMode::keystrokes;
constexpr auto kInsert = BrowserTypeMode::insert_text;

TEST(BrowserTypeTest, WhatEachTextSendsAndCounts) {
  struct Case {
    const char* name;
    BrowserTypeRequest request;
    Json single_line;
    Json selected;
    std::vector<std::string> typing;
    BrowserTyped typed;
  };
  const std::vector<Case> cases = {
      {"empty text, insert", request(""), true, 0, {insert("")}, {0, 0, 0, false}},
      {"empty text, keystrokes", request("", kKeys), true, 0, join({kFocused, {kOff}}), {0, 0, 0, false}},
      {"empty text replacing 3 (insert)", request("", kInsert, true), true, 3,
       join({kFocused, {"select"}, kDelete, {kOff}}), {0, 0, 3, false}},
      {"empty text replacing 3 (keystrokes)", request("", kKeys, true), true, 3,
       join({kFocused, {"select"}, kDelete, {kOff}}), {0, 0, 3, false}},
      {"empty text on an empty field", request("", kInsert, true), true, 0, join({kFocused, {"select", kOff}}),
       {0, 0, 0, false}},
      {"a word and Enter into a single-line field", request("hello\n"), true, 0,
       join({kFocused, {insert("hello")}, kEnter, {kOff}}), {5, 5, 0, true}},
      {"a word and a newline into a textarea", request("hello\n"), false, 0, {insert("hello\n")}, {6, 6, 0, false}},
      {"a newline typed as Enter keys into a textarea", request("hi\n", kKeys), false, 0,
       join({kFocused, letter("h"), letter("i"), kEnter, {kOff}}), {3, 3, 0, false}},
      {"two newlines: one typed, then Enter", request("\n\n"), true, 0, join({kFocused, {insert("\n")}, kEnter, {kOff}}),
       {1, 1, 0, true}},
      {"one newline: an empty insert, then Enter", request("\n"), true, 0, join({kFocused, {insert("")}, kEnter, {kOff}}),
       {0, 0, 0, true}},
      {"a character outside the BMP is one triple", request("\xF0\x9F\x98\x80", kKeys), true, 0,
       join({kFocused, letter("\xF0\x9F\x98\x80"), {kOff}}), {1, 1, 0, false}},
      {"replacing with text selects, then inserts", request("ab", kInsert, true), true, 2,
       join({kFocused, {"select", insert("ab"), kOff}}), {2, 2, 2, false}},
      {"scalar values, not bytes", request("a\xC3\xA9\xF0\x9F\x98\x80"), true, 0, {insert("a\xC3\xA9\xF0\x9F\x98\x80")},
       {3, 3, 0, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPage page;
    page.single_line = c.single_line;
    page.selected = c.selected;
    ClosingTab closing;
    ManualClock clock;
    std::optional<ViewportPoint> noticed;
    const auto typed = type_into_ref(page, closing, clock, {}, c.request, [&](ViewportPoint p) { noticed = p; });
    ASSERT_TRUE(typed.has_value()) << typed.error().refusal.message;
    EXPECT_EQ(typed->requested, c.typed.requested);
    EXPECT_EQ(typed->delivered, c.typed.delivered);
    EXPECT_EQ(typed->replaced, c.typed.replaced);
    EXPECT_EQ(typed->enter_pressed, c.typed.enter_pressed);
    EXPECT_EQ(page.typing(), c.typing);
    EXPECT_TRUE(closing.sent.empty());
    // The element's centre went to the platform's notice.
    ASSERT_TRUE(noticed.has_value());
    EXPECT_EQ(noticed->x, 20);
    EXPECT_EQ(noticed->y, 30);
    // Before the typing: focus, resolve, the editable check (and the
    // single-line check for a trailing newline), addressed to node 42.
    ASSERT_GE(page.sent.size(), 3u);
    EXPECT_EQ(page.sent[0].first + " " + page.sent[0].second.dump(), R"(DOM.focus {"backendNodeId":42})");
    EXPECT_EQ(page.sent[1].first + " " + page.sent[1].second.dump(), R"(DOM.resolveNode {"backendNodeId":42})");
    EXPECT_EQ(page.sent[2].second.dump(),
              Json({{"objectId", "obj-1"}, {"functionDeclaration", kEditableFocusCheck}, {"returnByValue", true}})
                  .dump());
  }
}

TEST(BrowserTypeTest, KeystrokesWaitOnTheClock) {
  ScriptedPage page;
  ClosingTab closing;
  ManualClock clock;
  const auto start = clock.now();
  ASSERT_TRUE(type_into_ref(page, closing, clock, {}, request("abc", kKeys), {}).has_value());
  // 100 ms settling, then 15 ms after each of the three characters.
  EXPECT_EQ(clock.now() - start, 145ms);
  // The insert route without replace or Enter waits for nothing.
  ScriptedPage plain;
  const auto before = clock.now();
  ASSERT_TRUE(type_into_ref(plain, closing, clock, {}, request("abc"), {}).has_value());
  EXPECT_EQ(clock.now() - before, 0ms);
}

TEST(BrowserTypeTest, RefusalsBeforeAnythingIsTyped) {
  using K = BrowserRefusalKind;
  struct Case {
    const char* name;
    std::function<void(ScriptedPage&)> page;
    BrowserTypeRequest request;
    K kind;
    std::string message;
    std::vector<std::string> typing;
  };
  const std::string focus_error = "CDP DOM.focus failed (-32000): no";
  const std::vector<Case> cases = {
      {"the element cannot be focused", [](ScriptedPage& p) { p.fail_method = "DOM.focus"; p.fail_at = 1; },
       request("a"), K::ref_stale, "the ref's node can no longer be focused \u2014 re-snapshot the tab", {}},
      {"the node does not resolve", [](ScriptedPage& p) { p.fail_method = "DOM.resolveNode"; p.fail_at = 1; },
       request("a"), K::ref_stale, "the ref's node no longer resolves in the live page", {}},
      {"the node has no object id",
       [](ScriptedPage& p) {
         p.override_answer = [](std::string_view method, const Json&) -> Reply {
           if (method == "DOM.resolveNode") return Json{{"object", Json{{"type", "object"}}}};
           return failed("pass");
         };
       },
       request("a"), K::ref_stale, "the ref's node no longer resolves in the live page", {}},
      {"not editable", [](ScriptedPage& p) { p.editable = false; }, request("a"), K::input_trust_unavailable,
       "the requested ref is not a focused editable element", {}},
      {"single-line check inconclusive", [](ScriptedPage& p) { p.single_line = Json("yes"); }, request("a\n"),
       K::input_trust_unavailable,
       "could not tell whether the ref is a single-line field, so the trailing newline was not sent; nothing was "
       "typed",
       {}},
      {"single-line check failed", [](ScriptedPage& p) { p.single_line.reset(); }, request("a\n"),
       K::input_trust_unavailable,
       "could not tell whether the ref is a single-line field, so the trailing newline was not sent; nothing was "
       "typed",
       {}},
      {"keystrokes: emulation cannot be enabled",
       [](ScriptedPage& p) { p.fail_method = "Emulation.setFocusEmulationEnabled"; p.fail_at = 1; },
       request("a", kKeys), K::input_trust_unavailable,
       "the inactive tab could not enter CDP focus emulation for trusted keystrokes: CDP "
       "Emulation.setFocusEmulationEnabled failed (-32000): no",
       {kOn}},
      {"insert: the preparation cannot enable emulation",
       [](ScriptedPage& p) { p.fail_method = "Emulation.setFocusEmulationEnabled"; p.fail_at = 1; },
       request("a\n"), K::input_trust_unavailable,
       "the inactive tab could not prepare trusted key input: CDP Emulation.setFocusEmulationEnabled failed "
       "(-32000): no",
       {kOn}},
      {"keystrokes: focus fails during the attempts", [](ScriptedPage& p) { p.fail_method = "DOM.focus"; p.fail_at = 2; },
       request("a", kKeys), K::input_trust_unavailable,
       "the exact editable ref did not become focus-ready under CDP emulation: " + focus_error, {kOn, "focus", kOff}},
      {"keystrokes: focus after the settling fails", [](ScriptedPage& p) { p.fail_method = "DOM.focus"; p.fail_at = 3; },
       request("a", kKeys), K::ref_stale, "the exact editable ref became stale before trusted typing: " + focus_error,
       {kOn, "focus", "ready?", "focus", kOff}},
      {"insert: focus after the settling fails", [](ScriptedPage& p) { p.fail_method = "DOM.focus"; p.fail_at = 3; },
       request("a", kInsert, true), K::input_trust_unavailable,
       "the inactive tab could not prepare trusted key input: the exact editable ref did not become focus-ready "
       "under CDP emulation: " + focus_error,
       {kOn, "focus", "ready?", "focus", kOff}},
      {"replace: the content cannot be selected", [](ScriptedPage& p) { p.selected = -1; },
       request("a", kKeys, true), K::action_unavailable,
       "replace=true could not select the ref's content: the ref is not a text input, textarea, or contenteditable "
       "element, so its content cannot be selected for replacement",
       join({kFocused, {"select", kOff}})},
      {"replace: the select script fails", [](ScriptedPage& p) {
         p.override_answer = [](std::string_view method, const Json& params) -> Reply {
           if (method == "Runtime.callFunctionOn" && params.value("functionDeclaration", "") == kSelectForReplace) {
             return failed("CDP Runtime.callFunctionOn failed (-32000): gone");
           }
           return failed("pass");
         };
       },
       request("", kInsert, true), K::action_unavailable,
       "replace=true could not select the ref's content: CDP Runtime.callFunctionOn failed (-32000): gone",
       join({kFocused, {"select", kOff}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPage page;
    c.page(page);
    ClosingTab closing;
    ManualClock clock;
    const auto typed = type_into_ref(page, closing, clock, {}, c.request, {});
    ASSERT_FALSE(typed.has_value());
    EXPECT_EQ(typed.error().refusal.kind, c.kind);
    EXPECT_EQ(typed.error().refusal.message, c.message);
    EXPECT_EQ(typed.error().delivered, 0u);
    EXPECT_FALSE(typed.error().refusal.detail.has_value());
    EXPECT_EQ(page.typing(), c.typing);
    EXPECT_EQ(page.count("Input.insertText") + page.count("Input.dispatchKeyEvent"), 0u);
    // Emulation is never left on: either switched off, or never on.
    EXPECT_TRUE(closing.sent.empty());
  }
}

TEST(BrowserTypeTest, APageThatNeverBecomesFocusReadyIsTriedTwentyTimes25MsApart) {
  for (const auto mode : {kKeys, kInsert}) {
    ScriptedPage page;
    page.focus_ready = false;
    ClosingTab closing;
    ManualClock clock;
    const auto start = clock.now();
    const auto typed = type_into_ref(page, closing, clock, {}, request("a", mode, true), {});
    ASSERT_FALSE(typed.has_value());
    EXPECT_EQ(typed.error().refusal.kind, BrowserRefusalKind::input_trust_unavailable);
    const std::string reason = "the exact editable ref did not become focus-ready under CDP emulation";
    EXPECT_EQ(typed.error().refusal.message,
              mode == kKeys ? reason : "the inactive tab could not prepare trusted key input: " + reason);
    // The element's own focus, then twenty rounds, each followed by a pause.
    EXPECT_EQ(page.count("DOM.focus"), 21u);
    EXPECT_EQ(clock.now() - start, 20 * 25ms);
    const auto typing = page.typing();
    ASSERT_FALSE(typing.empty());
    EXPECT_EQ(typing.front(), kOn);
    EXPECT_EQ(typing.back(), kOff);
    EXPECT_EQ(page.count("Input.dispatchKeyEvent") + page.count("Input.insertText"), 0u);
  }
}

TEST(BrowserTypeTest, ReadyOnTheTwentiethRoundTypesReadyOnlyOnTheTwentyFirstDoesNot) {
  for (const int ready_at : {20, 21}) {
    SCOPED_TRACE(ready_at);
    ScriptedPage page;
    int checks = 0;
    page.override_answer = [&](std::string_view method, const Json& params) -> Reply {
      if (method == "Runtime.callFunctionOn" && params.value("functionDeclaration", "") == kFocusReadyCheck) {
        return value(++checks >= ready_at);
      }
      return failed("pass");
    };
    ClosingTab closing;
    ManualClock clock;
    const auto typed = type_into_ref(page, closing, clock, {}, request("a", kKeys), {});
    EXPECT_EQ(typed.has_value(), ready_at == 20);
    EXPECT_EQ(checks, 20);
    EXPECT_EQ(page.count("Input.dispatchKeyEvent"), ready_at == 20 ? 3u : 0u);
  }
}

TEST(BrowserTypeTest, FailuresWhileTypingSayHowFarDeliveryGot) {
  struct Case {
    const char* name;
    BrowserTypeRequest request;
    std::string fail_method;
    std::size_t fail_at;
    std::uint64_t delivered;
    std::string message;
    std::string detail;
    std::vector<std::string> tail;  // the last commands sent
  };
  const std::string no = "CDP Input.dispatchKeyEvent failed (-32000): no";
  const std::vector<Case> cases = {
      {"the third keyDown", request("abcd", kKeys), "Input.dispatchKeyEvent", 7, 2,
       "trusted Input typing stopped after 2 of 4 character(s): " + no,
       R"({"requested_chars":4,"delivered_chars":2,"enter_pressed":false,"enter_uncertain":false,"retryable":false})",
       // Its keyUp still goes, never its char.
       {letter("b")[2], key(R"({"type":"keyDown","key":"c"})"), key(R"({"type":"keyUp","key":"c"})"), kOff}},
      {"the char of the trailing Enter", request("ab\n", kKeys), "Input.dispatchKeyEvent", 8, 2,
       "trusted Input typed all 2 character(s), but the trailing Enter key press failed partway, so the page may or "
       "may not have acted on it; read the page before retrying: " + no,
       R"({"requested_chars":2,"delivered_chars":2,"enter_pressed":false,"enter_uncertain":true,"retryable":false})",
       {kEnter[0], kEnter[1], kOff}},
      {"the first Enter event (insert)", request("ab\n"), "Input.dispatchKeyEvent", 1, 2,
       "trusted Input typed all 2 character(s), but the trailing Enter key press failed partway, so the page may or "
       "may not have acted on it; read the page before retrying: " + no,
       R"({"requested_chars":2,"delivered_chars":2,"enter_pressed":false,"enter_uncertain":true,"retryable":false})",
       {insert("ab"), kEnter[0], kOff}},
      {"switching emulation off after Enter", request("ab\n"), "Emulation.setFocusEmulationEnabled", 2, 2,
       "trusted Input typed all 2 character(s) and pressed Enter, but focus emulation could not be turned off: CDP "
       "Emulation.setFocusEmulationEnabled failed (-32000): no",
       R"({"requested_chars":2,"delivered_chars":2,"enter_pressed":true,"enter_uncertain":false,"retryable":false})",
       {kEnter[2], kOff}},
      {"the insert itself", request("ab"), "Input.insertText", 1, 0,
       "trusted Input typing stopped after 0 of 2 character(s): CDP Input.insertText failed (-32000): no",
       R"({"requested_chars":2,"delivered_chars":0,"enter_pressed":false,"enter_uncertain":false,"retryable":false})",
       {insert("ab")}},
      {"the Delete of a clearing", request("", kKeys, true), "Input.dispatchKeyEvent", 1, 0,
       "trusted Input typing stopped after 0 of 0 character(s): " + no,
       R"({"requested_chars":0,"delivered_chars":0,"enter_pressed":false,"enter_uncertain":false,"retryable":false})",
       {"select", kDelete[0], kOff}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPage page;
    page.selected = 3;
    page.fail_method = c.fail_method;
    page.fail_at = c.fail_at;
    ClosingTab closing;
    ManualClock clock;
    const auto typed = type_into_ref(page, closing, clock, {}, c.request, {});
    ASSERT_FALSE(typed.has_value());
    EXPECT_EQ(typed.error().refusal.kind, BrowserRefusalKind::input_incomplete);
    EXPECT_EQ(typed.error().refusal.message, c.message);
    ASSERT_TRUE(typed.error().refusal.detail.has_value());
    EXPECT_EQ(typed.error().refusal.detail->dump(), c.detail);
    EXPECT_EQ(typed.error().delivered, c.delivered);
    const auto typing = page.typing();
    ASSERT_GE(typing.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(typing.end() - static_cast<std::ptrdiff_t>(c.tail.size()), typing.end()), c.tail);
    // A failed switch-off is tried once more on the closing sender.
    const bool off_failed = c.fail_method == "Emulation.setFocusEmulationEnabled";
    EXPECT_EQ(closing.sent, off_failed ? std::vector<std::string>{kOff} : std::vector<std::string>{});
  }
}

// ---- the result ----

std::string text_of(const contract::ToolResult& result) {
  return std::get<contract::TextContent>(result.content.at(0)).text;
}

// The result as the host reads it: the call sequence's projection, then the
// typed decode.
void expect_host_reads(contract::ToolResult result) {
  ASSERT_TRUE(result.action_record.has_value());
  const auto summarized = tool::action_result_summary_text(result);
  ASSERT_TRUE(summarized.has_value()) << summarized.error();
  const auto decoded = sdk::decode_tool_result("browser_type", contract::tool_result_to_mcp_json(result));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
}

BrowserTypeCall call_of(std::optional<InputDeliveryMode> delivery, bool replace = false) {
  BrowserTypeCall call;
  call.target_id = "bt-1";
  call.tab_id = "tab-1";
  call.ref = "p3:7";
  call.frame = FrameKind::iframe;
  call.mode = kKeys;
  call.replace = replace;
  call.delivery = delivery;
  return call;
}

TEST(BrowserTypeResultTest, TheSuccessResultItsRecordAndTheHostsReading) {
  struct Case {
    std::optional<InputDeliveryMode> delivery;
    BrowserTyped typed;
    bool replace;
    std::string summary;
    contract::outputs::ActionDeliveryMode mode;
  };
  using M = contract::outputs::ActionDeliveryMode;
  const std::vector<Case> cases = {
      {std::nullopt, {0, 0, 0, false}, false, "typed 0 char(s) into tab-1", M::not_applicable},
      {InputDeliveryMode::foreground, {5, 5, 3, true}, true, "typed 5 char(s) into tab-1, replacing 3 char(s) and pressed Enter",
       M::foreground},
      {InputDeliveryMode::background, {6, 6, 0, false}, false, "typed 6 char(s) into tab-1", M::background},
  };
  for (const auto& c : cases) {
    auto outcome = browser_type_outcome(call_of(c.delivery, c.replace), c.typed);
    ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(outcome));
    const auto& result = std::get<contract::ToolResult>(outcome);
    EXPECT_EQ(text_of(result), c.summary);
    ASSERT_TRUE(result.structured_content.has_value());
    const Json expected = {{"status", "ok"},
                           {"target_id", "bt-1"},
                           {"tab_id", "tab-1"},
                           {"ref", "p3:7"},
                           {"frame", "iframe"},
                           {"mode", "keystrokes"},
                           {"chars", c.typed.requested},
                           {"requested_chars", c.typed.requested},
                           {"delivered_chars", c.typed.delivered},
                           {"replace", c.replace},
                           {"replaced_chars", c.typed.replaced},
                           {"enter_pressed", c.typed.enter_pressed}};
    EXPECT_EQ(result.structured_content->dump(), expected.dump());
    ASSERT_TRUE(result.action_record.has_value());
    EXPECT_EQ(result.action_record->effect, contract::outputs::ActionEffect::unverifiable);
    EXPECT_EQ(result.action_record->transport, ActionTransport::browser_cdp_input_key);
    EXPECT_EQ(result.action_record->requested_delivery, c.mode);
    EXPECT_EQ(result.action_record->delivered_count, std::optional<std::uint32_t>(c.typed.delivered));
    expect_host_reads(result);
  }
  // A count past 32 bits is reported at the top of the range.
  auto huge = browser_type_outcome(call_of(std::nullopt), BrowserTyped{5'000'000'000, 5'000'000'000, 0, false});
  EXPECT_EQ(std::get<contract::ToolResult>(huge).action_record->delivered_count,
            std::optional<std::uint32_t>(std::numeric_limits<std::uint32_t>::max()));
}

TEST(BrowserTypeResultTest, APartialTypingCarriesThePartialRecordANothingTypedOneIsAPlainRefusal) {
  ScriptedPage page;
  page.fail_method = "Input.dispatchKeyEvent";
  page.fail_at = 7;
  ClosingTab closing;
  ManualClock clock;
  const std::string secret = "hunter2";
  auto partial = browser_type_outcome(call_of(InputDeliveryMode::foreground),
                                      type_into_ref(page, closing, clock, {}, request(secret, kKeys), {}));
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(partial));
  const auto& result = std::get<contract::ToolResult>(partial);
  EXPECT_EQ(text_of(result),
            "refused (browser_input_incomplete): trusted Input typing stopped after 2 of 7 character(s): CDP "
            "Input.dispatchKeyEvent failed (-32000): no");
  EXPECT_EQ(text_of(result).find(secret), std::string::npos);
  ASSERT_TRUE(result.action_record.has_value());
  EXPECT_EQ(result.action_record->effect, contract::outputs::ActionEffect::partial);
  EXPECT_EQ(result.action_record->delivered_count, std::optional<std::uint32_t>(2));
  EXPECT_EQ(result.action_record->requested_delivery, contract::outputs::ActionDeliveryMode::foreground);
  expect_host_reads(result);

  ScriptedPage none;
  none.fail_method = "Input.insertText";
  none.fail_at = 1;
  auto refused = browser_type_outcome(call_of(std::nullopt), type_into_ref(none, closing, clock, {}, request(secret), {}));
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(refused));
  EXPECT_EQ(std::get<BrowserRefusal>(refused).kind, BrowserRefusalKind::input_incomplete);
  EXPECT_EQ(std::get<BrowserRefusal>(refused).message.find(secret), std::string::npos);
  // The call turns it into the refused result with the refused record.
  expect_host_reads(browser_refusal_record(std::nullopt, ActionTransport::browser_cdp_input_key, refused));
}

TEST(BrowserTypeTest, PageFunctionsAreTheExactTexts) {
  // Lengths of the texts as published, so an edit to any of them shows.
  EXPECT_EQ(kEditableFocusCheck.size(), 489u);
  EXPECT_EQ(kSingleLineCheck.size(), 74u);
  EXPECT_EQ(kFocusReadyCheck.size(), 164u);
  EXPECT_EQ(kSelectForReplace.size(), 732u);
  EXPECT_EQ(page_function_params("o", "f").dump(), R"({"objectId":"o","functionDeclaration":"f","returnByValue":true})");
  // An exception is no value, whatever the result holds.
  EXPECT_FALSE(page_function_value(Json{{"result", Json{{"value", true}}}, {"exceptionDetails", Json::object()}}));
  EXPECT_FALSE(page_function_value(Json{{"result", Json{{"type", "undefined"}}}}));
  EXPECT_EQ(page_function_value(Json{{"result", Json{{"value", false}}}}), std::optional<Json>(false));
}

TEST(BrowserTypeTest, CharactersAreScalarValuesAndBrokenBytesStandAlone) {
  struct Case {
    std::string text;
    std::vector<std::string> characters;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"ab", {"a", "b"}},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}},
      // A cut sequence, a lone continuation byte and a lead byte that
      // starts nothing are one character each.
      {"\xF0\x9F\x98", {"\xF0", "\x9F", "\x98"}},
      {"\x80" "a", {"\x80", "a"}},
      {"\xFF\xC0", {"\xFF", "\xC0"}},
      // An encoded surrogate and an overlong form are no characters either.
      {"\xED\xA0\x80", {"\xED", "\xA0", "\x80"}},
      {"\xE0\x80\xAF", {"\xE0", "\x80", "\xAF"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto character : split_characters(c.text)) got.emplace_back(character);
    EXPECT_EQ(got, c.characters) << c.characters.size();
  }
}

TEST(BrowserTypeTest, OnlyASemanticRefMustDeclareTheTypeAction) {
  struct Case {
    std::uint8_t ref_kind;
    std::vector<NodeActionKind> actions;
    bool refused;
  };
  const std::vector<Case> cases = {
      {0, {}, false},
      {0, {NodeActionKind::click}, false},
      {kSemanticRefKind, {NodeActionKind::type}, false},
      {kSemanticRefKind, {NodeActionKind::click, NodeActionKind::type}, false},
      {kSemanticRefKind, {NodeActionKind::click, NodeActionKind::scroll}, true},
      {kSemanticRefKind, {}, true},
  };
  for (const auto& c : cases) {
    PageRefRecord record;
    record.ref_kind = c.ref_kind;
    record.actions = c.actions;
    const auto refused = type_ref_capability_refusal(record, "p9:3");
    ASSERT_EQ(refused.has_value(), c.refused) << c.actions.size();
    if (refused) {
      EXPECT_EQ(refused->kind, BrowserRefusalKind::action_unavailable);
      EXPECT_EQ(refused->message, "semantic ref p9:3 does not declare the type action");
    }
  }
}

// ---- the call ----

TEST(RunBrowserTypeTest, ArgumentsAreReadInOrderAndTheModeBeforeTheGate) {
  ManualClock clock;
  auto state = make_browser_tool_state(std::make_shared<testing::FakeBrowserPlatform>(), clock);
  BrowserEngine engine(state, [](std::string_view, std::chrono::nanoseconds, std::stop_token)
                                  -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
    return std::unexpected(std::string("no browser here"));
  });
  const std::string session_text(kExplicitBrowserSessionText);
  struct Case {
    const char* arguments;
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"({"tab_id": 1, "text": 2, "session": "s1"})", "Missing required string field: target_id"},
      {R"({"target_id": "bt-1", "text": 2, "session": "s1"})", "Missing required string field: tab_id"},
      {R"({"target_id": "bt-1", "tab_id": "tab-1", "session": "s1"})", "Missing required string field: text"},
      {R"({"target_id": "bt-1", "tab_id": "tab-1", "text": "a", "mode": "KEYSTROKES"})", session_text},
      {R"({"target_id": "bt-1", "tab_id": "tab-1", "text": "a", "session": "s1", "mode": "KEYSTROKES"})",
       R"(mode must be "insert_text" or "keystrokes", got "KEYSTROKES")"},
      {R"({"target_id": "bt-1", "tab_id": "tab-1", "text": "a", "session": "s1", "mode": "a\"b\\c\n"})",
       R"(mode must be "insert_text" or "keystrokes", got "a\"b\\c\n")"},
  };
  for (const auto& c : cases) {
    auto outcome = run_browser_type(engine, tool::CallContext{}, Json::parse(c.arguments));
    ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(outcome)) << c.arguments;
    const auto& result = std::get<contract::ToolResult>(outcome);
    EXPECT_EQ(result.is_error, std::optional<bool>(true)) << c.arguments;
    EXPECT_EQ(text_of(result), c.text) << c.arguments;
  }
  // A mode of another type counts as absent; the ref is read only after the
  // binding, so an unknown target is refused first.
  for (const char* arguments : {R"({"target_id": "bt-1", "tab_id": "tab-1", "text": "a", "session": "s1", "mode": 5})",
                                R"({"target_id": "bt-1", "tab_id": "tab-1", "text": "a", "session": "s1"})"}) {
    auto unbound = run_browser_type(engine, tool::CallContext{}, Json::parse(arguments));
    ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(unbound)) << arguments;
    EXPECT_EQ(std::get<BrowserRefusal>(unbound).kind, BrowserRefusalKind::binding_stale) << arguments;
  }
}

// ---- on a connection ----

// A peer that answers each command as an editable single-line field would,
// and stops the call when the second keyDown arrives.
class TypingStoppedOnConnection : public testing::PeerFixture {
 protected:
  TypingStoppedOnConnection()
      : testing::PeerFixture([this](const std::string& text) -> std::vector<std::string> {
          auto command = parse_json(text);
          if (!command || !command->is_object() || !command->contains("id")) return {};
          const std::string method = (*command)["method"].get<std::string>();
          const Json& params = (*command)["params"];
          Json result = Json::object();
          if (method == "DOM.resolveNode") result = Json{{"object", Json{{"objectId", "obj-1"}}}};
          if (method == "Runtime.callFunctionOn") result = Json{{"result", Json{{"value", true}}}};
          if (method == "Input.dispatchKeyEvent" && params.value("type", "") == "keyDown" && ++key_downs_ == 2) {
            stop_.request_stop();
          }
          Json reply = Json::object();
          reply["id"] = (*command)["id"];
          reply["result"] = result;
          return {reply.dump()};
        }) {}
  std::stop_source stop_;
  std::atomic<int> key_downs_{0};
};

TEST_F(TypingStoppedOnConnection, TheLastCommandTheSessionGetsSwitchesEmulationOffAfterTheStop) {
  ASSERT_NE(connection_, nullptr);
  CdpTabSession tab(*connection_, "S1", CdpCallWait{stop_.get_token(), std::nullopt});
  CdpFocusRestoreTab closing(*connection_, "S1");
  const auto typed = type_into_ref(tab, closing, clock_, stop_.get_token(), request("abcd", kKeys), {});
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(typed.error().refusal.kind, BrowserRefusalKind::input_incomplete);
  EXPECT_NE(typed.error().refusal.message.find("was stopped by its call"), std::string::npos)
      << typed.error().refusal.message;
  EXPECT_LE(typed.error().delivered, 2u);
  // Everything the peer got, up to the closing command; it is the last.
  const auto got = server_.await_messages(1);
  std::size_t closing_at = got.size();
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Json sent = Json::parse(got[i]);
    if (sent["method"] == "Emulation.setFocusEmulationEnabled" && sent["params"] == Json{{"enabled", false}}) {
      closing_at = i;
    }
  }
  ASSERT_LT(closing_at, got.size());
  EXPECT_EQ(closing_at, got.size() - 1);
  // The stop came with the second keyDown; the closing command after it.
  std::size_t second_key_down = got.size();
  int downs = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Json sent = Json::parse(got[i]);
    if (sent["method"] == "Input.dispatchKeyEvent" && sent["params"]["type"] == "keyDown" && ++downs == 2) {
      second_key_down = i;
    }
  }
  EXPECT_LT(second_key_down, closing_at);
}

}  // namespace type_test
}  // namespace zor::driver::core::browser
