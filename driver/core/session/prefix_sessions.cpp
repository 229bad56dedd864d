#include "driver/core/session/prefix_sessions.h"

#include <algorithm>
#include <utility>

namespace zor::driver::core::session {

std::vector<SessionStatus> list_sessions_with_prefix(SessionRegistry& registry, std::string_view prefix) {
  struct Row {
    Clock::Steady started;
    SessionStatus status;
  };
  std::vector<Row> rows;
  {
    auto sessions = registry.lock();
    for (const auto& [label, entry] : sessions.sessions()) {
      const LiveSession* live = entry.live();
      if (live != nullptr && label.starts_with(prefix)) {
        rows.push_back(Row{live->bound_at, session_status_from_entry(label, *live, registry.clock())});
      }
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.started != b.started) {
      return a.started < b.started;
    }
    return a.status.label < b.status.label;
  });
  std::vector<SessionStatus> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    out.push_back(std::move(row.status));
  }
  return out;
}

std::vector<LabelPrefixSession> list_sessions_by_label_prefix(SessionRegistry& registry, std::string_view prefix) {
  std::vector<LabelPrefixSession> out;
  auto sessions = registry.lock();
  for (const auto& [label, entry] : sessions.sessions()) {
    const LiveSession* live = entry.live();
    if (live != nullptr && label.starts_with(prefix)) out.push_back(LabelPrefixSession{label, live->ending.has_value()});
  }
  return out;
}

void forget_sessions_with_prefix(SessionRegistry& registry, std::string_view prefix) {
  {
    auto sessions = registry.lock();
    std::erase_if(sessions.sessions(),
                  [&](const auto& item) { return item.second.ended() != nullptr && item.first.starts_with(prefix); });
    std::erase_if(sessions.retired_transports(), [&](const auto& item) { return item.first.starts_with(prefix); });
  }
  // The policy lock only once the registry lock is released: the policy
  // store takes them in the other order.
  registry.forget_capture_scopes_with_prefix(prefix);
}

}  // namespace zor::driver::core::session
