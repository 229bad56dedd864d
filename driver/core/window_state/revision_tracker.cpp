#include "driver/core/window_state/revision_tracker.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include "driver/core/window_state/tree_hash.h"

namespace zor::driver::core::window_state {

TreeRevisionTracker::TreeRevisionTracker(const Clock& clock) : clock_(clock) { records_.reserve(kMaxWindows + 1); }

std::uint64_t TreeRevisionTracker::next_tree_revision() {
  // Whole microseconds since 1970; a wall clock set earlier counts as 0, and
  // the sequence still grows by one.
  const auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(clock_.wall_now().time_since_epoch());
  const std::uint64_t now = since_epoch.count() > 0 ? static_cast<std::uint64_t>(since_epoch.count()) : 0;
  last_revision_ = std::max(last_revision_ + 1, now);
  return last_revision_;
}

TreeRevisionTracker::WindowRevisionRecord* TreeRevisionTracker::find_record(WindowIdentity window) {
  for (WindowRevisionRecord& record : records_) {
    if (record.window == window) {
      return &record;
    }
  }
  return nullptr;
}

const TreeRevisionTracker::WindowRevisionRecord* TreeRevisionTracker::find_record(WindowIdentity window) const {
  return const_cast<TreeRevisionTracker*>(this)->find_record(window);
}

std::uint64_t TreeRevisionTracker::record_tree_revision(std::uint64_t pid, std::uint64_t window_id,
                                                        const ReadScope& scope, std::string_view tree_text,
                                                        std::optional<std::string_view> snapshot_id) {
  // Everything that allocates happens here, before the lock: the hash, and
  // the copies that the lock's holder only moves into place.
  ScopeDigest digest{scope, tree_hash(tree_text)};
  std::string snapshot = snapshot_id ? std::string(*snapshot_id) : std::string();
  const WindowIdentity window{pid, window_id};

  std::lock_guard lock(mutex_);
  const std::uint64_t sequence = ++read_sequence_;
  WindowRevisionRecord* record = find_record(window);
  if (record == nullptr) {
    // Within the reserved capacity: no allocation.
    record = &records_.emplace_back();
    record->window = window;
    record->revision = next_tree_revision();
  }
  record->last_read = sequence;

  auto* const scopes = record->scopes.data();
  auto* const scopes_end = scopes + record->scope_count;
  auto* const same = std::find_if(scopes, scopes_end, [&](const ScopeDigest& seen) { return seen.scope == scope; });
  if (same != scopes_end) {
    if (same->tree_hash != digest.tree_hash) {
      record->revision = next_tree_revision();
    }
    std::move(same + 1, scopes_end, same);
    --record->scope_count;
  } else if (record->scope_count == kMaxScopes) {
    std::move(scopes + 1, scopes_end, scopes);
    --record->scope_count;
  }
  record->scopes[record->scope_count++] = std::move(digest);

  if (snapshot_id) {
    auto* const ids = record->snapshot_ids.data();
    auto* const ids_end = ids + record->snapshot_id_count;
    if (std::find(ids, ids_end, snapshot) == ids_end) {
      if (record->snapshot_id_count == kMaxSnapshotIds) {
        std::move(ids + 1, ids_end, ids);
        --record->snapshot_id_count;
      }
      record->snapshot_ids[record->snapshot_id_count++] = std::move(snapshot);
    }
  }

  const std::uint64_t revision = record->revision;
  if (records_.size() > kMaxWindows) {
    // The window read least recently; never the one just read, whose read
    // is the newest.
    const auto oldest = std::ranges::min_element(records_, std::less<>{}, &WindowRevisionRecord::last_read);
    if (oldest != records_.end() - 1) {
      *oldest = std::move(records_.back());
    }
    records_.pop_back();
  }
  return revision;
}

std::optional<WindowIdentity> TreeRevisionTracker::find_window_by_snapshot_id(std::string_view snapshot_id) const {
  std::lock_guard lock(mutex_);
  for (const WindowRevisionRecord& record : records_) {
    const auto* const ids = record.snapshot_ids.data();
    if (std::find(ids, ids + record.snapshot_id_count, snapshot_id) != ids + record.snapshot_id_count) {
      return record.window;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> TreeRevisionTracker::current_window_revision(std::uint64_t pid,
                                                                          std::uint64_t window_id) const {
  std::lock_guard lock(mutex_);
  if (const WindowRevisionRecord* record = find_record({pid, window_id})) {
    return record->revision;
  }
  return std::nullopt;
}

TreeRevisionTracker& tree_revision_tracker() {
  // Never destroyed: calls may still record or look up while the process
  // exits.
  static auto* tracker = new TreeRevisionTracker(system_clock());
  return *tracker;
}

}  // namespace zor::driver::core::window_state
