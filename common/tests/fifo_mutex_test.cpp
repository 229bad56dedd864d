#include "common/fifo_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace zor {
namespace {

using namespace std::chrono_literals;
using LockError = FifoMutex::LockError;

TEST(FifoMutex, FreeIsTakenAtOnceAndAStopAlreadyRequestedTakesNothing) {
  ManualClock clock;
  FifoMutex mutex;
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(mutex.lock(clock, stopped.get_token()), std::unexpected(LockError::stopped));
  EXPECT_FALSE(mutex.locked());

  ASSERT_TRUE(mutex.lock(clock));
  EXPECT_TRUE(mutex.locked());
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
  EXPECT_FALSE(mutex.locked());
}

// Waiters are admitted in the order they arrived, each one after the
// previous holder let go; a newcomer never overtakes a queue.
TEST(FifoMutex, WaitersAreAdmittedInArrivalOrder) {
  ManualClock clock;
  FifoMutex mutex;
  ASSERT_TRUE(mutex.lock(clock));

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      auto held = FifoLock::acquire(mutex, clock);
      ASSERT_TRUE(held);
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    });
    clock.await_waiters(static_cast<std::size_t>(i) + 1);  // queued before the next starts
  }
  EXPECT_EQ(mutex.waiting(), 4u);
  EXPECT_FALSE(mutex.try_lock());  // a queue is never overtaken
  mutex.unlock();
  threads.clear();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(mutex.locked());
  EXPECT_EQ(mutex.waiting(), 0u);
}

TEST(FifoMutex, AWaitEndsAtItsDeadlineOrStopAndLeavesTheQueue) {
  ManualClock clock;
  FifoMutex mutex;
  ASSERT_TRUE(mutex.lock(clock));

  auto timed = std::async(std::launch::async, [&] { return mutex.lock(clock, {}, clock.now() + 5s); });
  std::stop_source stop;
  clock.await_waiters(1);
  auto stopped = std::async(std::launch::async, [&] { return mutex.lock(clock, stop.get_token()); });
  clock.await_waiters(2);

  clock.advance(5s);
  EXPECT_EQ(timed.get(), std::unexpected(LockError::timed_out));
  stop.request_stop();
  EXPECT_EQ(stopped.get(), std::unexpected(LockError::stopped));
  EXPECT_EQ(mutex.waiting(), 0u);

  // Neither took the mutex: the holder's unlock frees it.
  mutex.unlock();
  EXPECT_FALSE(mutex.locked());
}

// The queue keeps its order past a waiter that gave up in the middle.
TEST(FifoMutex, AWaiterLeavingTheMiddleKeepsTheOthersInOrder) {
  ManualClock clock;
  FifoMutex mutex;
  ASSERT_TRUE(mutex.lock(clock));
  std::stop_source middle;
  auto first = std::async(std::launch::async, [&] { return FifoLock::acquire(mutex, clock).has_value(); });
  clock.await_waiters(1);
  auto leaving = std::async(std::launch::async, [&] { return mutex.lock(clock, middle.get_token()); });
  clock.await_waiters(2);
  auto last = std::async(std::launch::async, [&] { return FifoLock::acquire(mutex, clock).has_value(); });
  clock.await_waiters(3);
  middle.request_stop();
  EXPECT_EQ(leaving.get(), std::unexpected(LockError::stopped));
  EXPECT_EQ(mutex.waiting(), 2u);
  mutex.unlock();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(last.get());
  EXPECT_FALSE(mutex.locked());
}

TEST(FifoLock, MovesAndReleasesOnce) {
  ManualClock clock;
  FifoMutex mutex;
  auto held = FifoLock::acquire(mutex, clock);
  ASSERT_TRUE(held);
  FifoLock moved = std::move(*held);
  EXPECT_FALSE(held->owns_lock());
  EXPECT_TRUE(moved.owns_lock());
  FifoLock other;
  other = std::move(moved);
  EXPECT_TRUE(mutex.locked());
  other.unlock();
  other.unlock();
  EXPECT_FALSE(mutex.locked());
}

// Many threads taking and giving back the mutex: each holds it alone.
TEST(FifoMutex, ExcludesUnderContentionOnTheSystemClock) {
  FifoMutex mutex;
  int inside = 0;
  int max_inside = 0;
  long total = 0;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
          auto held = FifoLock::acquire(mutex, system_clock());
          ASSERT_TRUE(held);
          max_inside = std::max(max_inside, ++inside);
          ++total;
          --inside;
        }
      });
    }
  }
  EXPECT_EQ(max_inside, 1);
  EXPECT_EQ(total, 8 * 500);
}

}  // namespace
}  // namespace zor
