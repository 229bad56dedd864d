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
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Batch{std::move(records), std::move(held)});
    ++handed_;
  }
  changed_.notify_all();
}

void RecordReleaser::drain() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = handed_;
  changed_.wait(lock, [&] { return released_ >= target; });
}

void RecordReleaser::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, stop, [&] { return !queue_.empty(); });
    if (queue_.empty()) return;  // stopped with nothing left
    Batch batch = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    batch.records.clear();  // the release itself, outside the lock
    batch.records.shrink_to_fit();
    batch.held.reset();
    lock.lock();
    ++released_;
    changed_.notify_all();
  }
}

}  // namespace zor::driver::core::snapshot
