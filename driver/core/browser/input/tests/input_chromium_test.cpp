// Geometry and trusted events against Debian's Chromium (skipped when it is
// not installed): fixture pages written into the tab record what reaches
// them.

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/input/geometry.h"
#include "driver/core/browser/input/tab_session.h"
#include "driver/core/browser/input/trusted.h"
#include "tests/support/chromium.h"

namespace zor::driver::core::browser {
namespace input_chromium_test {

constexpr auto kWait = std::chrono::seconds(20);

// Passes commands on and keeps their methods.
class RecordingTab final : public TabCommands {
 public:
  explicit RecordingTab(TabCommands& inner) : inner_(inner) {}
  std::expected<Json, CdpCommandError> send(std::string_view method, const Json& params) override {
    methods.emplace_back(method);
    return inner_.send(method, params);
  }
  std::string_view session_id() const override { return inner_.session_id(); }
  std::vector<std::string> methods;

 private:
  TabCommands& inner_;
};

class ChromiumInputTest : public ::testing::Test {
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

  // Replaces the tab's document with `html`.
  void load(const std::string& html) {
    ASSERT_TRUE(evaluate("document.open(); document.write(" + Json(html).dump() + "); document.close(); true"));
  }

  std::optional<Json> evaluate(const std::string& expression) {
    auto reply = tab_->send("Runtime.evaluate", Json{{"expression", expression}, {"returnByValue", true}});
    if (!reply || reply->contains("exceptionDetails")) return std::nullopt;
    return (*reply)["result"].value("value", Json());
  }

  // The backend node id of the element `expression` evaluates to.
  std::int64_t backend_node(const std::string& expression) {
    auto object = tab_->send("Runtime.evaluate", Json{{"expression", expression}});
    EXPECT_TRUE(object && (*object)["result"].contains("objectId")) << expression;
    if (!object || !(*object)["result"].contains("objectId")) return 0;
    auto node = tab_->send("DOM.describeNode", Json{{"objectId", (*object)["result"]["objectId"]}});
    EXPECT_TRUE(node) << node.error().text;
    return node ? (*node)["node"]["backendNodeId"].get<std::int64_t>() : 0;
  }

  // The mouse events the page recorded: [type, trusted, x, y, detail,
  // buttons] each.
  std::vector<Json> recorded() {
    auto events = evaluate("JSON.stringify(window.events || [])");
    if (!events || !events->is_string()) return {};
    return Json::parse(events->get<std::string>()).get<std::vector<Json>>();
  }

  std::optional<infra::page::testing::Chromium> chromium_;
  std::shared_ptr<PageLoop> loop_;
  std::shared_ptr<CdpConnection> connection_;
  std::optional<CdpTabSession> tab_;
  // The tab goes before its connection, the connection before its loop.
  void TearDown() override {
    tab_.reset();
    connection_.reset();
  }
};

const char* kRecorder = R"(<script>
  window.events = [];
  for (const type of ["mousemove", "mousedown", "mouseup", "wheel", "contextmenu"]) {
    document.addEventListener(type, (e) => window.events.push(
        [e.type, e.isTrusted, e.clientX, e.clientY, e.detail, e.buttons, e.deltaX ?? null, e.deltaY ?? null]), true);
  }
</script>)";

TEST_F(ChromiumInputTest, AShadowTreeHitsAnOverlayCoversADetachedNodeHasNoBox) {
  load(std::string(R"(<style>body{margin:0} #host{position:absolute;left:0;top:0;width:200px;height:100px}
      #under{position:absolute;left:0;top:200px;width:200px;height:100px}
      #over{position:absolute;left:0;top:200px;width:200px;height:100px;background:red}
      #gone{position:absolute;left:0;top:400px;width:50px;height:50px}</style>
      <div id="host"></div><div id="under"></div><div id="over"></div><div id="gone"></div>
      <script>document.getElementById("host").attachShadow({mode: "open"}).innerHTML =
        '<div style="width:200px;height:100px"><span style="display:block;width:200px;height:100px">deep</span></div>';
      </script>)"));
  const auto host = backend_node("document.getElementById('host')");
  const auto under = backend_node("document.getElementById('under')");
  const auto gone = backend_node("document.getElementById('gone')");

  RecordingTab recording(*tab_);
  const auto located = locate_trusted_ref_point(recording, host);
  ASSERT_TRUE(located) << located.error().message;
  EXPECT_EQ(*located, (ViewportPoint{100, 50}));
  // The browser's hit is inside the shadow tree; the page script walked to
  // its host.
  EXPECT_EQ(recording.methods.back(), "Runtime.callFunctionOn");

  const auto covered = locate_trusted_ref_point(*tab_, under);
  ASSERT_FALSE(covered);
  EXPECT_EQ(covered.error().kind, BrowserRefusalKind::input_trust_unavailable);
  EXPECT_EQ((*covered.error().detail)["hit_test"], "covered");

  ASSERT_TRUE(evaluate("document.getElementById('gone').remove(); true"));
  const auto detached = cdp_scroll_into_view(*tab_, gone);
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().message, "the ref's node has no layout box; it left the DOM or is hidden");
  EXPECT_EQ(detached.error().kind, BrowserRefusalKind::ref_stale);
}

TEST_F(ChromiumInputTest, ARefBelowTheFoldIsScrolledToAndProvenOnTheScrolledPage) {
  load(R"(<style>body{margin:0;height:5000px} #far{position:absolute;left:10px;top:3000px;width:100px;
      height:40px}</style><div id="far"></div>)");
  const auto far = backend_node("document.getElementById('far')");
  // Before the scroll the element is outside the viewport.
  const auto before = locate_trusted_ref_point(*tab_, far);
  ASSERT_FALSE(before);
  EXPECT_EQ((*before.error().detail)["hit_test"], "outside_viewport");
  const auto located = cdp_scroll_into_view(*tab_, far);
  ASSERT_TRUE(located) << located.error().message;
  const auto scrolled = evaluate("window.scrollY");
  ASSERT_TRUE(scrolled && scrolled->is_number());
  EXPECT_GT(scrolled->get<double>(), 0);
  EXPECT_EQ(located->x, 60);
  EXPECT_EQ(located->y, std::floor(3020 - scrolled->get<double>()));
}

TEST_F(ChromiumInputTest, ThePageReceivesTrustedEventRows) {
  load(std::string("<style>body{margin:0;width:3000px;height:3000px}</style>") + kRecorder);
  BrowserPointerArgs args;
  args.action = BrowserPointerAction::double_click;
  ASSERT_TRUE(dispatch_pointer_gesture(*tab_, args, {30, 40}, std::nullopt));
  auto events = recorded();
  std::vector<Json> presses;
  for (const auto& event : events) {
    EXPECT_EQ(event[1], true) << event.dump();
    if (event[0] == "mousedown" || event[0] == "mouseup") presses.push_back(event);
  }
  ASSERT_EQ(presses.size(), 4u);
  const std::vector<int> clicks = {1, 1, 2, 2};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(presses[i][0], i % 2 == 0 ? "mousedown" : "mouseup");
    EXPECT_EQ(presses[i][4], clicks[i]);
    EXPECT_EQ(presses[i][2], 30);
    EXPECT_EQ(presses[i][3], 40);
  }

  ASSERT_TRUE(evaluate("window.events = []; true"));
  args.action = BrowserPointerAction::drag;
  ASSERT_TRUE(dispatch_pointer_gesture(*tab_, args, {0, 0}, ViewportPoint{80, 40}));
  events = recorded();
  ASSERT_EQ(events.size(), 11u) << Json(events).dump();
  EXPECT_EQ(events[0][0], "mousemove");
  EXPECT_EQ(events[1][0], "mousedown");
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(events[1 + i][0], "mousemove");
    EXPECT_EQ(events[1 + i][2], 10 * i);
    EXPECT_EQ(events[1 + i][3], 5 * i);
    EXPECT_EQ(events[1 + i][5], 1);
  }
  EXPECT_EQ(events[10][0], "mouseup");
  EXPECT_EQ(events[10][2], 80);
  EXPECT_EQ(events[10][3], 40);
  EXPECT_EQ(events[10][5], 0);

  ASSERT_TRUE(evaluate("window.events = []; true"));
  args.action = BrowserPointerAction::scroll;
  args.delta_x = 0;
  args.delta_y = 120;
  ASSERT_TRUE(dispatch_pointer_gesture(*tab_, args, {50, 50}, std::nullopt));
  // A wheel event reaches the page after the browser's scroll handling:
  // the page waits for it (5 s at most).
  auto settled = tab_->send("Runtime.evaluate",
                            Json{{"expression",
                                  "new Promise((done) => { const look = (left) => { if (window.events.some((e) => "
                                  "e[0] === 'wheel') || left === 0) done(true); else setTimeout(() => look(left - "
                                  "1), 50); }; look(100); })"},
                                 {"awaitPromise", true},
                                 {"returnByValue", true}});
  ASSERT_TRUE(settled) << settled.error().text;
  events = recorded();
  std::vector<Json> wheels;
  for (const auto& event : events) {
    if (event[0] == "wheel") wheels.push_back(event);
  }
  ASSERT_EQ(wheels.size(), 1u) << Json(events).dump();
  EXPECT_EQ(wheels[0][1], true);
  EXPECT_EQ(wheels[0][6], 0);
  EXPECT_EQ(wheels[0][7], 120);
}

}  // namespace input_chromium_test
}  // namespace zor::driver::core::browser
