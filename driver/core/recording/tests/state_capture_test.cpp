#include "driver/core/recording/state_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace zor::driver::core::recording {
namespace {

using namespace std::chrono_literals;

const std::vector<std::uint8_t> kImage{1, 2, 3};

// Waits (30 s at most, as a guard) until the table has no entry for `pid`.
bool wait_until_idle(StateCaptureTable& table, std::int64_t pid) {
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while (table.busy(pid)) {
    if (std::chrono::steady_clock::now() > guard) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

class StateCaptureTest : public ::testing::Test {
 protected:
  StateCaptureTest() {
    hooks.capture.install(std::make_shared<const RecordingCaptureHook>(
        [](std::optional<std::uint64_t>, std::optional<std::uint64_t>)
            -> std::expected<std::vector<std::uint8_t>, std::string_view> { return kImage; }));
  }
  StateCaptureContext context() { return StateCaptureContext{hooks, clock, table}; }
  void install_walk(RecordingWindowStateHook hook) {
    hooks.window_state.install(std::make_shared<const RecordingWindowStateHook>(std::move(hook)));
  }

  RecordingHookCells hooks;
  ManualClock clock;
  StateCaptureTable table;
};

TEST(StateCaptureBudget, DoublesPerAttemptUpToTheCap) {
  struct Case {
    std::uint64_t budget;
    std::uint32_t attempt;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {1000, 0, 1000},
      {1000, 1, 2000},
      {1000, 2, 4000},
      {1000, 6, 64000},
      {1000, 7, 120000},    // 128000 is past the cap
      {200000, 2, 200000},  // a budget above 120000 is its own cap
      {100, 8, 25600},
      {100, 9, 25600},  // the exponent stops at 8
      {std::numeric_limits<std::uint64_t>::max() / 2, 3, std::numeric_limits<std::uint64_t>::max() / 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attempt_budget_ms(c.budget, c.attempt), c.expected) << c.budget << " attempt " << c.attempt;
  }
}

TEST_F(StateCaptureTest, AHookThatNeverAnswersTimesOutAndKeepsItsPidBusyUntilItReturns) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  std::atomic<int> calls{0};
  std::string thread_name;
  install_walk([&](std::optional<std::uint64_t>, std::optional<std::uint64_t>, std::uint64_t) {
#if defined(__linux__)
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    thread_name = name;
#endif
    if (++calls == 1) {
      entered.set_value();
    }
    released.wait();
    return std::optional<std::string>(R"({"tree_markdown":"late"})");
  });
  const auto started = clock.now();
  auto phase = std::async(std::launch::async, [&] { return capture_turn_state(context(), {7, 42}, StateCaptureMode::walk(1000)); });
  entered.get_future().wait();
  clock.await_waiters(1);
  clock.advance(2000ms);
  const PhaseCapture timed_out = phase.get();
  EXPECT_EQ(timed_out.state_classification, std::optional<std::string>("state_capture_timeout"));
  EXPECT_EQ(timed_out.attempts, 1u);
  EXPECT_FALSE(timed_out.state_text);
  EXPECT_EQ(timed_out.png, kImage);
  EXPECT_EQ(clock.now() - started, 2000ms);
#if defined(__linux__)
  EXPECT_EQ(thread_name, "zor-recording-s");
#endif

  // The abandoned walk still runs: the next turn of that pid does not ask.
  const PhaseCapture busy = capture_turn_state(context(), {7, 42}, StateCaptureMode::walk(1000));
  EXPECT_EQ(busy.state_classification, std::optional<std::string>("state_capture_busy"));
  EXPECT_EQ(busy.attempts, 1u);
  EXPECT_EQ(calls.load(), 1);
  // Another pid is not held up.
  EXPECT_FALSE(table.busy(43));

  release.set_value();
  ASSERT_TRUE(wait_until_idle(table, 42));
  install_walk({});  // the cell keeps the first hook
  const PhaseCapture again = capture_turn_state(context(), {7, 42}, StateCaptureMode::walk(1000));
  EXPECT_EQ(again.state_text, std::optional<std::string>(R"({"tree_markdown":"late"})"));
  EXPECT_EQ(again.attempts, 1u);
}

TEST_F(StateCaptureTest, FailuresAreTriedAgainWithGrowingBudgetsAndPauses) {
  std::vector<std::uint64_t> budgets;
  install_walk([&](std::optional<std::uint64_t>, std::optional<std::uint64_t>, std::uint64_t budget) {
    budgets.push_back(budget);
    if (budgets.size() == 1) {
      return std::optional<std::string>();
    }
    if (budgets.size() == 2) {
      throw std::runtime_error("provider failed");
    }
    return std::optional<std::string>(
        R"({"window_id":7,"tree_markdown":"- button","element_count":1,"truncated":true,"truncation_reason":"time","nodes_visited":12,"walk_elapsed_ms":40,"other":1})");
  });
  const auto started = clock.now();
  const PhaseCapture phase = capture_turn_state(context(), {7, 42}, StateCaptureMode::walk(500));
  EXPECT_EQ(phase.attempts, 3u);
  EXPECT_EQ(phase.retried_after, (std::vector<std::string>{"capture_failed", "capture_failed"}));
  EXPECT_EQ(budgets, (std::vector<std::uint64_t>{500, 1000, 2000}));
  EXPECT_EQ(clock.now() - started, 450ms);  // 150 + 300
  ASSERT_TRUE(phase.walk_facts);
  EXPECT_EQ(compact(*phase.walk_facts),
            R"({"truncated":true,"truncation_reason":"time","nodes_visited":12,"walk_elapsed_ms":40})");
  EXPECT_FALSE(phase.state_classification);
  EXPECT_FALSE(table.busy(42));
}

TEST_F(StateCaptureTest, ThreeFailuresEndAsCaptureFailed) {
  install_walk([](std::optional<std::uint64_t>, std::optional<std::uint64_t>, std::uint64_t) {
    return std::optional<std::string>();
  });
  const PhaseCapture phase = capture_turn_state(context(), {7, 42}, StateCaptureMode::walk(1000));
  EXPECT_EQ(phase.attempts, 3u);
  EXPECT_EQ(phase.retried_after.size(), 2u);
  EXPECT_EQ(phase.state_classification, std::optional<std::string>("capture_failed"));
  EXPECT_FALSE(table.busy(42));
}

TEST_F(StateCaptureTest, WhatIsCapturedWithoutAWalk) {
  int walks = 0;
  install_walk([&](std::optional<std::uint64_t>, std::optional<std::uint64_t>, std::uint64_t) {
    ++walks;
    return std::optional<std::string>("not json at all");
  });
  // A text that is not JSON is kept as it is, without walk facts.
  const PhaseCapture plain = capture_turn_state(context(), {7, 42}, StateCaptureMode::walk(1000));
  EXPECT_EQ(plain.state_text, std::optional<std::string>("not json at all"));
  EXPECT_FALSE(plain.walk_facts);
  EXPECT_EQ(walks, 1);

  // No pid: the image only; the state is neither captured nor classified.
  const PhaseCapture no_pid = capture_turn_state(context(), {7, std::nullopt}, StateCaptureMode::walk(1000));
  EXPECT_EQ(no_pid.png, kImage);
  EXPECT_FALSE(no_pid.state_text);
  EXPECT_FALSE(no_pid.state_classification);
  EXPECT_FALSE(no_pid.state_skipped);
  EXPECT_EQ(no_pid.attempts, 0u);

  // A skipping mode.
  const PhaseCapture skipped =
      capture_turn_state(context(), {7, 42}, StateCaptureMode::skipped("action_refused_before_dispatch"));
  EXPECT_TRUE(skipped.state_skipped);
  EXPECT_EQ(skipped.state_classification, std::optional<std::string>("action_refused_before_dispatch"));
  EXPECT_EQ(walks, 1);
}

TEST_F(StateCaptureTest, AnUnavailableTargetWithoutWindowSkipsTheWalk) {
  RecordingHookCells refusing;
  refusing.capture.install(std::make_shared<const RecordingCaptureHook>(
      [](std::optional<std::uint64_t>, std::optional<std::uint64_t>)
          -> std::expected<std::vector<std::uint8_t>, std::string_view> {
        return std::unexpected(std::string_view("target_unavailable"));
      }));
  int walks = 0;
  refusing.window_state.install(std::make_shared<const RecordingWindowStateHook>(
      [&](std::optional<std::uint64_t>, std::optional<std::uint64_t>, std::uint64_t) {
        ++walks;
        return std::optional<std::string>("{}");
      }));
  const StateCaptureContext with{refusing, clock, table};
  const PhaseCapture no_window = capture_turn_state(with, {std::nullopt, 42}, StateCaptureMode::walk(1000));
  EXPECT_TRUE(no_window.state_skipped);
  EXPECT_EQ(no_window.state_classification, std::optional<std::string>("target_unavailable"));
  EXPECT_EQ(no_window.screenshot_classification, std::optional<std::string>("target_unavailable"));
  EXPECT_EQ(walks, 0);
  // With a window id the walk is still tried.
  const PhaseCapture with_window = capture_turn_state(with, {7, 42}, StateCaptureMode::walk(1000));
  EXPECT_EQ(with_window.state_text, std::optional<std::string>("{}"));
  EXPECT_EQ(walks, 1);

  // No image hook at all.
  RecordingHookCells empty;
  const PhaseCapture bare = capture_turn_state({empty, clock, table}, {7, 42}, StateCaptureMode::walk(1000));
  EXPECT_EQ(bare.screenshot_classification, std::optional<std::string>("capture_hook_unavailable"));
  EXPECT_FALSE(bare.png);
  EXPECT_FALSE(bare.state_classification);
}

}  // namespace
}  // namespace zor::driver::core::recording
