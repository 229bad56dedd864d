#pragma once

// The process-wide session registry: every session the driver knows, keyed by
// the label calls carry, with the leases of the calls bound to it, the end of
// sessions, the cleanup hooks that drop per-session state, the start hooks,
// the status providers of the session tools, and the deprecated per-session
// capture scope.
//
// An entry is live (`Active`, or `Ending` while an end waits for calls still
// in flight) or an `Ended` tombstone that remembers who owned the label, how
// the session ended and which cleanup hooks still have to succeed.
//
// Locks, always in this order: the lifecycle lock, the registry lock, the
// cleanup-hook registry lock. The capture-scope records may be held while the
// registry lock is taken, never the reverse. Every other lock is taken alone.
// Cleanup hooks run with no lock held; start hooks run under the lifecycle
// lock only.
//
// Leases are dropped outside every lock: releasing the last lease of an
// ending session ends it and runs the cleanup hooks on the releasing thread,
// which takes the lifecycle and registry locks (see `SessionCallLease`).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common/clock.h"

namespace zor::driver::core::session {

using Duration = std::chrono::nanoseconds;

// The mutex of the registries that leases reach (this one's locks, the hook
// registries, the capture registry's). In debug builds it counts, per
// thread, how many such mutexes the thread holds, so that a lease dropped
// under one of them is caught (`SessionCallLease`); in release builds it is a
// plain `std::mutex`.
#ifdef NDEBUG
using RegistryMutex = std::mutex;
#else
class RegistryMutex {
 public:
  void lock() {
    mutex_.lock();
    ++held_;
  }
  bool try_lock() {
    if (!mutex_.try_lock()) {
      return false;
    }
    ++held_;
    return true;
  }
  void unlock() {
    --held_;
    mutex_.unlock();
  }
  // How many registry mutexes the calling thread holds.
  static int held_by_this_thread() { return held_; }

 private:
  std::mutex mutex_;
  static inline thread_local int held_ = 0;
};
#endif

// Transport kinds: 0 "cli", 1 "daemon", 2 "mcp_stdio", 3 "mcp_http".
// Client kinds: 0 "cli", 1 "direct", 2 "mcp", 3 "python_sdk", 4 "typescript_sdk".
namespace transport_kind {
inline constexpr std::uint8_t cli = 0, daemon = 1, mcp_stdio = 2, mcp_http = 3;
}
namespace client_kind {
inline constexpr std::uint8_t cli = 0, direct = 1, mcp = 2, python_sdk = 3, typescript_sdk = 4;
}

// Binding codes from the classification: 0 a new session, 1 the live entry
// of this transport (touch), 2 revive an ended label.
namespace binding_code {
inline constexpr std::uint8_t create = 0, touch = 1, revive = 2;
}

// End reason 1 is idle expiry; every other value is an end on request.
inline constexpr std::uint8_t kEndReasonIdle = 1;

// End kinds of a tombstone: 0 ended on request, 1 idle expiry, 2 ended
// without request (for example when its runtime went away).
namespace end_kind {
inline constexpr std::uint8_t requested = 0, idle = 1, unrequested = 2;
}

struct EndRequest {
  std::uint8_t reason = 0;
  bool requested = false;
};

// `Active`, or `Ending` while `ending` is set.
struct LiveSession {
  std::string owner;
  std::optional<std::string> public_label;
  Clock::Steady bound_at{};
  Clock::Steady last_activity{};
  std::optional<Duration> idle_limit;
  std::uint64_t in_flight = 0;
  bool implicit = false;
  std::uint8_t transport_kind = transport_kind::daemon;
  std::uint8_t client_kind = client_kind::direct;
  std::uint64_t generation = 0;
  std::optional<EndRequest> ending;
};

using CleanupHook = std::function<std::expected<void, std::string>(std::string_view label)>;
using SessionStartHook = std::function<void(std::string_view label)>;

struct CleanupHookRegistration {
  std::uint64_t id = 0;
  std::string name;
  std::shared_ptr<const CleanupHook> hook;
};

struct CleanupHookFailure {
  std::string hook;
  std::string error;
  bool operator==(const CleanupHookFailure&) const = default;
};

struct CleanupReport {
  std::vector<CleanupHookFailure> failed_hooks;
  bool cleanup_complete = true;
  bool cleanup_in_progress = false;
};

// The cleanup an end asks for. Every end that starts or resets a cleanup
// draws its own end generation from the registry's generation counter, so no
// two ends share one, not even ends of a label whose tombstone was removed
// and bound again. A run serves one end generation: it records its hooks as
// done only in the state of that generation, and it stops calling hooks as
// soon as the state no longer serves it.
struct SessionCleanupState {
  std::vector<CleanupHookRegistration> hooks;  // ascending id
  std::vector<CleanupHookFailure> failures;    // of the last completed run
  std::set<std::uint64_t> done_ids;            // of this end generation
  bool running = false;
  std::uint8_t end_flag = 0;
  std::uint64_t generation = 0;      // the end this state serves
  std::uint64_t run_generation = 0;  // while running: the end the run in progress took up
};

// A missing state becomes a new one over `hooks` for the end `generation`;
// an existing one takes the new hooks, end flag and generation, forgets what
// was done and failed, and keeps its running flag and the run's generation
// (the run in progress sees the newer end and starts over on it).
SessionCleanupState reset_session_cleanup_state(std::optional<SessionCleanupState> state, std::uint8_t end_reason,
                                                std::vector<CleanupHookRegistration> hooks,
                                                std::uint64_t generation);

struct EndedSession {
  std::optional<std::string> owner;
  std::optional<SessionCleanupState> cleanup;
  std::uint8_t end_kind = end_kind::requested;
  std::uint64_t generation = 0;
};

enum class SessionPhase : std::uint8_t { active = 1, ending = 2, ended = 3 };

struct SessionEntry {
  std::variant<LiveSession, EndedSession> state;

  SessionPhase phase() const;
  LiveSession* live() { return std::get_if<LiveSession>(&state); }
  const LiveSession* live() const { return std::get_if<LiveSession>(&state); }
  EndedSession* ended() { return std::get_if<EndedSession>(&state); }
  const EndedSession* ended() const { return std::get_if<EndedSession>(&state); }
};

// `Active` becomes `Ending` with the request; an `Ending` entry keeps the
// first reason other than idle expiry and ORs the requested flag.
void mark_session_ending(LiveSession& entry, std::uint8_t end_reason, bool requested);

// The deprecated per-session capture policy.
enum class CaptureScope : std::uint8_t { automatic = 0, window = 1, desktop = 2 };
std::string_view capture_scope_name(CaptureScope scope);  // "auto", "window", "desktop"

struct SessionCaptureScope {
  bool desktop_allowed = false;
  CaptureScope requested_scope = CaptureScope::automatic;
  bool operator==(const SessionCaptureScope&) const = default;
};

enum class CaptureScopeStore : std::uint8_t { stored, unchanged, conflict, ended };
struct CaptureScopeOutcome {
  CaptureScopeStore outcome = CaptureScopeStore::stored;
  SessionCaptureScope record;  // the stored or existing record (unset when ended)
};

// What a cursor provider reports for a session.
struct CursorSessionStatus {
  struct Flags {
    bool custom_theme = false;
    bool present = true;
    bool enabled = false;
    bool visible = false;
  };
  std::uint64_t cursor_count = 1;
  std::optional<Flags> status;  // absent when the label has no cursor
  bool custom_motion = false;
};
using CursorVisibilityProvider = std::function<CursorSessionStatus(std::string_view label)>;
using RecordingActivityProvider = std::function<bool(std::string_view label)>;

// One hook registry: values under registration ids, guarded by its own lock,
// which is taken alone (or after the session registry's) and held for one
// update or copy. Ids come from the registry's own counter. A removed value
// is destroyed after the lock is released.
template <class V>
class HookRegistry {
 public:
  std::uint64_t next_id() { return ids_.fetch_add(1) + 1; }

  // Inserts under `id`; an earlier value under that id is handed back.
  std::optional<V> put(std::uint64_t id, V value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(id, std::move(value));
    if (inserted) {
      return std::nullopt;
    }
    return std::exchange(it->second, std::move(value));
  }

  // Draws an id and inserts under it.
  std::uint64_t add(V value) {
    const std::uint64_t id = next_id();
    put(id, std::move(value));
    return id;
  }

  // An unknown id changes nothing.
  void remove(std::uint64_t id) {
    typename std::map<std::uint64_t, V>::node_type dropped;  // destroyed after the lock
    std::lock_guard lock(mutex_);
    dropped = values_.extract(id);
  }

  // Every id registered now, ascending.
  std::vector<std::uint64_t> ids() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint64_t> out;
    out.reserve(values_.size());
    for (const auto& entry : values_) {
      out.push_back(entry.first);
    }
    return out;
  }

  // Every value, by ascending id.
  std::vector<V> snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<V> out;
    out.reserve(values_.size());
    for (const auto& [id, value] : values_) {
      out.push_back(value);
    }
    return out;
  }

 private:
  mutable RegistryMutex mutex_;
  std::map<std::uint64_t, V> values_;
  std::atomic<std::uint64_t> ids_{0};
};

class SessionRegistry;

// The right of one running call to its session: the registry counts the call
// in flight until the lease is released or destroyed. Move-only.
//
// A lease is dropped (destroyed, released, or overwritten by a move) outside
// every lock. Giving back the last lease of an ending session ends the
// session on the dropping thread: it takes the lifecycle and registry locks
// and runs the cleanup hooks, which take locks of their own. Under this
// registry's lock that deadlocks at once; under any other lock it can
// deadlock against a hook, or run hooks where their caller did not expect
// them. Debug builds assert it: dropping a lease that still counts a call
// while the thread holds a `RegistryMutex` aborts. A lease remembers the
// generation of the session it counts, so a late release never touches a
// later session of the same label.
class SessionCallLease {
 public:
  SessionCallLease(SessionCallLease&& other) noexcept;
  SessionCallLease& operator=(SessionCallLease&& other) noexcept;
  SessionCallLease(const SessionCallLease&) = delete;
  SessionCallLease& operator=(const SessionCallLease&) = delete;
  ~SessionCallLease() { release(); }

  const std::string& label() const { return label_; }
  std::uint64_t generation() const { return generation_; }
  // Gives the call back; may complete a waiting end (and run the cleanup
  // hooks). Safe to call twice. Outside every lock.
  void release();

 private:
  friend class LockedSessions;
  SessionCallLease(SessionRegistry* registry, std::string label, std::uint64_t generation)
      : registry_(registry), label_(std::move(label)), generation_(generation) {}

  SessionRegistry* registry_ = nullptr;
  std::string label_;
  std::uint64_t generation_ = 0;
};

// The registry's data under its lock. Obtained from `SessionRegistry::lock`;
// the lock is released when this is destroyed or `unlock` is called. Never
// call another locking operation of the registry while holding it.
class LockedSessions {
 public:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using Sessions = std::unordered_map<std::string, SessionEntry, Hash, std::equal_to<>>;
  using RetiredTransports = std::unordered_map<std::string, Clock::Steady, Hash, std::equal_to<>>;

  SessionEntry* find(std::string_view label);
  // The label's entry when it is live (`Active` or `Ending`), else null.
  LiveSession* find_live(std::string_view label);
  // The label's entry when it is an `Ended` tombstone, else null.
  EndedSession* find_ended(std::string_view label);
  Sessions& sessions();
  RetiredTransports& retired_transports();
  // The identity texts (32 hexadecimal digits) of the runtimes whose
  // sessions the registry holds; a runtime's teardown removes its own.
  std::set<std::string, std::less<>>& runtime_identities();
  // Increments the generation counter and returns the new value.
  std::uint64_t next_generation();
  Clock::Steady now() const;

  // Inserts or replaces; the map keeps its existing key text.
  std::optional<SessionEntry> put_session_entry(std::string_view label, SessionEntry entry);

  // Creates (codes other than 1) or refreshes the live entry of `label`. The
  // caller classified the label under this same hold of the lock. A label
  // without a live entry afterwards is the internal fault "a bound episode is
  // live".
  std::expected<LiveSession*, std::string> bind_session_call(std::uint8_t code, std::string_view label,
                                                             std::optional<std::string_view> public_label,
                                                             std::string_view transport_id, bool implicit,
                                                             std::uint8_t transport_kind, std::uint8_t client_kind,
                                                             std::optional<Duration> idle_limit);

  // Counts one more call in flight on the live entry of `label` and returns
  // its lease; nothing when the label has no live entry. Releasing a lease
  // takes the registry lock and may run cleanup hooks: unlock before the
  // lease can be dropped.
  [[nodiscard]] std::optional<SessionCallLease> lease_call(std::string_view label);

  // Every cleanup hook registered now, by ascending id (takes the hook
  // registry's lock, which comes after this one).
  std::vector<CleanupHookRegistration> snapshot_cleanup_hooks() const;

  void unlock() { lock_.unlock(); }

 private:
  friend class SessionRegistry;
  LockedSessions(SessionRegistry& registry, std::unique_lock<RegistryMutex> lock)
      : registry_(&registry), lock_(std::move(lock)) {}

  SessionRegistry* registry_;
  std::unique_lock<RegistryMutex> lock_;
};

class SessionRegistry {
 public:
  explicit SessionRegistry(Clock& clock) : clock_(clock) {}
  SessionRegistry(const SessionRegistry&) = delete;
  SessionRegistry& operator=(const SessionRegistry&) = delete;

  Clock& clock() const { return clock_; }

  // ---- The registry --------------------------------------------------------

  LockedSessions lock();
  // The lifecycle lock, for callers that make an end decision of their own
  // (the idle reaper). Take it before `lock`.
  std::unique_lock<RegistryMutex> lock_lifecycle();

  // Whether the label's entry is an `Ended` tombstone.
  bool session_is_ended(std::string_view label);

  // ---- Ending and cleanup --------------------------------------------------

  // Ends `label`: turns its entry into a tombstone (deferred to the last
  // lease while calls are in flight), then runs the cleanup hooks. True when
  // the label is ended afterwards; false when nothing was done or the end now
  // waits for calls in flight.
  //  - expected_owner: only end an entry owned by this transport.
  //  - idle_condition: only end a live entry with no call in flight that has
  //    idled its own limit, or this default when it has none.
  //  - expected_generation: only end the live entry of this session
  //    generation (a lease's end passes its own: a later session bound to
  //    the label in the meantime is left alone).
  bool finish_session_end(std::string_view label, std::uint8_t end_reason, bool requested,
                          std::optional<std::string_view> expected_owner, std::optional<Duration> idle_condition,
                          std::optional<std::uint64_t> expected_generation = std::nullopt);

  // Runs the cleanup hooks still pending for an ended label. Only one run per
  // label at a time: a concurrent caller gets an in-progress report at once.
  // A run serves the end generation it started on (or one that reset the
  // same cleanup while it ran); when the label's tombstone is removed
  // meanwhile, what the run did counts for no other end: it stops, leaves the
  // label's state alone and reports that state.
  CleanupReport run_session_cleanup_hooks(std::string_view label);

  // Calls the start hooks for a label whose live `Active` entry is owned by
  // `transport_id`, under the lifecycle lock. Start hooks must not throw and
  // must not end sessions.
  void notify_session_start_hooks(std::string_view label, std::string_view transport_id);

  // ---- Hook registries -----------------------------------------------------

  std::uint64_t next_cleanup_hook_id();
  // Inserts under `id`; an earlier registration with that id is handed back.
  std::optional<CleanupHookRegistration> cleanup_hook_register(std::uint64_t id, std::string name, CleanupHook hook);
  // Draws an id and registers under it.
  std::uint64_t register_cleanup_hook(std::string name, CleanupHook hook);
  void cleanup_hook_unregister(std::uint64_t id);
  std::vector<CleanupHookRegistration> snapshot_cleanup_hooks();

  std::uint64_t register_session_start_hook(SessionStartHook hook);
  void session_start_hook_unregister(std::uint64_t id);

  std::uint64_t register_cursor_visibility_provider(CursorVisibilityProvider provider);
  void cursor_visibility_provider_unregister(std::uint64_t id);
  // In registration order.
  std::vector<std::shared_ptr<const CursorVisibilityProvider>> cursor_visibility_providers();

  std::uint64_t register_recording_activity_provider(RecordingActivityProvider provider);
  void recording_activity_provider_unregister(std::uint64_t id);
  std::vector<std::shared_ptr<const RecordingActivityProvider>> recording_activity_providers();

  // The ids registered now in each hook registry, ascending.
  std::vector<std::uint64_t> cleanup_hook_ids() const { return cleanup_hooks_.ids(); }
  std::vector<std::uint64_t> session_start_hook_ids() const { return start_hooks_.ids(); }
  std::vector<std::uint64_t> cursor_visibility_provider_ids() const { return cursor_providers_.ids(); }
  std::vector<std::uint64_t> recording_activity_provider_ids() const { return recording_providers_.ids(); }

  // ---- Capture scope records -----------------------------------------------

  std::optional<SessionCaptureScope> session_capture_scope(std::string_view label);
  // Stores the policy `start_session` asks for: once per session, refused
  // when another scope is already stored or the session has ended.
  CaptureScopeOutcome set_session_capture_scope(std::string_view label, CaptureScope scope);
  // Drops every record whose label begins with `prefix` (bytes compared).
  // Takes the records' lock alone: never call it holding the registry lock.
  void forget_capture_scopes_with_prefix(std::string_view prefix);

 private:
  friend class LockedSessions;
  friend class SessionCallLease;

  void release_session_call(const std::string& label, std::uint64_t generation);

  Clock& clock_;

  RegistryMutex lifecycle_mutex_;

  RegistryMutex mutex_;
  LockedSessions::Sessions sessions_;
  LockedSessions::RetiredTransports retired_transports_;
  std::set<std::string, std::less<>> runtime_identities_;
  std::uint64_t session_generation_ = 0;

  HookRegistry<CleanupHookRegistration> cleanup_hooks_;
  HookRegistry<std::shared_ptr<const SessionStartHook>> start_hooks_;
  HookRegistry<std::shared_ptr<const CursorVisibilityProvider>> cursor_providers_;
  HookRegistry<std::shared_ptr<const RecordingActivityProvider>> recording_providers_;

  RegistryMutex capture_scope_mutex_;
  std::unordered_map<std::string, SessionCaptureScope, LockedSessions::Hash, std::equal_to<>> capture_scopes_;
};

// The process-wide registry, on the system clock, created on first use.
SessionRegistry& session_registry();

}  // namespace zor::driver::core::session
