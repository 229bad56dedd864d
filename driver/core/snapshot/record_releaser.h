#pragma once

// Releases records that left a snapshot store on a thread of its own.
//
// Dropping a read's rows releases each row's accessibility object, and with
// the last of them the read's cache: for a large window that is a good part
// of a read's own cost. A store given a releaser hands the records a read
// replaced or evicted over to it after its lock, so the read that replaced
// them answers without waiting for their release. Targets handed out keep
// their rows alive as before (rows are shared).
//
// One worker thread, started with the releaser; records are released in
// the order they were handed over. A hand-over wakes the worker only when
// it sleeps with nothing queued; once woken it releases what is queued,
// then lingers a short while and releases together what came in meanwhile,
// so reads in quick succession cost it one wake, not one each. `drain`
// waits until everything handed over so far is released; the destructor
// releases what is still queued, then joins the worker.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/core/snapshot/snapshot_store.h"

namespace zor::driver::core::snapshot {

class RecordReleaser {
 public:
  RecordReleaser();
  ~RecordReleaser();
  RecordReleaser(const RecordReleaser&) = delete;
  RecordReleaser& operator=(const RecordReleaser&) = delete;

  void release(std::vector<SnapshotRecord> records);
  // Anything else a read no longer needs (a walk's records and their
  // texts), dropped on the worker in the same order.
  void release(std::shared_ptr<void> held);
  // Both in one batch: one hand-over, one wake of the worker.
  void release(std::vector<SnapshotRecord> records, std::shared_ptr<void> held);
  void drain();

  // How long the worker lingers after a release for more hand-overs.
  static constexpr std::chrono::milliseconds kLinger{10};

 private:
  void run(std::stop_token stop);
  // Releases every queued batch outside the lock (held on entry and exit).
  void release_queued(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable_any changed_;
  struct Batch {
    std::vector<SnapshotRecord> records;
    std::shared_ptr<void> held;
  };
  std::deque<Batch> queue_;
  std::uint64_t handed_ = 0;    // batches handed over
  std::uint64_t released_ = 0;  // batches released
  bool asleep_ = false;         // the worker waits with nothing queued
  std::uint32_t draining_ = 0;  // callers waiting in drain
  std::jthread worker_;         // last: started after the state above
};

}  // namespace zor::driver::core::snapshot
