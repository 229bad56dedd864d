#include "driver/core/tool/blocking_step.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include "common/tests/bounded_wait.h"

namespace zor::driver::core::tool {
namespace {

using testing_support::await_signal;
using testing_support::take_signal;


using Kind = BlockingStepFailure::Kind;

TEST(BlockingStep, ValueAndAbnormalEnd) {
  ManualClock clock;
  auto value = run_blocking_step<int>(clock, {}, std::nullopt, [] { return 42; });
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 42);

  const struct {
    const char* what;
    std::function<int()> step;
    std::string text;
  } failures[] = {
      {"std exception", [] () -> int { throw std::runtime_error("boom"); }, "Task error: boom"},
      {"other throw", [] () -> int { throw 7; }, "Task error: unknown failure"},
  };
  for (const auto& f : failures) {
    auto got = run_blocking_step<int>(clock, {}, std::nullopt, f.step);
    ASSERT_FALSE(got.has_value()) << f.what;
    EXPECT_EQ(got.error().kind, Kind::failed) << f.what;
    EXPECT_EQ(got.error().text, f.text) << f.what;
  }
}

TEST(BlockingStep, StoppedCallLeavesTheStepRunningToItsEnd) {
  ManualClock clock;
  std::stop_source stop;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto entered = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> entered_seen = entered->get_future();
  std::future<void> finished_seen = finished->get_future();
  // What the step touches is its own shared copy, alive after the caller left.
  auto touched = std::make_shared<std::atomic<int>>(0);
  std::thread caller_side;
  std::optional<std::expected<int, BlockingStepFailure>> outcome;
  caller_side = std::thread([&] {
    outcome = run_blocking_step<int>(clock, stop.get_token(), std::nullopt, [touched, released, entered, finished] {
      entered->set_value();
      await_signal(released);
      touched->store(1);
      finished->set_value();
      return 5;
    });
  });
  await_signal(entered_seen);
  clock.await_waiters(1);
  stop.request_stop();
  caller_side.join();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().kind, Kind::abandoned);
  EXPECT_EQ(touched->load(), 0);  // the caller did not wait for the step
  release.set_value();
  await_signal(finished_seen);
  EXPECT_EQ(touched->load(), 1);
}

TEST(BlockingStep, StopBeforeStartRunsNothingAndDeadlineAbandons) {
  ManualClock clock;
  std::stop_source stop;
  stop.request_stop();
  bool ran = false;
  auto got = run_blocking_step<int>(clock, stop.get_token(), std::nullopt, [&ran] {
    ran = true;
    return 1;
  });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, Kind::abandoned);
  EXPECT_FALSE(ran);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> finished_seen = finished->get_future();
  std::optional<std::expected<int, BlockingStepFailure>> outcome;
  std::thread caller_side([&] {
    outcome = run_blocking_step<int>(clock, {}, clock.now() + std::chrono::seconds(5), [released, finished] {
      await_signal(released);
      finished->set_value();
      return 2;
    });
  });
  clock.await_waiters(1);
  clock.advance(std::chrono::seconds(5));
  caller_side.join();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().kind, Kind::abandoned);
  EXPECT_EQ(outcome->error().text, "Task error: task was cancelled");
  release.set_value();
  await_signal(finished_seen);
}


// A set's thread is taken again once idle, the one idle last first; a hung
// step keeps its thread and the next step gets another; an idle thread ends
// after its idle life.
TEST(BlockingStepWorkers, ReusesIdleThreadsAndNeverWaitsForAHungStep) {
  ManualClock clock;
  ManualClock idle_clock;
  BlockingStepWorkers workers(idle_clock, std::chrono::seconds(30));
  const auto id_of_step = [&] {
    auto got = run_blocking_step<std::thread::id>(
        clock, {}, std::nullopt, [] { return std::this_thread::get_id(); }, &workers);
    EXPECT_TRUE(got.has_value());
    return got.value_or(std::thread::id{});
  };
  const std::thread::id first = id_of_step();
  idle_clock.await_waiters(1);  // the thread waits for work
  EXPECT_EQ(workers.idle_threads(), 1u);
  EXPECT_EQ(id_of_step(), first);
  idle_clock.await_waiters(1);
  EXPECT_EQ(workers.threads(), 1u);

  // A step abandoned by its deadline keeps the idle thread busy to its end.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto finished = std::make_shared<std::promise<std::thread::id>>();
  std::future<std::thread::id> finished_on = finished->get_future();
  std::optional<std::expected<int, BlockingStepFailure>> abandoned;
  std::thread caller_side([&] {
    abandoned = run_blocking_step<int>(
        clock, {}, clock.now() + std::chrono::seconds(1),
        [released, finished] {
          await_signal(released);
          finished->set_value(std::this_thread::get_id());
          return 1;
        },
        &workers);
  });
  clock.await_waiters(1);
  clock.advance(std::chrono::seconds(1));
  caller_side.join();
  ASSERT_TRUE(abandoned.has_value());
  ASSERT_FALSE(abandoned->has_value());
  EXPECT_EQ(abandoned->error().kind, Kind::abandoned);
  // The hung step holds its thread: the next one runs on a new thread.
  const std::thread::id second = id_of_step();
  EXPECT_NE(second, first);
  EXPECT_EQ(workers.threads(), 2u);
  idle_clock.await_waiters(1);  // the new thread is idle before the hung one
  release.set_value();
  // The hung step was handed to the idle first thread itself.
  EXPECT_EQ(take_signal(std::move(finished_on)), first);
  idle_clock.await_waiters(2);
  EXPECT_EQ(workers.idle_threads(), 2u);

  // A step goes to the thread that became idle last (the hung step's, freed
  // after the second had gone idle), and that thread's idle life starts
  // again; the other, idle for its whole life, ends.
  idle_clock.advance(std::chrono::seconds(20));
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(id_of_step(), first);
    idle_clock.await_waiters(2);
  }
  idle_clock.advance(std::chrono::seconds(10));
  ASSERT_TRUE(workers.await_threads(1, testing_support::kWaitGuard));
  EXPECT_EQ(id_of_step(), first);
  idle_clock.await_waiters(1);

  // Idle for its whole life, the last thread ends; a later step starts one.
  idle_clock.advance(std::chrono::seconds(30));
  ASSERT_TRUE(workers.await_threads(0, testing_support::kWaitGuard));
  EXPECT_EQ(workers.idle_threads(), 0u);
  EXPECT_EQ(run_blocking_step<int>(clock, {}, std::nullopt, [] { return 3; }, &workers).value_or(0), 3);
  idle_clock.await_waiters(1);
  EXPECT_EQ(workers.threads(), 1u);
}

// A job's `then` runs once its thread is back among the idle ones: a step
// given meanwhile (a caller told there that calls again at once) goes to
// that thread, not to a new one.
TEST(BlockingStepWorkers, ThenRunsWithTheThreadAlreadyIdle) {
  ManualClock idle_clock;
  BlockingStepWorkers workers(idle_clock, std::chrono::seconds(30));
  std::promise<std::thread::id> first;
  std::promise<std::size_t> idle_when_told;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::future<std::thread::id> first_on = first.get_future();
  std::future<std::size_t> told = idle_when_told.get_future();
  workers.run([&] { first.set_value(std::this_thread::get_id()); },
              [&, released] {
                idle_when_told.set_value(workers.idle_threads());
                await_signal(released);
              });
  EXPECT_EQ(take_signal(std::move(told)), 1u);
  std::promise<std::thread::id> second;
  std::future<std::thread::id> second_on = second.get_future();
  workers.run([&] { second.set_value(std::this_thread::get_id()); });
  EXPECT_EQ(workers.threads(), 1u);
  release.set_value();
  EXPECT_EQ(take_signal(std::move(second_on)), take_signal(std::move(first_on)));
  idle_clock.await_waiters(1);
  EXPECT_EQ(workers.threads(), 1u);
}

// The step's failure and its release before the caller is told hold on a
// reused thread as on a new one; a set destroyed with a busy thread lets the
// step run to its end.
TEST(BlockingStepWorkers, FailuresAndTheSetsEnd) {
  ManualClock clock;
  ManualClock idle_clock;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> finished_seen = finished->get_future();
  {
    BlockingStepWorkers workers(idle_clock, std::chrono::seconds(30));
    for (int round = 0; round < 2; ++round) {
      auto got = run_blocking_step<int>(
          clock, {}, std::nullopt, [] () -> int { throw std::runtime_error("boom"); }, &workers);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, Kind::failed);
      EXPECT_EQ(got.error().text, "Task error: boom");
      idle_clock.await_waiters(1);
    }
    auto value = run_blocking_step<int>(
        clock, {}, std::nullopt, [held = std::move(held)] { return *held + 4; }, &workers);
    EXPECT_EQ(value.value_or(0), 4);
    EXPECT_TRUE(watch.expired());  // what the step held went before its answer
    idle_clock.await_waiters(1);
    EXPECT_EQ(workers.threads(), 1u);

    std::stop_source stop;
    std::optional<std::expected<int, BlockingStepFailure>> outcome;
    std::thread caller_side([&] {
      outcome = run_blocking_step<int>(
          clock, stop.get_token(), std::nullopt,
          [released, finished] {
            await_signal(released);
            finished->set_value();
            return 5;
          },
          &workers);
    });
    clock.await_waiters(1);
    stop.request_stop();
    caller_side.join();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->has_value());
  }
  // The set is gone; its busy thread runs its step to the end.
  release.set_value();
  await_signal(finished_seen);
}

}  // namespace
}  // namespace zor::driver::core::tool
