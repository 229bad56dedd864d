// The window routes over the simulated desktop through the dispatcher: the
// list's shape, labels, owners, order and the owner's filter; the focus
// route's checks, its effect, its turn and a caller that leaves while it
// waits; the window under a point.
#include "infra/device-agent/shared/windows.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "common/clock.h"
#include "infra/device-agent/platform/app_windows.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "infra/device-agent/server/dispatch.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/py_json.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::shared {
namespace {

namespace sim = zor::platform::sim;
using platform::WindowRecord;

constexpr server::AgentRoute kWindows = 5;
constexpr server::AgentRoute kFocus = 6;

// Topmost first. The dialog "open" belongs to "main"; "lost" is a dialog
// whose owner is not listed (not shown); "calc" has no title.
constexpr const char* kFixture = R"({
  "desktop": {"foreground": "open"},
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\editor.exe", "version": {"file_description": {"040904b0": "My Editor 2"}}},
    {"pid": 200, "image": "C:\\Apps\\calc.exe", "version": {"file_description": {"040904b0": "Calc!!"}}},
    {"pid": 300, "image": "C:\\Apps\\bang.exe", "version": {"file_description": {"040904b0": "!!"}}},
    {"pid": 400, "image": "C:\\Apps\\ed.exe", "version": {"file_description": {"040904b0": "\u00c9diteur"}}}
  ],
  "windows": [
    {"id": "open", "class": "#32770", "title": "Open", "pid": 100, "owner": "main", "rect": [100, 100, 400, 300]},
    {"id": "main", "class": "Edit", "title": "notes.txt", "pid": 100, "rect": [0, 0, 800, 600]},
    {"id": "calc", "class": "Calc", "pid": 200, "rect": [900, 0, 1200, 400]},
    {"id": "bang", "class": "Bang", "title": "Bang", "pid": 300, "rect": [0, 700, 200, 900], "minimized": true,
     "minimized_rect": [0, 700, 200, 900]},
    {"id": "lost", "class": "#32770", "title": "Lost", "pid": 400, "owner": "ghost", "rect": [50, 50, 250, 150]},
    {"id": "doc", "class": "Doc", "title": "Doc", "pid": 400, "rect": [0, 0, 1920, 1040]},
    {"id": "ghost", "class": "Doc", "title": "Ghost", "pid": 400, "visible": false, "rect": [0, 0, 10, 10]}
  ]
})";

class WindowRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = sim::SimDesktop::from_text(kFixture);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    platform_ = std::make_shared<platform::WindowsPlatform>(*desktop_);
    agent_->platform = platform_;
    agent_->clock = &clock_;
  }

  std::string id(const char* name) const { return platform::window_id_text(desktop_->window(name)); }

  server::DispatchResult dispatch(server::AgentRoute route, const Json& body = Json::object(),
                                  std::stop_token stop = {}) {
    return server::agent_dispatch_route(*agent_, route, body, std::nullopt, RequestContext{.stop = std::move(stop)});
  }

  std::string ids_of(const Json& answer) const {
    std::string out;
    for (const Json& window : answer.at("windows")) {
      for (const char* name : {"open", "main", "calc", "bang", "lost", "doc", "ghost"}) {
        if (window.at("id") == id(name)) out += std::string(out.empty() ? "" : " ") + name;
      }
    }
    return out;
  }

  ManualClock clock_;
  std::unique_ptr<sim::SimDesktop> desktop_;
  std::shared_ptr<platform::WindowsPlatform> platform_;
  std::shared_ptr<AgentState> agent_ = std::make_shared<AgentState>();
};

TEST_F(WindowRoutesTest, ListsWindowsFrontToBackWithLabelsAndOwners) {
  const auto answer = dispatch(kWindows);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(ids_of(*answer), "open main calc bang lost doc");
  const Json& windows = answer->at("windows");
  ASSERT_EQ(windows.size(), 6u);
  EXPECT_EQ(py_json_dumps(windows[0]),
            R"({"id": ")" + id("open") +
                R"(", "app": "My Editor 2", "label": "my-editor-2", "name": "Open", "title": "My Editor 2 - Open", )"
                R"("x": 100, "y": 100, "width": 300, "height": 200, "active": true, "hidden": false, "on": ")" +
                id("main") + R"("})");
  // The owner itself has no "on"; neither has a dialog whose owner is not
  // listed.
  EXPECT_FALSE(windows[1].contains("on"));
  EXPECT_FALSE(windows[4].contains("on"));
  EXPECT_EQ(py_json_dumps(windows[2]),
            R"({"id": ")" + id("calc") +
                R"(", "app": "Calc!!", "label": "calc", "name": "", "title": "Calc!!", "x": 900, "y": 0, )"
                R"("width": 300, "height": 400, "active": false, "hidden": false})");
  EXPECT_EQ(windows[3].at("label"), "app");
  EXPECT_EQ(windows[3].at("hidden"), true);
  EXPECT_EQ(windows[5].at("label"), "\xC3\xA9" "diteur");

  set_owner_limits(*agent_, {.folders = std::nullopt, .apps = std::vector<std::string>{"\xC3\x89" "diteur", "!!"},
                             .terminal = false});
  const auto limited = dispatch(kWindows);
  ASSERT_TRUE(limited);
  EXPECT_EQ(ids_of(*limited), "bang lost doc");
}

TEST_F(WindowRoutesTest, AFailedListingAnswersTheSummary) {
  auto fake = std::make_shared<testing_support::FakeDesktopPlatform>();
  fake->fail_listing(AgentError::py("OSError", "the list failed"));
  fake->set_windows_summary(Json::parse(R"({"windows": [{"id": "1", "title": "A"}]})"));
  agent_->platform = fake;
  const auto answer = dispatch(kWindows);
  ASSERT_TRUE(answer);
  EXPECT_EQ(py_json_dumps(*answer), R"({"windows": [{"id": "1", "title": "A"}]})");
}

TEST_F(WindowRoutesTest, FocusChecksItsArgumentBeforeTheTurn) {
  // The desktop's turn is held throughout: a check that waited for it
  // would never answer, and none takes a ticket.
  auto held = stop_wait_turn(TurnAccess{agent_->turns, clock_, {}}, TurnKey::screen());
  ASSERT_TRUE(held);
  const auto type_error = AgentError::py("TypeError", "expected str, bytes or os.PathLike object, not int");
  EXPECT_EQ(dispatch(kFocus, Json{{"id", 123}}).error(), type_error);
  EXPECT_EQ(dispatch(kFocus, Json{{"id", true}}).error(),
            AgentError::py("TypeError", "expected str, bytes or os.PathLike object, not bool"));
  for (const Json& body : {Json{{"id", ""}}, Json{{"id", nullptr}}, Json{{"id", 0}}, Json{{"id", Json::array()}},
                           Json::object()}) {
    EXPECT_EQ(dispatch(kFocus, body).error(), AgentError::bad_request("id is required")) << body.dump();
  }
  EXPECT_EQ(dispatch(kFocus, Json::array()).error().exception(), "AttributeError");
  std::lock_guard lock(agent_->turns.mutex);
  EXPECT_EQ(agent_->turns.next_ticket, 1u);
}

TEST_F(WindowRoutesTest, FocusBringsTheWindowForward) {
  EXPECT_EQ(dispatch(kFocus, Json{{"id", "99"}}).error(), AgentError::bad_request("no window 99"));
  const auto done = dispatch(kFocus, Json{{"id", id("doc")}});
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(py_json_dumps(*done), R"({"done": "focused"})");
  EXPECT_EQ(desktop_->windows().foreground_window(), desktop_->window("doc"));
  // The turn is given back.
  std::lock_guard lock(agent_->turns.mutex);
  EXPECT_TRUE(agent_->turns.held.empty());
  EXPECT_TRUE(agent_->turns.waiting.empty());
}

TEST_F(WindowRoutesTest, FocusWaitsForTheDesktopsTurn) {
  auto held = stop_wait_turn(TurnAccess{agent_->turns, clock_, {}}, TurnKey::screen());
  ASSERT_TRUE(held);
  std::optional<server::DispatchResult> second;
  std::jthread waiter([&] { second = dispatch(kFocus, Json{{"id", id("doc")}}); });
  clock_.await_waiters(1);
  EXPECT_NE(desktop_->windows().foreground_window(), desktop_->window("doc"));
  turn_release(*held);
  waiter.join();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->has_value());
  EXPECT_EQ(desktop_->windows().foreground_window(), desktop_->window("doc"));
}

TEST_F(WindowRoutesTest, ACallerGoneWhileFocusWaitsIsStopped) {
  auto held = stop_wait_turn(TurnAccess{agent_->turns, clock_, {}}, TurnKey::screen());
  ASSERT_TRUE(held);
  std::stop_source caller;
  std::optional<server::DispatchResult> second;
  std::jthread waiter([&] { second = dispatch(kFocus, Json{{"id", id("doc")}}, caller.get_token()); });
  clock_.await_waiters(1);
  caller.request_stop();
  waiter.join();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->error(), AgentError::py("Stopped", "its caller went while it waited its turn"));
  EXPECT_NE(desktop_->windows().foreground_window(), desktop_->window("doc"));
  std::lock_guard lock(agent_->turns.mutex);
  EXPECT_TRUE(agent_->turns.waiting.empty());
}

TEST_F(WindowRoutesTest, FocusIsRefusedWhileTheScreenIsLocked) {
  auto fake = std::make_shared<testing_support::FakeDesktopPlatform>();
  fake->lock_screen(AgentError::locked("the owner's PC is locked"));
  agent_->platform = fake;
  const auto refused = dispatch(kFocus, Json{{"id", "1"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status(), 423);
}

TEST_F(WindowRoutesTest, WindowAtPoint) {
  struct Row {
    std::int64_t x, y;
    std::optional<std::string> app;  // none: no window
    std::string name;
  };
  const Row rows[] = {
      {150, 150, "My Editor 2", "Open"},    // inside the top window
      {399, 150, "My Editor 2", "Open"},       // its last column
      {400, 150, "My Editor 2", "notes.txt"},  // the dialog's right edge is not in it: the window below
      {100, 299, "My Editor 2", "Open"},    // its last row
      {150, 800, "\xC3\x89" "diteur", "Doc"},  // only the minimised window is above: skipped
      {1950, 10, std::nullopt, ""},         // in no window
      {-5, 10, std::nullopt, ""},
  };
  for (const Row& row : rows) {
    const auto found = platform_->window_at_point(row.x, row.y);
    if (!row.app) {
      EXPECT_FALSE(found.has_value()) << row.x << "," << row.y;
      continue;
    }
    ASSERT_TRUE(found.has_value()) << row.x << "," << row.y;
    EXPECT_EQ(found->app, *row.app) << row.x << "," << row.y;
    EXPECT_EQ(found->name, row.name) << row.x << "," << row.y;
  }
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
