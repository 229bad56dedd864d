#include "driver/core/session/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace zor::driver::core::session {

namespace {

Duration elapsed_since(Clock::Steady now, Clock::Steady then) {
  return now > then ? std::chrono::duration_cast<Duration>(now - then) : Duration::zero();
}

std::uint8_t end_kind_for(std::uint8_t end_reason, bool requested) {
  if (end_reason == kEndReasonIdle) {
    return end_kind::idle;
  }
  return requested ? end_kind::requested : end_kind::unrequested;
}

}  // namespace

// ---- Entries -----------------------------------------------------------------

SessionPhase SessionEntry::phase() const {
  if (const auto* entry = live()) {
    return entry->ending ? SessionPhase::ending : SessionPhase::active;
  }
  return SessionPhase::ended;
}

void mark_session_ending(LiveSession& entry, std::uint8_t end_reason, bool requested) {
  if (!entry.ending) {
    entry.ending = EndRequest{end_reason, requested};
    return;
  }
  if (entry.ending->reason == kEndReasonIdle) {
    entry.ending->reason = end_reason;
  }
  entry.ending->requested = entry.ending->requested || requested;
}

SessionCleanupState reset_session_cleanup_state(std::optional<SessionCleanupState> state, std::uint8_t end_reason,
                                                std::vector<CleanupHookRegistration> hooks,
                                                std::uint64_t generation) {
  if (!state) {
    SessionCleanupState fresh;
    fresh.hooks = std::move(hooks);
    fresh.end_flag = end_reason;
    fresh.generation = generation;
    return fresh;
  }
  state->hooks = std::move(hooks);
  state->end_flag = end_reason;
  state->generation = generation;
  state->done_ids.clear();
  state->failures.clear();
  return std::move(*state);
}

std::string_view capture_scope_name(CaptureScope scope) {
  switch (scope) {
    case CaptureScope::automatic:
      return "auto";
    case CaptureScope::window:
      return "window";
    case CaptureScope::desktop:
      return "desktop";
  }
  return "auto";
}

// ---- Leases ------------------------------------------------------------------

SessionCallLease::SessionCallLease(SessionCallLease&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), label_(std::move(other.label_)),
      generation_(other.generation_) {}

SessionCallLease& SessionCallLease::operator=(SessionCallLease&& other) noexcept {
  if (this != &other) {
    release();
    registry_ = std::exchange(other.registry_, nullptr);
    label_ = std::move(other.label_);
    generation_ = other.generation_;
  }
  return *this;
}

void SessionCallLease::release() {
  if (registry_ == nullptr) {
    return;
  }
#ifndef NDEBUG
  // Not assert(): it names this file by the path its unity batch includes it
  // with, the checkout's own, which would tie the batch's cache entry to the
  // checkout's folder.
  if (RegistryMutex::held_by_this_thread() != 0) {
    std::fputs("session leases are dropped outside every lock: the last one can end its session and run cleanup hooks\n", stderr);
    std::abort();
  }
#endif
  std::exchange(registry_, nullptr)->release_session_call(label_, generation_);
}

// ---- The locked view ---------------------------------------------------------

SessionEntry* LockedSessions::find(std::string_view label) {
  auto it = registry_->sessions_.find(label);
  return it == registry_->sessions_.end() ? nullptr : &it->second;
}

LiveSession* LockedSessions::find_live(std::string_view label) {
  SessionEntry* entry = find(label);
  return entry != nullptr ? entry->live() : nullptr;
}

EndedSession* LockedSessions::find_ended(std::string_view label) {
  SessionEntry* entry = find(label);
  return entry != nullptr ? entry->ended() : nullptr;
}

LockedSessions::Sessions& LockedSessions::sessions() { return registry_->sessions_; }

LockedSessions::RetiredTransports& LockedSessions::retired_transports() { return registry_->retired_transports_; }

std::set<std::string, std::less<>>& LockedSessions::runtime_identities() { return registry_->runtime_identities_; }

std::uint64_t LockedSessions::next_generation() { return ++registry_->session_generation_; }

Clock::Steady LockedSessions::now() const { return registry_->clock_.now(); }

std::optional<SessionEntry> LockedSessions::put_session_entry(std::string_view label, SessionEntry entry) {
  auto it = registry_->sessions_.find(label);
  if (it != registry_->sessions_.end()) {
    std::optional<SessionEntry> previous(std::move(it->second));
    it->second = std::move(entry);
    return previous;
  }
  registry_->sessions_.emplace(std::string(label), std::move(entry));
  return std::nullopt;
}

std::expected<LiveSession*, std::string> LockedSessions::bind_session_call(
    std::uint8_t code, std::string_view label, std::optional<std::string_view> public_label,
    std::string_view transport_id, bool implicit, std::uint8_t transport_kind, std::uint8_t client_kind,
    std::optional<Duration> idle_limit) {
  const Clock::Steady now = registry_->clock_.now();
  if (code != binding_code::touch) {
    LiveSession fresh;
    fresh.generation = next_generation();
    fresh.bound_at = now;
    fresh.last_activity = now;
    fresh.owner = std::string(transport_id);
    if (public_label) {
      fresh.public_label = std::string(*public_label);
    }
    fresh.idle_limit = idle_limit;
    fresh.implicit = implicit;
    fresh.transport_kind = transport_kind;
    fresh.client_kind = client_kind;
    put_session_entry(label, SessionEntry{std::move(fresh)});
  }
  LiveSession* session = find_live(label);
  if (session == nullptr) {
    return std::unexpected(std::string("a bound episode is live"));
  }
  if (idle_limit) {
    session->idle_limit = idle_limit;
  }
  session->last_activity = now;
  return session;
}

std::optional<SessionCallLease> LockedSessions::lease_call(std::string_view label) {
  LiveSession* session = find_live(label);
  if (session == nullptr) {
    return std::nullopt;
  }
  ++session->in_flight;
  return SessionCallLease(registry_, std::string(label), session->generation);
}

std::vector<CleanupHookRegistration> LockedSessions::snapshot_cleanup_hooks() const {
  return registry_->cleanup_hooks_.snapshot();
}

// ---- The registry ------------------------------------------------------------

LockedSessions SessionRegistry::lock() { return LockedSessions(*this, std::unique_lock(mutex_)); }

std::unique_lock<RegistryMutex> SessionRegistry::lock_lifecycle() { return std::unique_lock(lifecycle_mutex_); }

bool SessionRegistry::session_is_ended(std::string_view label) {
  return lock().find_ended(label) != nullptr;
}

void SessionRegistry::release_session_call(const std::string& label, std::uint64_t generation) {
  auto sessions = lock();
  LiveSession* session = sessions.find_live(label);
  // A lease of an entry that was meanwhile ended, purged or replaced by a
  // newer session under the same label changes nothing.
  if (session == nullptr || session->generation != generation) {
    return;
  }
  if (session->in_flight > 0) {
    --session->in_flight;
  }
  session->last_activity = clock_.now();
  if (session->ending && session->in_flight == 0) {
    const EndRequest request = *session->ending;
    std::string owner = session->owner;
    sessions.unlock();
    // Another end, a removal of the tombstone and a new session of the same
    // label may all come before the lifecycle lock is taken: the end is for
    // this lease's generation only.
    finish_session_end(label, request.reason, request.requested, owner, std::nullopt, generation);
  }
}

bool SessionRegistry::finish_session_end(std::string_view label, std::uint8_t end_reason, bool requested,
                                         std::optional<std::string_view> expected_owner,
                                         std::optional<Duration> idle_condition,
                                         std::optional<std::uint64_t> expected_generation) {
  {
    std::unique_lock lifecycle(lifecycle_mutex_);
    auto sessions = lock();
    SessionEntry* entry = sessions.find(label);

    if (expected_generation) {
      const LiveSession* live = entry != nullptr ? entry->live() : nullptr;
      if (live == nullptr || live->generation != *expected_generation) {
        return false;
      }
    }

    if (expected_owner) {
      if (entry == nullptr) {
        return false;
      }
      const std::string* owner = nullptr;
      if (const auto* live = entry->live()) {
        owner = &live->owner;
      } else if (entry->ended()->owner) {
        owner = &*entry->ended()->owner;
      }
      if (owner == nullptr || *owner != *expected_owner) {
        return false;
      }
    }

    if (idle_condition) {
      const LiveSession* live = entry != nullptr ? entry->live() : nullptr;
      if (live == nullptr || live->in_flight != 0) {
        return false;
      }
      const Duration limit = live->idle_limit.value_or(*idle_condition);
      if (elapsed_since(sessions.now(), live->last_activity) < limit) {
        return false;
      }
    }

    std::optional<std::string> owner;
    std::uint64_t generation = 0;
    if (entry == nullptr) {
      generation = sessions.next_generation();
    } else if (EndedSession* ended = entry->ended()) {
      if (end_reason == kEndReasonIdle || ended->end_kind != end_kind::idle) {
        if (requested) {
          ended->end_kind = end_kind::requested;
        }
      } else {
        ended->end_kind = requested ? end_kind::requested : end_kind::unrequested;
        ended->cleanup = reset_session_cleanup_state(std::move(ended->cleanup), end_reason,
                                                     sessions.snapshot_cleanup_hooks(), sessions.next_generation());
      }
    } else {
      LiveSession& live = *entry->live();
      if (live.in_flight > 0) {
        mark_session_ending(live, end_reason, requested);
        return false;
      }
      owner = live.owner;
      generation = live.generation;
    }

    if (entry == nullptr || entry->live() != nullptr) {
      EndedSession tombstone;
      tombstone.owner = std::move(owner);
      tombstone.end_kind = end_kind_for(end_reason, requested);
      tombstone.cleanup = reset_session_cleanup_state(std::nullopt, end_reason, sessions.snapshot_cleanup_hooks(),
                                                      sessions.next_generation());
      tombstone.generation = generation;
      sessions.put_session_entry(label, SessionEntry{std::move(tombstone)});
    }
    // The registry lock is released before the lifecycle lock.
    sessions.unlock();
  }
  run_session_cleanup_hooks(label);
  return true;
}

CleanupReport SessionRegistry::run_session_cleanup_hooks(std::string_view label) {
  std::vector<CleanupHookRegistration> pending;
  std::uint64_t serving = 0;  // the end generation this run serves
  {
    auto sessions = lock();
    EndedSession* ended = sessions.find_ended(label);
    if (ended == nullptr || !ended->cleanup) {
      return CleanupReport{};
    }
    SessionCleanupState& state = *ended->cleanup;
    if (state.running) {
      return CleanupReport{state.failures, false, true};
    }
    state.running = true;
    state.run_generation = serving = state.generation;
    for (const auto& hook : state.hooks) {
      if (!state.done_ids.contains(hook.id)) {
        pending.push_back(hook);
      }
    }
  }

  {
    std::lock_guard scopes(capture_scope_mutex_);
    if (auto it = capture_scopes_.find(label); it != capture_scopes_.end()) {
      capture_scopes_.erase(it);
    }
  }

  const std::string label_text(label);
  std::vector<std::uint64_t> succeeded;
  std::vector<CleanupHookFailure> failures;
  std::size_t next = 0;
  for (;;) {
    // Before each hook, and once all have run: is the end this run serves
    // still the label's?
    {
      auto sessions = lock();
      EndedSession* ended = sessions.find_ended(label);
      SessionCleanupState* state = ended != nullptr && ended->cleanup ? &*ended->cleanup : nullptr;
      if (state == nullptr) {
        return CleanupReport{};
      }
      if (!state->running || state->run_generation != serving) {
        // The tombstone this run served was removed, and the label has ended
        // again since: that end is another run's. Nothing this run did counts
        // for it, and its running flag is not this run's to clear.
        return CleanupReport{state->failures, false, state->running};
      }
      if (state->generation != serving) {
        // A newer end reset the cleanup while the hooks ran (its running
        // flag stayed this run's): start over on its whole hook list.
        serving = state->run_generation = state->generation;
        pending = state->hooks;
        succeeded.clear();
        failures.clear();
        next = 0;
      }
      if (next == pending.size()) {
        state->done_ids.insert(succeeded.begin(), succeeded.end());
        state->failures = failures;
        state->running = false;
        const bool complete = state->hooks.size() == state->done_ids.size();
        if (complete) {
          ended->cleanup.reset();
        }
        return CleanupReport{std::move(failures), complete, false};
      }
    }

    const CleanupHookRegistration& hook = pending[next++];
    try {
      auto outcome = (*hook.hook)(label_text);
      if (outcome) {
        succeeded.push_back(hook.id);
      } else {
        failures.push_back(CleanupHookFailure{hook.name, std::move(outcome.error())});
      }
    } catch (...) {
      failures.push_back(CleanupHookFailure{hook.name, "cleanup hook panicked"});
    }
  }
}

void SessionRegistry::notify_session_start_hooks(std::string_view label, std::string_view transport_id) {
  const auto hooks = start_hooks_.snapshot();  // before the lifecycle lock
  std::unique_lock lifecycle(lifecycle_mutex_);
  bool started = false;
  {
    auto sessions = lock();
    const LiveSession* live = sessions.find_live(label);
    started = live != nullptr && !live->ending && live->owner == transport_id;
  }
  if (!started) {
    return;
  }
  const std::string label_text(label);
  for (const auto& hook : hooks) {
    (*hook)(label_text);
  }
}

// ---- Hook registries -----------------------------------------------------------

std::uint64_t SessionRegistry::next_cleanup_hook_id() { return cleanup_hooks_.next_id(); }

std::optional<CleanupHookRegistration> SessionRegistry::cleanup_hook_register(std::uint64_t id, std::string name,
                                                                              CleanupHook hook) {
  return cleanup_hooks_.put(
      id, CleanupHookRegistration{id, std::move(name), std::make_shared<const CleanupHook>(std::move(hook))});
}

std::uint64_t SessionRegistry::register_cleanup_hook(std::string name, CleanupHook hook) {
  const std::uint64_t id = next_cleanup_hook_id();
  cleanup_hook_register(id, std::move(name), std::move(hook));
  return id;
}

void SessionRegistry::cleanup_hook_unregister(std::uint64_t id) { cleanup_hooks_.remove(id); }

std::vector<CleanupHookRegistration> SessionRegistry::snapshot_cleanup_hooks() { return cleanup_hooks_.snapshot(); }

std::uint64_t SessionRegistry::register_session_start_hook(SessionStartHook hook) {
  return start_hooks_.add(std::make_shared<const SessionStartHook>(std::move(hook)));
}

void SessionRegistry::session_start_hook_unregister(std::uint64_t id) { start_hooks_.remove(id); }

std::uint64_t SessionRegistry::register_cursor_visibility_provider(CursorVisibilityProvider provider) {
  return cursor_providers_.add(std::make_shared<const CursorVisibilityProvider>(std::move(provider)));
}

void SessionRegistry::cursor_visibility_provider_unregister(std::uint64_t id) { cursor_providers_.remove(id); }

std::vector<std::shared_ptr<const CursorVisibilityProvider>> SessionRegistry::cursor_visibility_providers() {
  return cursor_providers_.snapshot();
}

std::uint64_t SessionRegistry::register_recording_activity_provider(RecordingActivityProvider provider) {
  return recording_providers_.add(std::make_shared<const RecordingActivityProvider>(std::move(provider)));
}

void SessionRegistry::recording_activity_provider_unregister(std::uint64_t id) { recording_providers_.remove(id); }

std::vector<std::shared_ptr<const RecordingActivityProvider>> SessionRegistry::recording_activity_providers() {
  return recording_providers_.snapshot();
}

// ---- Capture scope records -----------------------------------------------------

std::optional<SessionCaptureScope> SessionRegistry::session_capture_scope(std::string_view label) {
  std::lock_guard lock(capture_scope_mutex_);
  auto it = capture_scopes_.find(label);
  if (it == capture_scopes_.end()) {
    return std::nullopt;
  }
  return it->second;
}

CaptureScopeOutcome SessionRegistry::set_session_capture_scope(std::string_view label, CaptureScope scope) {
  std::lock_guard lock(capture_scope_mutex_);
  // The record lock may be held while the registry lock is taken.
  if (session_is_ended(label)) {
    return CaptureScopeOutcome{CaptureScopeStore::ended, {}};
  }
  auto it = capture_scopes_.find(label);
  if (it != capture_scopes_.end()) {
    const auto outcome =
        it->second.requested_scope == scope ? CaptureScopeStore::unchanged : CaptureScopeStore::conflict;
    return CaptureScopeOutcome{outcome, it->second};
  }
  SessionCaptureScope record{scope == CaptureScope::desktop, scope};
  capture_scopes_.emplace(std::string(label), record);
  return CaptureScopeOutcome{CaptureScopeStore::stored, record};
}

void SessionRegistry::forget_capture_scopes_with_prefix(std::string_view prefix) {
  std::lock_guard lock(capture_scope_mutex_);
  std::erase_if(capture_scopes_, [&](const auto& item) { return item.first.starts_with(prefix); });
}

SessionRegistry& session_registry() {
  // Never destroyed: leases may still be released while the process exits.
  static auto* registry = new SessionRegistry(system_clock());
  return *registry;
}

}  // namespace zor::driver::core::session
