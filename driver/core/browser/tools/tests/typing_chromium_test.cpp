// browser_type's typing phase and browser_select's page function against
// Debian's Chromium (skipped when it is not installed): documents written
// into the tab record the events that reach them. One browser serves the
// whole suite; keystrokes run on the real clock, so the texts are short.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/input/focus_guard.h"
#include "driver/core/browser/input/tab_session.h"
#include "driver/core/browser/tools/select.h"
#include "driver/core/browser/tools/type.h"
#include "tests/support/chromium.h"

namespace zor::driver::core::browser {
namespace typing_chromium_test {

constexpr auto kWait = std::chrono::seconds(20);

struct Browser {
  std::optional<infra::page::testing::Chromium> chromium;
  std::shared_ptr<PageLoop> loop;
  std::shared_ptr<CdpConnection> connection;
  std::string session;
};

class TypingChromiumTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!infra::page::testing::Chromium::installed()) return;
    auto browser = std::make_unique<Browser>();
    auto started = infra::page::testing::Chromium::start();
    if (!started) return;
    browser->chromium.emplace(std::move(*started));
    auto loop = start_browser_cdp_loop();
    if (!loop) return;
    browser->loop = *loop;
    auto connection = cdp_connect_websocket(browser->loop, browser->chromium->endpoint(), std::chrono::seconds(10));
    if (!connection) return;
    browser->connection = *connection;
    const auto targets =
        cdp_send_command(*browser->connection, "Target.getTargets", Json::object(), std::nullopt, kWait);
    if (!targets) return;
    std::string page;
    for (const auto& info : (*targets)["targetInfos"]) {
      if (info["type"] == "page") page = info["targetId"].get<std::string>();
    }
    const auto attached = cdp_send_command(*browser->connection, "Target.attachToTarget",
                                           Json{{"targetId", page}, {"flatten", true}}, std::nullopt, kWait);
    if (!attached) return;
    browser->session = (*attached)["sessionId"].get<std::string>();
    browser_ = browser.release();
  }
  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
  }

  void SetUp() override {
    if (!infra::page::testing::Chromium::installed()) GTEST_SKIP() << "Debian's chromium is not installed";
    ASSERT_NE(browser_, nullptr) << "the browser did not start";
    tab_.emplace(*browser_->connection, browser_->session);
    closing_.emplace(*browser_->connection, browser_->session);
  }

  // Replaces the tab's document with `html` and the recorder.
  void load(const std::string& html) {
    const std::string recorder = R"(<script>
      window.events = [];
      for (const type of ["keydown", "keypress", "keyup", "input", "change"]) {
        document.addEventListener(type, (e) => window.events.push(
            [e.type, e.isTrusted, e.key ?? null, e.code ?? null, e.keyCode ?? null]), true);
      }
    </script>)";
    ASSERT_TRUE(evaluate("document.open(); document.write(" + Json(recorder + html).dump() +
                         "); document.close(); true"));
  }

  std::optional<Json> evaluate(const std::string& expression) {
    auto reply = tab_->send("Runtime.evaluate", Json{{"expression", expression}, {"returnByValue", true}});
    if (!reply || reply->contains("exceptionDetails")) return std::nullopt;
    return (*reply)["result"].value("value", Json());
  }

  Json value_of(const std::string& expression) { return evaluate(expression).value_or(Json("<failed>")); }

  std::int64_t backend_node(const std::string& id) {
    auto object = tab_->send("Runtime.evaluate", Json{{"expression", "document.getElementById('" + id + "')"}});
    EXPECT_TRUE(object && (*object)["result"].contains("objectId")) << id;
    if (!object || !(*object)["result"].contains("objectId")) return 0;
    auto node = tab_->send("DOM.describeNode", Json{{"objectId", (*object)["result"]["objectId"]}});
    EXPECT_TRUE(node) << node.error().text;
    return node ? (*node)["node"]["backendNodeId"].get<std::int64_t>() : 0;
  }

  std::expected<BrowserTyped, BrowserTypeStopped> type(const std::string& id, std::string text, BrowserTypeMode mode,
                                                       bool replace = false) {
    BrowserTypeRequest request;
    request.backend_node_id = backend_node(id);
    request.text = std::move(text);
    request.mode = mode;
    request.replace = replace;
    return type_into_ref(*tab_, *closing_, system_clock(), {}, request, {});
  }

  // [type, trusted, key, code, keyCode] of each recorded event.
  std::vector<std::string> recorded() {
    const auto events = evaluate("JSON.stringify(window.events)");
    std::vector<std::string> rows;
    if (!events || !events->is_string()) return rows;
    for (const auto& event : Json::parse(events->get<std::string>())) rows.push_back(event.dump());
    return rows;
  }

  BrowserBodyOutcome select(const std::string& id, std::string field, std::string wanted) {
    BrowserSelectCall call;
    call.target_id = "bt-1";
    call.tab_id = "tab-1";
    call.ref = "p1:1";
    call.field = std::move(field);
    call.wanted = std::move(wanted);
    return select_in_ref(*tab_, backend_node(id), call);
  }

  static Browser* browser_;
  std::optional<CdpTabSession> tab_;
  std::optional<CdpFocusRestoreTab> closing_;
};

Browser* TypingChromiumTest::browser_ = nullptr;

constexpr auto kKeys = BrowserTypeMode::keystrokes;
constexpr auto kInsert = BrowserTypeMode::insert_text;

TEST_F(TypingChromiumTest, KeystrokesArriveTrustedWithTheirKeysAndEnterAsKeyCode13) {
  load(R"(<input id="f" type="search">)");
  const auto typed = type("f", "a\xF0\x9F\x98\x80\n", kKeys);
  ASSERT_TRUE(typed.has_value()) << typed.error().refusal.message;
  EXPECT_EQ(typed->requested, 2u);
  EXPECT_TRUE(typed->enter_pressed);
  EXPECT_EQ(value_of("document.getElementById('f').value"), Json("a\xF0\x9F\x98\x80"));
  const std::vector<std::string> expected = {
      R"(["keydown",true,"a","",0])",
      R"(["keypress",true,"a","",97])",
      R"(["input",true,null,null,null])",
      R"(["keyup",true,"a","",0])",
      R"(["keydown",true,"😀","",0])",
      // The browser reports the first UTF-16 unit as the key code.
      R"(["keypress",true,"😀","",55357])",
      R"(["input",true,null,null,null])",
      R"(["keyup",true,"😀","",0])",
      R"(["keydown",true,"Enter","Enter",13])",
      R"(["keypress",true,"Enter","Enter",13])",
      // A search field commits its value on Enter.
      R"(["change",true,null,null,null])",
      R"(["keyup",true,"Enter","Enter",13])",
  };
  EXPECT_EQ(recorded(), expected);
}

TEST_F(TypingChromiumTest, TheEnterRuleByElement) {
  struct Case {
    const char* name;
    std::string html;
    std::string text;
    BrowserTypeMode mode;
    std::uint64_t requested;
    bool enter_pressed;
    std::string read_back;  // an expression
    Json value;
    bool enter_key_seen;
  };
  const std::vector<Case> cases = {
      {"a word and Enter into a search field", R"(<input id="f" type="search">)", "hello\n", kInsert, 5, true,
       "document.getElementById('f').value", "hello", true},
      {"a word and a newline into a textarea", R"(<textarea id="f"></textarea>)", "hello\n", kInsert, 6, false,
       "document.getElementById('f').value", "hello\n", false},
      {"the newline as Enter keys into a textarea", R"(<textarea id="f"></textarea>)", "hi\n", kKeys, 3, false,
       "document.getElementById('f').value", "hi\n", true},
      {"a word and a newline into a contenteditable", R"(<div id="f" contenteditable="true"></div>)", "hello\n",
       kInsert, 6, false, "document.getElementById('f').innerText.startsWith('hello\\n')", true, false},
      {"two newlines into an input", R"(<input id="f">)", "\n\n", kInsert, 1, true,
       "document.getElementById('f').value", "", true},
      {"one newline into an input", R"(<input id="f">)", "\n", kInsert, 0, true, "document.getElementById('f').value",
       "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load(c.html);
    const auto typed = type("f", c.text, c.mode);
    ASSERT_TRUE(typed.has_value()) << typed.error().refusal.message;
    EXPECT_EQ(typed->requested, c.requested);
    EXPECT_EQ(typed->delivered, c.requested);
    EXPECT_EQ(typed->enter_pressed, c.enter_pressed);
    EXPECT_EQ(value_of(c.read_back), c.value);
    bool enter_seen = false;
    for (const auto& row : recorded()) enter_seen = enter_seen || row == R"(["keydown",true,"Enter","Enter",13])";
    EXPECT_EQ(enter_seen, c.enter_key_seen);
  }
}

TEST_F(TypingChromiumTest, InsertingAppendsReplacingSetsAndClears) {
  struct Case {
    const char* name;
    std::string text;
    BrowserTypeMode mode;
    bool replace;
    std::string value;
    std::uint64_t replaced;
  };
  const std::vector<Case> cases = {
      {"insert appends at the caret", "de", kInsert, false, "abcde", 0},
      {"insert replacing", "xy", kInsert, true, "xy", 3},
      {"keystrokes replacing", "xy", kKeys, true, "xy", 3},
      {"clearing by insert", "", kInsert, true, "", 3},
      {"clearing by keystrokes", "", kKeys, true, "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load(R"(<input id="f" value="abc"><script>{ const f = document.getElementById('f');
            f.addEventListener('focus', () => f.setSelectionRange(3, 3)); }</script>)");
    const auto typed = type("f", c.text, c.mode, c.replace);
    ASSERT_TRUE(typed.has_value()) << typed.error().refusal.message;
    EXPECT_EQ(typed->replaced, c.replaced);
    EXPECT_EQ(value_of("document.getElementById('f').value"), Json(c.value));
  }
  // An empty field: R 0 and no Delete.
  load(R"(<input id="f">)");
  const auto typed = type("f", "", kKeys, true);
  ASSERT_TRUE(typed.has_value()) << typed.error().refusal.message;
  EXPECT_EQ(typed->replaced, 0u);
  EXPECT_TRUE(recorded().empty());
}

TEST_F(TypingChromiumTest, ElementsThatAreNotFocusedEditableFieldsAreRefusedAndKeepTheirValue) {
  struct Case {
    const char* name;
    std::string html;
    std::string read_back;
    Json value;
    std::string message = "the requested ref is not a focused editable element";
  };
  const std::vector<Case> cases = {
      {"a checkbox", R"(<input id="f" type="checkbox">)", "document.getElementById('f').checked", false},
      {"a read-only input", R"(<input id="f" readonly value="keep">)", "document.getElementById('f').value", "keep"},
      // The browser will not focus a disabled control at all.
      {"a disabled textarea", R"(<textarea id="f" disabled>keep</textarea>)", "document.getElementById('f').value",
       "keep", "the ref's node can no longer be focused \u2014 re-snapshot the tab"},
      {"a focusable plain div", R"(<div id="f" tabindex="0">keep</div>)", "document.getElementById('f').textContent",
       "keep"},
      {"a plain div", R"(<div id="f">keep</div>)", "document.getElementById('f').textContent", "keep",
       "the ref's node can no longer be focused \u2014 re-snapshot the tab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto mode : {kInsert, kKeys}) {
      load(c.html);
      const auto typed = type("f", "x", mode);
      ASSERT_FALSE(typed.has_value());
      EXPECT_EQ(typed.error().refusal.message, c.message);
      EXPECT_EQ(value_of(c.read_back), c.value);
      EXPECT_TRUE(recorded().empty());
    }
  }
}

TEST_F(TypingChromiumTest, APageThatStealsFocusIsRefusedAfterTwentyAttempts) {
  // The page moves focus away whenever anything looks for it after the
  // first time.
  load(R"(<input id="f"><input id="other"><script>
    window.looks = 0;
    document.getElementById('f').getRootNode = function(options) {
      if (++window.looks > 1) document.getElementById('other').focus();
      return Node.prototype.getRootNode.call(this, options);
    };
  </script>)");
  const auto start = std::chrono::steady_clock::now();
  const auto typed = type("f", "x", kKeys);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(value_of("looks"), Json(21));
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(typed.error().refusal.kind, BrowserRefusalKind::input_trust_unavailable);
  EXPECT_EQ(typed.error().refusal.message, "the exact editable ref did not become focus-ready under CDP emulation");
  EXPECT_EQ(value_of("looks"), Json(21));
  EXPECT_GE(took, std::chrono::milliseconds(500));
  EXPECT_EQ(value_of("document.getElementById('f').value"), Json(""));
  EXPECT_TRUE(recorded().empty());
}

std::string select_text(const BrowserBodyOutcome& outcome) {
  if (const auto* refusal = std::get_if<BrowserRefusal>(&outcome)) return "refused: " + refusal->message;
  const auto& result = std::get<contract::ToolResult>(outcome);
  return std::get<contract::TextContent>(result.content.at(0)).text + " " + result.structured_content->dump();
}

TEST_F(TypingChromiumTest, SelectPicksExactlyOneOptionAndRefusesBeforeChangingAnything) {
  const std::string sizes = R"(<select id="s"><option value="">Pick one</option><option value="s">Small</option>
      <option value="l">Large</option><option value="l2">Large</option><option value="m" disabled>Medium</option>
      <optgroup label="x" disabled><option value="xl">Huge</option></optgroup></select>)";
  const std::string result_head = R"({"status":"ok","target_id":"bt-1","tab_id":"tab-1","ref":"p1:1","frame":"main",)";
  struct Case {
    const char* name;
    std::string html;
    std::string field;
    std::string wanted;
    std::string text;
    Json value_after;
    std::size_t events;
  };
  const std::vector<Case> cases = {
      {"by value", sizes, "value", "s",
       "selected \"Small\" in tab-1 and dispatched synthetic input and change events " + result_head +
           R"("changed":true,"value":"s","label":"Small"})",
       "s", 2},
      {"the empty value", R"(<select id="s"><option value="a" selected>A</option><option value="">None</option></select>)",
       "value", "", "selected \"None\" in tab-1 and dispatched synthetic input and change events " + result_head +
       R"("changed":true,"value":"","label":"None"})", "", 2},
      {"already selected", R"(<select id="s"><option value="l" selected>Large</option></select>)", "label", "Large",
       "\"Large\" was already selected in tab-1 " + result_head + R"("changed":false,"value":"l","label":"Large"})",
       "l", 0},
      {"two options of one label", sizes, "label", "Large",
       "refused: 2 options match the requested label; exactly one must", "", 0},
      {"no option of the label", sizes, "label", "large", "refused: 0 options match the requested label; exactly one must",
       "", 0},
      {"a disabled option", sizes, "label", "Medium", "refused: the matching option is disabled", "", 0},
      {"an option in a disabled optgroup", sizes, "value", "xl", "refused: the matching option is disabled", "", 0},
      {"a multiple select", R"(<select id="s" multiple><option value="a">A</option></select>)", "value", "a",
       "refused: multiple-selection select elements are not supported", Json(""), 0},
      {"a select in a disabled fieldset",
       R"(<fieldset disabled><select id="s"><option value="a">A</option><option value="b">B</option></select></fieldset>)",
       "value", "b", "refused: the select element is disabled", "a", 0},
      {"not a select", R"(<input id="s" value="v">)", "value", "v", "refused: the ref is not a native HTML select element",
       "v", 0},
      {"the page function throws",
       R"(<select id="s"><option value="a">A</option></select><script>
          Object.defineProperty(document.getElementById('s'), 'options', { get() { throw new Error('no'); } });</script>)",
       "value", "a", "refused: the select script failed before reporting a selection", "a", 0},
      {"the page reverts the choice",
       R"(<select id="s"><option value="a">A</option><option value="b">B</option></select><script>{
          const s = document.getElementById('s'); s.addEventListener('input', () => { s.value = 'a'; }); }</script>)",
       "value", "b", "selected \"A\" in tab-1 and dispatched synthetic input and change events " + result_head +
       R"("changed":true,"value":"a","label":"A"})", "a", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load(c.html);
    EXPECT_EQ(select_text(select("s", c.field, c.wanted)), c.text);
    EXPECT_EQ(value_of("document.getElementById('s').value"), c.value_after);
    const auto events = recorded();
    EXPECT_EQ(events.size(), c.events);
    for (const auto& event : events) EXPECT_NE(event.find(",false,"), std::string::npos) << event;  // synthetic
  }
  // A removed element no longer resolves.
  load(R"(<select id="s"><option value="a">A</option></select>)");
  const std::int64_t node = backend_node("s");
  // A detached node still resolves while its document lives; a new
  // document ends it.
  ASSERT_TRUE(tab_->send("Page.navigate", Json{{"url", "data:text/html,<p>gone</p>"}}).has_value());
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (value_of("document.readyState + document.body.textContent") != Json("completegone") &&
         std::chrono::steady_clock::now() < give_up) {
  }
  BrowserSelectCall call;
  call.field = "value";
  call.wanted = "a";
  auto gone = select_in_ref(*tab_, node, call);
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(gone));
  EXPECT_EQ(std::get<BrowserRefusal>(gone).kind, BrowserRefusalKind::ref_stale);
  EXPECT_EQ(std::get<BrowserRefusal>(gone).message, "the ref's node no longer resolves in the live page");
}

}  // namespace typing_chromium_test
}  // namespace zor::driver::core::browser
