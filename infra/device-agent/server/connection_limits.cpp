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

std::optional<ConnectionRoster::Id> ConnectionRoster::admit() {
  std::function<void()> close_oldest;
  std::optional<Id> admitted;
  {
    std::lock_guard lock(mutex_);
    if (unproven_ >= max_unproven_) {
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.proven || it->second.busy || it->second.evicted) continue;
        close_oldest = std::move(it->second.close);
        if (!close_oldest) {
          // It has not given its closer yet: it closes when it does.
          it->second.evicted = true;
          it->second.close = nullptr;
        }
        // It leaves now, so its place is free at once; an evicted entry
        // without a closer stays only as a note.
        if (close_oldest) entries_.erase(it);
        --unproven_;
        break;
      }
      if (unproven_ >= max_unproven_) return std::nullopt;
    }
    const Id id = next_++;
    entries_.emplace(id, Entry{});
    ++unproven_;
    admitted = id;
  }
  if (close_oldest) close_oldest();
  return admitted;
}

void ConnectionRoster::set_closer(Id id, std::function<void()> close) {
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    if (!it->second.evicted) {
      it->second.close = std::move(close);
      return;
    }
    entries_.erase(it);
  }
  close();
}

bool ConnectionRoster::prove(Id id) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end() || it->second.evicted) return false;
  if (it->second.proven) return true;
  if (owners_ >= max_owners_) return false;
  it->second.proven = true;
  --unproven_;
  ++owners_;
  return true;
}

void ConnectionRoster::set_busy(Id id, bool busy) {
  std::lock_guard lock(mutex_);
  if (const auto it = entries_.find(id); it != entries_.end()) it->second.busy = busy;
}

void ConnectionRoster::leave(Id id) {
  std::function<void()> dropped;
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (!it->second.evicted) {
    if (it->second.proven) {
      --owners_;
    } else {
      --unproven_;
    }
  }
  dropped = std::move(it->second.close);
  entries_.erase(it);
}

std::size_t ConnectionRoster::owners() const {
  std::lock_guard lock(mutex_);
  return owners_;
}

std::size_t ConnectionRoster::unproven() const {
  std::lock_guard lock(mutex_);
  return unproven_;
}

}  // namespace zor::infra::device_agent::server
