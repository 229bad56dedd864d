#include "driver/core/window_state/read_store.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "lib/unicode/unicode.h"

namespace zor::driver::core::window_state {

namespace {

// "latest" in any ASCII letter case, and nothing around it.
bool names_latest(std::string_view since) {
  constexpr std::string_view kLatest = "latest";
  if (since.size() != kLatest.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kLatest.size(); ++i) {
    char c = since[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != kLatest[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

WindowReadStore::WindowReadStore(const Clock& clock) : clock_(clock) { records_.reserve(kMaxReads + 1); }

bool WindowReadStore::expired(const WindowReadRecord& record, Clock::Steady now) const {
  return now - record.read_at > kExpiry;
}

WindowReadStore::Record WindowReadStore::find_locked(std::string_view snapshot_id) const {
  for (const Record& record : records_) {
    if (record->snapshot_id == snapshot_id) {
      return record;
    }
  }
  return nullptr;
}

void WindowReadStore::prune_locked(Clock::Steady now) {
  std::erase_if(records_, [&](const Record& record) { return expired(*record, now); });
}

std::optional<std::string> WindowReadStore::find_latest_window_read(
    std::uint64_t pid, std::uint64_t window_id, const ReadScope& scope,
    std::optional<std::string_view> current_snapshot_id) const {
  const Clock::Steady now = clock_.now();
  Record found;
  {
    std::lock_guard lock(mutex_);
    for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
      const WindowReadRecord& record = **it;
      if (record.pid == pid && record.window_id == window_id && record.scope == scope &&
          (!current_snapshot_id || record.snapshot_id != *current_snapshot_id) && !expired(record, now)) {
        found = *it;
        break;
      }
    }
  }
  if (!found) {
    return std::nullopt;
  }
  return found->snapshot_id;
}

void WindowReadStore::prune_expired_reads() {
  const Clock::Steady now = clock_.now();
  std::lock_guard lock(mutex_);
  prune_locked(now);
}

std::optional<WindowReadRecord> WindowReadStore::find_read_by_snapshot_id(std::string_view snapshot_id) const {
  Record found;
  {
    std::lock_guard lock(mutex_);
    found = find_locked(snapshot_id);
  }
  if (!found) {
    return std::nullopt;
  }
  return *found;
}

void WindowReadStore::record_window_read(WindowReadRecord record) {
  const bool blank = unicode::trim_unicode_space(record.tree_markdown).empty();
  const std::uint64_t pid = record.pid;
  const std::uint64_t window_id = record.window_id;
  auto added = std::make_shared<const WindowReadRecord>(std::move(record));
  const std::string_view snapshot_id = added->snapshot_id;

  std::lock_guard lock(mutex_);
  if (blank && find_locked(snapshot_id)) {
    return;
  }
  std::erase_if(records_, [&](const Record& held) { return held->snapshot_id == snapshot_id; });
  // At most kMaxReads were held, so this stays within the reserved capacity.
  records_.push_back(std::move(added));

  const auto of_window = [&](const Record& held) { return held->pid == pid && held->window_id == window_id; };
  auto window_reads = static_cast<std::size_t>(std::ranges::count_if(records_, of_window));
  while (window_reads > kMaxReadsPerWindow) {
    records_.erase(std::ranges::find_if(records_, of_window));
    --window_reads;
  }
  if (records_.size() > kMaxReads) {
    records_.erase(records_.begin(), records_.end() - static_cast<std::ptrdiff_t>(kMaxReads));
  }
}

SinceResolution WindowReadStore::resolve_since_baseline(std::string_view since,
                                                        std::optional<std::string_view> current_snapshot_id,
                                                        std::uint64_t pid, std::uint64_t window_id,
                                                        const ReadScope& scope) {
  SinceResolution resolution{SinceStatus::no_baseline, std::nullopt};
  if (names_latest(since)) {
    auto latest = find_latest_window_read(pid, window_id, scope, current_snapshot_id);
    if (!latest || latest->empty()) {
      return resolution;
    }
    resolution.baseline_snapshot_id = std::move(latest);
  } else {
    resolution.baseline_snapshot_id = std::string(since);
  }
  if (!current_snapshot_id) {
    resolution.outcome = SinceStatus::no_snapshot;
    return resolution;
  }

  const Clock::Steady now = clock_.now();
  Record baseline;
  {
    std::lock_guard lock(mutex_);
    prune_locked(now);
    baseline = find_locked(*resolution.baseline_snapshot_id);
  }
  if (!baseline) {
    resolution.outcome = SinceStatus::unknown_snapshot;
  } else if (baseline->pid != pid || baseline->window_id != window_id) {
    resolution.outcome = SinceStatus::other_window;
  } else if (!(baseline->scope == scope)) {
    resolution.outcome = SinceStatus::view_changed;
  } else {
    resolution.outcome = SinceBaseline{baseline->snapshot_id, baseline->tree_markdown};
  }
  return resolution;
}

std::size_t WindowReadStore::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

WindowReadStore& window_read_store() {
  // Never destroyed: calls may still look up while the process exits.
  static auto* store = new WindowReadStore(system_clock());
  return *store;
}

}  // namespace zor::driver::core::window_state
