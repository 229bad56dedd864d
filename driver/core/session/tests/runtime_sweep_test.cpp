#include "driver/core/session/runtime_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
  EXPECT_EQ(registry.lock().find_ended(mine + "a")->end_kind, end_kind::unrequested);

  forget_runtime_sessions(registry, mine);
  remove_runtime_identity(registry, "aa");
  EXPECT_FALSE(has_entry(mine + "a"));
  EXPECT_FALSE(has_transport(mine + "transport"));
  EXPECT_TRUE(has_entry(theirs + "b"));
  EXPECT_TRUE(has_transport(theirs + "transport"));
  EXPECT_EQ(registry.lock().runtime_identities(), (std::set<std::string, std::less<>>{"bb"}));
}

}  // namespace
}  // namespace zor::driver::core::session
