#include "common/fifo_mutex.h"

namespace zor {

void FifoMutex::enqueue(Waiter& waiter) {
  waiter.previous = last_;
  waiter.next = nullptr;
  (last_ != nullptr ? last_->next : first_) = &waiter;
  last_ = &waiter;
  ++waiting_;
}

void FifoMutex::dequeue(Waiter& waiter) {
  (waiter.previous != nullptr ? waiter.previous->next : first_) = waiter.next;
  (waiter.next != nullptr ? waiter.next->previous : last_) = waiter.previous;
  waiter.next = waiter.previous = nullptr;
  --waiting_;
}

void FifoMutex::hand_on() {
  Waiter* next = first_;
  if (next == nullptr) {
    taken_ = false;
    return;
  }
  dequeue(*next);
  next->granted = true;
  // Under `mutex_`: the waiter cannot leave its wait (and destroy its
  // condition variable) before this notification is done.
  next->wake.notify_one();
}

std::expected<void, FifoMutex::LockError> FifoMutex::lock(const Clock& clock, std::stop_token stop,
                                                          std::optional<Clock::Steady> deadline) {
  if (stop.stop_requested()) {
    return std::unexpected(LockError::stopped);
  }
  std::unique_lock guard(mutex_);
  if (!taken_) {
    taken_ = true;
    return {};
  }
  Waiter waiter;
  enqueue(waiter);
  clock.wait_until(guard, waiter.wake, deadline.value_or(Clock::Steady::max()), stop,
                   [&] { return waiter.granted; });
  if (waiter.granted) {
    if (!stop.stop_requested()) {
      return {};
    }
    hand_on();  // handed over as the stop came: the next waiter gets it
    return std::unexpected(LockError::stopped);
  }
  dequeue(waiter);
  return std::unexpected(stop.stop_requested() ? LockError::stopped : LockError::timed_out);
}

bool FifoMutex::try_lock() {
  std::lock_guard guard(mutex_);
  if (taken_) {
    return false;
  }
  taken_ = true;
  return true;
}

void FifoMutex::unlock() {
  std::lock_guard guard(mutex_);
  hand_on();
}

bool FifoMutex::locked() const {
  std::lock_guard guard(mutex_);
  return taken_;
}

std::size_t FifoMutex::waiting() const {
  std::lock_guard guard(mutex_);
  return waiting_;
}

std::expected<FifoLock, FifoMutex::LockError> FifoLock::acquire(FifoMutex& mutex, const Clock& clock,
                                                                std::stop_token stop,
                                                                std::optional<Clock::Steady> deadline) {
  if (auto taken = mutex.lock(clock, std::move(stop), deadline); !taken) {
    return std::unexpected(taken.error());
  }
  return FifoLock(mutex);
}

}  // namespace zor
