#pragma once

// A broadcast channel: every value sent reaches each receiver subscribed at
// that moment. Each receiver keeps at most `capacity` values; when it falls
// further behind, its oldest value is dropped and counted as missed, and
// `receive` tells it once that it lagged before the values it still holds.
// A value sent while nobody listens is dropped without an error. Sending
// never waits for a receiver: a receiver's wake-up callback, if it set one,
// is called after the value is queued and must not block.

#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "common/clock.h"

namespace zor::infra::device_agent::shared {

template <class T>
class Broadcast {
  struct Queue {
    std::mutex mutex;
    std::deque<T> values;
    std::uint64_t missed = 0;
    // Missed since the receiver was last told.
    std::uint64_t lag = 0;
    bool closed = false;
    std::function<void()> wake;
  };

 public:
  // What `receive` found.
  struct Received {
    enum class Kind : std::uint8_t { value, lagged, closed };
    Kind kind = Kind::value;
    std::optional<T> value;     // for `value`
    std::uint64_t missed = 0;   // for `lagged`: values lost since the last report
  };

  class Receiver {
   public:
    Receiver() = default;
    // The next value, or none when nothing is waiting (lag is not told).
    std::optional<T> try_receive() {
      if (!queue_) {
        return std::nullopt;
      }
      std::lock_guard lock(queue_->mutex);
      if (queue_->values.empty()) {
        return std::nullopt;
      }
      T value = std::move(queue_->values.front());
      queue_->values.pop_front();
      return value;
    }
    // The next event: a lag first when values were lost since the last
    // call, then the values held, then (once the channel is closed and
    // nothing is left) closed. None when nothing is waiting.
    std::optional<Received> receive() {
      if (!queue_) {
        return Received{Received::Kind::closed, std::nullopt, 0};
      }
      std::lock_guard lock(queue_->mutex);
      if (queue_->lag != 0) {
        const std::uint64_t lag = std::exchange(queue_->lag, 0);
        return Received{Received::Kind::lagged, std::nullopt, lag};
      }
      if (!queue_->values.empty()) {
        Received got{Received::Kind::value, std::move(queue_->values.front()), 0};
        queue_->values.pop_front();
        return got;
      }
      if (queue_->closed) {
        return Received{Received::Kind::closed, std::nullopt, 0};
      }
      return std::nullopt;
    }
    // `receive`, waiting for something until `clock` reaches `until`: a
    // value, a lag, the close, or none at the deadline. Uses the wake-up
    // callback for its wait (it replaces one set before and clears it at
    // the end). A stop request ends the wait as the deadline does.
    std::optional<Received> receive_until(const Clock& clock, Clock::Steady until, std::stop_token stop = {}) {
      if (auto got = receive()) return got;
      if (!queue_) return Received{Received::Kind::closed, std::nullopt, 0};
      struct Signal {
        std::mutex mutex;
        std::condition_variable_any changed;
        bool woken = false;
      };
      auto signal = std::make_shared<Signal>();
      set_wake([signal] {
        {
          std::lock_guard lock(signal->mutex);
          signal->woken = true;
        }
        signal->changed.notify_all();
      });
      std::optional<Received> got;
      for (;;) {
        got = receive();
        if (got) break;
        std::unique_lock lock(signal->mutex);
        if (!clock.wait_until(lock, signal->changed, until, stop, [&] { return signal->woken; })) {
          lock.unlock();
          got = receive();
          break;
        }
        signal->woken = false;
      }
      set_wake({});
      return got;
    }
    // Whether `receive` would answer something now.
    bool ready() const {
      if (!queue_) {
        return true;
      }
      std::lock_guard lock(queue_->mutex);
      return queue_->lag != 0 || !queue_->values.empty() || queue_->closed;
    }
    // Called (from the sending thread, after the value is queued, and at
    // close) whenever this receiver may have become ready; it must not block.
    void set_wake(std::function<void()> wake) {
      if (queue_) {
        std::lock_guard lock(queue_->mutex);
        queue_->wake = std::move(wake);
      }
    }
    // How many values were dropped because this receiver fell behind.
    std::uint64_t missed() const {
      if (!queue_) {
        return 0;
      }
      std::lock_guard lock(queue_->mutex);
      return queue_->missed;
    }

   private:
    friend class Broadcast;
    explicit Receiver(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
    std::shared_ptr<Queue> queue_;
  };

  explicit Broadcast(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // A receiver of every value sent from now on; dropping it unsubscribes.
  // After `close`, a receiver that is told closed at once.
  Receiver subscribe() {
    auto queue = std::make_shared<Queue>();
    std::lock_guard lock(mutex_);
    queue->closed = closed_;
    std::erase_if(receivers_, [](const std::weak_ptr<Queue>& weak) { return weak.expired(); });
    receivers_.push_back(queue);
    return Receiver(std::move(queue));
  }

  // Sends a copy to every receiver; answers how many got it.
  std::size_t send(const T& value) {
    std::vector<std::shared_ptr<Queue>> live = live_queues();
    for (const auto& queue : live) {
      std::function<void()> wake;
      {
        std::lock_guard lock(queue->mutex);
        if (queue->closed) {
          continue;
        }
        if (queue->values.size() >= capacity_) {
          queue->values.pop_front();
          ++queue->missed;
          ++queue->lag;
        }
        queue->values.push_back(value);
        wake = queue->wake;
      }
      if (wake) {
        wake();
      }
    }
    return live.size();
  }

  // No value is sent after this; every receiver is told closed once it has
  // taken what it holds.
  void close() {
    std::vector<std::shared_ptr<Queue>> live;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    live = live_queues();
    for (const auto& queue : live) {
      std::function<void()> wake;
      {
        std::lock_guard lock(queue->mutex);
        queue->closed = true;
        wake = queue->wake;
      }
      if (wake) {
        wake();
      }
    }
  }

 private:
  std::vector<std::shared_ptr<Queue>> live_queues() {
    std::vector<std::shared_ptr<Queue>> live;
    std::lock_guard lock(mutex_);
    for (const auto& weak : receivers_) {
      if (auto queue = weak.lock()) {
        live.push_back(std::move(queue));
      }
    }
    return live;
  }

  std::size_t capacity_;
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<std::weak_ptr<Queue>> receivers_;
};

}  // namespace zor::infra::device_agent::shared
