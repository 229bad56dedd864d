#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/tests/bounded_wait.h"
#include "driver/core/session/admission.h"
#include "driver/core/session/registry.h"

namespace zor::driver::core::session {
namespace {

using testing_support::await_signal;
using testing_support::BoundedLatch;

using Outcome = std::expected<void, std::string>;

class CleanupTest : public ::testing::Test {
 protected:
  // Binds `label` for transport "t" and gives the lease back at once.
  void open(std::string_view label) {
    auto sessions = registry.lock();
    ASSERT_TRUE(sessions.bind_session_call(binding_code::create, label, "pub", "t", false, transport_kind::daemon,
                                           client_kind::direct, std::nullopt));
  }
  std::optional<SessionCleanupState> cleanup_of(std::string_view label) {
    auto sessions = registry.lock();
    const SessionEntry* entry = sessions.find(label);
    return entry != nullptr && entry->ended() ? entry->ended()->cleanup : std::nullopt;
  }

  ManualClock clock;
  SessionRegistry registry{clock};
};

TEST_F(CleanupTest, RetriesOnlyTheFailedHooks) {
  bool first_fails = true;
  std::vector<std::string> calls;
  registry.register_cleanup_hook("session_state", [&](std::string_view) -> Outcome {
    calls.emplace_back("first");
    if (first_fails) {
      return std::unexpected(std::string("store locked"));
    }
    return {};
  });
  registry.register_cleanup_hook("browser_state", [&](std::string_view) -> Outcome {
    calls.emplace_back("second");
    return {};
  });
  open("s");
  ASSERT_TRUE(registry.finish_session_end("s", 0, true, std::nullopt, std::nullopt));
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  ASSERT_TRUE(cleanup_of("s").has_value());

  auto report = registry.run_session_cleanup_hooks("s");
  EXPECT_EQ(report.failed_hooks, (std::vector<CleanupHookFailure>{{"session_state", "store locked"}}));
  EXPECT_FALSE(report.cleanup_complete);
  EXPECT_FALSE(report.cleanup_in_progress);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls.back(), "first");

  first_fails = false;
  report = registry.run_session_cleanup_hooks("s");
  EXPECT_TRUE(report.failed_hooks.empty());
  EXPECT_TRUE(report.cleanup_complete);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "first", "first"}));
  EXPECT_FALSE(cleanup_of("s").has_value());

  // Nothing left to do: complete, no hook called.
  report = registry.run_session_cleanup_hooks("s");
  EXPECT_TRUE(report.cleanup_complete);
  EXPECT_EQ(calls.size(), 4u);
  // Labels without a tombstone report complete as well.
  EXPECT_TRUE(registry.run_session_cleanup_hooks("unknown").cleanup_complete);
}

TEST_F(CleanupTest, AThrowingHookIsReportedAndLaterHooksStillRun) {
  bool later_ran = false;
  registry.register_cleanup_hook("recording", [](std::string_view) -> Outcome { throw std::runtime_error("boom"); });
  registry.register_cleanup_hook("empty", CleanupHook{});  // calling it throws too
  registry.register_cleanup_hook("browser_state", [&](std::string_view) -> Outcome {
    later_ran = true;
    return {};
  });
  open("s");
  ASSERT_TRUE(registry.finish_session_end("s", 0, true, std::nullopt, std::nullopt));
  EXPECT_TRUE(later_ran);
  const auto state = cleanup_of("s");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->failures, (std::vector<CleanupHookFailure>{{"recording", "cleanup hook panicked"},
                                                               {"empty", "cleanup hook panicked"}}));
  EXPECT_EQ(state->done_ids.size(), 1u);
  EXPECT_FALSE(state->running);
}

TEST_F(CleanupTest, ASecondRunGetsTheInProgressReport) {
  // The previous run left a failure behind.
  bool fail = true;
  std::promise<void> entered;
  std::promise<void> proceed;
  bool block = false;
  registry.register_cleanup_hook("slow", [&](std::string_view) -> Outcome {
    if (block) {
      entered.set_value();
      await_signal(proceed.get_future());
    }
    if (fail) {
      return std::unexpected(std::string("not yet"));
    }
    return {};
  });
  open("s");
  ASSERT_TRUE(registry.finish_session_end("s", 0, true, std::nullopt, std::nullopt));

  fail = false;
  block = true;
  auto first = std::async(std::launch::async, [&] { return registry.run_session_cleanup_hooks("s"); });
  await_signal(entered.get_future());
  const auto second = registry.run_session_cleanup_hooks("s");
  EXPECT_TRUE(second.cleanup_in_progress);
  EXPECT_FALSE(second.cleanup_complete);
  EXPECT_EQ(second.failed_hooks, (std::vector<CleanupHookFailure>{{"slow", "not yet"}}));
  proceed.set_value();
  await_signal(first);
  const auto report = first.get();
  EXPECT_TRUE(report.cleanup_complete);
  EXPECT_FALSE(report.cleanup_in_progress);
}

TEST_F(CleanupTest, HookSnapshotIsTakenAtTheEnd) {
  std::vector<std::string> calls;
  const auto record = [&](std::string name) {
    return [&calls, name](std::string_view) -> Outcome {
      calls.push_back(name);
      return std::unexpected(std::string("keep pending"));
    };
  };
  const auto early = registry.register_cleanup_hook("early", record("early"));
  open("s");
  ASSERT_TRUE(registry.finish_session_end("s", 0, true, std::nullopt, std::nullopt));
  registry.register_cleanup_hook("late", record("late"));
  registry.cleanup_hook_unregister(early);  // still part of the ended session's snapshot
  registry.run_session_cleanup_hooks("s");
  EXPECT_EQ(calls, (std::vector<std::string>{"early", "early"}));
}

// The fault class: a run that outlives its end. While the first end's run is
// held in a hook, the label's tombstone is removed and the label bound and
// ended again; whatever the first run did must count for nothing in the
// later end's cleanup, and the first run calls no further hook for it.
TEST_F(CleanupTest, AStaleRunNeverCompletesALaterEndOfTheLabel) {
  BoundedLatch entered(1);
  BoundedLatch proceed(1);
  std::atomic<int> recording_calls{0};
  std::atomic<int> browser_calls{0};
  registry.register_cleanup_hook("recording", [&](std::string_view) -> Outcome {
    if (recording_calls.fetch_add(1) == 0) {
      entered.count_down();  // the first end's run: held, then succeeds
      proceed.wait();
      return {};
    }
    return std::unexpected(std::string("disk busy"));  // every later call fails
  });
  registry.register_cleanup_hook("browser_state", [&](std::string_view) -> Outcome {
    ++browser_calls;
    return {};
  });
  open("s");
  std::thread first([&] { EXPECT_TRUE(registry.finish_session_end("s", 0, true, std::nullopt, std::nullopt)); });
  entered.wait();

  registry.lock().sessions().erase("s");  // the tombstone is pruned
  open("s");                              // a new session under the label
  ASSERT_TRUE(registry.finish_session_end("s", 0, true, std::nullopt, std::nullopt));
  EXPECT_EQ(recording_calls.load(), 2);
  EXPECT_EQ(browser_calls.load(), 1);

  proceed.count_down();
  first.join();
  EXPECT_EQ(browser_calls.load(), 1) << "the stale run called no further hook";
  const auto state = cleanup_of("s");
  ASSERT_TRUE(state.has_value()) << "the later end's failed hook was recorded as done";
  EXPECT_EQ(state->failures, (std::vector<CleanupHookFailure>{{"recording", "disk busy"}}));
  EXPECT_EQ(state->done_ids.size(), 1u);  // browser_state only
  EXPECT_FALSE(state->running);

  // The failed hook is retried, and the label cannot be revived before it
  // succeeds.
  SessionLeaseRequest revive;
  revive.label = "s";
  revive.public_label = "pub";
  revive.transport_id = "t";
  revive.explicit_start = true;
  auto revived = acquire_session_lease(registry, revive);
  ASSERT_FALSE(revived.has_value());
  EXPECT_EQ(revived.error().kind, SessionAdmissionRefusal::Kind::cleanup_incomplete);
  EXPECT_EQ(recording_calls.load(), 3);
}

// A stale run that ends while the later end's run is still going leaves that
// run's in-progress flag alone: no second run starts beside it.
TEST_F(CleanupTest, AStaleRunLeavesALaterRunInProgress) {
  BoundedLatch first_entered(1);
  BoundedLatch first_proceed(1);
  BoundedLatch second_entered(1);
  BoundedLatch second_proceed(1);
  std::atomic<int> calls{0};
  registry.register_cleanup_hook("recording", [&](std::string_view) -> Outcome {
    switch (calls.fetch_add(1)) {
      case 0:
        first_entered.count_down();
        first_proceed.wait();
        return {};
      case 1:
        second_entered.count_down();
        second_proceed.wait();
        return std::unexpected(std::string("disk busy"));
      default:
        return std::unexpected(std::string("disk busy"));
    }
  });
  open("s");
  std::thread first([&] { registry.finish_session_end("s", 0, true, std::nullopt, std::nullopt); });
  first_entered.wait();
  registry.lock().sessions().erase("s");
  open("s");
  std::thread second([&] { registry.finish_session_end("s", 0, true, std::nullopt, std::nullopt); });
  second_entered.wait();

  first_proceed.count_down();
  first.join();
  const auto during = registry.run_session_cleanup_hooks("s");
  EXPECT_TRUE(during.cleanup_in_progress);
  EXPECT_FALSE(during.cleanup_complete);
  EXPECT_EQ(calls.load(), 2) << "no hook ran beside the later end's run";

  second_proceed.count_down();
  second.join();
  const auto state = cleanup_of("s");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->failures, (std::vector<CleanupHookFailure>{{"recording", "disk busy"}}));
  EXPECT_TRUE(state->done_ids.empty());
  EXPECT_FALSE(state->running);
}

TEST_F(CleanupTest, ANewerEndDuringARunStartsOverOnTheNewList) {
  std::vector<std::string> calls;
  bool end_again = true;
  registry.register_cleanup_hook("a", [&](std::string_view label) -> Outcome {
    calls.emplace_back("a");
    if (end_again) {
      end_again = false;
      // An end on request arrives for the idle-expired session while its
      // cleanup runs: the state is reset; this run must notice.
      EXPECT_TRUE(registry.finish_session_end(label, 0, true, std::nullopt, std::nullopt));
    }
    return {};
  });
  registry.register_cleanup_hook("b", [&](std::string_view) -> Outcome {
    calls.emplace_back("b");
    return {};
  });
  open("s");
  clock.advance(std::chrono::seconds(301));
  ASSERT_TRUE(registry.finish_session_end("s", kEndReasonIdle, false, std::nullopt, std::chrono::seconds(300)));
  // The run notices the newer end before its next hook: "b" is not called
  // for the superseded end.
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "a", "b"}));
  auto sessions = registry.lock();
  const auto* ended = sessions.find("s")->ended();
  EXPECT_EQ(ended->end_kind, end_kind::requested);
  EXPECT_FALSE(ended->cleanup.has_value());
}

TEST_F(CleanupTest, ResetKeepsRunningAndForgetsProgress) {
  SessionCleanupState state;
  state.running = true;
  state.done_ids = {1, 2};
  state.failures = {{"x", "y"}};
  state.end_flag = 1;
  state.generation = 4;
  state.run_generation = 4;
  auto reset = reset_session_cleanup_state(state, 0, {CleanupHookRegistration{5, "n", nullptr}}, 9);
  EXPECT_TRUE(reset.running);
  EXPECT_TRUE(reset.done_ids.empty());
  EXPECT_TRUE(reset.failures.empty());
  EXPECT_EQ(reset.end_flag, 0);
  EXPECT_EQ(reset.generation, 9u);
  EXPECT_EQ(reset.run_generation, 4u) << "the run in progress still knows which end it took up";
  ASSERT_EQ(reset.hooks.size(), 1u);
  auto fresh = reset_session_cleanup_state(std::nullopt, 1, {}, 10);
  EXPECT_FALSE(fresh.running);
  EXPECT_EQ(fresh.end_flag, 1);
  EXPECT_EQ(fresh.generation, 10u);
}

TEST_F(CleanupTest, EveryEndDrawsItsOwnGeneration) {
  open("s");
  ASSERT_TRUE(registry.finish_session_end("s", kEndReasonIdle, false, std::nullopt, std::nullopt));
  registry.register_cleanup_hook("pending", [](std::string_view) -> Outcome {
    return std::unexpected(std::string("keep pending"));
  });
  ASSERT_TRUE(registry.finish_session_end("s", 0, true, std::nullopt, std::nullopt));  // resets the cleanup
  const auto reset = cleanup_of("s");
  ASSERT_TRUE(reset.has_value());
  registry.lock().sessions().erase("s");
  open("s");
  ASSERT_TRUE(registry.finish_session_end("s", 0, true, std::nullopt, std::nullopt));
  const auto later = cleanup_of("s");
  ASSERT_TRUE(later.has_value());
  EXPECT_GT(reset->generation, 0u);
  EXPECT_GT(later->generation, reset->generation);
}

TEST_F(CleanupTest, HookRegistries) {
  const auto id = registry.next_cleanup_hook_id();
  EXPECT_FALSE(registry.cleanup_hook_register(id, "first", [](std::string_view) -> Outcome { return {}; }));
  auto replaced = registry.cleanup_hook_register(id, "second", [](std::string_view) -> Outcome { return {}; });
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->name, "first");
  const auto other = registry.register_cleanup_hook("third", [](std::string_view) -> Outcome { return {}; });
  auto snapshot = registry.snapshot_cleanup_hooks();
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot[0].name, "second");
  EXPECT_EQ(snapshot[1].name, "third");
  EXPECT_LT(snapshot[0].id, snapshot[1].id);
  registry.cleanup_hook_unregister(other);
  registry.cleanup_hook_unregister(12345);
  EXPECT_EQ(registry.snapshot_cleanup_hooks().size(), 1u);

  const auto hidden = registry.register_cursor_visibility_provider([](std::string_view) {
    return CursorSessionStatus{};
  });
  registry.register_cursor_visibility_provider([](std::string_view) {
    CursorSessionStatus status;
    status.status = CursorSessionStatus::Flags{false, true, true, true};
    return status;
  });
  auto providers = registry.cursor_visibility_providers();
  ASSERT_EQ(providers.size(), 2u);
  EXPECT_FALSE((*providers[0])("s").status.has_value());  // registration order
  EXPECT_TRUE((*providers[1])("s").status->visible);
  registry.cursor_visibility_provider_unregister(hidden);
  EXPECT_EQ(registry.cursor_visibility_providers().size(), 1u);

  const auto recording = registry.register_recording_activity_provider([](std::string_view label) {
    return label == "rec";
  });
  ASSERT_EQ(registry.recording_activity_providers().size(), 1u);
  EXPECT_TRUE((*registry.recording_activity_providers()[0])("rec"));
  registry.recording_activity_provider_unregister(recording);
  EXPECT_TRUE(registry.recording_activity_providers().empty());
}

}  // namespace
}  // namespace zor::driver::core::session
