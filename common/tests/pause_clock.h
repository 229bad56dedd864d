#pragma once

// A manual clock whose pauses a test can see: a pause moves the clock by
// its length (as a manual clock's does), running `before_pause` first and
// `after_pause` once it has moved. Set them before the threads that pause
// start.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <utility>

#include "common/clock.h"

namespace zor::testing_support {

class PauseClock final : public Clock {
 public:
  Steady now() const override { return inner_.now(); }
  System wall_now() const override { return inner_.wall_now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& changed, Steady until,
                  std::stop_token stop, const std::function<bool()>& ready) const override {
    return inner_.wait_until(lock, changed, until, std::move(stop), ready);
  }
  void sleep_for(std::chrono::nanoseconds duration) override {
    if (before_pause) before_pause(duration);
    inner_.advance(duration);
    if (after_pause) after_pause(duration);
  }
  std::function<void(std::chrono::nanoseconds)> before_pause;
  std::function<void(std::chrono::nanoseconds)> after_pause;

 private:
  ManualClock inner_;
};

}  // namespace zor::testing_support
