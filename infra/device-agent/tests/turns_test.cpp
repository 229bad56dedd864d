// Turn-taking on a clock the tests move, with real threads: one key at a
// time in arrival order, screen and process keys apart, a caller that goes
// while it waits, and a release that wakes the waiters.
#include "infra/device-agent/shared/turns.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"

namespace zor::infra::device_agent::shared {
namespace {

class TurnsTest : public ::testing::Test {
 protected:
  TurnAccess access(std::stop_token stop = {}) { return TurnAccess{queue_, clock_, std::move(stop)}; }

  // Takes the key's turn on a thread of its own, notes its name when the
  // turn comes and gives the turn back at once.
  std::jthread take_and_note(std::string name, TurnKey key) {
    return std::jthread([this, name = std::move(name), key] {
      auto turn = stop_wait_turn(access(), key);
      std::lock_guard lock(log_mutex_);
      log_.push_back(turn ? name : name + " failed");
    });
  }

  std::vector<std::string> log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  ManualClock clock_;
  TurnQueue queue_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(TurnsTest, OneKeyRunsInArrivalOrder) {
  auto a = stop_wait_turn(access(), TurnKey::screen());
  ASSERT_TRUE(a);
  std::jthread b = take_and_note("B", TurnKey::screen());
  clock_.await_waiters(1);
  std::jthread c = take_and_note("C", TurnKey::screen());
  clock_.await_waiters(2);
  EXPECT_TRUE(log().empty());
  turn_release(*a);
  b.join();
  c.join();
  EXPECT_EQ(log(), (std::vector<std::string>{"B", "C"}));
  std::lock_guard lock(queue_.mutex);
  EXPECT_TRUE(queue_.held.empty());
  EXPECT_TRUE(queue_.waiting.empty());
}

TEST_F(TurnsTest, ScreenAndProcessKeysDoNotWaitForEachOther) {
  auto screen = stop_wait_turn(access(), TurnKey::screen());
  ASSERT_TRUE(screen);
  auto process = stop_wait_turn(access(), TurnKey::process(7));
  ASSERT_TRUE(process);
  auto other = stop_wait_turn(access(), TurnKey::process(8));
  ASSERT_TRUE(other);
  // The same process waits.
  std::jthread same = take_and_note("7 again", TurnKey::process(7));
  clock_.await_waiters(1);
  EXPECT_TRUE(log().empty());
  turn_release(*screen);
  turn_release(*other);
  process = {};  // dropping a guard releases it
  same.join();
  EXPECT_EQ(log(), (std::vector<std::string>{"7 again"}));
}

TEST_F(TurnsTest, ACallerThatGoesWhileWaitingIsStoppedAndTheRestMoveUp) {
  auto a = stop_wait_turn(access(), TurnKey::screen());
  ASSERT_TRUE(a);
  std::stop_source caller;
  std::optional<std::expected<TurnGuard, AgentError>> gone;
  std::jthread b([&] { gone = stop_wait_turn(access(caller.get_token()), TurnKey::screen()); });
  clock_.await_waiters(1);
  std::jthread c = take_and_note("C", TurnKey::screen());
  clock_.await_waiters(2);
  std::uint32_t wakes = 0;
  {
    std::lock_guard lock(queue_.mutex);
    wakes = queue_.wake_count;
  }
  caller.request_stop();
  b.join();
  ASSERT_TRUE(gone.has_value());
  ASSERT_FALSE(gone->has_value());
  EXPECT_EQ(gone->error(), AgentError::py("Stopped", "its caller went while it waited its turn"));
  {
    std::lock_guard lock(queue_.mutex);
    EXPECT_EQ(queue_.wake_count, wakes + 1);
    ASSERT_EQ(queue_.waiting.size(), 1u);  // C alone
  }
  turn_release(*a);
  c.join();
  EXPECT_EQ(log(), (std::vector<std::string>{"C"}));
}

TEST_F(TurnsTest, AGoneCallerWhoseKeyIsFreeRuns) {
  std::stop_source caller;
  caller.request_stop();
  auto turn = stop_wait_turn(access(caller.get_token()), TurnKey::process(3));
  ASSERT_TRUE(turn);
  EXPECT_TRUE(turn->holds());
  turn_release(*turn);
  turn_release(*turn);  // once only
  EXPECT_FALSE(turn->holds());
  std::lock_guard lock(queue_.mutex);
  EXPECT_EQ(queue_.wake_count, 1u);
  EXPECT_TRUE(queue_.held.empty());
}

TEST_F(TurnsTest, AWaiterKeepsWaitingAcrossItsRechecks) {
  auto a = stop_wait_turn(access(), TurnKey::screen());
  ASSERT_TRUE(a);
  std::jthread b = take_and_note("B", TurnKey::screen());
  // Each move of the clock past a sleep's end makes one new sleep: the
  // waiter tests again and sleeps again, it does not spin.
  for (int i = 0; i < 3; ++i) {
    clock_.await_waiters(1);
    clock_.advance(kTurnRecheck);
  }
  clock_.await_waiters(1);
  EXPECT_TRUE(log().empty());
  turn_release(*a);
  b.join();
  EXPECT_EQ(log(), (std::vector<std::string>{"B"}));
}

TEST_F(TurnsTest, AReleaseWakesEveryWaiterAndThoseStillHeldSleepAgain) {
  auto screen = stop_wait_turn(access(), TurnKey::screen());
  ASSERT_TRUE(screen);
  auto process = stop_wait_turn(access(), TurnKey::process(5));
  ASSERT_TRUE(process);
  std::jthread front = take_and_note("front", TurnKey::screen());
  std::jthread window = take_and_note("window", TurnKey::process(5));
  clock_.await_waiters(2);
  turn_release(*screen);
  front.join();
  // The process waiter woke too, found its key held and sleeps again.
  clock_.await_waiters(1);
  EXPECT_EQ(log(), (std::vector<std::string>{"front"}));
  {
    std::lock_guard lock(queue_.mutex);
    ASSERT_EQ(queue_.waiting.size(), 1u);
  }
  turn_release(*process);
  window.join();
  EXPECT_EQ(log(), (std::vector<std::string>{"front", "window"}));
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
