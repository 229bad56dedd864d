#pragma once

// A bounded queue between one audio thread and the side that started it,
// with one receiving end and any number of sending ends. A send waits while
// the queue is full and fails once the receiving end is gone; a receive
// waits until a value arrives, a deadline passes, or every sending end is
// gone and the queue is empty. Letting go of an end closes it.
//
// Waits with a deadline run on the queue's clock, so tests can move time by
// hand; a send on a full queue waits for room or the receiver only.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "common/clock.h"

namespace zor::infra::device_agent::audio {

enum class QueueWait : std::uint8_t { value, timed_out, ended };

template <class T>
class QueueState {
 public:
  QueueState(std::size_t capacity, const Clock& clock) : capacity_(capacity == 0 ? 1 : capacity), clock_(&clock) {}

  // Waits for room; false (the value dropped) when the receiver is gone.
  bool send(T value) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return receiver_gone_ || values_.size() < capacity_; });
    if (receiver_gone_) {
      return false;
    }
    values_.push_back(std::move(value));
    changed_.notify_all();
    return true;
  }

  // Waits until `deadline` (none: without limit) for a value.
  QueueWait receive(std::optional<Clock::Steady> deadline, T& out) {
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return !values_.empty() || senders_ == 0; };
    if (ready()) {
      // Nothing to wait for.
    } else if (deadline) {
      // A deadline already passed (a look without waiting) needs no wait.
      if (*deadline > clock_->now()) clock_->wait_until(lock, changed_, *deadline, std::stop_token{}, ready);
    } else {
      changed_.wait(lock, ready);
    }
    if (!values_.empty()) {
      out = std::move(values_.front());
      values_.pop_front();
      changed_.notify_all();
      return QueueWait::value;
    }
    return senders_ == 0 ? QueueWait::ended : QueueWait::timed_out;
  }

  bool receiver_gone() const {
    std::lock_guard lock(mutex_);
    return receiver_gone_;
  }
  bool senders_gone() const {
    std::lock_guard lock(mutex_);
    return senders_ == 0;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }
  const Clock& clock() const { return *clock_; }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    std::lock_guard lock(mutex_);
    if (senders_ > 0 && --senders_ == 0) {
      changed_.notify_all();
    }
  }
  // The receiving end goes: what is queued is dropped, senders are told.
  void drop_receiver() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      receiver_gone_ = true;
      dropped.swap(values_);
      changed_.notify_all();
    }
  }

 private:
  const std::size_t capacity_;
  const Clock* clock_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<T> values_;
  std::size_t senders_ = 1;
  bool receiver_gone_ = false;
};

template <class T>
class QueueSender {
 public:
  QueueSender() = default;
  explicit QueueSender(std::shared_ptr<QueueState<T>> state) : state_(std::move(state)) {}
  QueueSender(const QueueSender& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  QueueSender& operator=(const QueueSender& other) {
    if (this != &other) {
      QueueSender copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  QueueSender(QueueSender&& other) noexcept : state_(std::move(other.state_)) {}
  QueueSender& operator=(QueueSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~QueueSender() { close(); }

  // False when the receiving end is gone (or this end was closed).
  bool send(T value) { return state_ && state_->send(std::move(value)); }
  bool receiver_gone() const { return !state_ || state_->receiver_gone(); }
  void close() {
    if (state_) {
      state_->drop_sender();
      state_.reset();
    }
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<QueueState<T>> state_;
};

template <class T>
class QueueReceiver {
 public:
  QueueReceiver() = default;
  explicit QueueReceiver(std::shared_ptr<QueueState<T>> state) : state_(std::move(state)) {}
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  QueueReceiver(QueueReceiver&& other) noexcept : state_(std::move(other.state_)) {}
  QueueReceiver& operator=(QueueReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~QueueReceiver() { close(); }

  // Waits up to `timeout` on the queue's clock; a deadline past what the
  // clock can hold waits without one. A closed end reads as ended.
  QueueWait receive_for(std::chrono::nanoseconds timeout, T& out) {
    if (!state_) {
      return QueueWait::ended;
    }
    const auto now = state_->clock().now();
    std::optional<Clock::Steady> deadline;
    if (timeout <= Clock::Steady::max() - now) {
      deadline = now + std::chrono::duration_cast<Clock::Steady::duration>(timeout);
    }
    return state_->receive(deadline, out);
  }
  // Waits without a deadline.
  QueueWait receive(T& out) { return state_ ? state_->receive(std::nullopt, out) : QueueWait::ended; }
  bool senders_gone() const { return !state_ || state_->senders_gone(); }
  void close() {
    if (state_) {
      state_->drop_receiver();
      state_.reset();
    }
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<QueueState<T>> state_;
};

// A new queue of `capacity` places: its one sending end and its receiving end.
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(std::size_t capacity, const Clock& clock = system_clock()) {
  auto state = std::make_shared<QueueState<T>>(capacity, clock);
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace zor::infra::device_agent::audio
