#include "driver/core/session/runtime_sweep.h"

#include <set>
#include <utility>

#include "driver/core/session/session_tools.h"
#include "driver/core/tool/refusals.h"

#include "driver/core/session/prefix_sessions.h"

namespace zor::driver::core::session {
namespace {

bool transport_record_aged(Clock::Steady recorded, Clock::Steady now) {
  return now >= recorded && now - recorded >= kOrphanedTransportAge;
}

}  // namespace

bool session_orphaned(LockedSessions& sessions, std::string_view label, const SessionEntry& entry,
                      Clock::Steady now) {
  const LiveSession* live = entry.live();
  if (live == nullptr || live->ending || live->in_flight != 0 || live->owner == label) {
    return false;
  }
  const auto& retired = sessions.retired_transports();
  const auto record = retired.find(live->owner);
  return record != retired.end() && transport_record_aged(record->second, now);
}

std::vector<std::string> sweep_orphaned_sessions(SessionRegistry& registry) {
  // 1. The hooks, under their own lock alone.
  const std::vector<CleanupHookRegistration> hooks = registry.snapshot_cleanup_hooks();

  // 2. The labels, under both locks; the lifecycle lock stays.
  auto lifecycle = registry.lock_lifecycle();
  std::vector<std::string> orphaned;
  {
    auto sessions = registry.lock();
    const Clock::Steady now = sessions.now();
    for (const auto& [label, entry] : sessions.sessions()) {
      if (session_orphaned(sessions, label, entry, now)) {
        orphaned.push_back(label);
      }
    }
  }

  // 3. Every hook on every label, the registry lock released.
  for (const auto& label : orphaned) {
    for (const auto& hook : hooks) {
      try {
        (void)(*hook.hook)(label);
      } catch (...) {
        // A hook's failure is the hook's business; the others still run.
      }
    }
  }

  // 4. and 5. Remove what is still orphaned, then the aged transport records
  // no remaining entry names.
  {
    auto sessions = registry.lock();
    const Clock::Steady now = sessions.now();
    auto& entries = sessions.sessions();
    for (const auto& label : orphaned) {
      auto it = entries.find(label);
      if (it != entries.end() && session_orphaned(sessions, label, it->second, now)) {
        entries.erase(it);
      }
    }
    std::set<std::string_view> named;
    for (const auto& [label, entry] : entries) {
      const std::string* owner = nullptr;
      if (const auto* live = entry.live()) {
        owner = &live->owner;
      } else if (entry.ended()->owner) {
        owner = &*entry.ended()->owner;
      }
      if (owner != nullptr && *owner != label) {
        named.insert(*owner);
      }
    }
    auto& retired = sessions.retired_transports();
    for (auto it = retired.begin(); it != retired.end();) {
      if (transport_record_aged(it->second, now) && !named.contains(it->first)) {
        it = retired.erase(it);
      } else {
        ++it;
      }
    }
  }
  return orphaned;
}

std::optional<std::string> find_idle_runtime_session(LockedSessions::Sessions::const_iterator& next,
                                                     LockedSessions::Sessions::const_iterator end,
                                                     std::string_view prefix, Clock::Steady now,
                                                     Duration default_idle) {
  while (next != end) {
    const auto& [label, entry] = *next++;
    const LiveSession* live = entry.live();
    if (live == nullptr || label.empty() || label == "default" || !label.starts_with(prefix) ||
        live->in_flight != 0 || live->last_activity > now) {
      continue;
    }
    if (now - live->last_activity >= live->idle_limit.value_or(default_idle)) {
      return label;
    }
  }
  return std::nullopt;
}

std::vector<std::string> list_idle_sessions(LockedSessions& sessions, std::string_view prefix, Clock::Steady now,
                                            Duration default_idle) {
  std::vector<std::string> idle;
  const auto& entries = sessions.sessions();
  auto next = entries.cbegin();
  while (auto label = find_idle_runtime_session(next, entries.cend(), prefix, now, default_idle)) {
    idle.push_back(std::move(*label));
  }
  return idle;
}

bool end_idle_session(SessionRegistry& registry, std::string_view label, Duration idle) {
  return registry.finish_session_end(label, kEndReasonIdle, false, std::nullopt, idle);
}

void end_runtime_sessions(SessionRegistry& registry, std::string_view prefix) {
  std::vector<std::string> labels;
  {
    auto sessions = registry.lock();
    // Live sessions first, then ended ones whose hooks have not all run (a
    // complete cleanup drops its state).
    for (const auto& [label, entry] : sessions.sessions()) {
      if (entry.live() != nullptr && label.starts_with(prefix)) {
        labels.push_back(label);
      }
    }
    for (const auto& [label, entry] : sessions.sessions()) {
      const EndedSession* ended = entry.ended();
      if (ended != nullptr && ended->cleanup && label.starts_with(prefix)) {
        labels.push_back(label);
      }
    }
  }
  for (const auto& label : labels) {
    end_registered_session(registry, label, std::nullopt);
  }
}

void forget_runtime_sessions(SessionRegistry& registry, std::string_view prefix) {
  forget_sessions_with_prefix(registry, prefix);
}

void remove_runtime_identity(SessionRegistry& registry, std::string_view identity) {
  auto sessions = registry.lock();
  auto& identities = sessions.runtime_identities();
  if (auto it = identities.find(identity); it != identities.end()) {
    identities.erase(it);
  }
}

void clear_runtime_suspension(tool::RevokedRuntimes& revoked, std::string_view runtime_id) {
  revoked.remove(runtime_id);
}

}  // namespace zor::driver::core::session
