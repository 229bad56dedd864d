#pragma once

// The overlay channel: a bounded queue of `OverlayMessage` values from any
// number of senders to the one overlay thread. A send never waits: it takes
// a free cell with one compare-and-swap (retried only when another sender
// took the same cell first) or finds the queue full and gives the message
// back. The receiver takes what is queued without waiting either.
//
// The cells are a ring whose sequence numbers say whether a cell is free
// for the next send or holds a message for the next receive. Once the
// receiving end is released every later send is refused.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "driver/platform-windows/overlay/messages.h"

namespace zor::driver::platform_windows::overlay {

class OverlayChannel {
 public:
  // `capacity` is rounded up to a power of two of at least 2.
  explicit OverlayChannel(std::size_t capacity) : cells_(round_up(capacity)), mask_(cells_.size() - 1) {
    for (std::size_t i = 0; i < cells_.size(); ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
    capacity_ = capacity;
  }
  OverlayChannel(const OverlayChannel&) = delete;
  OverlayChannel& operator=(const OverlayChannel&) = delete;

  // Queues `message` unless `capacity` messages are queued or the receiver
  // is gone; false when dropped.
  bool try_send(OverlayMessage&& message) {
    if (!receiver_alive_.load(std::memory_order_acquire)) return false;
    // The count bounds the queue at the asked capacity, below the ring's.
    std::size_t queued = count_.load(std::memory_order_relaxed);
    do {
      if (queued >= capacity_) return false;
    } while (!count_.compare_exchange_weak(queued, queued + 1, std::memory_order_acq_rel, std::memory_order_relaxed));
    std::size_t position = enqueue_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells_[position & mask_];
      const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
      const auto difference = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
      if (difference == 0) {
        if (enqueue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
          cell.message.emplace(std::move(message));
          cell.sequence.store(position + 1, std::memory_order_release);
          return true;
        }
      } else if (difference < 0) {
        // Cannot happen under the count; kept as a refusal, never a wait.
        count_.fetch_sub(1, std::memory_order_acq_rel);
        return false;
      } else {
        position = enqueue_.load(std::memory_order_relaxed);
      }
    }
  }

  // The next message, or none when the queue is empty (or the next cell is
  // still being written by its sender). One receiver only.
  std::optional<OverlayMessage> try_receive() {
    Cell& cell = cells_[dequeue_ & mask_];
    const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
    if (sequence != dequeue_ + 1) return std::nullopt;
    std::optional<OverlayMessage> out = std::move(cell.message);
    cell.message.reset();
    cell.sequence.store(dequeue_ + mask_ + 1, std::memory_order_release);
    ++dequeue_;
    count_.fetch_sub(1, std::memory_order_acq_rel);
    return out;
  }

  std::size_t queued() const { return count_.load(std::memory_order_acquire); }
  void close_receiver() { receiver_alive_.store(false, std::memory_order_release); }
  bool receiver_alive() const { return receiver_alive_.load(std::memory_order_acquire); }

 private:
  static std::size_t round_up(std::size_t capacity) {
    std::size_t size = 2;
    while (size < capacity) size <<= 1;
    return size;
  }

  struct Cell {
    std::atomic<std::size_t> sequence{0};
    std::optional<OverlayMessage> message;
  };

  std::vector<Cell> cells_;
  std::size_t mask_;
  std::size_t capacity_ = 0;
  alignas(64) std::atomic<std::size_t> enqueue_{0};
  alignas(64) std::atomic<std::size_t> count_{0};
  alignas(64) std::size_t dequeue_ = 0;
  std::atomic<bool> receiver_alive_{true};
};

// The receiving end: releasing it refuses every later send.
class OverlayReceiver {
 public:
  explicit OverlayReceiver(std::shared_ptr<OverlayChannel> channel) : channel_(std::move(channel)) {}
  OverlayReceiver(OverlayReceiver&&) noexcept = default;
  OverlayReceiver& operator=(OverlayReceiver&& other) noexcept {
    if (this != &other) {
      close();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  OverlayReceiver(const OverlayReceiver&) = delete;
  OverlayReceiver& operator=(const OverlayReceiver&) = delete;
  ~OverlayReceiver() { close(); }

  std::optional<OverlayMessage> try_receive() { return channel_ ? channel_->try_receive() : std::nullopt; }

 private:
  void close() {
    if (channel_) channel_->close_receiver();
    channel_.reset();
  }
  std::shared_ptr<OverlayChannel> channel_;
};

}  // namespace zor::driver::platform_windows::overlay
