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

#include "common/tests/bounded_wait.h"

namespace zor::driver::core::tool {
namespace {

using testing_support::await_signal;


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

}  // namespace
}  // namespace zor::driver::core::tool
