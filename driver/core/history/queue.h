#pragma once

// The queue between the history's producers and its writer: bounded, and
// never waited on by a producer. A push into a full or closed queue fails at
// once; the writer waits for messages and takes them in batches.
//
// The queue's own mutex is held only to move messages in or out, never
// while a record is numbered (the history's lock) or written (the writer).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/history/records.h"

namespace zor::driver::core::history {

inline constexpr std::size_t kHistoryQueueCapacity = 1024;

// One queued record (with its JSON text, as checked and numbered) and,
// beside it, the target the action named.
struct HistoryMessage {
  std::unique_ptr<HistoryEvent> event;
  std::string line;  // compact JSON, no line feed
  std::optional<std::uint64_t> pid;
  std::optional<std::uint64_t> window_id;
};

class HistoryQueue {
 public:
  explicit HistoryQueue(std::size_t capacity = kHistoryQueueCapacity) : capacity_(capacity) {}

  // Appends the message unless the queue is full or closed; never waits.
  // On refusal the message is left with the caller.
  bool try_push(HistoryMessage& message);

  // Waits until a message is queued or the queue is closed, then moves up
  // to `max` messages (at least one) into `out`, oldest first. False once
  // the queue is closed and empty.
  bool pop_batch(std::vector<HistoryMessage>& out, std::size_t max);

  // Whether a push now would be refused.
  bool full() const;

  // Refuses every later push and wakes the waiting writer; what is queued
  // can still be taken.
  void close();

  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<HistoryMessage> messages_;
  bool closed_ = false;
};

}  // namespace zor::driver::core::history
