#pragma once

// The window read store: the tree text of recent window-state reads, so a
// later read can name one with `since` (its snapshot id, or "latest") and
// receive only what changed. Records are tagged with their window and read
// scope; a `since` that names another window, another scope, or a read that
// is gone resolves to a status, never to an error.
//
// Limits: a record older than 900 seconds on the monotonic clock is expired
// (exactly 900 s is still fresh); at most 8 records per window and 32 in
// all, the oldest leaving first. Expired records are removed when a lookup
// prunes; recording never prunes.
//
// One lock guards the list, held for one list operation at a time. Records
// are immutable and shared, so taking a copy out under the lock is a
// reference count, and nothing under the lock allocates or throws (the list's
// storage is reserved when the store is made).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "driver/core/window_state/read_scope.h"
#include "driver/core/window_state/since_status.h"

namespace zor::driver::core::window_state {

struct WindowReadRecord {
  ReadScope scope;
  std::string snapshot_id;
  std::string tree_markdown;
  Clock::Steady read_at{};
  std::uint64_t pid = 0;
  std::uint64_t window_id = 0;
};

// A read to diff against: the baseline's snapshot id and tree text.
struct SinceBaseline {
  std::string snapshot_id;
  std::string tree_markdown;
};

struct SinceResolution {
  // The baseline read, or why there is none.
  std::variant<SinceBaseline, SinceStatus> outcome;
  // The snapshot id `since` came to name: the id given, or the read found
  // for "latest"; none when "latest" found nothing.
  std::optional<std::string> baseline_snapshot_id;
};

class WindowReadStore {
 public:
  static constexpr std::size_t kMaxReads = 32;
  static constexpr std::size_t kMaxReadsPerWindow = 8;
  static constexpr std::chrono::seconds kExpiry{900};

  // Ages are measured on `clock`'s monotonic time.
  explicit WindowReadStore(const Clock& clock);
  WindowReadStore(const WindowReadStore&) = delete;
  WindowReadStore& operator=(const WindowReadStore&) = delete;

  // The snapshot id of the newest unexpired read of the window with an
  // equal scope, other than `current_snapshot_id`.
  std::optional<std::string> find_latest_window_read(std::uint64_t pid, std::uint64_t window_id,
                                                     const ReadScope& scope,
                                                     std::optional<std::string_view> current_snapshot_id) const;

  // Removes every expired record.
  void prune_expired_reads();

  // A copy of the oldest record with exactly this snapshot id.
  std::optional<WindowReadRecord> find_read_by_snapshot_id(std::string_view snapshot_id) const;

  // Adds a read as the newest record, replacing any with its snapshot id,
  // then applies the limits. A read whose tree text is blank leaves an
  // existing record with its snapshot id in place.
  void record_window_read(WindowReadRecord record);

  // Turns a `since` argument into a baseline read or a status, in this
  // order: "latest" (exactly six letters, any ASCII case) with no earlier
  // read is "no_baseline"; no current snapshot id, "no_snapshot"; a
  // baseline id not held (never seen, evicted or expired),
  // "unknown_snapshot"; held for another window, "other_window"; read under
  // another scope, "view_changed".
  SinceResolution resolve_since_baseline(std::string_view since, std::optional<std::string_view> current_snapshot_id,
                                         std::uint64_t pid, std::uint64_t window_id, const ReadScope& scope);

  // How many records are held (tests, diagnostics).
  std::size_t size() const;

 private:
  using Record = std::shared_ptr<const WindowReadRecord>;

  bool expired(const WindowReadRecord& record, Clock::Steady now) const;
  Record find_locked(std::string_view snapshot_id) const;
  void prune_locked(Clock::Steady now);

  const Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<Record> records_;  // oldest first; capacity kMaxReads + 1, reserved
};

// The process's store, on the process clock; created empty on first use and
// never destroyed.
WindowReadStore& window_read_store();

}  // namespace zor::driver::core::window_state
