#pragma once

// A broadcast channel: every value sent reaches each receiver subscribed at
// that moment. Each receiver keeps at most `capacity` values; when it falls
// further behind, its oldest value is dropped and counted as missed. A value
// sent while nobody listens is dropped without an error.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zor::infra::device_agent::shared {

template <class T>
class Broadcast {
  struct Queue {
    std::mutex mutex;
    std::deque<T> values;
    std::uint64_t missed = 0;
  };

 public:
  class Receiver {
   public:
    Receiver() = default;
    // The next value, or none when nothing is waiting.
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
  Receiver subscribe() {
    auto queue = std::make_shared<Queue>();
    std::lock_guard lock(mutex_);
    std::erase_if(receivers_, [](const std::weak_ptr<Queue>& weak) { return weak.expired(); });
    receivers_.push_back(queue);
    return Receiver(std::move(queue));
  }

  // Sends a copy to every receiver; answers how many got it.
  std::size_t send(const T& value) {
    std::vector<std::shared_ptr<Queue>> live;
    {
      std::lock_guard lock(mutex_);
      for (const auto& weak : receivers_) {
        if (auto queue = weak.lock()) {
          live.push_back(std::move(queue));
        }
      }
    }
    for (const auto& queue : live) {
      std::lock_guard lock(queue->mutex);
      if (queue->values.size() >= capacity_) {
        queue->values.pop_front();
        ++queue->missed;
      }
      queue->values.push_back(value);
    }
    return live.size();
  }

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<Queue>> receivers_;
};

}  // namespace zor::infra::device_agent::shared
