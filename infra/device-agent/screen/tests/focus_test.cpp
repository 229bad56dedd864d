// The focus watcher: the settle rules on instants the tests give, the two
// threads over a fake desktop on a clock the tests move, and the source's
// retries after a failing watch.

#include "infra/device-agent/screen/focus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"

namespace zor::infra::device_agent::screen {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeDesktopPlatform;

const Clock::Steady kT0{std::chrono::hours(1)};

FocusReport at(std::optional<std::string> value, std::chrono::milliseconds offset) {
  return FocusReport{std::move(value), kT0 + offset};
}

// Feeds reports (each decided at its instant first, as the settle thread
// does when it wakes) and collects what is published.
struct Settle {
  FocusSettler settler;
  std::optional<Clock::Steady> input;
  std::vector<FocusValue> published;

  void run_until(Clock::Steady now) {
    if (auto value = settler.settle(now)) published.push_back(*value);
  }
  void report(std::optional<std::string> value, std::chrono::milliseconds offset) {
    run_until(kT0 + offset);
    settler.report(at(std::move(value), offset), input);
    run_until(kT0 + offset);
  }
};

TEST(FocusSettle, ABurstPublishesOnlyItsLast250MsAfterIt) {
  Settle s;
  s.input = kT0;
  s.report("a", 0ms);
  s.report("b", 100ms);
  s.report("c", 349ms);
  EXPECT_EQ(s.settler.settles_at(), std::optional(kT0 + 599ms));
  s.run_until(kT0 + 598ms);
  EXPECT_TRUE(s.published.empty());
  s.run_until(kT0 + 599ms);
  EXPECT_EQ(s.published, std::vector<FocusValue>{"c"});
  EXPECT_EQ(s.settler.settles_at(), std::nullopt);
}

TEST(FocusSettle, AValueEqualToTheLastDecidedPublishesNothing) {
  Settle s;
  s.input = kT0;
  s.report("a", 0ms);
  s.run_until(kT0 + 250ms);
  ASSERT_EQ(s.published, std::vector<FocusValue>{"a"});
  s.report("b", 400ms);  // came and went within 250 ms
  s.report("a", 500ms);
  s.run_until(kT0 + 10s);
  EXPECT_EQ(s.published, std::vector<FocusValue>{"a"});
}

TEST(FocusSettle, APresentValueCountsOnlyWithin1500MsOfTheLastInput) {
  struct Case {
    std::chrono::milliseconds after_input;
    bool published;
  };
  for (const Case c : {Case{1400ms, true}, Case{1500ms, true}, Case{1501ms, false}, Case{1600ms, false},
                       Case{-200ms, true}}) {
    Settle s;
    s.input = kT0;
    s.report("field", c.after_input + 0ms);
    s.run_until(kT0 + 10s);
    EXPECT_EQ(s.published.size(), c.published ? 1u : 0u) << c.after_input.count();
    EXPECT_EQ(s.settler.last(), FocusValue("field")) << "decided either way";
  }
  // Not published at 1.6 s, but `last`: the same text right after an input
  // publishes nothing.
  Settle s;
  s.input = kT0;
  s.report("field", 1600ms);
  s.run_until(kT0 + 3s);
  s.input = kT0 + 3s;
  s.report("field", 3100ms);
  s.run_until(kT0 + 5s);
  EXPECT_TRUE(s.published.empty());
}

TEST(FocusSettle, WithNoInputEverNoPresentValueIsPublished) {
  Settle s;
  s.report("a", 0ms);
  s.report("b", 1000ms);
  s.report("a", 2000ms);
  s.run_until(kT0 + 5s);
  EXPECT_EQ(s.published, std::vector<FocusValue>{});
  EXPECT_EQ(s.settler.last(), FocusValue("a"));
}

TEST(FocusSettle, TheAbsentValueIsPublishedWhenItDiffersFromTheLast) {
  Settle s;
  s.report(std::nullopt, 0ms);
  s.run_until(kT0 + 1s);
  EXPECT_TRUE(s.published.empty()) << "the first absent report";
  s.report("a", 2000ms);  // decided, not eligible
  s.report(std::nullopt, 3000ms);
  s.run_until(kT0 + 4s);
  EXPECT_EQ(s.published, std::vector<FocusValue>{std::nullopt});
}

// The two threads, over a desktop that reports what the test hands it.
struct FocusThreads : ::testing::Test {
  ManualClock clock;
  std::shared_ptr<FakeDesktopPlatform> desktop = std::make_shared<FakeDesktopPlatform>();
  std::shared_ptr<shared::AgentState> agent = std::make_shared<shared::AgentState>(nullptr, &clock);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<FocusValue> to_report;
  bool finish = false;
  std::size_t reported = 0;

  void SetUp() override {
    agent->platform = desktop;
    desktop->set_watch_focus([this](const std::function<bool(std::optional<std::string>)>& report) {
      std::unique_lock lock(mutex);
      for (;;) {
        changed.wait(lock, [&] { return finish || !to_report.empty(); });
        if (to_report.empty()) return std::expected<void, shared::AgentError>{};
        FocusValue value = std::move(to_report.front());
        to_report.erase(to_report.begin());
        lock.unlock();
        const bool more = report(std::move(value));
        lock.lock();
        ++reported;
        changed.notify_all();
        if (!more) return std::expected<void, shared::AgentError>{};
      }
    });
  }
  void TearDown() override {
    {
      std::lock_guard lock(mutex);
      finish = true;
    }
    changed.notify_all();
    EXPECT_TRUE(await_focus_threads_ended());
  }
  void report(FocusValue value) {
    std::unique_lock lock(mutex);
    const std::size_t before = reported;
    to_report.push_back(std::move(value));
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return reported > before; }));
  }
};

TEST_F(FocusThreads, ABurstIsPublishedOnce250MsAfterItsLast) {
  auto focus = agent->focus_broadcast.subscribe();
  {
    std::lock_guard lock(agent->viewer_input_mutex);
    agent->last_viewer_input = clock.now();
  }
  spawn_focus_threads(desktop, agent);
  report("a");
  clock.advance(100ms);
  report("b");
  clock.advance(100ms);
  report("c");
  clock.await_waiters(1);
  clock.advance(249ms);
  EXPECT_EQ(focus.try_receive(), std::nullopt);
  std::mutex m;
  std::condition_variable cv;
  focus.set_wake([&] {
    std::lock_guard lock(m);
    cv.notify_all();
  });
  clock.advance(1ms);
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return focus.ready(); }));
  EXPECT_EQ(focus.try_receive(), std::optional<FocusValue>("c"));
  EXPECT_EQ(focus.try_receive(), std::nullopt);
}

// A settle thread running behind finds a whole burst queued after the
// clock has passed its first report's settle time: it takes every queued
// report before deciding, so only the burst's last value is published.
TEST(FocusSettleLoop, AThreadRunningBehindJudgesTheBurstByItsLastReport) {
  ManualClock clock;
  auto agent = std::make_shared<shared::AgentState>(nullptr, &clock);
  {
    std::lock_guard lock(agent->viewer_input_mutex);
    agent->last_viewer_input = clock.now();
  }
  auto focus = agent->focus_broadcast.subscribe();
  auto reports = std::make_shared<FocusReports>(clock);
  ASSERT_TRUE(reports->send(FocusValue("a")));
  clock.advance(100ms);
  ASSERT_TRUE(reports->send(FocusValue("b")));
  clock.advance(100ms);
  ASSERT_TRUE(reports->send(FocusValue("c")));
  clock.advance(300ms);  // past the settle time of every report
  reports->close_sender();
  // The loop takes what was queued, then sees the sender gone and ends.
  std::thread settle([&] { focus_settle_loop(reports, agent); });
  settle.join();
  EXPECT_EQ(focus.try_receive(), std::optional<FocusValue>("c"));
  EXPECT_EQ(focus.try_receive(), std::nullopt);
}

TEST(FocusSource, AFailingWatchIsToldOnceAndRetriedEvery3Seconds) {
  ManualClock clock;
  auto desktop = std::make_shared<FakeDesktopPlatform>();
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t calls = 0;
  desktop->set_watch_focus([&](const auto&) -> std::expected<void, shared::AgentError> {
    {
      std::lock_guard lock(mutex);
      ++calls;
    }
    changed.notify_all();
    return std::unexpected(shared::AgentError::py("OSError", "no focus here"));
  });
  const auto wait_calls = [&](std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return calls >= n; });
  };
  auto reports = std::make_shared<FocusReports>(clock);
  ::testing::internal::CaptureStderr();
  std::jthread source([&] { focus_source_loop(desktop, reports); });
  ASSERT_TRUE(wait_calls(1));
  for (std::size_t n = 2; n <= 4; ++n) {
    clock.await_waiters(1);
    clock.advance(3s - 1ms);
    clock.await_waiters(1);
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(calls, n - 1) << "not before 3 s";
    }
    clock.advance(1ms);
    ASSERT_TRUE(wait_calls(n));
  }
  // The settle side going away ends the retries.
  reports->close_receiver();
  source = {};
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "vorn-agent: focus: OSError: no focus here\n");
}

}  // namespace
}  // namespace zor::infra::device_agent::screen
