#include "driver/core/history/queue.h"

namespace zor::driver::core::history {

bool HistoryQueue::try_push(HistoryMessage& message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || messages_.size() >= capacity_) return false;
    messages_.push_back(std::move(message));
  }
  ready_.notify_one();
  return true;
}

bool HistoryQueue::pop_batch(std::vector<HistoryMessage>& out, std::size_t max) {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_ || !messages_.empty(); });
  if (messages_.empty()) return false;
  while (!messages_.empty() && max > 0) {
    out.push_back(std::move(messages_.front()));
    messages_.pop_front();
    --max;
  }
  return true;
}

void HistoryQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

bool HistoryQueue::full() const {
  std::lock_guard lock(mutex_);
  return closed_ || messages_.size() >= capacity_;
}

std::size_t HistoryQueue::size() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

}  // namespace zor::driver::core::history
