#pragma once

// Time as the rest of the system sees it. Code that expires, waits or stamps
// things takes a `Clock&` so tests can move time by hand instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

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

  // Waits until `ready()` holds, `stop` is requested or this clock reaches
  // `until`, whichever comes first; true when `ready()` holds at the end.
  // `lock` holds the mutex that guards what `ready` reads, on entry and on
  // return (it is released while waiting); whoever makes `ready` true
  // notifies `changed`. This default waits on the process's steady time.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& changed, Steady until,
                          std::stop_token stop, const std::function<bool()>& ready) const;

  // Pauses the calling thread for `duration` of this clock's time (a pause
  // nothing can end early). This default sleeps for the process's steady
  // time.
  virtual void sleep_for(std::chrono::nanoseconds duration);
};

// The process clock.
class SystemClock final : public Clock {
 public:
  Steady now() const override { return std::chrono::steady_clock::now(); }
  System wall_now() const override { return std::chrono::system_clock::now(); }
};

// Shared instance of the process clock.
Clock& system_clock();

// A clock that moves only when told to. Thread-safe. A wait on it ends when
// `advance` moves it to or past the wait's instant; `advance` takes each
// waiter's mutex to wake it, so it is never called with one of them held.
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
  // Moves both times forward by `by`.
  void advance(std::chrono::nanoseconds by);
  // Sets the wall time alone (before 1970 included); the steady time and the
  // waits on it are left as they are.
  void set_wall(System wall);

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& changed, Steady until,
                  std::stop_token stop, const std::function<bool()>& ready) const override;

  // Does not block: the pause happens by moving this clock forward by
  // `duration` (as `advance` does, waking the waits it passes).
  void sleep_for(std::chrono::nanoseconds duration) override { advance(duration); }

  // Blocks until at least `count` waits are in progress on this clock, so a
  // test can move time once the code under test waits. A wait whose instant
  // an `advance` has reached is over, even before its thread has run to
  // leave it: it is not counted, so a test's next move waits for the next
  // wait. Waits that have not begun after 30 s end the process with a
  // message: the test has failed.
  void await_waiters(std::size_t count) const;
  // The waits in progress now, counted as `await_waiters` counts them.
  std::size_t waits_in_progress() const;

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable_any* changed;
    Steady until;
    bool due = false;  // an advance reached `until`
  };
  std::size_t waiting() const;  // with `waiters_mutex_` held

  // Locks: `waiters_mutex_`, then a waiter's mutex, then `mutex_`.
  mutable std::mutex waiters_mutex_;
  mutable std::condition_variable waiters_changed_;
  mutable std::vector<Waiter*> waiters_;
  mutable std::mutex mutex_;
  Steady steady_{std::chrono::hours(1)};
  System wall_{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}};
};

}  // namespace zor
