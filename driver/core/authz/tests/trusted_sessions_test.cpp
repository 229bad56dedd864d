#include "driver/core/authz/trusted_sessions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/tests/bounded_wait.h"

namespace zor::driver::core::authz {
namespace {

using std::chrono::seconds;
using Kind = SessionAuthorizationState::Kind;

RuntimeIdentifier runtime_with(std::uint8_t byte) {
  RuntimeIdentifier id{};
  id.fill(byte);
  return id;
}

TrustedSessionKey session_key(std::uint8_t byte) {
  TrustedSessionKey key{};
  key[15] = byte;
  return key;
}

std::shared_ptr<const SessionAuthorizationContext> trusted_context(const Clock& clock, const RuntimeIdentifier& runtime,
                                                                   const TrustedSessionKey& key,
                                                                   SessionAuthorizationLimits limits = {}) {
  auto context = std::make_shared<SessionAuthorizationContext>();
  context->runtime_id = runtime;
  context->public_session = "work";
  context->authorization = std::make_shared<SessionAuthorization>(clock, limits);
  context->trusted = TrustedSessionData{0, key};
  return context;
}

Kind kind_of(const std::shared_ptr<const SessionAuthorizationContext>& context) {
  return session_authorization_current_state(*context->authorization).kind;
}

TEST(TrustedSessionTable, RevokesOnlyItsOwnKnownSessions) {
  ManualClock clock;
  const RuntimeIdentifier runtime = runtime_with(0xA1);
  TrustedSessionTable table(runtime);
  auto first = trusted_context(clock, runtime, session_key(1));
  auto second = trusted_context(clock, runtime, session_key(2));
  table.enter(session_key(1), first);
  table.enter(session_key(2), second);

  // Another runtime's handle with a known key, and an unknown key.
  revoke_trusted_session(table, {session_key(1), runtime_with(0xB2)});
  revoke_trusted_session(table, {session_key(3), runtime});
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.find(session_key(1)), first);
  EXPECT_EQ(kind_of(first), Kind::active);
  EXPECT_EQ(kind_of(second), Kind::active);

  // A holder of the context sees the revocation at its next call.
  auto held = table.find(session_key(1));
  revoke_trusted_session(table, {session_key(1), runtime});
  EXPECT_EQ(table.find(session_key(1)), nullptr);
  EXPECT_EQ(table.size(), 1u);
  const auto refused = record_session_authorization_activity(*held->authorization);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->kind, Kind::revoked);
  EXPECT_EQ(kind_of(second), Kind::active);

  // Revoking it again is no error and changes nothing.
  revoke_trusted_session(table, {session_key(1), runtime});
  EXPECT_EQ(table.size(), 1u);
}

TEST(TrustedSessionTable, EnteringASessionDropsLapsedOnes) {
  ManualClock clock;
  const RuntimeIdentifier runtime = runtime_with(0x01);
  TrustedSessionTable table(runtime);
  auto idle = trusted_context(clock, runtime, session_key(1), {.idle_timeout = SecondsNanos{10, 0}});
  auto lasting = trusted_context(clock, runtime, session_key(2));
  table.enter(session_key(1), idle);
  table.enter(session_key(2), lasting);
  clock.advance(seconds(10));
  // The lapsed entry stays until the next session is entered.
  EXPECT_EQ(table.size(), 2u);
  table.enter(session_key(3), trusted_context(clock, runtime, session_key(3)));
  EXPECT_EQ(table.find(session_key(1)), nullptr);
  EXPECT_EQ(table.find(session_key(2)), lasting);
  EXPECT_NE(table.find(session_key(3)), nullptr);
  EXPECT_EQ(kind_of(idle), Kind::idle_expired);  // dropped, not revoked
  table.enter(session_key(4), nullptr);
  EXPECT_EQ(table.size(), 2u);
}

TEST(TrustedSessionTable, RevokeAllEmptiesTheTable) {
  ManualClock clock;
  const RuntimeIdentifier runtime = runtime_with(0x02);
  TrustedSessionTable table(runtime);
  std::vector<std::shared_ptr<const SessionAuthorizationContext>> held;
  for (std::uint8_t i = 0; i < 3; ++i) {
    held.push_back(trusted_context(clock, runtime, session_key(i)));
    table.enter(session_key(i), held.back());
  }
  revoke_all_trusted_sessions(table);
  EXPECT_EQ(table.size(), 0u);
  for (const auto& context : held) {
    EXPECT_EQ(kind_of(context), Kind::revoked);
  }
}

TEST(TrustedSessionTable, RevokeAllOfNothingAndRevocationIsFinal) {
  ManualClock clock;
  const RuntimeIdentifier runtime = runtime_with(0x03);
  TrustedSessionTable table(runtime);
  revoke_all_trusted_sessions(table);
  EXPECT_EQ(table.size(), 0u);

  SessionAuthorizationLimits limits;
  limits.idle_timeout = SecondsNanos{60, 0};
  limits.deadline = clock.now() + std::chrono::seconds(600);
  auto held = trusted_context(clock, runtime, session_key(1), limits);
  table.enter(session_key(1), held);
  revoke_all_trusted_sessions(table);
  EXPECT_EQ(table.size(), 0u);
  // Neither activity nor any later evaluation (idle, then past the
  // deadline) brings the authorization back or re-labels it.
  auto& record = *held->authorization;
  EXPECT_EQ(record_session_authorization_activity(record)->kind, Kind::revoked);
  for (const auto step : {std::chrono::seconds(61), std::chrono::seconds(600)}) {
    clock.advance(step);
    EXPECT_EQ(kind_of(held), Kind::revoked);
    EXPECT_EQ(record_session_authorization_activity(record)->kind, Kind::revoked);
  }
  // Entering it again does not revive it either.
  table.enter(session_key(1), held);
  EXPECT_EQ(kind_of(held), Kind::revoked);
}

// Calls record activity on their sessions while another thread revokes them
// through the table, a third opens short-lived sessions (entering one
// evaluates every entry under the table lock and drops the lapsed ones) and
// a fourth moves the clock. Every caller sees its session active until it
// sees it revoked, and revoked from then on.
TEST(TrustedSessionTableThreads, ActivityRacesRevocation) {
  ManualClock clock;
  const RuntimeIdentifier runtime = runtime_with(0x33);
  TrustedSessionTable table(runtime);
  constexpr int kSessions = 4;
  constexpr int kCallers = 8;
  constexpr int kWarmUp = 200;
  // Limits far away, so that only revocation ends these sessions, but every
  // evaluation reads both clocks.
  const SessionAuthorizationLimits lasting{
      .expires_at_unix_ms = unix_time_ms(clock) + span_ms({10ull * 365 * 24 * 3600, 0}),
      .deadline = deadline_after(clock.now(), {10ull * 365 * 24 * 3600, 0})};
  std::vector<std::shared_ptr<const SessionAuthorizationContext>> contexts;
  for (int i = 0; i < kSessions; ++i) {
    const auto key = session_key(static_cast<std::uint8_t>(i));
    contexts.push_back(trusted_context(clock, runtime, key, lasting));
    table.enter(key, contexts.back());
  }

  std::atomic<int> warmed{0};
  std::atomic<int> violations{0};
  std::atomic<bool> stop_helpers{false};
  ::zor::testing_support::BoundedLatch start(kCallers + 3);
  std::vector<std::thread> threads;
  for (int c = 0; c < kCallers; ++c) {
    threads.emplace_back([&, c] {
      const auto key = session_key(static_cast<std::uint8_t>(c % kSessions));
      auto context = table.find(key);
      start.arrive_and_wait();
      bool revoked = false;
      for (int n = 0; !revoked; ++n) {
        const auto lapsed = record_session_authorization_activity(*context->authorization);
        if (lapsed && lapsed->kind != Kind::revoked) {
          violations.fetch_add(1);  // nothing but revocation ends these sessions
        }
        const auto state = session_authorization_current_state(*context->authorization);
        if (lapsed && state.kind != Kind::revoked) {
          violations.fetch_add(1);  // revoked, then not
        }
        revoked = state.kind == Kind::revoked;
        if (n % 16 == 0 && table.find(key) == nullptr &&
            session_authorization_current_state(*context->authorization).kind != Kind::revoked) {
          violations.fetch_add(1);  // out of the table but not revoked
        }
        if (n == kWarmUp) {
          warmed.fetch_add(1);
        }
      }
      if (record_session_authorization_activity(*context->authorization).value_or(SessionAuthorizationState{})
              .kind != Kind::revoked) {
        violations.fetch_add(1);
      }
    });
  }
  threads.emplace_back([&] {  // opens short-lived sessions
    start.arrive_and_wait();
    for (int i = 0; !stop_helpers.load(); ++i) {
      const auto key = session_key(static_cast<std::uint8_t>(100 + i % 50));
      table.enter(key, trusted_context(clock, runtime, key, {.idle_timeout = SecondsNanos{5, 0}}));
    }
  });
  threads.emplace_back([&] {  // moves time
    start.arrive_and_wait();
    while (!stop_helpers.load()) {
      clock.advance(seconds(1));
      std::this_thread::yield();
    }
  });
  start.arrive_and_wait();
  while (warmed.load() < kCallers) {
    std::this_thread::yield();
  }
  for (int i = 0; i < kSessions; ++i) {
    revoke_trusted_session(table, {session_key(static_cast<std::uint8_t>(i)), runtime});
    EXPECT_EQ(kind_of(contexts[static_cast<std::size_t>(i)]), Kind::revoked);
  }
  for (int c = 0; c < kCallers; ++c) {
    threads[static_cast<std::size_t>(c)].join();
  }
  stop_helpers.store(true);
  for (std::size_t t = kCallers; t < threads.size(); ++t) {
    threads[t].join();
  }
  EXPECT_EQ(violations.load(), 0);
  for (int i = 0; i < kSessions; ++i) {
    EXPECT_EQ(table.find(session_key(static_cast<std::uint8_t>(i))), nullptr);
  }
  revoke_all_trusted_sessions(table);
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace zor::driver::core::authz
