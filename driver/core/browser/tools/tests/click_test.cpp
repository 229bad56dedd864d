#include "driver/core/browser/tools/click.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/engine/tests/scripted_browser.h"
#include "driver/core/browser/tool_state.h"
#include "driver/core/browser/tools/frame.h"
#include "driver/core/browser/tools/click_verify.h"
#include "driver/core/tool/action_record.h"
#include "driver/sdk/typed_result.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;
using testing::Scripted;
using testing::ScriptedBrowser;
namespace outputs = contract::outputs;

TEST(ReadBrowserClickArgs, RulesInTheirOrder) {
  struct Case {
    const char* arguments;
    std::string error;  // empty: read
  };
  const std::vector<Case> cases = {
      {R"({"input_route": "Trusted", "x": 1})", R"(input_route must be "trusted" or "dom_event", got "Trusted")"},
      {R"({"input_route": "a\"b\\c"})", R"(input_route must be "trusted" or "dom_event", got "a\"b\\c")"},
      {R"({"x": 10})", "pass both x and y, or neither"},
      {R"({"ref": "p1:2", "y": 10})", "pass both x and y, or neither"},
      {R"({"ref": 5, "x": "10", "y": 2})", "pass both x and y, or neither"},
      {R"({})", "browser_click needs a ref or x/y coordinates"},
      {R"({"ref": 5})", "browser_click needs a ref or x/y coordinates"},
      {R"({"x": 1, "y": 2, "input_route": "dom_event"})", "input_route=dom_event requires a ref"},
      {R"({"ref": "p1:2", "delivery_mode": "front"})",
       R"(delivery_mode must be "background" or "foreground", got "front")"},
      {R"({"ref": "p1:2", "x": 1.5, "y": 2, "input_route": 7, "delivery_mode": "FOREGROUND"})", ""},
      {R"({"x": 10.5, "y": 20.25, "delivery_mode": 3})", ""},
  };
  for (const auto& c : cases) {
    const auto args = read_browser_click_args(Json::parse(c.arguments));
    if (c.error.empty()) {
      EXPECT_TRUE(args.has_value()) << c.arguments;
    } else {
      ASSERT_FALSE(args.has_value()) << c.arguments;
      EXPECT_EQ(args.error(), c.error) << c.arguments;
    }
  }
  const auto both = read_browser_click_args(Json::parse(R"({"ref": "p1:2", "x": 1.5, "y": 2, "input_route": 7,
                                                             "delivery_mode": "FOREGROUND"})"));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->ref, std::optional<std::string>("p1:2"));
  EXPECT_TRUE(both->has_point);
  EXPECT_EQ(both->route, BrowserInputRoute::trusted);
  EXPECT_EQ(both->delivery_mode, InputDeliveryMode::foreground);
}

// The steps before any browser work, in their order: the argument errors
// come before the tab's gate, which refuses a target it does not know.
TEST(RunBrowserClick, ReadsTargetTabSessionThenArgumentsBeforeTheGate) {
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
      {R"({"tab_id": "tab-1", "x": 1})", "Missing required string field: target_id"},
      {R"({"target_id": "bt-1", "session": "s1"})", "Missing required string field: tab_id"},
      {R"({"target_id": "bt-1", "tab_id": "tab-1", "x": 1})", session_text},
      {R"({"target_id": "bt-1", "tab_id": "tab-1", "session": "default", "x": 1, "y": 2})", session_text},
      {R"({"target_id": "bt-1", "tab_id": "tab-1", "session": "s1", "x": 1})", "pass both x and y, or neither"},
      {R"({"target_id": "bt-1", "tab_id": "tab-1", "session": "s1", "x": 1, "y": 2, "input_route": "Trusted"})",
       R"(input_route must be "trusted" or "dom_event", got "Trusted")"},
      {R"({"target_id": "bt-1", "tab_id": "tab-1", "session": "s1", "x": 1, "y": 2, "input_route": "dom_event"})",
       "input_route=dom_event requires a ref"},
  };
  for (const auto& c : cases) {
    auto outcome = run_browser_click(engine, tool::CallContext{}, Json::parse(c.arguments));
    ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(outcome)) << c.arguments;
    const auto& result = std::get<contract::ToolResult>(outcome);
    EXPECT_EQ(result.is_error, std::optional<bool>(true)) << c.arguments;
    EXPECT_EQ(std::get<contract::TextContent>(result.content.at(0)).text, c.text) << c.arguments;
    EXPECT_FALSE(result.action_record) << c.arguments;
  }
  auto unbound = run_browser_click(
      engine, tool::CallContext{},
      Json::parse(R"({"target_id": "bt-1", "tab_id": "tab-1", "session": "s1", "ref": "p1:0", "x": 1, "y": 2})"));
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(unbound));
  EXPECT_EQ(std::get<BrowserRefusal>(unbound).kind, BrowserRefusalKind::binding_stale);
}

TEST(ClickRefusals, ASemanticRefMustDeclareClickAndTheBackgroundLimitationNamesTheWaysRound) {
  PageRefRecord plain;
  EXPECT_FALSE(click_ref_capability_refusal(plain, "p1:0"));
  PageRefRecord semantic;
  semantic.ref_kind = kSemanticRefKind;
  semantic.actions = {NodeActionKind::type, NodeActionKind::pointer};
  const auto refused = click_ref_capability_refusal(semantic, "p3:7");
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, new_browser_error(BrowserRefusalKind::action_unavailable,
                                        "semantic ref p3:7 does not declare the click action"));
  semantic.actions.push_back(NodeActionKind::click);
  EXPECT_FALSE(click_ref_capability_refusal(semantic, "p3:7"));
  semantic.actions.clear();
  EXPECT_TRUE(click_ref_capability_refusal(semantic, "p3:7"));

  const BrowserRefusal background = click_background_limitation_refusal("the window would come to the front");
  EXPECT_EQ(background.kind, BrowserRefusalKind::input_trust_unavailable);
  EXPECT_EQ(background.message,
            "the window would come to the front; use input_route=\"dom_event\" with a ref for a synthetic "
            "full-background click, or delivery_mode=\"foreground\" to accept that the browser window may activate");
  EXPECT_EQ(compact(*background.detail),
            R"({"requested_route":"trusted","limitation":"the window would come to the front",)"
            R"("alternative_route":"dom_event","alternative_requires_ref":true,"alternative_delivery_mode":"foreground",)"
            R"("trusted_delivery_attempted":false})");
}

TEST(ClickPointText, RoundsHalfToEven) {
  const std::vector<std::pair<double, std::string>> cases = {
      {10.5, "10"}, {11.5, "12"}, {20.25, "20"}, {20.75, "21"}, {-0.4, "0"}, {-1.5, "-2"}, {-2.5, "-2"}, {0, "0"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(click_point_text(value), text) << value;
}

// ---- A scripted browser ----------------------------------------------------

// The call's result as the pipeline finishes it (the refused record of a
// refusal, the public action result of a success), and the host's typed
// reading of it, which must accept it.
void expect_host_reads(const BrowserBodyOutcome& outcome, const ClickDelivery& delivery) {
  contract::ToolResult result = browser_refusal_record(delivery.requested, delivery.route, outcome);
  if (result.is_error.value_or(false)) return;  // argument and DOM-command errors carry no record
  const auto summarized = tool::action_result_summary_text(result);
  ASSERT_TRUE(summarized) << summarized.error();
  const auto decoded = sdk::decode_tool_result("browser_click", contract::tool_result_to_mcp_json(result));
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_TRUE(decoded->action_result.has_value());
}

constexpr const char* kPage = "PAGE-1";

Json dialog_opening(const std::string& session, const std::string& type = "alert") {
  return testing::cdp_event("Page.javascriptDialogOpening", Json{{"type", type}, {"message", "hi"}}, session);
}

// Waits (10 s of real time at most) until the browser has received the
// `nth` command (from 1) of `method`, optionally with this "type".
void await_command(const ScriptedBrowser& browser, std::string_view method, std::size_t nth = 1) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    std::size_t seen = 0;
    for (const Json& request : browser.received()) seen += request.value("method", "") == method ? 1 : 0;
    if (seen >= nth) return;
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << method << " #" << nth << " never arrived";
      std::abort();
    }
    std::this_thread::yield();
  }
}

class ClickScripted : public ::testing::Test {
 protected:
  ClickScripted() : browser_(clock_) {
    cdp_sessions_insert(browser_.connection(), "S1", kPage);
    cdp_sessions_insert(browser_.connection(), "CHILD", "FRAME-1");
    site_.connection = &browser_.connection();
    site_.page_target_id = kPage;
    site_.session_id = "S1";
    site_.target_id = "bt-1";
    site_.tab_id = "tab-1";
  }

  // The commands after the first `from`, with their params compacted.
  std::vector<std::string> commands(std::size_t from = 0) const {
    std::vector<std::string> out;
    const auto received = browser_.received();
    for (std::size_t i = from; i < received.size(); ++i) {
      const Json& request = received[i];
      if (request.value("method", "") == "Sync.sync") continue;
      std::string line = request.value("method", "") + " " + request.value("sessionId", "-");
      const Json& params = request["params"];
      if (request["method"] == "Input.dispatchMouseEvent" || request["method"] == "Emulation.setFocusEmulationEnabled") {
        line += " " + compact(params);
      }
      out.push_back(std::move(line));
    }
    return out;
  }

  BrowserBodyOutcome deliver(const Json& arguments) {
    auto args = read_browser_click_args(arguments);
    EXPECT_TRUE(args) << args.error();
    ClickDelivery delivery;
    std::tie(delivery.route, delivery.requested) = raw_action_route_and_delivery_mode(BrowserInputTool::click, arguments);
    delivery.notice = [this](ViewportPoint point) { notices_.push_back(point); };
    auto outcome = deliver_browser_click(args.value(), site_, clock_, {}, delivery);
    expect_host_reads(outcome, delivery);
    return outcome;
  }

  void with_ref(std::int64_t node, std::string session = "S1", FrameKind frame = FrameKind::main) {
    site_.ref = "p1:" + std::to_string(node);
    site_.backend_node_id = node;
    site_.session_id = std::move(session);
    site_.frame = frame;
  }

  // A laid-out element with content box centre (120.75, 50.75), hit by
  // the browser at every look unless `covered_from` (a look number from 1).
  void lay_out(std::int64_t node, int covered_from = 0) {
    browser_.on("DOM.getBoxModel",
                testing::result_of(Json{{"model", {{"content", {100.5, 40.5, 141, 40.5, 141, 61, 100.5, 61}}}}}));
    browser_.on("Page.getLayoutMetrics",
                testing::result_of(Json{
                    {"cssVisualViewport", {{"offsetX", 0}, {"offsetY", 0}, {"clientWidth", 800}, {"clientHeight", 600}}},
                    {"cssLayoutViewport", {{"pageX", 0}, {"pageY", 0}}}}));
    auto looks = std::make_shared<int>(0);
    browser_.on("DOM.getNodeForLocation", [node, covered_from, looks](const Json&) {
      ++*looks;
      const bool covered = covered_from != 0 && *looks >= covered_from;
      return testing::result_of(Json{{"backendNodeId", covered ? node + 100 : node}});
    });
    browser_.on("DOM.resolveNode", [](const Json& request) {
      return testing::result_of(
          Json{{"object", {{"objectId", "obj-" + std::to_string(request["params"]["backendNodeId"].get<int>())}}}});
    });
  }

  // Runtime.callFunctionOn: the page-state reads answer `states` in turn
  // (the last repeats), the DOM click function `click`, the hit script false.
  void page_functions(std::vector<Json> states, Scripted click = testing::result_of(Json::object())) {
    auto next = std::make_shared<std::size_t>(0);
    browser_.on("Runtime.callFunctionOn", [states, click, next](const Json& request) {
      const std::string declaration = request["params"].value("functionDeclaration", "");
      if (declaration == kClickPageStateFunction) {
        const Json& state = states.at(std::min(*next, states.size() - 1));
        ++*next;
        return testing::result_of(Json{{"result", {{"type", "object"}, {"value", state}}}});
      }
      if (declaration == kDomClickFunction) return click;
      return testing::result_of(Json{{"result", {{"type", "boolean"}, {"value", false}}}});
    });
  }

  std::size_t count(std::string_view method) const {
    std::size_t n = 0;
    for (const Json& request : browser_.received()) n += request.value("method", "") == method ? 1 : 0;
    return n;
  }

  ManualClock clock_;
  ScriptedBrowser browser_;
  ClickSite site_;
  std::vector<ViewportPoint> notices_;
};

const contract::ToolResult& result_of(const BrowserBodyOutcome& outcome) {
  static const contract::ToolResult none;
  const auto* result = std::get_if<contract::ToolResult>(&outcome);
  EXPECT_NE(result, nullptr) << "refused: "
                             << (std::holds_alternative<BrowserRefusal>(outcome)
                                     ? std::get<BrowserRefusal>(outcome).message
                                     : "");
  return result != nullptr ? *result : none;
}

std::string text_of(const contract::ToolResult& result) {
  if (result.content.empty()) return "";
  const auto* text = std::get_if<contract::TextContent>(&result.content.front());
  return text != nullptr ? text->text : "";
}

Json state(std::string pressed) {
  return Json{{"ariaPressed", std::move(pressed)}, {"innerText", "Mute"}, {"href", "http://127.0.0.1/"}};
}

// ---- send_watching_dialogs -------------------------------------------------

TEST_F(ClickScripted, AWatchedCommandAnswersItsReplyOrGivesUpForTheTabsDialog) {
  browser_.on("Runtime.evaluate", testing::result_of(Json{{"result", {{"value", 1}}}}));
  auto answered = send_watching_dialogs(browser_.connection(), kPage, "Runtime.evaluate", Json::object(), "S1", {});
  auto* reply = std::get_if<std::expected<Json, CdpCommandError>>(&answered);
  ASSERT_NE(reply, nullptr);
  ASSERT_TRUE(*reply);
  EXPECT_EQ((**reply)["result"]["value"], 1);

  browser_.on("Runtime.evaluate", testing::error_of(-32000, "boom"));
  auto failed = send_watching_dialogs(browser_.connection(), kPage, "Runtime.evaluate", Json::object(), "S1", {});
  reply = std::get_if<std::expected<Json, CdpCommandError>>(&failed);
  ASSERT_NE(reply, nullptr);
  ASSERT_FALSE(*reply);
  EXPECT_EQ(reply->error().text, "CDP Runtime.evaluate failed (-32000): boom");

  // An unanswered command: another tab's dialog does not end it, its own
  // does at the next look, 25 ms later; the command is given up.
  browser_.on("Runtime.evaluate", testing::silence());
  std::optional<WatchedReply> watched;
  {
    std::jthread call([&] {
      watched = send_watching_dialogs(browser_.connection(), kPage, "Runtime.evaluate", Json::object(), "S1", {});
    });
    await_command(browser_, "Runtime.evaluate", 3);
    browser_.push_event(dialog_opening("CHILD"));
    clock_.await_waiters(2);
    clock_.advance(25ms);
    clock_.await_waiters(2);  // still waiting: FRAME-1's dialog is not the tab's
    browser_.push_event(dialog_opening("S1", "confirm"));
    const auto start = clock_.now();
    clock_.advance(25ms);
    call.join();
    EXPECT_EQ(clock_.now() - start, 25ms);
  }
  ASSERT_TRUE(watched.has_value());
  const auto* opened = std::get_if<CdpDialogOpened>(&*watched);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->dialog.kind, "confirm");
  EXPECT_EQ(opened->dialog.session_id, "S1");
  EXPECT_EQ(browser_.connection().awaiting_replies(), 0u);
}

TEST_F(ClickScripted, AWatchedCommandFollowsTheCallsStop) {
  browser_.on("Runtime.evaluate", testing::silence());
  std::stop_source stop;
  std::optional<WatchedReply> watched;
  {
    std::jthread call([&] {
      watched = send_watching_dialogs(browser_.connection(), kPage, "Runtime.evaluate", Json::object(), "S1",
                                      CdpCallWait{stop.get_token(), std::nullopt});
    });
    await_command(browser_, "Runtime.evaluate");
    clock_.await_waiters(2);
    stop.request_stop();
  }
  ASSERT_TRUE(watched.has_value());
  const auto* reply = std::get_if<std::expected<Json, CdpCommandError>>(&*watched);
  ASSERT_NE(reply, nullptr);
  ASSERT_FALSE(*reply);
  EXPECT_EQ(reply->error().kind, CdpCommandError::Kind::stopped);
}

// ---- The trusted route -----------------------------------------------------

TEST_F(ClickScripted, ACoordinateClickIsSentAsGivenNeverHitTestedAndUnverifiable) {
  const auto start = clock_.now();
  const auto outcome = deliver(Json::parse(R"({"x": 10.5, "y": 20.25})"));
  const auto& result = result_of(outcome);
  EXPECT_EQ(text_of(result), "clicked (10, 20) in tab-1");
  EXPECT_EQ(commands(), (std::vector<std::string>{
                            R"(Emulation.setFocusEmulationEnabled S1 {"enabled":true})",
                            R"(Input.dispatchMouseEvent S1 {"type":"mousePressed","x":10.5,"y":20.25,"button":"left","clickCount":1})",
                            R"(Input.dispatchMouseEvent S1 {"type":"mouseReleased","x":10.5,"y":20.25,"button":"left","clickCount":1})",
                            R"(Emulation.setFocusEmulationEnabled S1 {"enabled":false})",
                        }));
  ASSERT_TRUE(result.structured_content);
  EXPECT_EQ(compact(*result.structured_content),
            R"({"status":"ok","route":"trusted","delivery_mode":"background","target_id":"bt-1","tab_id":"tab-1",)"
            R"("ref":null,"frame":null,"x":10.5,"y":20.25})");
  ASSERT_TRUE(result.action_record);
  EXPECT_EQ(result.action_record->effect, outputs::ActionEffect::unverifiable);
  EXPECT_EQ(result.action_record->transport, ActionTransport::browser_cdp_input_mouse);
  EXPECT_EQ(result.action_record->requested_delivery, outputs::ActionDeliveryMode::not_applicable);
  EXPECT_EQ(result.action_record->actual_delivery, std::optional(outputs::ActionDeliveryMode::background));
  EXPECT_TRUE(result.action_record->evidence.empty());
  EXPECT_FALSE(result.action_record->escalation);
  EXPECT_EQ(notices_, (std::vector<ViewportPoint>{{10.5, 20.25}}));
  // Focus emulation went on, then 25 ms passed before the first event.
  EXPECT_EQ(clock_.now() - start, 25ms);
}

TEST_F(ClickScripted, ForegroundInAnyCaseSendsTheSameCommandsAndOnlyTheExactWordIsRecordedAsAsked) {
  struct Case {
    const char* mode;
    outputs::ActionDeliveryMode requested;
  };
  for (const Case& c : {Case{"foreground", outputs::ActionDeliveryMode::foreground},
                        Case{"Foreground", outputs::ActionDeliveryMode::not_applicable}}) {
    const std::size_t from = browser_.received().size();
    const auto outcome = deliver(Json{{"x", 3}, {"y", 4}, {"delivery_mode", c.mode}});
    const auto& result = result_of(outcome);
    EXPECT_EQ(commands(from).size(), 4u) << c.mode;
    EXPECT_EQ(commands(from).at(1),
              R"(Input.dispatchMouseEvent S1 {"type":"mousePressed","x":3.0,"y":4.0,"button":"left","clickCount":1})");
    ASSERT_TRUE(result.structured_content);
    EXPECT_EQ((*result.structured_content)["delivery_mode"], "foreground") << c.mode;
    ASSERT_TRUE(result.action_record);
    EXPECT_EQ(result.action_record->requested_delivery, c.requested) << c.mode;
    EXPECT_EQ(result.action_record->actual_delivery, std::optional(outputs::ActionDeliveryMode::foreground)) << c.mode;
  }
}

// A ref in an out-of-process frame: every command goes to the frame's
// session; the toggle's state changes, which confirms the click.
TEST_F(ClickScripted, ARefClickHitsProvesAndIsConfirmedByTheTargetsChange) {
  with_ref(7, "CHILD", FrameKind::oopif);
  lay_out(7);
  page_functions({state("false"), state("true")});
  const auto outcome = deliver(Json::parse(R"({"ref": "p1:7", "x": 1, "y": 2})"));
  const auto& result = result_of(outcome);
  EXPECT_EQ(text_of(result), "clicked (120, 50) in tab-1; bounded semantic readback confirmed a target-state change");
  EXPECT_EQ(commands(), (std::vector<std::string>{
                            "DOM.scrollIntoViewIfNeeded CHILD",
                            "DOM.getBoxModel CHILD",
                            "Page.getLayoutMetrics CHILD",
                            "DOM.getNodeForLocation CHILD",
                            "DOM.resolveNode CHILD",
                            "Runtime.callFunctionOn CHILD",
                            R"(Emulation.setFocusEmulationEnabled CHILD {"enabled":true})",
                            "Page.getLayoutMetrics CHILD",
                            "DOM.getNodeForLocation CHILD",
                            R"(Input.dispatchMouseEvent CHILD {"type":"mousePressed","x":120.0,"y":50.0,"button":"left","clickCount":1})",
                            R"(Input.dispatchMouseEvent CHILD {"type":"mouseReleased","x":120.0,"y":50.0,"button":"left","clickCount":1})",
                            R"(Emulation.setFocusEmulationEnabled CHILD {"enabled":false})",
                            "Runtime.callFunctionOn CHILD",
                        }));
  ASSERT_TRUE(result.structured_content);
  EXPECT_EQ(compact(*result.structured_content),
            R"({"status":"ok","route":"trusted","delivery_mode":"background","target_id":"bt-1","tab_id":"tab-1",)"
            R"("ref":"p1:7","frame":"oopif","x":120.0,"y":50.0})");
  ASSERT_TRUE(result.action_record);
  EXPECT_EQ(result.action_record->effect, outputs::ActionEffect::confirmed);
  ASSERT_EQ(result.action_record->evidence.size(), 1u);
  EXPECT_EQ(result.action_record->evidence[0].detail, "bounded semantic target state changed");
}

TEST_F(ClickScripted, AnUnchangedTargetIsUnverifiableAfterTheWindow) {
  with_ref(7);
  lay_out(7);
  page_functions({state("false")});
  const auto start = clock_.now();
  const auto outcome = deliver(Json::parse(R"({"ref": "p1:7"})"));
  const auto& result = result_of(outcome);
  EXPECT_EQ(text_of(result),
            "clicked (120, 50) in tab-1; bounded semantic target state remained unchanged; application effect is "
            "unverifiable. Refresh page state and verify the expected postcondition");
  ASSERT_TRUE(result.action_record);
  EXPECT_EQ(result.action_record->effect, outputs::ActionEffect::unverifiable);
  ASSERT_TRUE(result.action_record->escalation);
  EXPECT_EQ(result.action_record->escalation->kind, outputs::ActionRecordEscalationKind::retry_with_page_action);
  // One reading before, sixteen after: 25 ms settle + 400 ms of window.
  EXPECT_EQ(count("Runtime.callFunctionOn"), 17u);
  EXPECT_EQ(clock_.now() - start, 425ms);
}

TEST_F(ClickScripted, AnElementWithoutALiveObjectIsClickedAndItsReadbackUnavailable) {
  with_ref(7);
  lay_out(7);
  browser_.on("DOM.resolveNode", testing::error_of(-32000, "No node with given id found"));
  const auto outcome = deliver(Json::parse(R"({"ref": "p1:7"})"));
  const auto& result = result_of(outcome);
  EXPECT_EQ(text_of(result),
            "clicked (120, 50) in tab-1; application effect not verified because semantic target readback was "
            "unavailable. Refresh page state and verify the expected postcondition");
  EXPECT_EQ(count("Input.dispatchMouseEvent"), 2u);
  EXPECT_EQ(count("Runtime.callFunctionOn"), 0u);
}

TEST_F(ClickScripted, ACoveredPointSendsNoMouseEventAndLeavesFocusEmulationOff) {
  // Covered at the first look: refused before focus emulation goes on.
  with_ref(7);
  lay_out(7, 1);
  page_functions({state("false")});
  auto outcome = deliver(Json::parse(R"({"ref": "p1:7"})"));
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(outcome));
  EXPECT_EQ(std::get<BrowserRefusal>(outcome).kind, BrowserRefusalKind::input_trust_unavailable);
  EXPECT_EQ(std::get<BrowserRefusal>(outcome).message,
            "the ref's trusted input point (120, 50) does not hit the ref's element (another element covers it), so a "
            "trusted event would land elsewhere; nothing was sent. Refresh page state, or use "
            "input_route=\"dom_event\" to dispatch on the element itself");
  EXPECT_EQ(count("Emulation.setFocusEmulationEnabled"), 0u);
  EXPECT_EQ(count("Input.dispatchMouseEvent"), 0u);

  // Covered once focus emulation is on (a sticky header came in between):
  // switched off again, and still no event.
  const std::size_t from = browser_.received().size();
  lay_out(7, 2);
  outcome = deliver(Json::parse(R"({"ref": "p1:7"})"));
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(outcome));
  EXPECT_EQ(std::get<BrowserRefusal>(outcome).kind, BrowserRefusalKind::input_trust_unavailable);
  EXPECT_EQ(compact(*std::get<BrowserRefusal>(outcome).detail),
            R"({"requested_route":"trusted","hit_test":"covered","x":120.0,"y":50.0,"alternative_route":"dom_event",)"
            R"("alternative_requires_ref":true,"trusted_delivery_attempted":false})");
  const auto sent = commands(from);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), R"(Emulation.setFocusEmulationEnabled S1 {"enabled":false})");
  EXPECT_EQ(count("Input.dispatchMouseEvent"), 0u);
}

TEST_F(ClickScripted, FailuresAroundTheEventsAndTheirTexts) {
  // Focus emulation refused: nothing else is sent, nothing switched off.
  browser_.on("Emulation.setFocusEmulationEnabled", testing::error_of(-32601, "'Emulation.x' wasn't found"));
  auto outcome = deliver(Json::parse(R"({"x": 1, "y": 2})"));
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(outcome));
  EXPECT_EQ(std::get<BrowserRefusal>(outcome).message,
            "the target tab could not enter CDP focus emulation for trusted input: CDP "
            "Emulation.setFocusEmulationEnabled failed (-32601): 'Emulation.x' wasn't found");
  EXPECT_EQ(count("Input.dispatchMouseEvent"), 0u);
  EXPECT_EQ(count("Emulation.setFocusEmulationEnabled"), 1u);

  // The press fails: no release; focus emulation still goes off.
  browser_.on("Emulation.setFocusEmulationEnabled", testing::result_of(Json::object()));
  browser_.on("Input.dispatchMouseEvent", testing::error_of(-32000, "no"));
  std::size_t from = browser_.received().size();
  outcome = deliver(Json::parse(R"({"x": 1, "y": 2})"));
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(outcome));
  EXPECT_EQ(std::get<BrowserRefusal>(outcome).message,
            "trusted Input route failed (CDP Input.dispatchMouseEvent failed (-32000): no) \u2014 re-run with "
            "input_route=\"dom_event\" to explicitly request a synthetic click");
  EXPECT_EQ(commands(from), (std::vector<std::string>{
                                R"(Emulation.setFocusEmulationEnabled S1 {"enabled":true})",
                                R"(Input.dispatchMouseEvent S1 {"type":"mousePressed","x":1.0,"y":2.0,"button":"left","clickCount":1})",
                                R"(Emulation.setFocusEmulationEnabled S1 {"enabled":false})",
                            }));

  // Focus emulation cannot go off after acknowledged events.
  browser_.on("Input.dispatchMouseEvent", testing::result_of(Json::object()));
  browser_.on("Emulation.setFocusEmulationEnabled", [](const Json& request) {
    return request["params"]["enabled"] == true ? testing::result_of(Json::object()) : testing::error_of(-32000, "gone");
  });
  outcome = deliver(Json::parse(R"({"x": 1, "y": 2})"));
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(outcome));
  EXPECT_EQ(std::get<BrowserRefusal>(outcome).message,
            "trusted click was acknowledged but CDP focus emulation could not be restored (CDP "
            "Emulation.setFocusEmulationEnabled failed (-32000): gone); delivery is unknown and must not be retried "
            "automatically");
  EXPECT_EQ(compact(*std::get<BrowserRefusal>(outcome).detail), R"({"delivery":"unknown","retryable":false})");
}

// A call stopped while its press waits: the press fails with the stop, and
// focus emulation is still switched off, by a command that does not follow
// the stop.
TEST_F(ClickScripted, AStoppedCallStillSwitchesFocusEmulationOff) {
  browser_.on("Input.dispatchMouseEvent", testing::silence());
  std::stop_source stop;
  std::optional<BrowserBodyOutcome> outcome;
  {
    std::jthread call([&] {
      auto args = read_browser_click_args(Json::parse(R"({"x": 1, "y": 2})"));
      outcome = deliver_browser_click(*args, site_, clock_, CdpCallWait{stop.get_token(), std::nullopt}, {});
    });
    await_command(browser_, "Input.dispatchMouseEvent");
    clock_.await_waiters(2);
    stop.request_stop();
  }
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(*outcome));
  EXPECT_EQ(std::get<BrowserRefusal>(*outcome).message,
            "trusted Input route failed (CDP Input.dispatchMouseEvent was stopped by its call) \u2014 re-run with "
            "input_route=\"dom_event\" to explicitly request a synthetic click");
  const auto sent = commands();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), R"(Emulation.setFocusEmulationEnabled S1 {"enabled":false})");
  EXPECT_EQ(count("Input.dispatchMouseEvent"), 1u);
}

// The press opens an alert: the press is given up one look after the
// dialog is recorded, the release is still sent (and given up the same
// way), focus emulation is switched off within 50 ms although the browser
// does not answer, and the result names the dialog.
TEST_F(ClickScripted, APressThatOpensADialogIsGivenUpAndTheResultNamesTheDialog) {
  browser_.on("Input.dispatchMouseEvent", [](const Json& request) {
    Scripted blocked = testing::silence();
    if (request["params"]["type"] == "mousePressed") blocked.events_before.push_back(dialog_opening("S1"));
    return blocked;
  });
  browser_.on("Emulation.setFocusEmulationEnabled", [](const Json& request) {
    return request["params"]["enabled"] == true ? testing::result_of(Json::object()) : testing::silence();
  });
  std::optional<BrowserBodyOutcome> outcome;
  Clock::Steady pressed{};
  Clock::Steady released{};
  Clock::Steady restored{};
  {
    std::jthread call([&] { outcome = deliver(Json::parse(R"({"x": 5, "y": 6})")); });
    await_command(browser_, "Input.dispatchMouseEvent", 1);
    browser_.sync();  // the dialog is recorded
    pressed = clock_.now();
    clock_.await_waiters(2);
    clock_.advance(25ms);
    await_command(browser_, "Input.dispatchMouseEvent", 2);
    released = clock_.now();
    clock_.await_waiters(2);
    clock_.advance(25ms);
    await_command(browser_, "Emulation.setFocusEmulationEnabled", 2);
    restored = clock_.now();
    clock_.await_waiters(1);
    clock_.advance(50ms);
  }
  EXPECT_EQ(released - pressed, 25ms);
  EXPECT_EQ(restored - released, 25ms);
  EXPECT_EQ(clock_.now() - restored, 50ms);
  ASSERT_TRUE(outcome.has_value());
  const auto& result = result_of(*outcome);
  EXPECT_EQ(text_of(result),
            "clicked (5, 6) in tab-1; its handler opened a alert dialog that is blocking the page. Inspect and "
            "resolve it with browser_dialog (dialog_id dialog-1) before any other action on this tab");
  ASSERT_TRUE(result.structured_content);
  EXPECT_EQ(compact(*result.structured_content),
            R"({"status":"ok","route":"trusted","delivery_mode":"background","target_id":"bt-1","tab_id":"tab-1",)"
            R"("ref":null,"frame":null,"x":5.0,"y":6.0,)"
            R"("dialog":{"present":true,"kind":"alert","dialog_id":"dialog-1","resolvable":true}})");
  ASSERT_TRUE(result.action_record);
  EXPECT_EQ(result.action_record->effect, outputs::ActionEffect::unverifiable);
  ASSERT_TRUE(result.action_record->escalation);
  EXPECT_EQ(result.action_record->escalation->kind, outputs::ActionRecordEscalationKind::retry_with_page_action);
  EXPECT_EQ(browser_.connection().awaiting_replies(), 0u);
}

TEST_F(ClickScripted, AnOpenDialogRefusesTheClick) {
  EXPECT_FALSE(browser_click_open_dialog_refusal(browser_.connection(), kPage));
  browser_.push_event(dialog_opening("S1", "prompt"));
  auto refusal = browser_click_open_dialog_refusal(browser_.connection(), kPage);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind, BrowserRefusalKind::action_unavailable);
  EXPECT_EQ(refusal->message, "a prompt dialog is already open on the exact tab; resolve it with browser_dialog before clicking");
  const std::string id = refusal->detail->at("dialog").at("dialog_id").get<std::string>();
  EXPECT_TRUE(id.starts_with("dialog-")) << id;
  EXPECT_EQ(compact(*refusal->detail),
            R"({"dialog":{"present":true,"kind":"prompt","dialog_id":")" + id + R"(","resolvable":true}})");

  browser_.push_event(testing::cdp_event("Target.detachedFromTarget", Json{{"sessionId", "S1"}}));
  refusal = browser_click_open_dialog_refusal(browser_.connection(), kPage);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->message,
            "a prompt dialog is already open on the exact tab; its CDP session was detached, so browser_dialog "
            "cannot resolve it; close it in the browser");
  EXPECT_EQ(refusal->detail->at("dialog").at("resolvable"), false);
}

// ---- The DOM route ---------------------------------------------------------

TEST_F(ClickScripted, DomClickOutcomes) {
  with_ref(7);
  lay_out(7);
  const std::string prefix = "dispatched synthetic DOM click on p1:7 in tab-1";
  struct Case {
    const char* name;
    Scripted click;
    std::vector<Json> states;
    std::string text;
    outputs::ActionEffect effect;
    std::size_t calls;  // Runtime.callFunctionOn, the readings included
  };
  const std::vector<Case> cases = {
      {"handlers changed the page elsewhere",
       testing::result_of(Json{{"result", {{"type", "object"}, {"value", {{"pageMutations", 3}}}}}}),
       {state("false")}, prefix + "; its own handlers changed the page outside the target",
       outputs::ActionEffect::confirmed, 2},
      {"the element changed",
       testing::result_of(Json{{"result", {{"type", "object"}, {"value", {{"pageMutations", 0}}}}}}),
       {state("false"), state("true")}, prefix + "; bounded semantic readback confirmed a target-state change",
       outputs::ActionEffect::confirmed, 3},
      {"the function threw: the verification decides",
       testing::result_of(Json{{"result", {{"type", "object"}}}, {"exceptionDetails", {{"text", "Uncaught"}}}}),
       {state("false"), state("true")}, prefix + "; bounded semantic readback confirmed a target-state change",
       outputs::ActionEffect::confirmed, 3},
      {"a count that is not an unsigned integer is 0",
       testing::result_of(Json{{"result", {{"value", {{"pageMutations", -2}}}}}}), {state("false")},
       prefix + "; bounded semantic target state remained unchanged; application effect is unverifiable. Refresh "
                "page state and verify the expected postcondition",
       outputs::ActionEffect::unverifiable, 18},
  };
  for (const auto& c : cases) {
    const std::size_t before = count("Runtime.callFunctionOn");
    page_functions(c.states, c.click);
    const auto outcome = deliver(Json::parse(R"({"ref": "p1:7", "input_route": "dom_event"})"));
    const auto& result = result_of(outcome);
    EXPECT_EQ(text_of(result), c.text) << c.name;
    EXPECT_FALSE(result.structured_content) << c.name;
    ASSERT_TRUE(result.action_record) << c.name;
    EXPECT_EQ(result.action_record->effect, c.effect) << c.name;
    EXPECT_EQ(result.action_record->transport, ActionTransport::browser_cdp_runtime_function) << c.name;
    EXPECT_EQ(result.action_record->actual_delivery, std::optional(outputs::ActionDeliveryMode::background)) << c.name;
    EXPECT_EQ(count("Runtime.callFunctionOn") - before, c.calls) << c.name;
  }
  EXPECT_EQ(count("Input.dispatchMouseEvent"), 0u);
  EXPECT_EQ(count("Emulation.setFocusEmulationEnabled"), 0u);
  // The click's command: the element, the function, awaited, by value.
  for (const Json& request : browser_.received()) {
    if (request["method"] != "Runtime.callFunctionOn" ||
        request["params"]["functionDeclaration"] != std::string(kDomClickFunction)) {
      continue;
    }
    std::vector<std::string> keys;
    for (const auto& [key, value] : request["params"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"objectId", "functionDeclaration", "awaitPromise", "returnByValue"}));
    EXPECT_EQ(request["params"]["objectId"], "obj-7");
    EXPECT_EQ(request["params"]["awaitPromise"], true);
  }
}

TEST_F(ClickScripted, DomClickFailuresAndItsDialog) {
  with_ref(7);
  lay_out(7);
  // The click's command fails: an error result without a record.
  page_functions({state("false")}, testing::error_of(-32000, "Execution context was destroyed."));
  auto outcome = deliver(Json::parse(R"({"ref": "p1:7", "input_route": "dom_event"})"));
  const auto& failed = result_of(outcome);
  EXPECT_EQ(failed.is_error, std::optional<bool>(true));
  EXPECT_EQ(text_of(failed),
            "DOM click failed: CDP Runtime.callFunctionOn failed (-32000): Execution context was destroyed.");
  EXPECT_FALSE(failed.action_record);

  // The node no longer resolves, or has no object: stale ref.
  browser_.on("DOM.resolveNode", testing::error_of(-32000, "No node"));
  outcome = deliver(Json::parse(R"({"ref": "p1:7", "input_route": "dom_event"})"));
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(outcome));
  EXPECT_EQ(std::get<BrowserRefusal>(outcome), new_browser_error(BrowserRefusalKind::ref_stale,
                                                                 "the ref's node no longer resolves in the live page"));
  browser_.on("DOM.resolveNode", testing::result_of(Json{{"object", {{"type", "object"}}}}));
  outcome = deliver(Json::parse(R"({"ref": "p1:7", "input_route": "dom_event"})"));
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(outcome));
  EXPECT_EQ(std::get<BrowserRefusal>(outcome),
            new_browser_error(BrowserRefusalKind::ref_stale, "the ref's node has no live object in the page"));

  // Its handler opens a confirm: the function is given up, the dialog named.
  lay_out(7);
  Scripted blocked = testing::silence();
  blocked.events_before.push_back(dialog_opening("S1", "confirm"));
  page_functions({state("false")}, blocked);
  std::optional<BrowserBodyOutcome> dialog_outcome;
  const std::size_t calls_before = count("Runtime.callFunctionOn");
  {
    std::jthread call(
        [&] { dialog_outcome = deliver(Json::parse(R"({"ref": "p1:7", "input_route": "dom_event"})")); });
    await_command(browser_, "Runtime.callFunctionOn", calls_before + 2);
    browser_.sync();
    clock_.await_waiters(2);
    clock_.advance(25ms);
  }
  ASSERT_TRUE(dialog_outcome.has_value());
  const auto& result = result_of(*dialog_outcome);
  const std::string id = "dialog-" + std::to_string(cdp_dialogs_get(browser_.connection(), kPage)->seq);
  EXPECT_EQ(text_of(result),
            "dispatched synthetic DOM click on p1:7 in tab-1; its handler opened a confirm dialog that is blocking the "
            "page. Inspect and resolve it with browser_dialog (dialog_id " + id +
                ") before any other action on this tab");
  ASSERT_TRUE(result.structured_content);
  EXPECT_EQ(compact(*result.structured_content),
            R"({"status":"ok","effect":"unverifiable","route":"dom_event","target_id":"bt-1","tab_id":"tab-1",)"
            R"("ref":"p1:7","frame":"main","dialog":{"present":true,"kind":"confirm","dialog_id":")" + id +
                R"(","resolvable":true}})");
  ASSERT_TRUE(result.action_record);
  EXPECT_EQ(result.action_record->effect, outputs::ActionEffect::unverifiable);
  EXPECT_EQ(result.action_record->actual_delivery, std::optional(outputs::ActionDeliveryMode::background));
}

}  // namespace
}  // namespace zor::driver::core::browser
