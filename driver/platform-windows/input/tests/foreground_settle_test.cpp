#include "driver/platform-windows/input/foreground_settle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/clock.h"
#include "driver/platform-windows/input/foreground.h"
#include "driver/platform-windows/uia/worker.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::input {
namespace {

using namespace std::chrono_literals;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

// The target process (100) with its main window, a dialog and a second
// window; another application (110) with two windows; a process that is
// never idle (120) and one that is no GUI process (130).
constexpr const char* kSettleDesktop = R"({
  "desktop": {"foreground_lock": "allow"},
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\target.exe", "threads": [200]},
    {"pid": 110, "image": "C:\\Apps\\other.exe", "threads": [210]},
    {"pid": 120, "image": "C:\\Apps\\busy.exe", "threads": [220], "input_idle": "never"},
    {"pid": 130, "image": "C:\\Apps\\tool.exe", "threads": [230], "input_idle": "not_gui"},
    {"pid": 140, "image": "C:\\Apps\\slow.exe", "threads": [240], "input_idle": 400}
  ],
  "windows": [
    {"id": "target", "hwnd": "0x100", "class": "Main", "title": "Target", "pid": 100, "thread": 200,
     "rect": [0, 0, 400, 300]},
    {"id": "dialog", "hwnd": "0x110", "class": "#32770", "title": "Save?", "pid": 100, "thread": 200,
     "rect": [50, 50, 250, 200]},
    {"id": "second", "hwnd": "0x120", "class": "Main", "title": "Target 2", "pid": 100, "thread": 200,
     "rect": [400, 0, 800, 300]},
    {"id": "earlier", "hwnd": "0x200", "class": "Other", "title": "Earlier", "pid": 110, "thread": 210,
     "rect": [0, 400, 400, 700]},
    {"id": "earlier2", "hwnd": "0x210", "class": "Other", "title": "Earlier 2", "pid": 110, "thread": 210,
     "rect": [400, 400, 800, 700]},
    {"id": "busy", "hwnd": "0x300", "class": "Busy", "title": "Busy", "pid": 120, "thread": 220,
     "rect": [0, 800, 400, 900]}
  ]
})";

class ForegroundSettleTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kSettleDesktop, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    opened_ = desktop_->faults().add({Call::open_process, std::nullopt, std::nullopt, FaultAction::delay(0ns)});
    idle_waits_ =
        desktop_->faults().add({Call::wait_for_input_idle, std::nullopt, std::nullopt, FaultAction::delay(0ns)});
    asked_ = desktop_->faults().add({Call::set_foreground_window, std::nullopt, std::nullopt, FaultAction::delay(0ns)});
  }
  void TearDown() override {
    desktop_->faults().release_all();
    EXPECT_TRUE(uia::await_uia_workers_idle(60s));
  }

  WindowId id(const char* name) const { return desktop_->window(name); }
  WindowId front() const { return desktop_->windows().foreground_window(); }
  std::chrono::nanoseconds since(Clock::Steady start) const { return clock_.now() - start; }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  platform::sim::RuleId opened_ = 0;
  platform::sim::RuleId idle_waits_ = 0;
  platform::sim::RuleId asked_ = 0;
};

TEST_F(ForegroundSettleTest, ANullWindowOrPidZeroEndsAtOnce) {
  ASSERT_TRUE(desktop_->set_foreground(id("target")));
  const auto start = clock_.now();
  settle_foreground_timed(*desktop_, WindowId{}, 100);
  settle_foreground_timed(*desktop_, id("earlier"), 0);
  foreground_guard_task(*desktop_, WindowId{}, 100);
  EXPECT_EQ(uia::uia_workers_running(), 0u);
  EXPECT_EQ(desktop_->faults().hits(opened_), 0u);
  EXPECT_EQ(desktop_->faults().hits(asked_), 0u);
  EXPECT_EQ(since(start), 0ns);
  EXPECT_EQ(front(), id("target"));
}

// The watch's outcomes: how long it ran, whether it asked for the
// foreground, and which window is in front at its end.
TEST_F(ForegroundSettleTest, TheWatchGivesTheForegroundBackOnlyFromTheTarget) {
  struct Case {
    const char* what;
    const char* in_front;
    const char* earlier;
    std::uint32_t pid;
    std::chrono::milliseconds took;
    std::size_t asked;
    const char* in_front_after;
    std::size_t idle_waits;
  };
  const std::vector<Case> cases{
      {"the target in front: back at once", "target", "earlier", 100, 0ms, 1, "earlier", 1},
      {"a dialog of the target, the earlier window its own", "dialog", "second", 100, 0ms, 1, "second", 1},
      {"the earlier window of the target stays in front", "second", "second", 100, 3000ms, 0, "second", 1},
      {"another application in front", "earlier2", "earlier", 100, 3000ms, 0, "earlier2", 1},
      {"no such process: no idle wait, the whole watch", "target", "earlier", 999, 3000ms, 0, "target", 0},
      {"never idle: 1000 ms, then the watch", "earlier2", "earlier", 120, 4000ms, 0, "earlier2", 1},
      {"idle after 400 ms", "busy", "earlier", 140, 3400ms, 0, "busy", 1},
      {"no GUI: no wait, the busy window is not its own", "busy", "earlier", 130, 3000ms, 0, "busy", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ASSERT_TRUE(desktop_->set_foreground(id(c.in_front)));
    const auto start = clock_.now();
    settle_foreground_timed(*desktop_, id(c.earlier), c.pid);
    EXPECT_GE(since(start), c.took);
    EXPECT_LT(since(start), c.took + 100ms);
    EXPECT_EQ(desktop_->faults().hits(asked_), c.asked);
    EXPECT_EQ(desktop_->faults().hits(idle_waits_), c.idle_waits);
    EXPECT_EQ(front(), id(c.in_front_after));
    EXPECT_EQ(desktop_->open_process_handles(), 0u);
  }
}

// The target takes the foreground 1 s into the watch: the earlier window is
// back at that very look, within 100 ms of the change.
TEST_F(ForegroundSettleTest, TheTargetTakingTheForegroundLaterIsSeenWithinAPoll) {
  ASSERT_TRUE(desktop_->set_foreground(id("earlier")));
  // The 11th look comes 1000 ms after the first.
  const auto look = desktop_->faults().add({Call::foreground_window, std::nullopt, 11u, FaultAction::block()});
  const auto start = clock_.now();
  std::thread settle([&] { settle_foreground_timed(*desktop_, id("earlier"), 100); });
  ASSERT_TRUE(desktop_->faults().wait_until_blocked(look, 1, 60s));
  EXPECT_EQ(since(start), 1000ms);
  ASSERT_TRUE(desktop_->set_foreground(id("target")));
  desktop_->faults().release(look);
  settle.join();
  EXPECT_EQ(front(), id("earlier"));
  EXPECT_EQ(since(start), 1000ms);
  EXPECT_EQ(desktop_->faults().hits(asked_), 1u);
}

// A later action brings the target to the front 1 s into the watch: the
// watch ends at its next look and leaves the target there, on the calling
// thread and on the detached guard alike (whose count is taken when it is
// started, not when its worker runs).
TEST_F(ForegroundSettleTest, ALaterForegroundActionEndsTheWatch) {
  for (const bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "the detached guard" : "the settle on this thread");
    SetUp();
    ASSERT_TRUE(desktop_->set_foreground(id("earlier")));
    const auto look = desktop_->faults().add({Call::foreground_window, std::nullopt, 11u, FaultAction::block()});
    const auto start = clock_.now();
    std::thread settle;
    if (detached) {
      foreground_guard_task(*desktop_, id("earlier"), 100);
    } else {
      settle = std::thread([&] { settle_foreground_timed(*desktop_, id("earlier"), 100); });
    }
    ASSERT_TRUE(desktop_->faults().wait_until_blocked(look, 1, 60s));
    EXPECT_TRUE(ensure_foreground_window(*desktop_, id("target")).foreground);
    desktop_->faults().release(look);
    if (settle.joinable()) settle.join();
    ASSERT_TRUE(uia::await_uia_workers_idle(60s));
    EXPECT_EQ(front(), id("target"));
    EXPECT_EQ(since(start), 1000ms);
    // The action's own request, none from the watch.
    EXPECT_EQ(desktop_->faults().hits(asked_), 1u);
  }
}

TEST_F(ForegroundSettleTest, AClosedEarlierWindowIsNotAskedFor) {
  ASSERT_TRUE(desktop_->set_foreground(id("target")));
  ASSERT_TRUE(desktop_->destroy_window(id("earlier2")));
  const WindowId gone{0x210};
  const auto start = clock_.now();
  settle_foreground_timed(*desktop_, gone, 100);
  EXPECT_EQ(since(start), 0ns);
  EXPECT_EQ(desktop_->faults().hits(asked_), 0u);
  EXPECT_EQ(front(), id("target"));
}

// Two guards at once each give back their own window; the later one wins.
TEST_F(ForegroundSettleTest, TwoGuardsEachGiveBackTheirOwnWindowAndTheLaterWins) {
  ASSERT_TRUE(desktop_->set_foreground(id("target")));
  // The first rule added decides: the block goes before the counter.
  desktop_->faults().clear();
  const auto first =
      desktop_->faults().add({Call::set_foreground_window, FaultTarget::window(id("earlier")), std::nullopt,
                              FaultAction::block()});
  asked_ = desktop_->faults().add({Call::set_foreground_window, std::nullopt, std::nullopt, FaultAction::delay(0ns)});
  foreground_guard_task(*desktop_, id("earlier"), 100);
  ASSERT_TRUE(desktop_->faults().wait_until_blocked(first, 1, 60s));
  foreground_guard_task(*desktop_, id("earlier2"), 100);
  // The second guard finds the target in front and gives back its window.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (front() != id("earlier2") && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(front(), id("earlier2"));
  desktop_->faults().release(first);
  EXPECT_TRUE(uia::await_uia_workers_idle(60s));
  EXPECT_EQ(front(), id("earlier"));
  EXPECT_EQ(desktop_->faults().hits(first), 1u);
  EXPECT_EQ(desktop_->faults().hits(asked_), 1u);
}

}  // namespace
}  // namespace zor::driver::platform_windows::input
