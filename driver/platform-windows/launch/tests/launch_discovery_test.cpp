#include "driver/platform-windows/launch/launch_discovery.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "driver/platform-windows/launch/desktop_launch.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::launch {
namespace discovery_test {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimDesktop;
using Pauses = std::vector<std::chrono::milliseconds>;

constexpr std::string_view kDesktop = R"({
  "self": {"pid": 4242},
  "processes": [
    {"pid": 700, "image": "C:\\Apps\\GIMP-2.10.exe"},
    {"pid": 710, "image": "C:\\Apps\\gimp-helper.exe", "parent": 700},
    {"pid": 720, "image": "C:\\Apps\\krit.exe"},
    {"pid": 730, "image": "C:\\Apps\\krit-helper.exe", "parent": 720},
    {"pid": 800, "image": "C:\\Windows\\System32\\ApplicationFrameHost.exe"},
    {"pid": 810, "image": "C:\\Program Files\\WindowsApps\\Calc\\Calculator.exe"},
    {"pid": 900, "image": "C:\\Apps\\editor.exe"}
  ],
  "windows": [
    {"id": "editor", "class": "Editor", "title": "Notes", "pid": 900, "rect": [0, 0, 400, 300]}
  ],
  "programs": [
    {"path": "C:\\Apps\\launcher.exe", "runs_ms": 100, "children": ["C:\\Apps\\app.exe"]},
    {"path": "C:\\Apps\\app.exe", "hangs": true,
     "windows": [{"after_ms": 300, "window": {"class": "Main", "title": "App"}}]},
    {"path": "C:\\Apps\\splashy.exe", "hangs": true,
     "windows": [{"after_ms": 1400, "lasts_ms": 200, "window": {"class": "Splash", "title": "Loading"}},
                 {"after_ms": 1800, "window": {"class": "Main", "title": "Splashy"}}]}
  ]})";

// A test's desktop on a manual clock, whose pauses move the clock and
// can change the desktop before the search goes on.
struct Harness {
  ManualClock clock;
  std::unique_ptr<SimDesktop> desktop;
  Pauses pauses;
  std::function<bool(std::size_t)> on_pause;  // answers false to stop the call
  std::stop_source stop;

  Harness() {
    auto loaded = SimDesktop::from_text(kDesktop, clock);
    if (!loaded) ADD_FAILURE() << loaded.error();
    desktop = loaded ? std::move(*loaded) : std::make_unique<SimDesktop>(clock);
  }
  DiscoveryEnv env() {
    return DiscoveryEnv{desktop.get(), &clock, stop.get_token(), [this](std::chrono::milliseconds d) {
                          pauses.push_back(d);
                          clock.advance(d);
                          return on_pause ? on_pause(pauses.size()) : true;
                        }};
  }
};

Pauses repeat(std::initializer_list<std::pair<int, std::chrono::milliseconds>> runs) {
  Pauses out;
  for (const auto& [count, pause] : runs) out.insert(out.end(), count, pause);
  return out;
}

TEST(LaunchDiscovery, PackagedFrameAtTheThirdAttempt) {
  Harness h;
  h.on_pause = [&](std::size_t n) {
    if (n == 2) {
      auto frame = h.desktop->create_window(Json::parse(R"({"class": "ApplicationFrameWindow", "title": "Calculator",
        "pid": 800, "rect": [100, 100, 420, 600],
        "children": [{"class": "Windows.UI.Core.CoreWindow", "title": "Calculator", "pid": 810}]})"));
      EXPECT_TRUE(frame) << frame.error();
    }
    return true;
  };
  const auto result = discover_launched_windows(h.env(), {810, true, "Calculator", false, nullptr});
  ASSERT_TRUE(result.frame);
  EXPECT_EQ(result.frame->title, "Calculator");
  EXPECT_EQ(result.frame->pid, 800u);
  EXPECT_EQ(result.reported_process, 800u);
  EXPECT_TRUE(result.windows.empty());
  EXPECT_EQ(h.pauses, repeat({{2, 200ms}}));  // the process's own windows were never looked for
}

TEST(LaunchDiscovery, LauncherThatExitsAfterStartingItsChild) {
  Harness h;
  const auto launched = launch_desktop_process(
      *h.desktop, DesktopLaunchRequest::through_shell("C:\\Apps\\launcher.exe", "", {}, 4, std::nullopt));
  ASSERT_TRUE(launched) << launched.error();
  const auto result = discover_launched_windows(h.env(), {*launched, false, "launcher.exe", false, nullptr});
  ASSERT_EQ(result.windows.size(), 1u);
  EXPECT_EQ(result.windows[0].title, "App");
  EXPECT_NE(result.reported_process, *launched);
  EXPECT_EQ(result.reported_process, result.windows[0].pid);
  // Five looks at the launcher, then the child found at once in the tree.
  EXPECT_EQ(h.pauses, repeat({{5, 200ms}}));
}

TEST(LaunchDiscovery, SlowStartersGetMoreAttemptsAndRescans) {
  {
    Harness h;
    const auto result = discover_launched_windows(h.env(), {700, false, "GIMP-2.10.exe", false, nullptr});
    EXPECT_TRUE(result.windows.empty());
    EXPECT_EQ(result.reported_process, 700u);
    // Own windows 5 times, the helper 30 times (budget 30), then rescans
    // of 3 each until the budget passes 60.
    EXPECT_EQ(h.pauses, repeat({{5, 200ms}, {30, 200ms}, {11, 500ms}}));
  }
  {
    Harness h;
    const auto result = discover_launched_windows(h.env(), {720, false, "krit.exe", false, nullptr});
    EXPECT_TRUE(result.windows.empty());
    EXPECT_EQ(h.pauses, repeat({{5, 200ms}, {3, 200ms}}));
  }
  EXPECT_TRUE(is_slow_start_file_name("inkscape.exe"));
  EXPECT_TRUE(is_slow_start_file_name("FreeCAD"));
  EXPECT_FALSE(is_slow_start_file_name("gim"));
  EXPECT_FALSE(is_slow_start_file_name(std::nullopt));
}

TEST(MinimizePass, OneWindowFoundEndsAfterThreeQuietSweeps) {
  Harness h;
  ForegroundLockState state;
  auto guard = lock_foreground_during_launch(*h.desktop, state);
  const auto editor = h.desktop->window("editor");
  run_minimize_pass(h.env(), {editor}, 900, std::make_shared<const std::unordered_set<std::uint32_t>>(),
                    std::move(guard));
  EXPECT_TRUE(h.desktop->windows().is_minimized(editor));
  EXPECT_EQ(h.pauses, repeat({{2, 200ms}}));  // three sweeps, no pause after the third
  EXPECT_EQ(state.count(), 0u);
  EXPECT_FALSE(h.desktop->foreground_locked());
}

TEST(MinimizePass, NoWindowEverRunsAllSweepsThenGivesTheLockBack) {
  Harness h;
  ForegroundLockState state;
  auto guard = lock_foreground_during_launch(*h.desktop, state);
  std::size_t locked_during = 0;
  h.on_pause = [&](std::size_t) {
    locked_during += h.desktop->foreground_locked() ? 1 : 0;
    return true;
  };
  run_minimize_pass(h.env(), {}, 720, std::make_shared<const std::unordered_set<std::uint32_t>>(), std::move(guard));
  EXPECT_EQ(h.pauses, repeat({{25, 200ms}}));
  EXPECT_EQ(locked_during, 25u);
  EXPECT_FALSE(h.desktop->foreground_locked());
  EXPECT_EQ(state.count(), 0u);
}

TEST(MinimizePass, LaterWindowsAreMinimisedAndResetTheQuietCount) {
  Harness h;
  const auto before = std::make_shared<const std::unordered_set<std::uint32_t>>(
      std::unordered_set<std::uint32_t>{700, 710, 720, 730, 800, 810, 900});
  const auto launched = launch_desktop_process(
      *h.desktop, DesktopLaunchRequest::direct("C:\\Apps\\splashy.exe", "", {}, 7, std::nullopt));
  ASSERT_TRUE(launched);
  // The splash shows in the seventh sweep and closes; the main window
  // shows two sweeps later.
  run_minimize_pass(h.env(), {}, *launched, before, std::nullopt);
  const auto windows = list_process_windows(*h.desktop, *launched);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].title, "Splashy");
  EXPECT_TRUE(windows[0].minimized);
  // Sweeps at 0, 200, ..., 1800 ms: the splash new at 1400, the main
  // window new at 1800, then three quiet sweeps.
  EXPECT_EQ(h.pauses, repeat({{12, 200ms}}));
}

TEST(MinimizePass, RestoredWindowIsMinimisedAgainAndCountsAsActivity) {
  Harness h;
  const auto editor = h.desktop->window("editor");
  h.on_pause = [&](std::size_t n) {
    if (n == 1) h.desktop->set_minimized(editor, false);  // the person restores it
    return true;
  };
  run_minimize_pass(h.env(), {editor}, 900, std::make_shared<const std::unordered_set<std::uint32_t>>(), std::nullopt);
  EXPECT_TRUE(h.desktop->windows().is_minimized(editor));
  EXPECT_EQ(h.pauses, repeat({{4, 200ms}}));  // quiet, active, then three quiet
}

TEST(MinimizePass, StoppedCallGivesTheLockBack) {
  Harness h;
  ForegroundLockState state;
  auto guard = lock_foreground_during_launch(*h.desktop, state);
  h.on_pause = [&](std::size_t n) {
    if (n == 2) h.stop.request_stop();
    return n < 2;
  };
  run_minimize_pass(h.env(), {}, 720, nullptr, std::move(guard));
  EXPECT_EQ(h.pauses.size(), 2u);
  EXPECT_EQ(state.count(), 0u);
  EXPECT_FALSE(h.desktop->foreground_locked());
}

}  // namespace
}  // namespace discovery_test
}  // namespace zor::driver::platform_windows::launch
