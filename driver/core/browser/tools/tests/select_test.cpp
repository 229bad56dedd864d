#include "driver/core/browser/tools/select.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "driver/contract/tool_result.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/input/tests/scripted_tab.h"
#include "driver/core/browser/tool_state.h"
#include "driver/core/browser/tools/frame.h"

namespace zor::driver::core::browser {
namespace select_test {

using testing::ScriptedTab;

std::string select_text_of(const contract::ToolResult& result) {
  return std::get<contract::TextContent>(result.content.at(0)).text;
}

BrowserSelectCall call_of(std::string field, std::string wanted) {
  BrowserSelectCall call;
  call.target_id = "bt-1";
  call.tab_id = "tab-1";
  call.ref = "p2:4";
  call.frame = FrameKind::oopif;
  call.field = std::move(field);
  call.wanted = std::move(wanted);
  return call;
}

TEST(BrowserSelectTest, ThePageFunctionIsTheExactText) {
  EXPECT_EQ(kSelectOptionFunction.size(), 1069u);
  ScriptedTab tab;
  tab.answer("DOM.resolveNode", Json{{"object", Json{{"objectId", "obj-9"}}}});
  tab.answer("Runtime.callFunctionOn", Json{{"result", Json{{"value", Json{{"changed", false}}}}}});
  (void)select_in_ref(tab, 77, call_of("value", ""));
  ASSERT_EQ(tab.sent.size(), 2u);
  EXPECT_EQ(tab.sent[0].second.dump(), R"({"backendNodeId":77})");
  Json expected = Json::object();
  expected["objectId"] = "obj-9";
  expected["functionDeclaration"] = kSelectOptionFunction;
  expected["arguments"] = Json::parse(R"([{"value":"value"},{"value":""}])");
  expected["returnByValue"] = true;
  EXPECT_EQ(tab.sent[1].second.dump(), expected.dump());
}

TEST(BrowserSelectTest, WhatThePageReportsBecomesTheResult) {
  struct Case {
    const char* name;
    std::optional<std::string> resolve;  // the resolveNode reply; none: it fails
    std::optional<std::string> reply;    // the callFunctionOn reply; none: it fails
    std::string text;                    // the summary, or the refusal's message
    std::optional<BrowserRefusalKind> kind;
    std::string structured;
  };
  const std::string object = R"({"object":{"objectId":"obj-1"}})";
  using K = BrowserRefusalKind;
  const std::vector<Case> cases = {
      {"changed", object, R"({"result":{"type":"object","value":{"changed":true,"value":"l","label":"Large"}}})",
       "selected \"Large\" in tab-1 and dispatched synthetic input and change events", std::nullopt,
       R"({"status":"ok","target_id":"bt-1","tab_id":"tab-1","ref":"p2:4","frame":"oopif","changed":true,"value":"l","label":"Large"})"},
      {"already selected", object, R"({"result":{"value":{"changed":false,"value":"l","label":"Large"}}})",
       "\"Large\" was already selected in tab-1", std::nullopt,
       R"({"status":"ok","target_id":"bt-1","tab_id":"tab-1","ref":"p2:4","frame":"oopif","changed":false,"value":"l","label":"Large"})"},
      {"no option selected afterwards, nothing else reported", object, R"({"result":{"value":{"changed":true,"label":null}}})",
       "selected null in tab-1 and dispatched synthetic input and change events", std::nullopt,
       R"({"status":"ok","target_id":"bt-1","tab_id":"tab-1","ref":"p2:4","frame":"oopif","changed":true,"value":null,"label":null})"},
      {"a label that needs escaping", object, R"({"result":{"value":{"changed":false,"value":"q","label":"a \"b\"\n"}}})",
       R"("a \"b\"\n" was already selected in tab-1)", std::nullopt,
       R"({"status":"ok","target_id":"bt-1","tab_id":"tab-1","ref":"p2:4","frame":"oopif","changed":false,"value":"q","label":"a \"b\"\n"})"},
      {"the node does not resolve", std::nullopt, "{}", "the ref's node no longer resolves in the live page", K::ref_stale, ""},
      {"no object id", R"({"object":{"type":"object"}})", "{}", "the ref's node no longer resolves in the live page",
       K::ref_stale, ""},
      {"the script cannot run", object, std::nullopt,
       "the select script could not run on the ref: CDP Runtime.callFunctionOn failed (-32000): gone",
       K::action_unavailable, ""},
      {"the page refuses", object, R"({"result":{"value":{"refused":"2 options match the requested label; exactly one must"}}})",
       "2 options match the requested label; exactly one must", K::action_unavailable, ""},
      {"the page function threw", object,
       R"({"result":{"type":"object","subtype":"error"},"exceptionDetails":{"text":"Uncaught"}})",
       "the select script failed before reporting a selection", K::action_unavailable, ""},
      {"a thrown object that looks like a report", object,
       R"({"result":{"value":{"changed":true}},"exceptionDetails":{"text":"Uncaught"}})",
       "the select script failed before reporting a selection", K::action_unavailable, ""},
      {"not an object", object, R"({"result":{"value":7}})", "the select script failed before reporting a selection",
       K::action_unavailable, ""},
      {"changed not a boolean", object, R"({"result":{"value":{"changed":"yes"}}})",
       "the select script failed before reporting a selection", K::action_unavailable, ""},
      {"refused not a string falls to changed", object, R"({"result":{"value":{"refused":1,"changed":false,"label":"x"}}})",
       "\"x\" was already selected in tab-1", std::nullopt,
       R"({"status":"ok","target_id":"bt-1","tab_id":"tab-1","ref":"p2:4","frame":"oopif","changed":false,"value":null,"label":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTab tab;
    if (c.resolve) {
      tab.answer("DOM.resolveNode", Json::parse(*c.resolve));
    } else {
      tab.fail("DOM.resolveNode", "CDP DOM.resolveNode failed (-32000): No node");
    }
    if (c.reply) {
      tab.answer("Runtime.callFunctionOn", Json::parse(*c.reply));
    } else {
      tab.fail("Runtime.callFunctionOn", "CDP Runtime.callFunctionOn failed (-32000): gone");
    }
    auto outcome = select_in_ref(tab, 5, call_of("label", "Large"));
    if (c.kind) {
      ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(outcome));
      EXPECT_EQ(std::get<BrowserRefusal>(outcome).kind, *c.kind);
      EXPECT_EQ(std::get<BrowserRefusal>(outcome).message, c.text);
      if (!c.resolve || c.resolve != object) EXPECT_EQ(tab.methods(), std::vector<std::string>{"DOM.resolveNode"});
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(outcome));
    const auto& result = std::get<contract::ToolResult>(outcome);
    EXPECT_EQ(select_text_of(result), c.text);
    EXPECT_NE(result.is_error, std::optional<bool>(true));
    EXPECT_FALSE(result.action_record.has_value());
    ASSERT_TRUE(result.structured_content.has_value());
    EXPECT_EQ(result.structured_content->dump(), c.structured);
  }
}

TEST(RunBrowserSelectTest, TheSelectorIsCheckedBeforeTheSessionAndAnyTraffic) {
  ManualClock clock;
  auto state = make_browser_tool_state(std::make_shared<testing::FakeBrowserPlatform>(), clock);
  int connects = 0;
  BrowserEngine engine(state, [&](std::string_view, std::chrono::nanoseconds, std::stop_token)
                                  -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
    ++connects;
    return std::unexpected(std::string("no browser here"));
  });
  const std::string exactly_one = "pass exactly one of label or value";
  const std::string session_text(kExplicitBrowserSessionText);
  struct Case {
    const char* arguments;
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"({"tab_id": "t", "ref": "p1:1", "label": "a"})", "Missing required string field: target_id"},
      {R"({"target_id": "bt-1", "ref": "p1:1", "label": "a"})", "Missing required string field: tab_id"},
      {R"({"target_id": "bt-1", "tab_id": "tab-1", "ref": 3, "label": "a"})", "Missing required string field: ref"},
      {R"({"target_id": "bt-1", "tab_id": "tab-1", "ref": "p1:1", "label": "a", "value": "b"})", exactly_one},
      {R"({"target_id": "bt-1", "tab_id": "tab-1", "ref": "p1:1"})", exactly_one},
      {R"({"target_id": "bt-1", "tab_id": "tab-1", "ref": "p1:1", "label": 5})", exactly_one},
      {R"({"target_id": "bt-1", "tab_id": "tab-1", "ref": "p1:1", "label": "", "value": null})", session_text},
  };
  for (const auto& c : cases) {
    auto outcome = run_browser_select(engine, tool::CallContext{}, Json::parse(c.arguments));
    ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(outcome)) << c.arguments;
    const auto& result = std::get<contract::ToolResult>(outcome);
    EXPECT_EQ(result.is_error, std::optional<bool>(true)) << c.arguments;
    EXPECT_EQ(select_text_of(result), c.text) << c.arguments;
  }
  EXPECT_EQ(connects, 0);
  auto unbound = run_browser_select(engine, tool::CallContext{},
                                    Json::parse(R"({"target_id": "bt-1", "tab_id": "tab-1", "ref": "p1:1",
                                                    "session": "s1", "value": ""})"));
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(unbound));
  EXPECT_EQ(std::get<BrowserRefusal>(unbound).kind, BrowserRefusalKind::binding_stale);
}

}  // namespace select_test
}  // namespace zor::driver::core::browser
