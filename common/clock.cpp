#include "common/clock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zor {

Clock& system_clock() {
  // Never destroyed: threads that outlive main (the SDK's parked blocking
  // workers among them) may still read it while the statics are destroyed.
  static SystemClock& clock = *new SystemClock;
  return clock;
}

bool Clock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& changed, Steady until,
                       std::stop_token stop, const std::function<bool()>& ready) const {
  return changed.wait_until(lock, std::move(stop), until, ready);
}

void Clock::sleep_for(std::chrono::nanoseconds duration) {
  if (duration > std::chrono::nanoseconds::zero()) {
    std::this_thread::sleep_for(duration);
  }
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  Steady moved;
  {
    std::lock_guard lock(mutex_);
    steady_ += by;
    wall_ += std::chrono::duration_cast<System::duration>(by);
    moved = steady_;
  }
  // A waiter checks the time under its own mutex before it sleeps: taking
  // that mutex here means the wake-up cannot fall between the two.
  std::lock_guard waiters(waiters_mutex_);
  for (Waiter* waiter : waiters_) {
    if (waiter->until <= moved) waiter->due = true;
    std::lock_guard held(*waiter->mutex);
    waiter->changed->notify_all();
  }
}

std::size_t ManualClock::waiting() const {
  return static_cast<std::size_t>(std::ranges::count_if(waiters_, [](const Waiter* w) { return !w->due; }));
}

std::size_t ManualClock::waits_in_progress() const {
  std::lock_guard waiters(waiters_mutex_);
  return waiting();
}

void ManualClock::set_wall(System wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

bool ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& changed, Steady until,
                             std::stop_token stop, const std::function<bool()>& ready) const {
  Waiter waiter{lock.mutex(), &changed, until};
  for (;;) {
    // The waiter list is taken before a waiter's mutex, never after it: the
    // mutex is given up while the waiter enters and leaves the list.
    lock.unlock();
    {
      std::lock_guard waiters(waiters_mutex_);
      waiter.due = false;
      waiters_.push_back(&waiter);
    }
    waiters_changed_.notify_all();
    lock.lock();
    changed.wait(lock, stop, [&] { return ready() || now() >= until; });
    lock.unlock();
    {
      std::lock_guard waiters(waiters_mutex_);
      std::erase(waiters_, &waiter);
    }
    lock.lock();
    // Another thread may have had the mutex meanwhile: look again.
    if (ready()) {
      return true;
    }
    if (stop.stop_requested() || now() >= until) {
      return false;
    }
  }
}

void ManualClock::await_waiters(std::size_t count) const {
  // A test that waits for a wait which never begins has failed: it ends
  // with a message instead of hanging until the test runner kills it.
  constexpr std::chrono::seconds kGuard{30};
  std::unique_lock waiters(waiters_mutex_);
  if (!waiters_changed_.wait_for(waiters, kGuard, [&] { return waiting() >= count; })) {
    std::fprintf(stderr, "ManualClock: waited %lld s for %zu waits to begin; %zu did\n",
                 static_cast<long long>(kGuard.count()), count, waiting());
    std::abort();
  }
}

}  // namespace zor
