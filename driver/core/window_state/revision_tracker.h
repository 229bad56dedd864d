#pragma once

// The tree revision tracker: the process's memory of every window-state
// tree read. Each read of a window returns the window's `ui_tree_revision`,
// a number that stays the same while reads of the same view of the window
// see the same tree text and grows when one sees a change. The revision
// guard of the input tools finds an element token's window here and
// compares the window's current revision with the one an action carries.
//
// A revision is not a hash of the tree: it comes from one sequence shared by
// all windows, never below the wall clock in microseconds, so revisions grow
// strictly across the process. Change detection is per read scope, so reads
// of one window alternating between two scopes do not bump it by
// themselves.
//
// Memory is bounded: at most 64 windows (the one read least recently is
// forgotten), 4 scope digests (a tree hash each, never the text) and 8
// snapshot ids per window. One lock guards everything; it is held for one
// operation, the tree is hashed before it is taken, and nothing under it
// allocates or throws (all storage is reserved when the tracker is made).

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "driver/core/window_state/read_scope.h"

namespace zor::driver::core::window_state {

class TreeRevisionTracker {
 public:
  static constexpr std::size_t kMaxWindows = 64;
  static constexpr std::size_t kMaxScopes = 4;
  static constexpr std::size_t kMaxSnapshotIds = 8;

  // Revisions start from `clock`'s wall time.
  explicit TreeRevisionTracker(const Clock& clock);
  TreeRevisionTracker(const TreeRevisionTracker&) = delete;
  TreeRevisionTracker& operator=(const TreeRevisionTracker&) = delete;

  // Records one tree read of (pid, window_id) under `scope` and returns the
  // window's revision after it. A window's first read gets a fresh revision;
  // a read whose scope was seen before with another tree text bumps it; a
  // scope not seen before (or forgotten) never does. A snapshot id, when
  // given, becomes findable for the window.
  std::uint64_t record_tree_revision(std::uint64_t pid, std::uint64_t window_id, const ReadScope& scope,
                                     std::string_view tree_text, std::optional<std::string_view> snapshot_id);

  // The window whose remembered snapshot ids include `snapshot_id`.
  std::optional<WindowIdentity> find_window_by_snapshot_id(std::string_view snapshot_id) const;

  // The window's current revision; none when it was never read or has been
  // forgotten.
  std::optional<std::uint64_t> current_window_revision(std::uint64_t pid, std::uint64_t window_id) const;

 private:
  struct ScopeDigest {
    ReadScope scope;
    std::uint64_t tree_hash = 0;
  };

  // Fixed-size lists, oldest first, so that updates only move what they hold.
  struct WindowRevisionRecord {
    WindowIdentity window;
    std::array<ScopeDigest, kMaxScopes> scopes;
    std::size_t scope_count = 0;
    std::array<std::string, kMaxSnapshotIds> snapshot_ids;
    std::size_t snapshot_id_count = 0;
    std::uint64_t revision = 0;
    std::uint64_t last_read = 0;
  };

  // Under the lock: the next revision of the process's sequence.
  std::uint64_t next_tree_revision();
  WindowRevisionRecord* find_record(WindowIdentity window);
  const WindowRevisionRecord* find_record(WindowIdentity window) const;

  const Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<WindowRevisionRecord> records_;  // capacity kMaxWindows + 1, reserved
  std::uint64_t last_revision_ = 0;
  std::uint64_t read_sequence_ = 0;
};

// The process's tracker, on the process clock; created empty on first use
// and never destroyed.
TreeRevisionTracker& tree_revision_tracker();

}  // namespace zor::driver::core::window_state
