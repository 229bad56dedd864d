#include "driver/core/authz/session_authorization.h"

#include <chrono>
#include <limits>
#include <ratio>
#include <type_traits>
#include <utility>

#include "driver/core/session/runtime_namespace.h"

namespace zor::driver::core::authz {

namespace {

using Kind = SessionAuthorizationState::Kind;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

static_assert(std::is_same_v<Clock::Steady::duration::period, std::nano>,
              "steady instants are counted in nanoseconds");

// The nanosecond count of an instant as an unsigned number: differences of
// two such numbers are exact whenever the first instant is not earlier.
std::uint64_t steady_bits(Clock::Steady instant) {
  return static_cast<std::uint64_t>(instant.time_since_epoch().count());
}

}  // namespace

std::uint64_t saturating_add_ms(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

std::uint64_t span_ms(SecondsNanos span) {
  if (span.seconds > kMax / 1000) {
    return kMax;
  }
  return saturating_add_ms(span.seconds * 1000, span.nanos / 1'000'000);
}

Clock::Steady deadline_after(Clock::Steady start, SecondsNanos span) {
  const std::uint64_t room = steady_bits(Clock::Steady::max()) - steady_bits(start);
  if (span.seconds > room / kNanosPerSecond) {
    return Clock::Steady::max();
  }
  const std::uint64_t whole = span.seconds * kNanosPerSecond;
  if (span.nanos > room - whole) {
    return Clock::Steady::max();
  }
  const std::uint64_t end = steady_bits(start) + whole + span.nanos;
  return Clock::Steady(Clock::Steady::duration(static_cast<Clock::Steady::rep>(end)));
}

std::uint64_t unix_time_ms(const Clock& clock) {
  // The precise system time counts 100 ns units since 1601; the Unix epoch
  // is 116444736000000000 of them. A count below it (any time before 1970,
  // however slightly) is 0; above it, whole milliseconds rounded down.
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  const std::int64_t ticks = std::chrono::floor<Ticks>(clock.wall_now().time_since_epoch()).count();
  if (ticks < 0) {
    return 0;
  }
  const auto d = static_cast<std::uint64_t>(ticks);
  return (d / 10'000'000) * 1000 + (d % 10'000'000) / 10'000;
}

std::optional<SecondsNanos> wall_clock_time_left(const Clock& clock, UnixMs128 deadline_unix_ms) {
  const std::uint64_t now = unix_time_ms(clock);
  if (deadline_unix_ms <= now) {
    return std::nullopt;
  }
  const UnixMs128 left = deadline_unix_ms - now;
  const std::uint64_t ms = left > kMax ? kMax : static_cast<std::uint64_t>(left);
  return SecondsNanos{ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000U};
}

SessionAuthorization::SessionAuthorization(const Clock& clock, SessionAuthorizationLimits limits)
    : clock_(clock), limits_(std::move(limits)), state_{Kind::active, clock.now()} {}

void SessionAuthorization::evaluate_session_authorization(Clock::Steady now) {
  if (state_.kind != Kind::active) {
    return;  // lapsed states are final
  }
  if (limits_.deadline && now >= *limits_.deadline) {
    state_ = {Kind::expired, {}};
    return;
  }
  // The wall clock is read only when the deadline did not decide.
  if (limits_.expires_at_unix_ms && *limits_.expires_at_unix_ms < unix_time_ms(clock_)) {
    state_ = {Kind::expired, {}};
    return;
  }
  if (limits_.idle_timeout) {
    // Elapsed time against the timeout as (seconds, nanoseconds): adding a
    // timeout of up to 2^64 - 1 seconds to an instant would overflow.
    const std::uint64_t elapsed =
        now > state_.last_activity ? steady_bits(now) - steady_bits(state_.last_activity) : 0;
    const SecondsNanos idle{elapsed / kNanosPerSecond, static_cast<std::uint32_t>(elapsed % kNanosPerSecond)};
    if (idle >= *limits_.idle_timeout) {
      state_ = {Kind::idle_expired, {}};
    }
  }
}

SessionAuthorizationState session_authorization_current_state(SessionAuthorization& record) {
  std::lock_guard lock(record.mutex_);
  record.evaluate_session_authorization(record.clock_.now());
  return record.state_;
}

std::optional<SessionAuthorizationState> record_session_authorization_activity(SessionAuthorization& record) {
  std::lock_guard lock(record.mutex_);
  // Read under the lock, so the last activity never moves backwards.
  const Clock::Steady now = record.clock_.now();
  record.evaluate_session_authorization(now);
  if (record.state_.kind != Kind::active) {
    return record.state_;
  }
  record.state_.last_activity = now;
  return std::nullopt;
}

void revoke_session_authorization(SessionAuthorization& record) {
  std::lock_guard lock(record.mutex_);
  record.state_ = {Kind::revoked, {}};
}

std::string runtime_id_hex(const SessionAuthorizationContext& context) {
  return session::runtime_id_text(context.runtime_id);
}

std::string runtime_scoped_session_key(const SessionAuthorizationContext& context, std::string_view label) {
  std::string key = session::runtime_namespace_prefix(context.runtime_id);
  key.append(label.data(), label.size());
  return key;
}

}  // namespace zor::driver::core::authz
