#pragma once

// The authority of one driver session and the lifetime of that authority.
//
// `SessionAuthorization` is the shared lifetime record: three limits fixed at
// creation (a wall-clock expiry, a monotonic deadline, an idle timeout) and a
// state under the record's own lock. No timer runs: a lapse is found when the
// record is consulted, and a lapsed state never becomes active again. The
// pipeline reads the state when a call enters and records the call as
// activity just before the tool runs; the activity check and the restart of
// the idle clock are one step under the lock.
//
// `SessionAuthorizationContext` is what acts for the session: the runtime
// that built it, its permission mode, its capability manifest, the shared
// record, the policy digests and, for trusted sessions, their identity.
//
// Time arithmetic never overflows. Idle timeouts are (u64 seconds, u32
// nanoseconds) pairs, because a manifest without an expiry may ask for
// 2^64 - 1 seconds: the elapsed time is compared with the pair, never added
// to an instant. Wall-clock expiries are unsigned 64-bit Unix milliseconds;
// sums saturate at the largest value, which no wall clock reaches.

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "driver/core/authz/permission_mode.h"
#include "driver/core/authz/session_authorization_state.h"

namespace zor::driver::core::authz {

// The validated capability manifest of a session, immutable and shared
// (defined in driver/core/manifest/capability_manifest.h).
struct CapabilityManifest;

// A length of time as whole seconds and the nanoseconds below one second
// (0 to 999,999,999). Ordered by seconds, then nanoseconds.
struct SecondsNanos {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  auto operator<=>(const SecondsNanos&) const = default;
};

// Whole milliseconds of `span` (seconds * 1000 + nanos / 1,000,000),
// saturating.
std::uint64_t span_ms(SecondsNanos span);
// `a + b`, saturating at the largest value.
std::uint64_t saturating_add_ms(std::uint64_t a, std::uint64_t b);
// `start + span` on the monotonic clock, saturating at its largest instant.
Clock::Steady deadline_after(Clock::Steady start, SecondsNanos span);

// The wall-clock time of `clock` in whole milliseconds since 1970-01-01
// 00:00 UTC, rounded down; 0 for a time before 1970. Counted the way the
// system's precise time is kept (100 ns units since 1601), so a time less
// than 100 ns before 1970 is also before it.
std::uint64_t unix_time_ms(const Clock& clock);

// Unsigned 128-bit Unix milliseconds: a deadline wider than any wall clock.
__extension__ typedef unsigned __int128 UnixMs128;

// The time left until the wall-clock `deadline_unix_ms`, read against
// `unix_time_ms(clock)`: nothing (expired) for a deadline not later than
// now, the current millisecond included; otherwise the difference as whole
// seconds and the milliseconds below one second, saturated at 2^64 - 1
// milliseconds.
std::optional<SecondsNanos> wall_clock_time_left(const Clock& clock, UnixMs128 deadline_unix_ms);

struct SessionAuthorizationLimits {
  // Unix milliseconds; the record lapses once the wall clock is past this
  // millisecond.
  std::optional<std::uint64_t> expires_at_unix_ms;
  // The record lapses at this instant.
  std::optional<Clock::Steady> deadline;
  // Longest time between two recorded activities.
  std::optional<SecondsNanos> idle_timeout;
};

class SessionAuthorization {
 public:
  // `Active` with the last activity at `clock.now()`. The clock outlives the
  // record.
  SessionAuthorization(const Clock& clock, SessionAuthorizationLimits limits);
  SessionAuthorization(const SessionAuthorization&) = delete;
  SessionAuthorization& operator=(const SessionAuthorization&) = delete;

  const SessionAuthorizationLimits& limits() const { return limits_; }
  const Clock& clock() const { return clock_; }

 private:
  friend SessionAuthorizationState session_authorization_current_state(SessionAuthorization& record);
  friend std::optional<SessionAuthorizationState> record_session_authorization_activity(
      SessionAuthorization& record);
  friend void revoke_session_authorization(SessionAuthorization& record);

  // One evaluation at `now`; the caller holds `mutex_`.
  void evaluate_session_authorization(Clock::Steady now);

  const Clock& clock_;
  const SessionAuthorizationLimits limits_;
  std::mutex mutex_;
  SessionAuthorizationState state_;
};

// The state after an evaluation at the clock's current instant.
SessionAuthorizationState session_authorization_current_state(SessionAuthorization& record);

// Evaluates at the current instant; while still active the instant becomes
// the last activity and nothing is returned, else the lapsed state.
std::optional<SessionAuthorizationState> record_session_authorization_activity(SessionAuthorization& record);

// `Revoked`, whatever the state was.
void revoke_session_authorization(SessionAuthorization& record);

// A runtime's 128-bit identifier (the same bytes as `session::RuntimeId`).
using RuntimeIdentifier = std::array<std::uint8_t, 16>;
// The 128-bit key of a trusted session.
using TrustedSessionKey = std::array<std::uint8_t, 16>;

// What only a trusted session's context carries. The flags are the
// trusted-session interface's own. `key` is the action connection the
// context is entered under; `host_lease` the trusted host lease that owns
// it (releasing a trusted session revokes every context of its lease).
struct TrustedSessionData {
  std::uint8_t flags = 0;
  TrustedSessionKey key{};
  std::optional<TrustedSessionKey> host_lease;
};

struct SessionAuthorizationContext {
  // The context's own wall-clock expiry (Unix milliseconds): trusted sessions
  // only.
  std::optional<std::uint64_t> expires_at_unix_ms;
  RuntimeIdentifier runtime_id{};
  // Trusted sessions only: the public label and the second identifying text
  // the trusted-session interface gives.
  std::optional<std::string> public_session;
  std::optional<std::string> session_identity;
  std::optional<std::string> user_policy_digest;
  std::optional<std::string> managed_policy_digest;
  std::shared_ptr<SessionAuthorization> authorization;
  std::shared_ptr<const CapabilityManifest> manifest;
  std::optional<TrustedSessionData> trusted;
  PermissionMode permission_mode = PermissionMode::standard;
};

// The context's runtime identifier: 32 lowercase hexadecimal digits.
std::string runtime_id_hex(const SessionAuthorizationContext& context);

// "__zor_runtime_" + `runtime_id_hex` + ":" + `label`, for every label (the
// empty one and "default" included). The label is taken with its size, so it
// may hold a NUL.
std::string runtime_scoped_session_key(const SessionAuthorizationContext& context, std::string_view label);

}  // namespace zor::driver::core::authz
