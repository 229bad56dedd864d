#pragma once

// A mutex that admits its waiters strictly in arrival order, and whose waits
// end on the caller's stop request or deadline.
//
// The mutex goes straight from its holder to the first waiter, so a thread
// that arrives while others wait never overtakes them, and the queue is
// empty whenever the mutex is free. A waiter that gives up (stop or
// deadline) leaves its place; one that was handed the mutex in the same
// instant as its stop passes it on to the next. Waits go through the given
// `Clock`, so on a `ManualClock` a deadline ends when the clock is advanced
// past it and `await_waiters` sees the queued callers.
//
// The mutex is a logical lock held across long work (a prompt, a tool call);
// its own internal mutex is held only for one enqueue, hand-over or check.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "common/clock.h"

namespace zor {

class FifoMutex {
 public:
  enum class LockError : std::uint8_t {
    stopped,    // the caller's stop was requested before the mutex was its own
    timed_out,  // the caller's deadline came first
  };

  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  // Takes the mutex: at once, without reading the clock, when it is free;
  // otherwise at the end of the queue, until the holder hands it over, the
  // stop is requested or `clock` reaches `deadline` (none: no time limit). A
  // stop already requested takes nothing.
  std::expected<void, LockError> lock(const Clock& clock, std::stop_token stop = {},
                                      std::optional<Clock::Steady> deadline = std::nullopt);

  // Takes the mutex when it is free; never waits.
  bool try_lock();

  // Hands the mutex to the first waiter, or frees it. Only its holder calls
  // this.
  void unlock();

  // Observation for tests and reports.
  bool locked() const;
  std::size_t waiting() const;

 private:
  struct Waiter {
    Waiter* next = nullptr;
    Waiter* previous = nullptr;
    bool granted = false;
    std::condition_variable_any wake;
  };

  // With `mutex_` held.
  void enqueue(Waiter& waiter);
  void dequeue(Waiter& waiter);
  void hand_on();

  mutable std::mutex mutex_;
  bool taken_ = false;
  std::size_t waiting_ = 0;
  Waiter* first_ = nullptr;
  Waiter* last_ = nullptr;
};

// Holds a `FifoMutex` and unlocks it when destroyed. Move-only.
class FifoLock {
 public:
  FifoLock() = default;
  FifoLock(FifoLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  FifoLock& operator=(FifoLock&& other) noexcept {
    if (this != &other) {
      unlock();
      mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
  }
  FifoLock(const FifoLock&) = delete;
  FifoLock& operator=(const FifoLock&) = delete;
  ~FifoLock() { unlock(); }

  // `FifoMutex::lock`, with the hold in a guard.
  static std::expected<FifoLock, FifoMutex::LockError> acquire(FifoMutex& mutex, const Clock& clock,
                                                               std::stop_token stop = {},
                                                               std::optional<Clock::Steady> deadline = std::nullopt);

  bool owns_lock() const { return mutex_ != nullptr; }
  void unlock() {
    if (FifoMutex* mutex = std::exchange(mutex_, nullptr)) {
      mutex->unlock();
    }
  }

 private:
  explicit FifoLock(FifoMutex& mutex) : mutex_(&mutex) {}
  FifoMutex* mutex_ = nullptr;
};

}  // namespace zor
