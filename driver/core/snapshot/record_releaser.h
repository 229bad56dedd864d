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
// the order they were handed over. `drain` waits until everything handed
// over so far is released; the destructor releases what is still queued,
// then joins the worker.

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

 private:
  void run(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any changed_;
  struct Batch {
    std::vector<SnapshotRecord> records;
    std::shared_ptr<void> held;
  };
  std::deque<Batch> queue_;
  std::uint64_t handed_ = 0;    // batches handed over
  std::uint64_t released_ = 0;  // batches released
  std::jthread worker_;         // last: started after the state above
};

}  // namespace zor::driver::core::snapshot
