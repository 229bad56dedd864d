#include "common/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/tests/bounded_wait.h"

namespace zor {
namespace {

using namespace std::chrono_literals;

// A wait that a move of the clock has ended is over before its thread has
// run to leave it: a test waiting for the next wait is not answered by it.
// The waiting thread is held inside its wake-up (its condition blocks once
// the clock has moved), so it stays on the clock's list meanwhile.
TEST(ManualClock, AWaitTheClockHasEndedIsNotCountedAsWaiting) {
  ManualClock clock;
  std::mutex mutex;
  std::condition_variable_any changed;
  testing_support::BoundedLatch woken(1), hold(1);
  bool moved = false;
  bool done = false;
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    const bool ready = clock.wait_until(lock, changed, clock.now() + 10ms, {}, [&] {
      if (moved) {
        woken.count_down();
        hold.wait();
      }
      return false;
    });
    EXPECT_FALSE(ready);
    EXPECT_TRUE(clock.wait_until(lock, changed, clock.now() + 1h, {}, [&] { return done; }));
  });
  clock.await_waiters(1);
  {
    std::lock_guard lock(mutex);
    moved = true;
  }
  clock.advance(10ms);
  woken.wait();  // inside its wake-up, still on the clock's list
  auto next = std::async(std::launch::async, [&] { clock.await_waiters(1); });
  EXPECT_EQ(next.wait_for(100ms), std::future_status::timeout) << "the ended wait was counted";
  hold.count_down();
  EXPECT_EQ(next.wait_for(30s), std::future_status::ready) << "the second wait was not counted";
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_all();
  waiter.join();
}

}  // namespace
}  // namespace zor
