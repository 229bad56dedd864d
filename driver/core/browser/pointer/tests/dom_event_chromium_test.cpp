// The dom_event page functions in Debian's Chromium (skipped when it is not
// installed): fixture pages record the events that reach them.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/input/tab_session.h"
#include "driver/core/browser/pointer/dom_event.h"
#include "tests/support/chromium.h"

namespace zor::driver::core::browser {
namespace dom_event_chromium_test {

constexpr auto kWait = std::chrono::seconds(20);

class DomEventChromiumTest : public ::testing::Test {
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
    std::string page;
    for (const auto& info : (*targets)["targetInfos"]) {
      if (info["type"] == "page") page = info["targetId"].get<std::string>();
    }
    ASSERT_FALSE(page.empty());
    const auto attached = cdp_send_command(*connection_, "Target.attachToTarget",
                                           Json{{"targetId", page}, {"flatten", true}}, std::nullopt, kWait);
    ASSERT_TRUE(attached) << attached.error().text;
    tab_.emplace(*connection_, (*attached)["sessionId"].get<std::string>());
  }
  void TearDown() override {
    tab_.reset();
    connection_.reset();
  }

  void load(const std::string& html) {
    auto reply = tab_->send("Runtime.evaluate",
                            Json{{"expression", "document.open(); document.write(" + Json(html).dump() +
                                                    "); document.close(); true"},
                                 {"returnByValue", true}});
    ASSERT_TRUE(reply && !reply->contains("exceptionDetails"));
  }

  std::string object_of(const std::string& expression) {
    auto object = tab_->send("Runtime.evaluate", Json{{"expression", expression}});
    EXPECT_TRUE(object && (*object)["result"].contains("objectId")) << expression;
    return object ? (*object)["result"].value("objectId", std::string()) : std::string();
  }

  // Runs the action's page function on the element and judges its reply.
  DomEventVerdict run(const BrowserPointerArgs& args, const std::string& origin,
                      const std::optional<std::string>& destination = std::nullopt) {
    const auto params = dom_event_call_params(args, object_of(origin),
                                              destination ? std::optional(object_of(*destination)) : std::nullopt);
    auto reply = tab_->send("Runtime.callFunctionOn", params);
    std::expected<Json, std::string> judged =
        reply ? std::expected<Json, std::string>(*reply) : std::unexpected(reply.error().text);
    return judge_dom_event_reply(args.action, judged);
  }

  std::vector<Json> recorded() {
    auto reply = tab_->send("Runtime.evaluate",
                            Json{{"expression", "JSON.stringify(window.events || [])"}, {"returnByValue", true}});
    if (!reply) return {};
    return Json::parse((*reply)["result"]["value"].get<std::string>()).get<std::vector<Json>>();
  }

  static BrowserPointerArgs action(BrowserPointerAction a) {
    BrowserPointerArgs args;
    args.action = a;
    args.input_route = BrowserInputRoute::dom_event;
    args.origin = PageRefTarget{"p1:1"};
    return args;
  }

  std::optional<infra::page::testing::Chromium> chromium_;
  std::shared_ptr<PageLoop> loop_;
  std::shared_ptr<CdpConnection> connection_;
  std::optional<CdpTabSession> tab_;
};

const char* kRecorder = R"(<script>
  window.events = [];
  for (const type of ["pointerover", "pointerenter", "mouseover", "mouseenter", "pointerdown", "mousedown",
                      "mouseup", "pointerup", "click", "dblclick", "contextmenu", "dragstart", "dragenter",
                      "dragover", "drop", "dragend", "wheel", "scroll"]) {
    document.addEventListener(type, (e) => window.events.push(
        [e.type, e.target.id || e.target.nodeName, e.isTrusted, e.bubbles, e.cancelable, e.detail ?? null]), true);
  }
</script>)";

TEST_F(DomEventChromiumTest, HoverSendsFourUntrustedEventsEvenOnAHiddenElement) {
  load(std::string(kRecorder) + R"(<div id="a">a</div><div id="hidden" style="display:none">h</div>)");
  for (const char* id : {"a", "hidden"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(std::holds_alternative<DomEventDelivered>(
        run(action(BrowserPointerAction::hover), std::string("document.getElementById('") + id + "')")));
  }
  const auto events = recorded();
  ASSERT_EQ(events.size(), 8u);
  // [type, target, trusted, bubbles, cancelable, detail]
  const std::vector<std::string> first = {
      R"(["pointerover","a",false,true,false,0])", R"(["pointerenter","a",false,false,false,0])",
      R"(["mouseover","a",false,true,false,0])", R"(["mouseenter","a",false,false,false,0])"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(compact(events[i]), first[i]) << i;
  EXPECT_EQ(events[4][1], "hidden");
}

TEST_F(DomEventChromiumTest, DoubleClickSendsElevenEventsEndingInDblclick) {
  load(std::string(kRecorder) + R"(<button id="b">b</button>)");
  ASSERT_TRUE(std::holds_alternative<DomEventDelivered>(
      run(action(BrowserPointerAction::double_click), "document.getElementById('b')")));
  const auto events = recorded();
  std::vector<std::string> seen;
  for (const auto& e : events) seen.push_back(e[0].get<std::string>() + ":" + compact(e[5]));
  EXPECT_EQ(seen, (std::vector<std::string>{"pointerdown:1", "mousedown:1", "mouseup:1", "pointerup:1", "click:1",
                                            "pointerdown:2", "mousedown:2", "mouseup:2", "pointerup:2", "click:2",
                                            "dblclick:2"}));
}

TEST_F(DomEventChromiumTest, ScrollMovesTheNearestScrollableContainerOrRefuses) {
  load(R"(<div id="box" style="overflow:auto;height:100px;width:100px"><div style="height:1000px">
          <span id="inner">x</span></div></div><div style="height:3000px"></div>)");
  auto args = action(BrowserPointerAction::scroll);
  args.delta_y = 120;
  ASSERT_TRUE(std::holds_alternative<DomEventDelivered>(run(args, "document.getElementById('inner')")));
  auto positions = tab_->send("Runtime.evaluate",
                              Json{{"expression", "[document.getElementById('box').scrollTop, window.scrollY]"},
                                   {"returnByValue", true}});
  ASSERT_TRUE(positions);
  EXPECT_EQ(compact((*positions)["result"]["value"]), "[120,0]");
  // Up from the top: the container cannot move.
  args.delta_y = -500;
  ASSERT_TRUE(std::holds_alternative<DomEventDelivered>(run(args, "document.getElementById('inner')")));
  const auto start = std::chrono::steady_clock::now();
  auto stuck = run(args, "document.getElementById('inner')");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(stuck));
  EXPECT_EQ(std::get<BrowserRefusal>(stuck).message,
            "the synthetic scroll target did not move, so delivery was not proven");
  EXPECT_GE(took, std::chrono::milliseconds(240));
}

TEST_F(DomEventChromiumTest, DragToNothingDispatchesNothingAndToARefDrops) {
  load(std::string(kRecorder) + R"(<style>body{margin:0}</style><div id="from" style="height:50px">f</div>
       <div id="to" style="height:50px">t</div>)");
  auto args = action(BrowserPointerAction::drag);
  args.destination = ViewportPoint{5000, 5000};
  auto nothing = run(args, "document.getElementById('from')");
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(nothing));
  EXPECT_EQ(std::get<BrowserRefusal>(nothing).kind, BrowserRefusalKind::wrong_target_refused);
  EXPECT_TRUE(recorded().empty());

  args.destination = PageRefTarget{"p1:2"};
  ASSERT_TRUE(std::holds_alternative<DomEventDelivered>(
      run(args, "document.getElementById('from')", std::string("document.getElementById('to')"))));
  std::vector<std::string> seen;
  for (const auto& e : recorded()) seen.push_back(e[0].get<std::string>() + "@" + e[1].get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{"pointerdown@from", "mousedown@from", "dragstart@from", "dragenter@to",
                                            "dragover@to", "drop@to", "dragend@from", "mouseup@to", "pointerup@to"}));
}

TEST_F(DomEventChromiumTest, AReplacedConstructorRefusesAThrowingListenerDoesNot) {
  load(R"(<div id="a">a</div><script>document.getElementById('a').addEventListener('mouseover',
          () => { throw new Error('listener'); });</script>)");
  EXPECT_TRUE(std::holds_alternative<DomEventDelivered>(
      run(action(BrowserPointerAction::hover), "document.getElementById('a')")));
  load(R"(<div id="a">a</div><script>window.MouseEvent = function() { throw new Error('replaced'); };</script>)");
  auto refused = run(action(BrowserPointerAction::hover), "document.getElementById('a')");
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(refused));
  EXPECT_EQ(std::get<BrowserRefusal>(refused).message,
            "synthetic hover raised a page-side exception and delivery was not proven");
  EXPECT_EQ(std::get<BrowserRefusal>(refused).kind, BrowserRefusalKind::action_unavailable);
}

}  // namespace dom_event_chromium_test
}  // namespace zor::driver::core::browser
