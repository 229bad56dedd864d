#include "infra/device-agent/shared/turns.h"

#include <algorithm>
#include <string>

namespace zor::infra::device_agent::shared {

namespace {

bool conflicts(const TurnQueue& queue, std::uint64_t ticket, const TurnKey& key) {
  if (std::ranges::find(queue.held, key) != queue.held.end()) {
    return true;
  }
  for (const TurnQueue::Waiting& entry : queue.waiting) {
    if (entry.ticket < ticket && std::ranges::find(entry.keys, key) != entry.keys.end()) {
      return true;
    }
  }
  return false;
}

void remove_ticket(TurnQueue& queue, std::uint64_t ticket) {
  queue.waiting.remove_if([ticket](const TurnQueue::Waiting& entry) { return entry.ticket == ticket; });
}

}  // namespace

TurnGuard& TurnGuard::operator=(TurnGuard&& other) noexcept {
  if (this != &other) {
    turn_release(*this);
    queue_ = std::exchange(other.queue_, nullptr);
    keys_ = std::move(other.keys_);
  }
  return *this;
}

TurnGuard::~TurnGuard() { turn_release(*this); }

void turn_release(TurnGuard& guard) {
  TurnQueue* queue = std::exchange(guard.queue_, nullptr);
  if (queue == nullptr) {
    return;
  }
  {
    std::lock_guard lock(queue->mutex);
    for (const TurnKey& key : guard.keys_) {
      std::erase(queue->held, key);
    }
    ++queue->wake_count;
  }
  queue->changed.notify_all();
  guard.keys_.clear();
}

std::expected<TurnGuard, AgentError> stop_wait_turn(const TurnAccess& access, TurnKey key) {
  TurnQueue& queue = access.queue;
  std::unique_lock lock(queue.mutex);
  const std::uint64_t ticket = queue.next_ticket++;
  queue.waiting.push_back({ticket, {key}});
  for (;;) {
    if (!conflicts(queue, ticket, key)) {
      remove_ticket(queue, ticket);
      if (std::ranges::find(queue.held, key) == queue.held.end()) {
        queue.held.push_back(key);
      }
      return TurnGuard(queue, {key});
    }
    if (access.caller_gone.stop_requested()) {
      remove_ticket(queue, ticket);
      ++queue.wake_count;
      lock.unlock();
      queue.changed.notify_all();
      return std::unexpected(AgentError::py("Stopped", std::string(kTurnStoppedText)));
    }
    const std::uint32_t seen = queue.wake_count;
    // The wait also ends when the caller goes, so a gone caller is noticed
    // at once rather than at the end of the sleep.
    (void)access.clock.wait_until(lock, queue.changed, access.clock.now() + kTurnRecheck, access.caller_gone,
                                  [&] { return queue.wake_count != seen; });
  }
}

}  // namespace zor::infra::device_agent::shared
