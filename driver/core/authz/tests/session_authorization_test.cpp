#include "driver/core/authz/session_authorization.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "common/json.h"
#include "driver/core/tool/refusals.h"

namespace zor::driver::core::authz {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using Kind = SessionAuthorizationState::Kind;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

const Clock::System kUnixEpoch{};

// A clock whose steady time can also move backwards.
class SteerableClock final : public Clock {
 public:
  Steady now() const override { return steady; }
  System wall_now() const override { return wall; }
  Steady steady{hours(5)};
  System wall{kUnixEpoch + hours(24 * 365 * 50)};
};

Kind state_of(SessionAuthorization& record) { return session_authorization_current_state(record).kind; }

TEST(ManualClockWall, SetWallMovesTheWallClockAlone) {
  ManualClock clock;
  const Clock::Steady steady = clock.now();
  clock.set_wall(kUnixEpoch - milliseconds(5));
  EXPECT_EQ(clock.wall_now(), kUnixEpoch - milliseconds(5));
  EXPECT_EQ(clock.now(), steady);
  clock.advance(seconds(1));
  EXPECT_EQ(clock.wall_now(), kUnixEpoch + milliseconds(995));
}

TEST(UnixTimeMs, WholeMillisecondsSince1970AndZeroBefore) {
  struct Case {
    const char* name;
    Clock::System wall;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"1970 exactly", kUnixEpoch, 0},
      {"1 ms before 1970", kUnixEpoch - milliseconds(1), 0},
      {"1 ns before 1970", kUnixEpoch - nanoseconds(1), 0},
      {"long before 1970", kUnixEpoch - hours(24 * 365 * 200), 0},
      {"999999 ns after 1970", kUnixEpoch + nanoseconds(999'999), 0},
      {"1 ms after 1970", kUnixEpoch + milliseconds(1), 1},
      {"1.999999999 s after 1970", kUnixEpoch + nanoseconds(1'999'999'999), 1999},
      {"2026-01-01", std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}, 1'767'225'600'000},
  };
  for (const auto& c : cases) {
    ManualClock clock(c.wall);
    EXPECT_EQ(unix_time_ms(clock), c.expected) << c.name;
  }
}

TEST(WallClockTimeLeft, ExpiresAtNowAndSaturatesAtSixtyFourBits) {
  // 2026-01-01 on the wall clock, plus half a millisecond that the
  // millisecond reading drops.
  const std::uint64_t now_ms = 1'767'225'600'000;
  ManualClock clock(Clock::System{milliseconds(now_ms) + nanoseconds(500'000)});
  const UnixMs128 now = now_ms;
  const UnixMs128 u64_max = kU64Max;
  struct Case {
    const char* name;
    UnixMs128 deadline;
    std::optional<SecondsNanos> expected;  // none: expired
  };
  const Case cases[] = {
      {"one second ahead", now + 1000, SecondsNanos{1, 0}},
      {"one millisecond ahead", now + 1, SecondsNanos{0, 1'000'000}},
      {"1.5 s ahead", now + 1500, SecondsNanos{1, 500'000'000}},
      {"now", now, std::nullopt},
      {"one millisecond earlier", now - 1, std::nullopt},
      {"zero", 0, std::nullopt},
      {"2^64 - 1 ms", u64_max, SecondsNanos{(kU64Max - now_ms) / 1000, ((kU64Max - now_ms) % 1000) * 1'000'000U}},
      {"now + 2^64 - 1 ms", now + u64_max, SecondsNanos{kU64Max / 1000, 615'000'000}},
      {"one past that", now + u64_max + 1, SecondsNanos{kU64Max / 1000, 615'000'000}},
      {"largest 128-bit", ~UnixMs128{0}, SecondsNanos{18'446'744'073'709'551, 615'000'000}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wall_clock_time_left(clock, c.deadline), c.expected) << c.name;
  }

  // A wall clock before 1970 reads as 1970.
  clock.set_wall(kUnixEpoch - hours(1));
  EXPECT_EQ(wall_clock_time_left(clock, 0), std::nullopt);
  EXPECT_EQ(wall_clock_time_left(clock, 2500), (SecondsNanos{2, 500'000'000}));
}

TEST(TimeArithmetic, SaturatesInsteadOfOverflowing) {
  EXPECT_EQ(span_ms({3, 999'999}), 3000u);
  EXPECT_EQ(span_ms({3, 1'000'000}), 3001u);
  EXPECT_EQ(span_ms({kU64Max / 1000, 999'999'999}), kU64Max);
  EXPECT_EQ(span_ms({kU64Max, 0}), kU64Max);
  EXPECT_EQ(saturating_add_ms(1'767'225'600'000, span_ms({kU64Max, 0})), kU64Max);
  EXPECT_EQ(saturating_add_ms(kU64Max - 1, 1), kU64Max);
  EXPECT_EQ(saturating_add_ms(5, 7), 12u);

  const Clock::Steady start{hours(1)};
  EXPECT_EQ(deadline_after(start, {90, 5}), start + seconds(90) + nanoseconds(5));
  EXPECT_EQ(deadline_after(start, {kU64Max, 999'999'999}), Clock::Steady::max());
  // Exactly the room left, then one nanosecond more.
  const std::uint64_t room = static_cast<std::uint64_t>((Clock::Steady::max() - start).count());
  const SecondsNanos fits{room / 1'000'000'000, static_cast<std::uint32_t>(room % 1'000'000'000)};
  EXPECT_EQ(deadline_after(start, fits), Clock::Steady::max());
  EXPECT_EQ(deadline_after(start, {fits.seconds + 1, 0}), Clock::Steady::max());
  EXPECT_EQ(deadline_after(Clock::Steady{nanoseconds(-5)}, {0, 10}), Clock::Steady{nanoseconds(5)});
}

TEST(SessionAuthorizationRecord, LapsesAtItsLimits) {
  struct Case {
    const char* name;
    SessionAuthorizationLimits limits;
    nanoseconds after;       // steady (and wall) time moved after creation
    std::optional<Clock::System> wall;  // then the wall clock set alone
    Kind expected;
  };
  const Clock::System start_wall = std::chrono::sys_days{std::chrono::year{2026} / 1 / 1};
  const std::uint64_t start_ms = 1'767'225'600'000;
  const Clock::Steady start_steady{hours(1)};  // ManualClock's first instant
  const Case cases[] = {
      {"no limits", {}, hours(24 * 365 * 100), std::nullopt, Kind::active},
      {"just before the deadline", {.deadline = start_steady + seconds(10)}, seconds(10) - nanoseconds(1),
       std::nullopt, Kind::active},
      {"now equal to the deadline", {.deadline = start_steady + seconds(10)}, seconds(10), std::nullopt,
       Kind::expired},
      {"wall expiry in the current millisecond", {.expires_at_unix_ms = start_ms + 7}, {},
       start_wall + milliseconds(7) + nanoseconds(999'999), Kind::active},
      {"wall expiry one millisecond ago", {.expires_at_unix_ms = start_ms + 7}, {}, start_wall + milliseconds(8),
       Kind::expired},
      {"just under the idle timeout", {.idle_timeout = SecondsNanos{30, 5}}, seconds(30) + nanoseconds(4),
       std::nullopt, Kind::active},
      {"elapsed equal to the idle timeout", {.idle_timeout = SecondsNanos{30, 5}}, seconds(30) + nanoseconds(5),
       std::nullopt, Kind::idle_expired},
      {"idle timeout of 2^64 - 1 seconds", {.idle_timeout = SecondsNanos{kU64Max, 999'999'999}},
       hours(24 * 365 * 100), std::nullopt, Kind::active},
      {"idle timeout of 2^64 - 1 seconds, no nanoseconds", {.idle_timeout = SecondsNanos{kU64Max, 0}},
       hours(24 * 365 * 100), std::nullopt, Kind::active},
      {"deadline passed and idle",
       {.deadline = start_steady + seconds(10), .idle_timeout = SecondsNanos{1, 0}}, seconds(20), std::nullopt,
       Kind::expired},
      {"wall expiry passed and idle",
       {.expires_at_unix_ms = start_ms, .idle_timeout = SecondsNanos{1, 0}}, seconds(20), std::nullopt,
       Kind::expired},
  };
  for (const auto& c : cases) {
    ManualClock clock(start_wall);
    ASSERT_EQ(clock.now(), start_steady);
    SessionAuthorization record(clock, c.limits);
    EXPECT_EQ(state_of(record), Kind::active) << c.name;
    clock.advance(c.after);
    if (c.wall) {
      clock.set_wall(*c.wall);
    }
    EXPECT_EQ(state_of(record), c.expected) << c.name;
  }
}

TEST(SessionAuthorizationRecord, ActivityRestartsTheIdleClockUntilItLapses) {
  ManualClock clock;
  SessionAuthorization record(clock, {.idle_timeout = SecondsNanos{30, 0}});
  for (int i = 0; i < 10; ++i) {
    clock.advance(seconds(29));
    ASSERT_FALSE(record_session_authorization_activity(record).has_value()) << i;
    const auto state = session_authorization_current_state(record);
    EXPECT_EQ(state.kind, Kind::active);
    EXPECT_EQ(state.last_activity, clock.now());
  }
  // A call that waits longer than the timeout between its entry and its
  // dispatch (on a consent prompt, say) passes the entry check and is refused
  // before the tool runs.
  const auto at_entry = session_authorization_current_state(record);
  EXPECT_FALSE(tool::refuse_if_authorization_revoked(at_entry).has_value());
  clock.advance(seconds(31));
  const auto at_dispatch = record_session_authorization_activity(record);
  ASSERT_TRUE(at_dispatch.has_value());
  EXPECT_EQ(at_dispatch->kind, Kind::idle_expired);
  const auto refusal = tool::refuse_if_authorization_revoked(*at_dispatch);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ((*refusal->structured_content)["refusal"]["authorization_phase"], "idle_expired");
  EXPECT_EQ((*refusal->structured_content)["refusal"]["code"], "permission_denied");
  // Activity never brings it back.
  EXPECT_EQ(record_session_authorization_activity(record)->kind, Kind::idle_expired);
}

TEST(SessionAuthorizationRecord, LapsedStatesAreFinalExceptForRevocation) {
  ManualClock clock;
  SessionAuthorization record(clock, {.deadline = clock.now() + seconds(1), .idle_timeout = SecondsNanos{5, 0}});
  clock.advance(seconds(1));
  EXPECT_EQ(state_of(record), Kind::expired);
  clock.advance(seconds(10));  // idle too now: stays expired
  EXPECT_EQ(state_of(record), Kind::expired);
  revoke_session_authorization(record);
  EXPECT_EQ(state_of(record), Kind::revoked);
  EXPECT_EQ(record_session_authorization_activity(record)->kind, Kind::revoked);
  revoke_session_authorization(record);
  EXPECT_EQ(state_of(record), Kind::revoked);

  SessionAuthorization idle(clock, {.idle_timeout = SecondsNanos{5, 0}});
  clock.advance(seconds(5));
  EXPECT_EQ(state_of(idle), Kind::idle_expired);
  revoke_session_authorization(idle);
  EXPECT_EQ(state_of(idle), Kind::revoked);

  SessionAuthorization active(clock, {});
  revoke_session_authorization(active);
  EXPECT_EQ(record_session_authorization_activity(active)->kind, Kind::revoked);
}

TEST(SessionAuthorizationRecord, TimeRunningBackwardsCountsAsNoIdleTime) {
  SteerableClock clock;
  SessionAuthorization record(clock, {.idle_timeout = SecondsNanos{1, 0}});
  clock.steady -= hours(1);
  EXPECT_EQ(state_of(record), Kind::active);
  ASSERT_FALSE(record_session_authorization_activity(record).has_value());
  clock.steady += seconds(1) - nanoseconds(1);
  EXPECT_EQ(state_of(record), Kind::active);
  clock.steady += nanoseconds(1);
  EXPECT_EQ(state_of(record), Kind::idle_expired);
}

TEST(SessionAuthorizationRecord, NoWallClockExpiryBefore1970) {
  ManualClock clock(kUnixEpoch - hours(24));
  SessionAuthorization record(clock, {.expires_at_unix_ms = 0});
  EXPECT_EQ(state_of(record), Kind::active);
  clock.set_wall(kUnixEpoch - milliseconds(1));
  EXPECT_EQ(state_of(record), Kind::active);
  clock.set_wall(kUnixEpoch + nanoseconds(999'999));  // still millisecond 0
  EXPECT_EQ(state_of(record), Kind::active);
  clock.set_wall(kUnixEpoch + milliseconds(1));
  EXPECT_EQ(state_of(record), Kind::expired);
}

TEST(SessionAuthorizationRecord, WallClockIsReadOnlyWhenTheDeadlineDidNotDecide) {
  // Before 1970 no wall expiry applies; the deadline still does.
  SteerableClock clock;
  clock.wall = kUnixEpoch - hours(1);
  SessionAuthorization record(clock, {.expires_at_unix_ms = 0, .deadline = clock.steady + seconds(1)});
  EXPECT_EQ(state_of(record), Kind::active);
  clock.steady += seconds(1);
  EXPECT_EQ(state_of(record), Kind::expired);
}

TEST(RuntimeScopedSessionKey, PrefixesEveryLabel) {
  SessionAuthorizationContext context;
  for (std::uint8_t i = 0; i < 16; ++i) {
    context.runtime_id[i] = static_cast<std::uint8_t>(i * 0x11);
  }
  EXPECT_EQ(runtime_id_hex(context), "00112233445566778899aabbccddeeff");
  const std::string prefix = "__zor_runtime_00112233445566778899aabbccddeeff:";
  EXPECT_EQ(runtime_scoped_session_key(context, "main"), "__zor_runtime_00112233445566778899aabbccddeeff:main");
  EXPECT_EQ(runtime_scoped_session_key(context, ""), prefix);
  // Unlike the registry's namespacing, "default" and labels that already
  // carry a prefix are prefixed too.
  EXPECT_EQ(runtime_scoped_session_key(context, "default"), prefix + "default");
  EXPECT_EQ(runtime_scoped_session_key(context, prefix + "x"), prefix + prefix + "x");
  const std::string_view with_nul("\0anonymous-launch", 17);
  const std::string key = runtime_scoped_session_key(context, with_nul);
  EXPECT_EQ(key.size(), prefix.size() + 17);
  EXPECT_EQ(key, prefix + std::string(with_nul));
}

}  // namespace
}  // namespace zor::driver::core::authz
