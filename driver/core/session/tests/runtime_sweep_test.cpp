#include "driver/core/session/runtime_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/bounded_wait.h"
#include "driver/core/tool/refusals.h"

namespace zor::driver::core::session {
namespace {

using std::chrono::seconds;

class RuntimeSweepTest : public ::testing::Test {
 protected:
  void put_live(const std::string& label, const std::string& owner, std::uint64_t in_flight = 0,
                std::optional<Duration> idle_limit = std::nullopt) {
    auto sessions = registry.lock();
    LiveSession live;
    live.owner = owner;
    live.bound_at = live.last_activity = sessions.now();
    live.in_flight = in_flight;
    live.idle_limit = idle_limit;
    live.generation = sessions.next_generation();
    sessions.put_session_entry(label, SessionEntry{live});
  }
  void retire(const std::string& transport) { registry.lock().retired_transports()[transport] = clock.now(); }
  bool has_entry(std::string_view label) { return registry.lock().find(label) != nullptr; }
  bool has_transport(std::string_view label) { return registry.lock().retired_transports().contains(label); }
  std::vector<std::string> idle(std::string_view prefix, Duration default_idle) {
    auto sessions = registry.lock();
    auto labels = list_idle_sessions(sessions, prefix, sessions.now(), default_idle);
    std::sort(labels.begin(), labels.end());
    return labels;
  }

  ManualClock clock;
  SessionRegistry registry{clock};
  std::vector<std::string> hook_calls;
};

TEST_F(RuntimeSweepTest, OrphanIsClearedOnceItsOwnersRecordIsThreeHundredSecondsOld) {
  registry.register_cleanup_hook("first", [this](std::string_view label) -> std::expected<void, std::string> {
    hook_calls.push_back("first:" + std::string(label));
    return std::unexpected(std::string("fails, and the next hook still runs"));
  });
  registry.register_cleanup_hook("second", [this](std::string_view label) -> std::expected<void, std::string> {
    hook_calls.push_back("second:" + std::string(label));
    return {};
  });
  put_live("orphan", "gone");
  put_live("busy", "gone", 1);
  put_live("self-owned", "self-owned");
  retire("gone");
  retire("unnamed");
  retire("self-owned");

  clock.advance(seconds(299));
  EXPECT_TRUE(sweep_orphaned_sessions(registry).empty());
  EXPECT_TRUE(has_entry("orphan"));
  EXPECT_TRUE(has_transport("unnamed"));
  EXPECT_TRUE(hook_calls.empty());

  clock.advance(seconds(1));
  EXPECT_EQ(sweep_orphaned_sessions(registry), std::vector<std::string>{"orphan"});
  EXPECT_EQ(hook_calls, (std::vector<std::string>{"first:orphan", "second:orphan"}));
  EXPECT_FALSE(has_entry("orphan"));
  // A busy session is kept, and the record it names stays however old.
  EXPECT_TRUE(has_entry("busy"));
  clock.advance(seconds(10000));
  sweep_orphaned_sessions(registry);
  EXPECT_TRUE(has_transport("gone"));
  // Records nobody names go; a session that owns itself names nothing.
  EXPECT_FALSE(has_transport("unnamed"));
  EXPECT_FALSE(has_transport("self-owned"));
  EXPECT_TRUE(has_entry("self-owned"));
}

TEST_F(RuntimeSweepTest, IdleListTakesOnlyTheRuntimesSettledSessionsPastTheirLimit) {
  const std::string prefix = "__zor_runtime_00000000000000000000000000000001:";
  put_live(prefix + "idle", "t");
  put_live(prefix + "busy", "t", 1);
  put_live(prefix + "own-limit", "t", 0, seconds(1000));
  put_live("__zor_runtime_00000000000000000000000000000002:other", "t");
  put_live("default", "t");
  put_live("", "t");
  clock.advance(seconds(299));
  EXPECT_TRUE(idle(prefix, seconds(300)).empty());
  clock.advance(seconds(1));
  EXPECT_EQ(idle(prefix, seconds(300)), std::vector<std::string>{prefix + "idle"});
  EXPECT_EQ(idle("", seconds(300)),
            (std::vector<std::string>{prefix + "idle", "__zor_runtime_00000000000000000000000000000002:other"}));
  clock.advance(seconds(700));
  EXPECT_EQ(idle(prefix, seconds(300)), (std::vector<std::string>{prefix + "idle", prefix + "own-limit"}));

  EXPECT_TRUE(end_idle_session(registry, prefix + "idle", seconds(300)));
  EXPECT_NE(registry.lock().find_ended(prefix + "idle"), nullptr);
  // Decided again under the locks: a busy session is not ended.
  EXPECT_FALSE(end_idle_session(registry, prefix + "busy", seconds(300)));
}

TEST_F(RuntimeSweepTest, IdleListSkipsALastUseInTheFuture) {
  put_live("p:later", "t");
  auto sessions = registry.lock();
  const auto earlier = sessions.now() - seconds(1000);
  EXPECT_TRUE(list_idle_sessions(sessions, "p:", earlier, seconds(0)).empty());
}

TEST_F(RuntimeSweepTest, RuntimeTeardownEndsThenForgetsItsNamespaceOnly) {
  const std::string mine = "__zor_runtime_aa:";
  const std::string theirs = "__zor_runtime_bb:";
  registry.register_cleanup_hook("record", [this](std::string_view label) -> std::expected<void, std::string> {
    hook_calls.emplace_back(label);
    return {};
  });
  put_live(mine + "a", "t");
  put_live(theirs + "b", "t");
  retire(mine + "transport");
  retire(theirs + "transport");
  {
    auto sessions = registry.lock();
    sessions.runtime_identities().insert("aa");
    sessions.runtime_identities().insert("bb");
  }

  end_runtime_sessions(registry, mine);
  EXPECT_EQ(hook_calls, std::vector<std::string>{mine + "a"});
  ASSERT_NE(registry.lock().find_ended(mine + "a"), nullptr);
  // Ended the way `end_session` ends one, without naming a transport.
  EXPECT_EQ(registry.lock().find_ended(mine + "a")->end_kind, end_kind::requested);

  forget_runtime_sessions(registry, mine);
  remove_runtime_identity(registry, "aa");
  EXPECT_FALSE(has_entry(mine + "a"));
  EXPECT_FALSE(has_transport(mine + "transport"));
  EXPECT_TRUE(has_entry(theirs + "b"));
  EXPECT_TRUE(has_transport(theirs + "transport"));
  EXPECT_EQ(registry.lock().runtime_identities(), (std::set<std::string, std::less<>>{"bb"}));
}

// ---- The idle walk, the runtime's end and its suspension ------------------------

const std::string kRuntimeA = "__zor_runtime_0123456789abcdef0123456789abcdef:";

// What the walk sees of one entry.
struct EntrySetup {
  const char* name;
  std::string label;
  SessionPhase phase = SessionPhase::active;
  std::uint64_t in_flight = 0;
  std::optional<Duration> idle_limit;
  // How long before the walk's `now` the entry was last used (negative:
  // after it).
  Duration age{};
  std::string prefix = kRuntimeA;
  bool reported = false;
};

void put_entry(LockedSessions& sessions, const EntrySetup& setup, Clock::Steady now) {
  if (setup.phase == SessionPhase::ended) {
    EndedSession ended;
    ended.owner = "t";
    sessions.put_session_entry(setup.label, SessionEntry{ended});
    return;
  }
  LiveSession live;
  live.owner = "t";
  live.bound_at = live.last_activity = now - setup.age;
  live.in_flight = setup.in_flight;
  live.idle_limit = setup.idle_limit;
  live.generation = sessions.next_generation();
  if (setup.phase == SessionPhase::ending) {
    live.ending = EndRequest{0, true};
  }
  sessions.put_session_entry(setup.label, SessionEntry{live});
}

TEST(FindIdleRuntimeSession, ReportsOnlySettledSessionsOfThePrefixPastTheirLimit) {
  const Duration default_idle = seconds(300);
  const EntrySetup cases[] = {
      {.name = "idle exactly the default", .label = kRuntimeA + "w", .age = seconds(300), .reported = true},
      {.name = "one nanosecond short of the default", .label = kRuntimeA + "w",
       .age = seconds(300) - std::chrono::nanoseconds(1)},
      {.name = "idle for ages", .label = kRuntimeA + "w", .age = seconds(10'000'000), .reported = true},
      {.name = "default, even with an empty prefix", .label = "default", .age = seconds(100'000), .prefix = ""},
      {.name = "empty label, empty prefix", .label = "", .age = seconds(100'000), .prefix = ""},
      {.name = "any other label, empty prefix", .label = "x", .age = seconds(300), .prefix = "", .reported = true},
      {.name = "a call in flight, however old", .label = kRuntimeA + "w", .in_flight = 1,
       .age = seconds(10'000'000)},
      {.name = "last use after now", .label = kRuntimeA + "w", .age = -seconds(1)},
      {.name = "last use after now, zero limit", .label = kRuntimeA + "w", .idle_limit = seconds(0),
       .age = -std::chrono::nanoseconds(1)},
      {.name = "own limit longer than the default", .label = kRuntimeA + "w", .idle_limit = seconds(1000),
       .age = seconds(999)},
      {.name = "own limit reached", .label = kRuntimeA + "w", .idle_limit = seconds(1000), .age = seconds(1000),
       .reported = true},
      {.name = "own limit shorter than the default", .label = kRuntimeA + "w", .idle_limit = seconds(10),
       .age = seconds(10), .reported = true},
      {.name = "own limit of zero, used just now", .label = kRuntimeA + "w", .idle_limit = seconds(0),
       .age = seconds(0), .reported = true},
      {.name = "ending with no call left", .label = kRuntimeA + "w", .phase = SessionPhase::ending,
       .age = seconds(300), .reported = true},
      {.name = "ended", .label = kRuntimeA + "w", .phase = SessionPhase::ended, .age = seconds(10'000)},
      {.name = "another runtime", .label = "__zor_runtime_ffffffffffffffffffffffffffffffff:w",
       .age = seconds(10'000)},
      {.name = "label shorter than the prefix", .label = kRuntimeA.substr(0, 20), .age = seconds(10'000)},
      {.name = "the prefix without its colon", .label = kRuntimeA.substr(0, kRuntimeA.size() - 1),
       .age = seconds(10'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    SessionRegistry registry{clock};
    auto sessions = registry.lock();
    const Clock::Steady now = sessions.now();
    put_entry(sessions, c, now);
    const auto& entries = sessions.sessions();
    auto next = entries.cbegin();
    const auto found = find_idle_runtime_session(next, entries.cend(), c.prefix, now, default_idle);
    if (c.reported) {
      EXPECT_EQ(found, c.label);
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
    EXPECT_EQ(next, entries.cend());
  }
}

TEST(FindIdleRuntimeSession, TheWalkResumesAfterEachFind) {
  ManualClock clock;
  SessionRegistry registry{clock};
  auto sessions = registry.lock();
  const Clock::Steady now = sessions.now();
  const std::set<std::string> idle{kRuntimeA + "a", kRuntimeA + "b", kRuntimeA + "c"};
  for (const auto& label : idle) {
    put_entry(sessions, {.label = label, .age = seconds(400)}, now);
  }
  put_entry(sessions, {.label = kRuntimeA + "busy", .in_flight = 2, .age = seconds(400)}, now);
  put_entry(sessions, {.label = kRuntimeA + "fresh", .age = seconds(1)}, now);

  const auto& entries = sessions.sessions();
  auto next = entries.cbegin();
  std::vector<std::string> found;
  while (auto label = find_idle_runtime_session(next, entries.cend(), kRuntimeA, now, seconds(300))) {
    found.push_back(*label);
    ASSERT_LE(found.size(), idle.size());
  }
  // Each once, in the registry's own order.
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), idle);
  EXPECT_EQ(found.size(), idle.size());
  std::vector<std::string> in_order;
  for (const auto& [label, entry] : entries) {
    if (idle.contains(label)) in_order.push_back(label);
  }
  EXPECT_EQ(found, in_order);
  EXPECT_EQ(list_idle_sessions(sessions, kRuntimeA, now, seconds(300)), in_order);
}

// Cleanup hooks that count their runs per label and take the registry lock
// themselves, as real hooks do.
class RuntimeEndTest : public ::testing::Test {
 protected:
  RuntimeEndTest() {
    registry.register_cleanup_hook("count", [this](std::string_view label) -> std::expected<void, std::string> {
      (void)registry.lock().find(label);  // would deadlock if the end held the lock
      std::lock_guard lock(mutex);
      ++runs[std::string(label)];
      order.emplace_back(label);
      return {};
    });
  }
  void put_live(const std::string& label) {
    auto sessions = registry.lock();
    put_entry(sessions, {.label = label}, sessions.now());
  }
  // An ended session whose every hook is still owed.
  void put_ended_owing(const std::string& label) {
    auto sessions = registry.lock();
    EndedSession ended;
    ended.owner = "t";
    ended.cleanup =
        reset_session_cleanup_state(std::nullopt, 0, sessions.snapshot_cleanup_hooks(), sessions.next_generation());
    sessions.put_session_entry(label, SessionEntry{ended});
  }
  // An ended session whose hooks all ran.
  void put_ended_clean(const std::string& label) {
    auto sessions = registry.lock();
    EndedSession ended;
    ended.owner = "t";
    sessions.put_session_entry(label, SessionEntry{ended});
  }
  std::map<std::string, int> runs_copy() {
    std::lock_guard lock(mutex);
    return runs;
  }
  SessionPhase phase(std::string_view label) {
    auto sessions = registry.lock();
    const SessionEntry* entry = sessions.find(label);
    return entry != nullptr ? entry->phase() : SessionPhase{};
  }

  ManualClock clock;
  SessionRegistry registry{clock};
  std::mutex mutex;
  std::map<std::string, int> runs;
  std::vector<std::string> order;
};

TEST_F(RuntimeEndTest, EndsLiveThenOwedSessionsAndRunsEachCleanupOnce) {
  const std::string other = "__zor_runtime_ffffffffffffffffffffffffffffffff:x";
  put_live(kRuntimeA + "active");
  put_live(kRuntimeA + "ending");
  put_ended_owing(kRuntimeA + "owed");
  put_ended_clean(kRuntimeA + "clean");
  put_live(other);
  auto lease = registry.lock().lease_call(kRuntimeA + "ending");
  ASSERT_TRUE(lease);

  end_runtime_sessions(registry, kRuntimeA);
  // The live session first, then the one that owed its cleanup; the one with
  // a call in flight waits for it.
  EXPECT_EQ(order, (std::vector<std::string>{kRuntimeA + "active", kRuntimeA + "owed"}));
  EXPECT_EQ(phase(kRuntimeA + "active"), SessionPhase::ended);
  EXPECT_EQ(phase(kRuntimeA + "ending"), SessionPhase::ending);
  EXPECT_FALSE(registry.lock().find_ended(kRuntimeA + "owed")->cleanup);
  EXPECT_EQ(phase(other), SessionPhase::active);

  lease->release();
  EXPECT_EQ(phase(kRuntimeA + "ending"), SessionPhase::ended);
  EXPECT_EQ(runs_copy(), (std::map<std::string, int>{
                             {kRuntimeA + "active", 1}, {kRuntimeA + "ending", 1}, {kRuntimeA + "owed", 1}}));

  // Nothing is owed any more: a second end runs no hook.
  end_runtime_sessions(registry, kRuntimeA);
  EXPECT_EQ(order.size(), 3U);
}

TEST_F(RuntimeEndTest, ARuntimeWithoutSessionsEndsNothing) {
  put_live("__zor_runtime_ffffffffffffffffffffffffffffffff:x");
  put_ended_owing("__zor_runtime_ffffffffffffffffffffffffffffffff:y");
  put_live("default");
  end_runtime_sessions(registry, kRuntimeA);
  EXPECT_TRUE(runs_copy().empty());
  EXPECT_EQ(phase("__zor_runtime_ffffffffffffffffffffffffffffffff:x"), SessionPhase::active);
  EXPECT_EQ(phase("default"), SessionPhase::active);
}

TEST_F(RuntimeEndTest, TheColonEndsTheRuntimeIdentifier) {
  // Runtimes "1" and "12": neither prefix reaches the other's sessions.
  const std::string one = "__zor_runtime_1:";
  const std::string twelve = "__zor_runtime_12:";
  put_live(one + "a");
  put_live(twelve + "a");
  put_ended_owing(twelve + "b");
  clock.advance(seconds(300));
  {
    auto sessions = registry.lock();
    EXPECT_EQ(list_idle_sessions(sessions, one, sessions.now(), seconds(300)), std::vector<std::string>{one + "a"});
    EXPECT_EQ(list_idle_sessions(sessions, twelve, sessions.now(), seconds(300)),
              std::vector<std::string>{twelve + "a"});
  }
  end_runtime_sessions(registry, one);
  EXPECT_EQ(runs_copy(), (std::map<std::string, int>{{one + "a", 1}}));
  EXPECT_EQ(phase(twelve + "a"), SessionPhase::active);
  end_runtime_sessions(registry, twelve);
  EXPECT_EQ(runs_copy(), (std::map<std::string, int>{{one + "a", 1}, {twelve + "a", 1}, {twelve + "b", 1}}));
}

TEST_F(RuntimeEndTest, TheEndRacingTheLastCallRunsTheHooksOnce) {
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    const std::string label = kRuntimeA + std::to_string(round);
    put_live(label);
    auto lease = registry.lock().lease_call(label);
    ASSERT_TRUE(lease);
    zor::testing_support::BoundedLatch start(2);
    {
      std::jthread call([&] {
        start.arrive_and_wait();
        lease->release();
      });
      start.arrive_and_wait();
      end_runtime_sessions(registry, kRuntimeA);
    }
    EXPECT_EQ(phase(label), SessionPhase::ended) << label;
  }
  const auto counted = runs_copy();
  ASSERT_EQ(counted.size(), static_cast<std::size_t>(kRounds));
  for (const auto& [label, count] : counted) {
    EXPECT_EQ(count, 1) << label;
  }
}

TEST(ClearRuntimeSuspension, RemovesOnlyTheNamedIdentity) {
  tool::RevokedRuntimes revoked;
  const std::string a = "0123456789abcdef0123456789abcdef";
  const std::string b = "0123456789abcdef0123456789abcdee";
  revoked.add(a);
  clear_runtime_suspension(revoked, b);  // not in the set: nothing changes
  EXPECT_TRUE(revoked.contains(a));
  clear_runtime_suspension(revoked, a.substr(1));
  EXPECT_TRUE(revoked.contains(a));
  clear_runtime_suspension(revoked, a);
  EXPECT_FALSE(revoked.contains(a));
  clear_runtime_suspension(revoked, a);
  EXPECT_FALSE(revoked.contains(a));
}

}  // namespace
}  // namespace zor::driver::core::session
