#include "driver/core/snapshot/record_releaser.h"

#include <utility>

namespace zor::driver::core::snapshot {

RecordReleaser::RecordReleaser() : worker_([this](std::stop_token stop) { run(stop); }) {}

RecordReleaser::~RecordReleaser() {
  worker_.request_stop();
  worker_.join();
  // Handed over after the worker's last look (none in a well-ordered
  // shutdown): released here.
  queue_.clear();
}

void RecordReleaser::release(std::vector<SnapshotRecord> records) { release(std::move(records), nullptr); }

void RecordReleaser::release(std::shared_ptr<void> held) { release({}, std::move(held)); }

void RecordReleaser::release(std::vector<SnapshotRecord> records, std::shared_ptr<void> held) {
  if (records.empty() && !held) return;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Batch{std::move(records), std::move(held)});
    ++handed_;
    wake = asleep_;
  }
  if (wake) changed_.notify_all();
}

void RecordReleaser::drain() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = handed_;
  if (released_ >= target) return;
  ++draining_;
  changed_.notify_all();  // a lingering worker releases at once
  changed_.wait(lock, [&] { return released_ >= target; });
  --draining_;
}

void RecordReleaser::release_queued(std::unique_lock<std::mutex>& lock) {
  std::deque<Batch> batches;
  batches.swap(queue_);
  const std::size_t count = batches.size();
  lock.unlock();
  while (!batches.empty()) batches.pop_front();  // the release itself, in order
  lock.lock();
  released_ += count;
  if (draining_ > 0) changed_.notify_all();
}

void RecordReleaser::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    asleep_ = true;
    changed_.wait(lock, stop, [&] { return !queue_.empty(); });
    asleep_ = false;
    if (queue_.empty()) return;  // stopped with nothing left
    do {
      release_queued(lock);
      // Hand-overs while it lingers do not wake it; a drain does.
      changed_.wait_for(lock, stop, kLinger, [&] { return draining_ > 0 && !queue_.empty(); });
    } while (!queue_.empty() && !stop.stop_requested());
    if (stop.stop_requested()) return;  // the destructor releases what is left
  }
}

}  // namespace zor::driver::core::snapshot
