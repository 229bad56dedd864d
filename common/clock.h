#pragma once

// Time as the rest of the system sees it. Code that expires, waits or stamps
// things takes a `Clock&` so tests can move time by hand instead of sleeping.

#include <chrono>
#include <mutex>

namespace zor {

class Clock {
 public:
  using Steady = std::chrono::steady_clock::time_point;
  using System = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time for durations, deadlines and expiry.
  virtual Steady now() const = 0;
  // Wall-clock time for stamps shown to people or written to files.
  virtual System wall_now() const = 0;
};

// The process clock.
class SystemClock final : public Clock {
 public:
  Steady now() const override { return std::chrono::steady_clock::now(); }
  System wall_now() const override { return std::chrono::system_clock::now(); }
};

// Shared instance of the process clock.
Clock& system_clock();

// A clock that moves only when told to. Thread-safe.
class ManualClock final : public Clock {
 public:
  ManualClock() = default;
  explicit ManualClock(System wall) : wall_(wall) {}

  Steady now() const override {
    std::lock_guard lock(mutex_);
    return steady_;
  }
  System wall_now() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    steady_ += by;
    wall_ += std::chrono::duration_cast<System::duration>(by);
  }

 private:
  mutable std::mutex mutex_;
  Steady steady_{std::chrono::hours(1)};
  System wall_{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}};
};

}  // namespace zor
