#include "driver/core/snapshot/window_revisions.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace zor::driver::core::snapshot {

namespace {

// STAND-IN for the tree revision tracker: the table it will keep, with no
// writer. It stays empty, so both lookups answer none and the revision guard
// fails closed. Remove it when the tracker records window-state reads.
class StandInWindowRevisionTable {
 public:
  std::optional<WindowKey> find_window_by_snapshot_id(std::string_view snapshot_id) const {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
      if (std::ranges::find(entry.snapshot_ids, snapshot_id) != entry.snapshot_ids.end()) {
        return entry.window;
      }
    }
    return std::nullopt;
  }

  std::optional<std::uint64_t> current_window_revision(WindowKey window) const {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
      if (entry.window == window) {
        return entry.revision;
      }
    }
    return std::nullopt;
  }

 private:
  struct Entry {
    WindowKey window;
    std::uint64_t revision = 0;
    std::vector<std::string> snapshot_ids;
  };

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // never written
};

StandInWindowRevisionTable& stand_in_window_revision_table() {
  // Never destroyed: calls may still look up while the process exits.
  static auto* table = new StandInWindowRevisionTable;
  return *table;
}

class ProcessWindowRevisions final : public WindowRevisionLookup {
 public:
  std::optional<WindowKey> find_window_by_snapshot_id(std::string_view snapshot_id) const override {
    return snapshot::find_window_by_snapshot_id(snapshot_id);
  }
  std::optional<std::uint64_t> current_window_revision(WindowKey window) const override {
    return snapshot::current_window_revision(window);
  }
};

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_decimal(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<WindowKey> find_window_by_snapshot_id(std::string_view snapshot_id) {
  return stand_in_window_revision_table().find_window_by_snapshot_id(snapshot_id);
}

std::optional<std::uint64_t> current_window_revision(WindowKey window) {
  return stand_in_window_revision_table().current_window_revision(window);
}

const WindowRevisionLookup& process_window_revisions() {
  static const ProcessWindowRevisions lookup;
  return lookup;
}

std::optional<std::string> element_token_snapshot_id(std::string_view token) {
  constexpr std::size_t kDigits = 8;
  if (token.size() < 1 + kDigits + 2 || token[0] != 's' || token[1 + kDigits] != ':') {
    return std::nullopt;
  }
  const std::string_view digits = token.substr(1, kDigits);
  const std::string_view row = token.substr(2 + kDigits);
  if (!std::ranges::all_of(digits, is_lower_hex) || !std::ranges::all_of(row, is_decimal)) {
    return std::nullopt;
  }
  return std::string(token.substr(0, 1 + kDigits));
}

}  // namespace zor::driver::core::snapshot
