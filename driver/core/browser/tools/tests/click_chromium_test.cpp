// browser_click's routes against Debian's Chromium (skipped when it is not
// installed): fixture pages written into the tab record the events that
// reach them and whether they are trusted; the clicks' own verification
// reads the pages as they change.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/engine/frames.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/browser/input/tab_session.h"
#include "driver/core/browser/tools/click.h"
#include "tests/support/chromium.h"
#include "tests/support/page_server.h"

namespace zor::driver::core::browser {
namespace click_chromium_test {

namespace outputs = contract::outputs;
constexpr auto kWait = std::chrono::seconds(20);

class ChromiumClickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!infra::page::testing::Chromium::installed()) GTEST_SKIP() << "Debian's chromium is not installed";
    auto started = infra::page::testing::Chromium::start();
    ASSERT_TRUE(started);
    chromium_.emplace(std::move(*started));
    auto loop = start_browser_cdp_loop();
    ASSERT_TRUE(loop) << loop.error();
    loop_ = *loop;
    auto connection = cdp_connect_websocket(loop_, chromium_->endpoint(), std::chrono::seconds(10));
    ASSERT_TRUE(connection) << connection.error();
    connection_ = *connection;
    const auto targets = cdp_send_command(*connection_, "Target.getTargets", Json::object(), std::nullopt, kWait);
    ASSERT_TRUE(targets) << targets.error().text;
    for (const auto& info : (*targets)["targetInfos"]) {
      if (info["type"] == "page") page_target_ = info["targetId"].get<std::string>();
    }
    ASSERT_FALSE(page_target_.empty());
    const auto attached = cdp_send_command(*connection_, "Target.attachToTarget",
                                           Json{{"targetId", page_target_}, {"flatten", true}}, std::nullopt, kWait);
    ASSERT_TRUE(attached) << attached.error().text;
    const std::string session = (*attached)["sessionId"].get<std::string>();
    cdp_sessions_insert(*connection_, session, page_target_);
    tab_.emplace(*connection_, session);
    ASSERT_TRUE(tab_->send("Page.enable", Json::object()));
    site_.connection = connection_.get();
    site_.page_target_id = page_target_;
    site_.session_id = session;
    site_.target_id = "bt-1";
    site_.tab_id = "tab-1";
  }
  // The tab goes before its connection, the connection before its loop.
  void TearDown() override {
    tab_.reset();
    connection_.reset();
  }

  // Replaces the tab's document with `html` and a recorder of the mouse
  // events that reach it: [type, trusted, clientX, clientY] each.
  void load(const std::string& html) {
    const std::string recorder = R"html(<script>
      window.events = [];
      for (const type of ["mousedown", "mouseup", "click"]) {
        document.addEventListener(type, (e) => window.events.push([e.type, e.isTrusted, e.clientX, e.clientY]), true);
      }</script><style>body{margin:0}</style>)html";
    ASSERT_TRUE(evaluate("document.open(); document.write(" + Json(recorder + html).dump() +
                         "); document.close(); true"));
  }

  std::optional<Json> evaluate(const std::string& expression) {
    auto reply = tab_->send("Runtime.evaluate", Json{{"expression", expression}, {"returnByValue", true}});
    if (!reply || reply->contains("exceptionDetails")) return std::nullopt;
    return (*reply)["result"].value("value", Json());
  }

  std::int64_t backend_node(const std::string& expression) {
    auto object = tab_->send("Runtime.evaluate", Json{{"expression", expression}});
    EXPECT_TRUE(object && (*object)["result"].contains("objectId")) << expression;
    if (!object || !(*object)["result"].contains("objectId")) return 0;
    auto node = tab_->send("DOM.describeNode", Json{{"objectId", (*object)["result"]["objectId"]}});
    EXPECT_TRUE(node) << node.error().text;
    return node ? (*node)["node"]["backendNodeId"].get<std::int64_t>() : 0;
  }

  std::vector<Json> recorded() {
    auto events = evaluate("JSON.stringify(window.events || [])");
    if (!events || !events->is_string()) return {};
    return Json::parse(events->get<std::string>()).get<std::vector<Json>>();
  }

  // Clicks the element `selector` picks with these arguments.
  BrowserBodyOutcome click(const std::string& selector, const Json& arguments) {
    site_.ref = "p1:0";
    site_.backend_node_id = backend_node("document.querySelector(" + Json(selector).dump() + ")");
    return click_site(arguments);
  }
  BrowserBodyOutcome click_site(const Json& arguments) {
    auto args = read_browser_click_args(arguments);
    EXPECT_TRUE(args) << args.error();
    if (!args) return contract::tool_error_result_from_string(args.error());
    ClickDelivery delivery;
    std::tie(delivery.route, delivery.requested) = raw_action_route_and_delivery_mode(BrowserInputTool::click, arguments);
    return deliver_browser_click(*args, site_, system_clock(), {}, delivery);
  }

  std::optional<infra::page::testing::Chromium> chromium_;
  std::shared_ptr<PageLoop> loop_;
  std::shared_ptr<CdpConnection> connection_;
  std::string page_target_;
  std::optional<CdpTabSession> tab_;
  ClickSite site_;
};

const contract::ToolResult& result_of(const BrowserBodyOutcome& outcome) {
  static const contract::ToolResult none;
  const auto* result = std::get_if<contract::ToolResult>(&outcome);
  EXPECT_NE(result, nullptr) << (std::holds_alternative<BrowserRefusal>(outcome)
                                     ? std::get<BrowserRefusal>(outcome).message
                                     : "");
  return result != nullptr ? *result : none;
}

std::string text_of(const contract::ToolResult& result) {
  if (result.content.empty()) return "";
  const auto* text = std::get_if<contract::TextContent>(&result.content.front());
  return text != nullptr ? text->text : "";
}

std::optional<outputs::ActionEffect> effect_of(const BrowserBodyOutcome& outcome) {
  const auto& result = result_of(outcome);
  if (!result.action_record) return std::nullopt;
  return result.action_record->effect;
}

const char* kToggle = R"html(<button id="t" aria-pressed="false" style="position:absolute;left:20px;top:30px;width:100px;
    height:40px" onclick="this.setAttribute('aria-pressed', String(this.getAttribute('aria-pressed') !== 'true'))">
    Mute</button>)html";

TEST_F(ChromiumClickTest, AToggleIsConfirmedOnBothRoutesAtItsCentreTrustedOnlyOnTheTrustedOne) {
  load(kToggle);
  // The point beside the ref is only checked.
  const auto trusted = click("#t", Json::parse(R"({"ref": "p1:0", "x": 500, "y": 500})"));
  EXPECT_EQ(text_of(result_of(trusted)),
            "clicked (70, 50) in tab-1; bounded semantic readback confirmed a target-state change");
  EXPECT_EQ(effect_of(trusted), outputs::ActionEffect::confirmed);
  ASSERT_TRUE(result_of(trusted).action_record);
  ASSERT_EQ(result_of(trusted).action_record->evidence.size(), 1u);
  EXPECT_EQ(result_of(trusted).action_record->evidence[0].detail, "bounded semantic target state changed");
  EXPECT_EQ(evaluate("document.getElementById('t').getAttribute('aria-pressed')"), Json("true"));
  const auto events = recorded();
  ASSERT_EQ(events.size(), 3u) << Json(events).dump();
  for (const auto& event : events) EXPECT_EQ(compact(Json::array({event[1], event[2], event[3]})), "[true,70,50]");

  ASSERT_TRUE(evaluate("window.events = []; true"));
  const auto dom = click("#t", Json::parse(R"({"ref": "p1:0", "input_route": "dom_event"})"));
  EXPECT_EQ(text_of(result_of(dom)),
            "dispatched synthetic DOM click on p1:0 in tab-1; bounded semantic readback confirmed a target-state change");
  EXPECT_EQ(effect_of(dom), outputs::ActionEffect::confirmed);
  EXPECT_EQ(evaluate("document.getElementById('t').getAttribute('aria-pressed')"), Json("false"));
  std::vector<std::string> seen;
  for (const auto& event : recorded()) {
    EXPECT_EQ(compact(Json::array({event[1], event[2], event[3]})), "[false,70,50]") << event.dump();
    seen.push_back(event[0].get<std::string>());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"mousedown", "mouseup", "click"}));
}

TEST_F(ChromiumClickTest, AHandlerThatWritesElsewhereAndOneThatWantsTrustedEvents) {
  load(R"html(<button id="w" style="position:absolute;left:0;top:0;width:100px;height:40px"
      onclick="document.getElementById('out').textContent = 'written'">Write</button><p id="out">-</p>
      <button id="g" style="position:absolute;left:0;top:100px;width:100px;height:40px"
      onclick="if (!event.isTrusted) return; this.setAttribute('aria-pressed', 'true')">Gate</button>)html");
  const auto dom = click("#w", Json::parse(R"({"ref": "p1:0", "input_route": "dom_event"})"));
  EXPECT_EQ(text_of(result_of(dom)),
            "dispatched synthetic DOM click on p1:0 in tab-1; its own handlers changed the page outside the target");
  EXPECT_EQ(effect_of(dom), outputs::ActionEffect::confirmed);

  // The same handler on the trusted route: the element itself never changes.
  const auto start = std::chrono::steady_clock::now();
  const auto trusted = click("#w", Json::parse(R"({"ref": "p1:0"})"));
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(text_of(result_of(trusted)).ends_with("; bounded semantic target state remained unchanged; application "
                                                    "effect is unverifiable. Refresh page state and verify the "
                                                    "expected postcondition"))
      << text_of(result_of(trusted));
  EXPECT_EQ(effect_of(trusted), outputs::ActionEffect::unverifiable);
  EXPECT_GE(spent, std::chrono::milliseconds(400));
  EXPECT_LT(spent, std::chrono::milliseconds(8500));  // 425 ms of waits and two bounded readings, ten times over

  // A control that ignores synthetic events, on the DOM route.
  const auto gated = click("#g", Json::parse(R"({"ref": "p1:0", "input_route": "dom_event"})"));
  EXPECT_EQ(effect_of(gated), outputs::ActionEffect::unverifiable);
  ASSERT_TRUE(result_of(gated).action_record && result_of(gated).action_record->escalation);
  EXPECT_EQ(result_of(gated).action_record->escalation->kind,
            outputs::ActionRecordEscalationKind::retry_with_page_action);
  EXPECT_EQ(evaluate("document.getElementById('g').hasAttribute('aria-pressed')"), Json(false));
}

TEST_F(ChromiumClickTest, AButtonUnderAStickyHeaderGetsNoEvent) {
  load(R"html(<div style="position:fixed;left:0;top:0;width:100%;height:80px;background:#ccc;z-index:2">header</div>
      <button id="b" style="position:absolute;left:10px;top:10px;width:100px;height:40px">Hidden</button>)html");
  const auto outcome = click("#b", Json::parse(R"({"ref": "p1:0"})"));
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(outcome));
  EXPECT_EQ(std::get<BrowserRefusal>(outcome).kind, BrowserRefusalKind::input_trust_unavailable);
  EXPECT_EQ((*std::get<BrowserRefusal>(outcome).detail)["hit_test"], "covered");
  EXPECT_TRUE(recorded().empty());
}

TEST_F(ChromiumClickTest, APressThatOpensAnAlertReturnsNamingItWithinItsBound) {
  load(R"html(<button style="position:absolute;left:0;top:0;width:100px;height:40px"
      onmousedown="alert('down')">Alert</button>)html");
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = click_site(Json::parse(R"({"x": 50, "y": 20})"));
  const auto spent = std::chrono::steady_clock::now() - start;
  const auto dialog = cdp_dialogs_get(*connection_, page_target_);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->kind, "alert");
  EXPECT_EQ(text_of(result_of(outcome)),
            "clicked (50, 20) in tab-1; its handler opened a alert dialog that is blocking the page. Inspect and "
            "resolve it with browser_dialog (dialog_id dialog-" + std::to_string(dialog->seq) +
                ") before any other action on this tab");
  ASSERT_TRUE(result_of(outcome).structured_content);
  EXPECT_EQ((*result_of(outcome).structured_content)["dialog"]["dialog_id"], "dialog-" + std::to_string(dialog->seq));
  // 25 ms settle, two given-up events of about one period each and 50 ms
  // for focus emulation: ten times that is the bound.
  EXPECT_LT(spent, std::chrono::milliseconds(1250));
  ASSERT_TRUE(tab_->send("Page.handleJavaScriptDialog", Json{{"accept", true}}));
}

TEST_F(ChromiumClickTest, OnlyTheFirst512CodeUnitsOfInnerTextAreCompared) {
  load(R"html(<div id="long" tabindex="0" style="width:300px;height:60px;overflow:hidden"></div>
      <script>
        const el = document.getElementById('long');
        el.textContent = 'a'.repeat(2000);
        let clicks = 0;
        el.addEventListener('click', () => {
          clicks += 1;
          const at = clicks === 1 ? 1000 : 100;
          el.textContent = 'a'.repeat(at) + 'b' + 'a'.repeat(1999 - at);
        });
      </script>)html");
  const auto far = click("#long", Json::parse(R"({"ref": "p1:0", "input_route": "dom_event"})"));
  EXPECT_EQ(effect_of(far), outputs::ActionEffect::unverifiable) << text_of(result_of(far));
  const auto near = click("#long", Json::parse(R"({"ref": "p1:0", "input_route": "dom_event"})"));
  EXPECT_EQ(effect_of(near), outputs::ActionEffect::confirmed) << text_of(result_of(near));
}

TEST_F(ChromiumClickTest, ALinkThatMovesTheDocumentChangesTheTarget) {
  load(R"html(<a id="l" href="#moved" style="position:absolute;left:0;top:0;width:100px;height:40px">Go</a>)html");
  const auto outcome = click("#l", Json::parse(R"({"ref": "p1:0"})"));
  EXPECT_EQ(effect_of(outcome), outputs::ActionEffect::confirmed) << text_of(result_of(outcome));
  EXPECT_EQ(evaluate("location.hash"), Json("#moved"));
}

// A hostile page: its getAttribute throws, so no state can be read, and its
// getBoundingClientRect throws, so the DOM function fails in the page. Both
// only change the outcome.
TEST_F(ChromiumClickTest, APageThatBreaksTheFunctionsOnlyLosesItsReadback) {
  load(std::string(kToggle) + R"html(<script>
      Element.prototype.getAttribute = function() { throw new Error('no'); };
      Element.prototype.getBoundingClientRect = function() { throw new Error('no'); };
    </script>)html");
  const auto trusted = click("#t", Json::parse(R"({"ref": "p1:0"})"));
  EXPECT_TRUE(text_of(result_of(trusted)).ends_with("semantic target readback was unavailable. Refresh page state and "
                                                    "verify the expected postcondition"))
      << text_of(result_of(trusted));
  const auto dom = click("#t", Json::parse(R"({"ref": "p1:0", "input_route": "dom_event"})"));
  EXPECT_EQ(effect_of(dom), outputs::ActionEffect::unverifiable) << text_of(result_of(dom));
  EXPECT_FALSE(result_of(dom).is_error.value_or(false));
}

// A ref in an out-of-process frame: every command goes to the frame's own
// session, and the frame's page records the events (trusted on the trusted
// route, at the point in the frame's own viewport).
TEST(ChromiumClickFrames, ARefInAnOutOfProcessFrameIsClickedThroughItsSession) {
  using infra::page::testing::Chromium;
  using infra::page::testing::PageServer;
  if (!Chromium::installed() || !PageServer::installed()) GTEST_SKIP() << "Debian's Chromium or Python is not installed";
  auto pages = PageServer::start();
  ASSERT_TRUE(pages.has_value());
  auto browser = Chromium::start(infra::page::testing::kPagesResolverRules);
  ASSERT_TRUE(browser.has_value());
  auto loop = start_browser_cdp_loop();
  ASSERT_TRUE(loop) << loop.error();
  auto connected = cdp_connect_websocket(*loop, browser->endpoint(), std::chrono::seconds(10));
  ASSERT_TRUE(connected) << connected.error();
  CdpConnection& connection = **connected;
  const std::string url = pages->address("/cross_frames.html?port=" + std::to_string(pages->port()));
  auto created = cdp_send_command(connection, "Target.createTarget", Json{{"url", url}}, std::nullopt, kWait);
  ASSERT_TRUE(created) << created.error().text;
  const std::string page_target = (*created)["targetId"].get<std::string>();
  auto session = cdp_attach_to_target(connection, page_target);
  ASSERT_TRUE(session) << session.error().message;

  // The cross-site frame's session, once its document shows the button.
  auto evaluate = [&](const std::string& on, const std::string& expression) -> Json {
    auto reply = cdp_send_command(connection, "Runtime.evaluate",
                                  Json{{"expression", expression}, {"returnByValue", true}}, on, kWait);
    if (!reply || reply->contains("exceptionDetails")) return nullptr;
    return (*reply)["result"].value("value", Json());
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The page's own document (not the blank one before it), with its frames.
  while (evaluate(*session, "location.href + ' ' + document.readyState") != url + " complete" &&
         std::chrono::steady_clock::now() < give_up) {
  }
  auto frames = cdp_enable_auto_attach(connection, *session);
  ASSERT_TRUE(frames) << frames.error().text;
  ASSERT_EQ(frames->size(), 1u);
  const std::string child = frames->front().session_id;
  while (evaluate(child, "!!document.querySelector('button')") != true && std::chrono::steady_clock::now() < give_up) {
  }
  ASSERT_EQ(evaluate(child, R"(window.events = []; for (const type of ["mousedown", "mouseup", "click"])
      document.addEventListener(type, (e) => window.events.push([e.type, e.isTrusted]), true); true)"),
            true);
  auto object = cdp_send_command(connection, "Runtime.evaluate", Json{{"expression", "document.querySelector('button')"}},
                                 child, kWait);
  ASSERT_TRUE(object && (*object)["result"].contains("objectId"));
  auto node = cdp_send_command(connection, "DOM.describeNode", Json{{"objectId", (*object)["result"]["objectId"]}},
                               child, kWait);
  ASSERT_TRUE(node) << node.error().text;

  ClickSite site;
  site.connection = &connection;
  site.page_target_id = page_target;
  site.session_id = child;
  site.target_id = "bt-1";
  site.tab_id = "tab-1";
  site.ref = "p1:0";
  site.backend_node_id = (*node)["node"]["backendNodeId"].get<std::int64_t>();
  site.frame = FrameKind::oopif;
  for (const bool trusted : {true, false}) {
    ASSERT_EQ(evaluate(child, "window.events = []; true"), true);
    const Json arguments = trusted ? Json{{"ref", "p1:0"}} : Json{{"ref", "p1:0"}, {"input_route", "dom_event"}};
    auto args = read_browser_click_args(arguments);
    ASSERT_TRUE(args);
    ClickDelivery delivery;
    std::tie(delivery.route, delivery.requested) = raw_action_route_and_delivery_mode(BrowserInputTool::click, arguments);
    const auto outcome = deliver_browser_click(*args, site, system_clock(), {}, delivery);
    const auto& result = result_of(outcome);
    ASSERT_TRUE(result.action_record) << trusted;
    if (trusted) {
      ASSERT_TRUE(result.structured_content);
      EXPECT_EQ((*result.structured_content)["frame"], "oopif");
    }
    const Json events = evaluate(child, "JSON.stringify(window.events)");
    ASSERT_TRUE(events.is_string());
    EXPECT_EQ(events.get<std::string>(), trusted ? R"([["mousedown",true],["mouseup",true],["click",true]])"
                                                 : R"([["mousedown",false],["mouseup",false],["click",false]])")
        << trusted;
  }
  // The page around the frame received none of them.
  EXPECT_EQ(evaluate(*session, "typeof window.events"), "undefined");
}

}  // namespace click_chromium_test
}  // namespace zor::driver::core::browser
