#pragma once

// The browser state's delayed and spawned work (the grant sweep, the
// clean-up after a session end): one worker thread that waits on the
// state's `Clock` for the earliest task and runs the tasks one after
// another, in the order of their instants (equal instants in the order they
// were scheduled). A `ManualClock` moves it: a task falls due when the
// clock reaches its instant.
//
// The tasks block (the shared-endpoint table's lock, a holder release that
// closes a socket), so they do not run on the "browser-cdp" loop: a task
// waiting there for the table's lock, held across a connect that needs the
// loop, would stop the loop for good.
//
// The thread starts with the first task. Destroying the runner drops the
// tasks not yet run and joins the thread, unless it is destroyed by a task
// on that thread, which then ends once the task returns.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "common/clock.h"

namespace zor::driver::core::browser {

class BrowserTaskRunner {
 public:
  // `clock` outlives the runner and its thread.
  explicit BrowserTaskRunner(const Clock& clock);
  ~BrowserTaskRunner();
  BrowserTaskRunner(const BrowserTaskRunner&) = delete;
  BrowserTaskRunner& operator=(const BrowserTaskRunner&) = delete;

  // Runs `task` once the clock reaches `due`.
  void schedule_at(Clock::Steady due, std::function<void()> task);
  // Runs `task` as soon as the worker is free.
  void spawn(std::function<void()> task);

  // Tasks not yet run, due or not.
  std::size_t pending() const;
  // Waits, at most `limit` of real time, until no task runs and none is due
  // at the clock's present instant; true when that holds. For tests, after
  // they moved the clock.
  bool wait_idle(std::chrono::milliseconds limit) const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace zor::driver::core::browser
