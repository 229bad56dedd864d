// Taking the front and giving it back over the simulated desktop, on a
// clock the tests move: the saved context, the hold, the idle watchdog, the
// person's Escape, and all of them at once from several threads.
#include "infra/device-agent/screen/front.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/platform/windows/hold.h"
#include "infra/device-agent/platform/windows/input.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "infra/device-agent/shared/agent_state.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::screen {
// Named rather than anonymous: the tests are built as one unit.
namespace front_test {

namespace sim = zor::platform::sim;
namespace seam = zor::platform;
using shared::AgentState;
using shared::UseState;

constexpr std::string_view kFixture = R"({
  "desktop": {"foreground": "notes", "foreground_lock": "allow", "cursor": [40, 30]},
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\notepad.exe", "threads": [101]},
    {"pid": 600, "image": "C:\\Apps\\paint.exe", "threads": [601]}],
  "windows": [
    {"id": "notes", "class": "Notepad", "title": "notes", "pid": 100, "thread": 101, "rect": [0, 0, 800, 600]},
    {"id": "drafts", "class": "Notepad", "title": "drafts", "pid": 100, "thread": 101, "rect": [0, 0, 700, 500]},
    {"id": "paint", "class": "Paint", "title": "drawing", "pid": 600, "thread": 601, "rect": [0, 0, 640, 480]}]})";

constexpr auto kRealWait = std::chrono::seconds(20);

// Waits (in real time, bounded) until `done` holds.
template <class Done>
bool eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + kRealWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

class FrontTest : public ::testing::Test {
 protected:
  FrontTest() {
    auto loaded = sim::SimDesktop::from_text(kFixture, clock_);
    EXPECT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(loaded).value();
    // A broken hold gives the front back on a detached thread that holds the
    // agent: the agent's end tells the fixture that thread is done with the
    // desktop, which the fixture destroys after it.
    agent_ = std::shared_ptr<AgentState>(new AgentState, [this](AgentState* gone) {
      delete gone;
      std::lock_guard lock(agent_gone_mutex_);
      agent_gone_ = true;
      agent_gone_changed_.notify_all();
    });
    agent_->clock = &clock_;
    agent_->platform = std::make_shared<platform::WindowsPlatform>(*desktop_);
    agent_->desktop = desktop_.get();
    events_ = agent_->use_sender.subscribe();
  }
  ~FrontTest() override {
    release_front(*agent_, shared::kUseReleased);
    agent_.reset();
    {
      std::unique_lock lock(agent_gone_mutex_);
      EXPECT_TRUE(agent_gone_changed_.wait_for(lock, kRealWait, [this] { return agent_gone_; }));
    }
    EXPECT_TRUE(platform::wait_for_hold_threads(kRealWait));
  }

  std::vector<std::uint8_t> events() {
    std::vector<std::uint8_t> seen;
    while (auto event = events_.try_receive()) seen.push_back(*event);
    return seen;
  }
  seam::WindowId foreground() { return desktop_->windows().foreground_window(); }
  seam::Point cursor() { return *desktop_->input().cursor_pos(); }
  bool holding() {
    std::lock_guard lock(agent_->hold_mutex);
    return agent_->hold != nullptr;
  }
  // The agent works elsewhere: another window in front, the pointer moved.
  void agent_works() {
    ASSERT_TRUE(agent_->platform->focus_window_by_id(std::to_string(desktop_->window("paint").value)));
    ASSERT_TRUE(agent_->platform->mouse_move_to(500, 400));
    ASSERT_EQ(foreground(), desktop_->window("paint"));
  }
  // Lets the watchdog make its next pass after the clock moved by `by`.
  void pass(std::chrono::milliseconds by) {
    const std::uint64_t before = front_watchdog_passes(*agent_);
    clock_.await_waiters(1);
    clock_.advance(by);
    ASSERT_TRUE(await_front_watchdog_passes(*agent_, before + 1, kRealWait));
  }

  ManualClock clock_;
  std::mutex agent_gone_mutex_;
  std::condition_variable agent_gone_changed_;
  bool agent_gone_ = false;
  std::unique_ptr<sim::SimDesktop> desktop_;
  std::shared_ptr<AgentState> agent_;
  shared::Broadcast<std::uint8_t>::Receiver events_;
};

TEST_F(FrontTest, TakingSavesTheContextHoldsTheInputAndStartsOneWatchdog) {
  agent_take_front(*agent_);
  EXPECT_EQ(events(), std::vector<std::uint8_t>{shared::kUseTaken});
  EXPECT_EQ(shared::agent_use_state(*agent_), UseState::agent);
  EXPECT_TRUE(holding());
  EXPECT_EQ(desktop_->low_level_hook_count(), 2u);
  EXPECT_EQ(front_watchdogs_running(*agent_), 1u);
  EXPECT_EQ(agent_->last_busy_end, clock_.now());
  {
    std::lock_guard lock(agent_->context_mutex);
    ASSERT_TRUE(agent_->person_context);
    ASSERT_TRUE(agent_->person_context->window);
    EXPECT_EQ(agent_->person_context->window->id, std::to_string(desktop_->window("notes").value));
    EXPECT_EQ(agent_->person_context->foreground_pid, 100u);
    EXPECT_EQ(agent_->person_context->cursor, (platform::ScreenPoint{40, 30}));
  }
  // The person's keys are held now.
  EXPECT_FALSE(desktop_->person_key('B', true));

  // Taking again while held does nothing.
  agent_take_front(*agent_);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(desktop_->low_level_hook_count(), 2u);
  EXPECT_EQ(front_watchdogs_running(*agent_), 1u);
}

TEST_F(FrontTest, UnattendedTakesNothingAndGivesNothingBack) {
  agent_->unattended = true;
  agent_take_front(*agent_);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(shared::agent_use_state(*agent_), UseState::person);
  EXPECT_FALSE(holding());
  EXPECT_EQ(desktop_->low_level_hook_count(), 0u);
  EXPECT_EQ(front_watchdogs_running(*agent_), 0u);
  EXPECT_FALSE(agent_release_to_person(*agent_, shared::kUseReleased));
  EXPECT_TRUE(events().empty());
}

TEST_F(FrontTest, ARefusedHoldIsLoggedAndTheFrontIsStillTaken) {
  desktop_->faults().add({sim::Call::set_low_level_hook, std::nullopt, std::nullopt,
                          sim::FaultAction::fail(seam::os_error::access_denied)});
  ::testing::internal::CaptureStderr();
  agent_take_front(*agent_);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged, std::string(kHoldRefusedLine) + "\n");
  EXPECT_EQ(events(), std::vector<std::uint8_t>{shared::kUseTaken});
  EXPECT_EQ(shared::agent_use_state(*agent_), UseState::agent);
  EXPECT_FALSE(holding());
  EXPECT_EQ(front_watchdogs_running(*agent_), 1u);
}

TEST_F(FrontTest, IdlenessGivesTheFrontBackAndPutsTheContextBack) {
  agent_take_front(*agent_);
  agent_works();
  events();
  // A request in flight keeps the front however long.
  shared::agent_busy_begin(*agent_);
  pass(std::chrono::minutes(10));
  EXPECT_EQ(shared::agent_use_state(*agent_), UseState::agent);
  shared::agent_busy_end(*agent_);
  // Idle for the limit less one pass, then the limit.
  pass(std::chrono::milliseconds(29'900));
  EXPECT_EQ(shared::agent_use_state(*agent_), UseState::agent);
  EXPECT_TRUE(events().empty());
  pass(kIdlePass);
  EXPECT_EQ(shared::agent_use_state(*agent_), UseState::person);
  EXPECT_EQ(events(), std::vector<std::uint8_t>{shared::kUseReleased});
  EXPECT_FALSE(holding());
  ASSERT_TRUE(platform::wait_for_hold_threads(kRealWait));
  EXPECT_EQ(desktop_->low_level_hook_count(), 0u);
  EXPECT_EQ(foreground(), desktop_->window("notes"));
  EXPECT_EQ(cursor(), (seam::Point{40, 30}));
  EXPECT_TRUE(eventually([&] { return front_watchdogs_running(*agent_) == 0; }));
  EXPECT_TRUE(desktop_->person_key('B', true));
}

TEST_F(FrontTest, AClosedWindowGivesWayToItsProcesssFirstWindow) {
  agent_take_front(*agent_);
  agent_works();
  ASSERT_TRUE(desktop_->destroy_window(desktop_->window("notes")));
  release_front(*agent_, shared::kUseReleased);
  EXPECT_EQ(foreground(), desktop_->window("drafts"));
  EXPECT_EQ(cursor(), (seam::Point{40, 30}));
}

TEST_F(FrontTest, EscapeGivesTheFrontBackFromAnotherThread) {
  agent_take_front(*agent_);
  agent_works();
  events();
  // The release must not run on the thread that reports the broken hold
  // (the hook thread): while another thread holds the use lock, the
  // Escape press still returns at once.
  std::atomic<bool> let_go{false};
  std::atomic<bool> locked{false};
  std::thread holder([&] {
    std::lock_guard lock(agent_->use_mutex);
    locked = true;
    const auto until = std::chrono::steady_clock::now() + kRealWait;
    while (!let_go && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  });
  ASSERT_TRUE(eventually([&] { return locked.load(); }));
  EXPECT_FALSE(desktop_->person_key(0x1B, true));
  let_go = true;
  holder.join();
  ASSERT_TRUE(eventually([&] { return shared::agent_use_state(*agent_) == UseState::person; }));
  ASSERT_TRUE(platform::wait_for_hold_threads(kRealWait));
  EXPECT_EQ(events(), std::vector<std::uint8_t>{shared::kUsePaused});
  EXPECT_TRUE(eventually([&] { return cursor() == seam::Point{40, 30}; }));
  EXPECT_EQ(foreground(), desktop_->window("notes"));
  // The next foreground work takes the front again.
  agent_take_front(*agent_);
  EXPECT_EQ(events(), std::vector<std::uint8_t>{shared::kUseTaken});
  EXPECT_EQ(desktop_->low_level_hook_count(), 2u);
}

TEST_F(FrontTest, RacingTakesReleasesEscapesAndPassesLeaveOneState) {
  constexpr int kRounds = 30;
  // The events are drained as they come, so none is dropped.
  std::vector<std::uint8_t> seen;
  std::atomic<bool> draining{true};
  std::thread drain([&] {
    while (draining) {
      if (auto event = events_.try_receive()) {
        seen.push_back(*event);
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) agent_take_front(*agent_);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) agent_take_front(*agent_);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) release_front(*agent_, static_cast<std::uint8_t>(i % 2));
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) desktop_->person_key(0x1B, i % 2 == 0);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) clock_.advance(std::chrono::seconds(7));
  });
  for (auto& thread : threads) thread.join();
  // Releases started by Escape may still be running: once the front is
  // given back for good, everything settles (each watchdog ends on its next
  // pass).
  const bool settled = eventually([&] {
    release_front(*agent_, shared::kUseReleased);
    clock_.advance(kIdlePass);
    return front_watchdogs_running(*agent_) == 0 && platform::hold_threads_running() == 0;
  });
  draining = false;
  drain.join();
  ASSERT_TRUE(settled);
  EXPECT_EQ(shared::agent_use_state(*agent_), UseState::person);
  EXPECT_FALSE(holding());
  EXPECT_EQ(desktop_->low_level_hook_count(), 0u);
  for (std::uint8_t event : events()) seen.push_back(event);
  ASSERT_EQ(events_.missed(), 0u);
  // Every take is followed by one give-back before the next take.
  bool taken = false;
  for (std::uint8_t event : seen) {
    EXPECT_NE(event == shared::kUseTaken, taken) << "two takes or two releases in a row";
    taken = event == shared::kUseTaken;
  }
  EXPECT_FALSE(taken);
}

}  // namespace front_test
}  // namespace zor::infra::device_agent::screen
