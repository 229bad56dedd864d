#include "src/update/update_slot.h"

namespace zor::app::update {

void UpdateSlot::store(PendingUpdate update) {
  std::optional<PendingUpdate> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::move(pending_);
    pending_ = std::move(update);
  }
  if (ready_) ready_();
}

std::optional<PendingUpdate> UpdateSlot::take() {
  std::lock_guard lock(mutex_);
  std::optional<PendingUpdate> out = std::move(pending_);
  pending_.reset();
  return out;
}

std::optional<std::string> UpdateSlot::pending_version() const {
  std::lock_guard lock(mutex_);
  if (!pending_) return std::nullopt;
  return pending_->version;
}

UpdateSlot::~UpdateSlot() {
  {
    std::lock_guard lock(fetch_mutex_);
    if (flight_) flight_->stop.request_stop();
  }
  if (fetcher_.joinable()) fetcher_.join();
}

void UpdateSlot::stop_checks() {
  stop_.request_stop();
  std::lock_guard lock(fetch_mutex_);
  if (flight_) flight_->stop.request_stop();
}

std::shared_ptr<FetchFlight> UpdateSlot::join_fetch(std::function<FetchOutcome(std::stop_token)> work,
                                                    std::stop_token caller,
                                                    std::function<void(const FetchOutcome&)> then) {
  std::thread finished;
  std::shared_ptr<FetchFlight> joined;
  for (;;) {
    std::unique_lock lock(fetch_mutex_);
    if (flight_) {
      std::unique_lock flight_lock(flight_->mutex);
      if (!flight_->done && !flight_->stop.stop_requested()) {
        ++flight_->waiting;
        if (then) flight_->then.push_back(std::move(then));
        flight_->changed.notify_all();
        return flight_;
      }
      if (!flight_->done) {
        // Stopped and ending: the next fetch starts once it has ended.
        std::shared_ptr<FetchFlight> ending = flight_;
        lock.unlock();
        ending->changed.wait(flight_lock, caller, [&] { return ending->done; });
        if (!ending->done) return nullptr;
        continue;
      }
    }
    if (caller.stop_requested()) return nullptr;
    finished = std::move(fetcher_);
    joined = std::make_shared<FetchFlight>();
    joined->waiting = 1;
    if (then) joined->then.push_back(std::move(then));
    flight_ = joined;
    fetcher_ = std::thread([flight = joined, work = std::move(work)] {
      FetchOutcome outcome = work(flight->stop.get_token());
      std::vector<std::function<void(const FetchOutcome&)>> waiting_calls;
      {
        std::lock_guard flight_lock(flight->mutex);
        flight->done = true;
        flight->outcome = outcome;
        waiting_calls.swap(flight->then);
      }
      flight->changed.notify_all();
      for (auto& call : waiting_calls) call(outcome);
    });
    break;
  }
  // The thread of a fetch that has ended (it touches nothing of the slot's
  // after its end); when this is that thread (a caller's `then` fetching
  // again), it ends by itself.
  if (finished.joinable()) {
    if (finished.get_id() == std::this_thread::get_id()) finished.detach();
    else finished.join();
  }
  return joined;
}

void UpdateSlot::leave_fetch(const std::shared_ptr<FetchFlight>& flight) {
  if (!flight) return;
  {
    std::lock_guard lock(flight->mutex);
    if (flight->waiting > 0 && --flight->waiting == 0 && !flight->done) flight->stop.request_stop();
  }
  flight->changed.notify_all();
}

std::shared_ptr<FetchFlight> UpdateSlot::fetch_in_flight() {
  std::lock_guard lock(fetch_mutex_);
  return flight_;
}

std::optional<std::string> pending_update_version(const UpdateSlot& slot) { return slot.pending_version(); }

}  // namespace zor::app::update
