#include "infra/device-agent/server/connection_limits.h"

#include <vector>

namespace zor::infra::device_agent::server {

namespace {

// How far ahead the thread waits when nothing is scheduled; it then looks
// again.
constexpr auto kNothingDue = std::chrono::hours(24);

}  // namespace

DeadlineWatcher::DeadlineWatcher(const Clock& clock)
    : clock_(clock), thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

DeadlineWatcher::~DeadlineWatcher() { stop(); }

DeadlineWatcher::Ticket DeadlineWatcher::schedule(Clock::Steady at, std::function<void()> due) {
  std::lock_guard lock(mutex_);
  const Ticket ticket{at, next_id_++};
  const auto placed = due_.emplace(std::pair(at, ticket.id), std::move(due)).first;
  if (placed == due_.begin()) {
    rescan_ = true;
    changed_.notify_all();
  }
  return ticket;
}

void DeadlineWatcher::cancel(const Ticket& ticket) {
  std::function<void()> dropped;
  std::lock_guard lock(mutex_);
  if (const auto it = due_.find(std::pair(ticket.at, ticket.id)); it != due_.end()) {
    dropped = std::move(it->second);
    due_.erase(it);
  }
}

void DeadlineWatcher::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void DeadlineWatcher::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    const Clock::Steady until = due_.empty() ? clock_.now() + kNothingDue : due_.begin()->first.first;
    rescan_ = false;
    clock_.wait_until(lock, changed_, until, stop, [this] { return rescan_; });
    if (stop.stop_requested()) {
      break;
    }
    const Clock::Steady now = clock_.now();
    std::vector<std::function<void()>> ready;
    while (!due_.empty() && due_.begin()->first.first <= now) {
      ready.push_back(std::move(due_.begin()->second));
      due_.erase(due_.begin());
    }
    if (ready.empty()) {
      continue;
    }
    lock.unlock();
    for (auto& due : ready) {
      due();
    }
    ready.clear();
    lock.lock();
  }
}

}  // namespace zor::infra::device_agent::server
