#pragma once

// Waits a test makes on its own signals, each bounded by a guard: a guard
// against a hang, not a timing assertion. A wait that reaches the guard has
// failed; other threads may still hold the test's state, so the failure is
// reported and the run ends there instead of hanging until the runner kills
// it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <future>
#include <mutex>

namespace zor::testing_support {

inline constexpr std::chrono::seconds kWaitGuard{30};

[[noreturn]] inline void wait_guard_ran_out(const char* what) {
  ADD_FAILURE() << "waited " << kWaitGuard.count() << " s " << what;
  std::abort();
}

// Waits until the future (or shared future) is ready.
template <class Future>
void await_signal(const Future& signal) {
  if (signal.wait_for(kWaitGuard) != std::future_status::ready) {
    wait_guard_ran_out("for a signal");
  }
}

// The future's value, once ready.
template <class T>
T take_signal(std::future<T> signal) {
  await_signal(signal);
  return signal.get();
}

// Waits on a condition variable until `done` holds.
template <class ConditionVariable, class Lock, class Predicate>
void await_condition(ConditionVariable& changed, Lock& lock, Predicate done) {
  if (!changed.wait_for(lock, kWaitGuard, done)) {
    wait_guard_ran_out("for a condition");
  }
}

// std::latch, with bounded waits.
class BoundedLatch {
 public:
  explicit BoundedLatch(std::ptrdiff_t count) : count_(count) {}
  BoundedLatch(const BoundedLatch&) = delete;
  BoundedLatch& operator=(const BoundedLatch&) = delete;

  void count_down(std::ptrdiff_t by = 1) {
    std::lock_guard lock(mutex_);
    count_ = count_ > by ? count_ - by : 0;
    if (count_ == 0) {
      changed_.notify_all();
    }
  }
  void wait() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kWaitGuard, [&] { return count_ == 0; })) {
      wait_guard_ran_out("at a latch");
    }
  }
  void arrive_and_wait(std::ptrdiff_t by = 1) {
    count_down(by);
    wait();
  }
  bool try_wait() {
    std::lock_guard lock(mutex_);
    return count_ == 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::ptrdiff_t count_;
};

}  // namespace zor::testing_support
