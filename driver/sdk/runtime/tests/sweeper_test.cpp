#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "common/tests/bounded_wait.h"
#include "driver/core/session/runtime_sweep.h"
#include "driver/core/tool/refusals.h"
#include "driver/sdk/runtime/runtime.h"
#include "driver/sdk/runtime/tests/runtime_fixture.h"
#include "driver/sdk/runtime/tests/session_fixture.h"

namespace zor::driver::sdk::runtime {
namespace {

using std::chrono::seconds;

class RuntimeSweeperTest : public testing::RuntimeFixture {
 protected:
  void put_live(const std::string& label, std::uint64_t in_flight = 0) {
    auto locked = sessions.lock();
    core::session::LiveSession live;
    live.owner = label;
    live.bound_at = live.last_activity = locked.now();
    live.in_flight = in_flight;
    live.generation = locked.next_generation();
    locked.put_session_entry(label, core::session::SessionEntry{live});
  }
  bool is_live(std::string_view label) { return sessions.lock().find_live(label) != nullptr; }
  // A runtime whose turns the test runs by hand: its own sweeper would turn
  // too, on its thread, once the clock passes 30 s.
  std::shared_ptr<EmbeddedRuntime> create_turned_by_hand() {
    auto runtime = create();
    if (runtime) stop_idle_sweeper(*runtime);
    return runtime;
  }
};

TEST_F(RuntimeSweeperTest, IdlePassEndsOnlyThisRuntimesSettledSessions) {
  auto runtime = create_turned_by_hand();
  ASSERT_NE(runtime, nullptr);
  const std::string mine = runtime->label_prefix();
  put_live(mine + "idle");
  put_live(mine + "busy", 1);
  put_live("__zor_runtime_ffffffffffffffffffffffffffffffff:theirs");
  put_live("default");
  clock.advance(seconds(300));
  run_sweeper_turn(*runtime, seconds(300), 300);
  EXPECT_FALSE(is_live(mine + "idle"));
  EXPECT_TRUE(is_live(mine + "busy"));
  EXPECT_TRUE(is_live("__zor_runtime_ffffffffffffffffffffffffffffffff:theirs"));
  EXPECT_TRUE(is_live("default"));
}

TEST_F(RuntimeSweeperTest, RecordingIdleStopTakesOnlyTheSnapshotsRecording) {
  auto runtime = create_turned_by_hand();
  ASSERT_NE(runtime, nullptr);
  recordings->start(7, "work");
  // Not idle long enough yet.
  clock.advance(seconds(299));
  run_sweeper_turn(*runtime, seconds(300), 300);
  EXPECT_TRUE(log_copy().empty());
  clock.advance(seconds(1));
  run_sweeper_turn(*runtime, seconds(300), 300);
  EXPECT_EQ(log_copy(), std::vector<std::string>{"stop recording id 7"});
  EXPECT_FALSE(recordings->recording_state_snapshot().enabled);
}

TEST_F(RuntimeSweeperTest, AWallClockBeforeTheLastCallStopsNothing) {
  auto runtime = create_turned_by_hand();
  ASSERT_NE(runtime, nullptr);
  recordings->start(1, "work");
  clock.set_wall(clock.wall_now() - std::chrono::hours(24));
  run_sweeper_turn(*runtime, seconds(300), 1);
  EXPECT_TRUE(log_copy().empty());
  EXPECT_TRUE(recordings->recording_state_snapshot().enabled);
}

TEST_F(RuntimeSweeperTest, TheThreadTurnsEveryThirtySecondsOfItsClock) {
  struct Turns {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
  };
  auto turns = std::make_shared<Turns>();
  services.after_sweeper_turn = [turns] {
    std::lock_guard lock(turns->mutex);
    ++turns->count;
    turns->changed.notify_all();
  };
  environment.set(std::string(kSessionIdleTtlVariable), "+45");
  auto runtime = create();
  ASSERT_NE(runtime, nullptr);
  const std::string label = runtime->label_prefix() + "work";
  put_live(label);

  const auto turn = [&](int expected) {
    clock.await_waiters(1);
    clock.advance(seconds(30));
    std::unique_lock lock(turns->mutex);
    zor::testing_support::await_condition(turns->changed, lock, [&] { return turns->count >= expected; });
  };
  turn(1);
  EXPECT_TRUE(is_live(label));  // 30 s of 45
  turn(2);
  EXPECT_FALSE(is_live(label));  // 60 s
}

TEST_F(RuntimeSweeperTest, TeardownRunsItsStepsInOrder) {
  struct Seen {
    std::uint8_t gate;
    bool sweeper_stopped;
    std::size_t contexts;
  };
  std::vector<Seen> seen;
  EmbeddedRuntime* watched = nullptr;
  const auto step = [&](std::string name) {
    return [&, name](std::string_view value) {
      log->push_back(name + " " + std::string(value));
      seen.push_back(
          Seen{watched->gate.load(), !watched->sweeper.has_value(), watched->authorization->contexts.size()});
    };
  };
  services.teardown.end_runtime_sessions = step("end");
  services.teardown.forget_runtime_sessions = step("forget");
  services.teardown.remove_runtime_identity = step("identity");
  services.teardown.clear_runtime_suspension = step("suspension");

  for (const bool already_shut : {false, true}) {
    SCOPED_TRACE(already_shut);
    log->clear();
    seen.clear();
    auto runtime = create();
    ASSERT_NE(runtime, nullptr);
    watched = runtime.get();
    auto session = testing::open_session(runtime, "work", clock);
    const auto context = session->context;
    const std::string prefix = runtime->label_prefix();
    const std::string identity = runtime->runtime_id_text();
    if (already_shut) {
      runtime->gate = gate_state::shut_down;
    }
    session.reset();
    runtime.reset();

    std::vector<std::string> expected{"end " + prefix, "forget " + prefix, "identity " + identity,
                                      "suspension " + identity};
    if (!already_shut) {
      expected.push_back("stop recording any");
    }
    EXPECT_EQ(*log, expected);
    for (const auto& s : seen) {
      EXPECT_EQ(s.gate, gate_state::shut_down);
      EXPECT_TRUE(s.sweeper_stopped);
      EXPECT_EQ(s.contexts, 0U);
    }
    EXPECT_EQ(core::authz::session_authorization_current_state(*context->authorization).kind,
              core::authz::SessionAuthorizationState::Kind::revoked);
  }
}

TEST_F(RuntimeSweeperTest, DefaultTeardownClearsTheRuntimesSessionsAndIdentity) {
  auto runtime = create();
  ASSERT_NE(runtime, nullptr);
  const std::string prefix = runtime->label_prefix();
  put_live(prefix + "work");
  put_live("elsewhere");
  sessions.lock().runtime_identities().insert(runtime->runtime_id_text());
  runtime.reset();
  EXPECT_EQ(sessions.lock().find(prefix + "work"), nullptr);
  EXPECT_TRUE(is_live("elsewhere"));
  EXPECT_TRUE(sessions.lock().runtime_identities().empty());
}

TEST_F(RuntimeSweeperTest, TeardownLiftsTheRuntimesRevokeAllSuspension) {
  auto runtime = create();
  ASSERT_NE(runtime, nullptr);
  runtime->state->registry->tools->register_shared(
      std::make_shared<testing::ArgumentKeepingTool>(testing::kKeepTool, contract::tool_result_text("kept")));
  auto session = testing::open_session(runtime, "work", clock);
  const std::string identity = runtime->runtime_id_text();
  auto& revoked = core::tool::revoked_runtimes();
  const std::string someone_else = "fedcba9876543210fedcba9876543210";
  revoked.add(someone_else);
  revoked.add(identity);
  const auto refused = runtime_tool_call(session, testing::kKeepTool, Json::object());
  EXPECT_NE(refused.text.find("authorization_suspended"), std::string::npos) << refused.text;

  session.reset();
  runtime.reset();
  EXPECT_FALSE(revoked.contains(identity));
  EXPECT_TRUE(revoked.contains(someone_else));
  revoked.remove(someone_else);
}

TEST_F(RuntimeSweeperTest, TeardownRunsTheCleanupASessionStillOwes) {
  std::vector<std::string> cleaned;
  const auto hook = sessions.register_cleanup_hook("watch", [&](std::string_view label) -> std::expected<void, std::string> {
    cleaned.emplace_back(label);
    return {};
  });
  auto runtime = create();
  ASSERT_NE(runtime, nullptr);
  const std::string owed = runtime->label_prefix() + "owed";
  {
    auto locked = sessions.lock();
    core::session::EndedSession ended;
    ended.owner = owed;
    ended.cleanup = core::session::reset_session_cleanup_state(std::nullopt, 0, locked.snapshot_cleanup_hooks(),
                                                               locked.next_generation());
    locked.put_session_entry(owed, core::session::SessionEntry{ended});
  }
  runtime.reset();
  EXPECT_EQ(std::count(cleaned.begin(), cleaned.end(), owed), 1);
  sessions.cleanup_hook_unregister(hook);
}

}  // namespace
}  // namespace zor::driver::sdk::runtime
