#include "driver/core/tool/input_lane.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "common/tests/bounded_wait.h"

namespace zor::driver::core::tool {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Phase = DesktopInputLane::Phase;

std::string wire(const ToolResult& result) { return contract::tool_result_to_mcp_text(result); }

// A `ManualClock` that counts the waits begun on it and the readings of its
// time, so a test knows when a waiter has looked at the lane again and gone
// back to waiting, and can tell that a free lane was taken without a timer.
class CountingClock final : public Clock {
 public:
  Steady now() const override {
    reads_.fetch_add(1, std::memory_order_relaxed);
    return manual.now();
  }
  System wall_now() const override { return manual.wall_now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& changed, Steady until,
                  std::stop_token stop, const std::function<bool()>& ready) const override {
    {
      std::lock_guard count(mutex_);
      ++waits_;
    }
    waits_changed_.notify_all();
    // A wait that registers after an `advance` still sees the new time
    // before it sleeps.
    return manual.wait_until(lock, changed, until, std::move(stop), ready);
  }

  std::size_t waits() const {
    std::lock_guard count(mutex_);
    return waits_;
  }
  void await_waits(std::size_t count) const {
    std::unique_lock lock(mutex_);
    zor::testing_support::await_condition(waits_changed_, lock, [&] { return waits_ >= count; });
  }
  std::size_t reads() const { return reads_.load(std::memory_order_relaxed); }

  ManualClock manual;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable waits_changed_;
  mutable std::size_t waits_ = 0;
  mutable std::atomic<std::size_t> reads_{0};
};

struct Lanes {
  CountingClock clock;
  BusyTargetSet pids;
  std::shared_ptr<DesktopInputLane> desktop = DesktopInputLane::create(clock);

  InputLaneHolder holder() { return InputLaneHolder(pids, *desktop); }
};

bool ready(const std::future<std::expected<void, InputLaneNotTaken>>& outcome) {
  return outcome.wait_for(seconds(0)) == std::future_status::ready;
}

// Starts a desktop acquisition for `holder` on another thread.
std::future<std::expected<void, InputLaneNotTaken>> take_desktop(InputLaneHolder& holder,
                                                                 std::stop_token stop = {}) {
  return std::async(std::launch::async, [&holder, stop] { return acquire_input_lane(DesktopLane{}, holder, stop); });
}

TEST(PidTextInputLane, OneCallPerPid) {
  Lanes lanes;
  auto first = lanes.holder();
  ASSERT_TRUE(acquire_input_lane(PidLane{42}, first));
  EXPECT_EQ(first.claimed_pid(), 42u);

  {
    auto second = lanes.holder();
    auto refused = acquire_input_lane(PidLane{42}, second);
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().refusal);
    EXPECT_EQ(wire(*refused.error().refusal), wire(lane_busy_refusal(PidLane{42})));
    EXPECT_NE(wire(*refused.error().refusal).find(R"("message":"text input is already active for pid 42","lane":)"
                                                  R"({"kind":"pid","pid":42})"),
              std::string::npos);
    EXPECT_FALSE(second.claimed_pid());
    // Another pid is independent.
    EXPECT_TRUE(acquire_input_lane(PidLane{43}, second));
  }
  // The refused call's end left the first call's claim alone.
  EXPECT_TRUE(lanes.pids.contains(42));
  EXPECT_FALSE(lanes.pids.contains(43));

  first = lanes.holder();  // the first call ends
  EXPECT_FALSE(lanes.pids.contains(42));
  auto third = lanes.holder();
  EXPECT_TRUE(acquire_input_lane(PidLane{42}, third));
}

TEST(PidTextInputLane, AHolderKeepsOnlyTheLastPidItClaimed) {
  Lanes lanes;
  {
    auto holder = lanes.holder();
    ASSERT_TRUE(acquire_input_lane(PidLane{42}, holder));
    ASSERT_TRUE(acquire_input_lane(PidLane{43}, holder));
    EXPECT_EQ(holder.claimed_pid(), 43u);
    EXPECT_FALSE(lanes.pids.contains(42));  // not busy for the rest of the process

    // A refused second claim keeps the one held.
    ASSERT_TRUE(lanes.pids.insert(44));
    EXPECT_FALSE(acquire_input_lane(PidLane{44}, holder));
    EXPECT_EQ(holder.claimed_pid(), 43u);

    // A moved holder releases once, from its new place.
    InputLaneHolder moved(std::move(holder));
    EXPECT_TRUE(lanes.pids.contains(43));
  }
  EXPECT_FALSE(lanes.pids.contains(43));
  EXPECT_TRUE(lanes.pids.contains(44));  // never this holder's
}

TEST(PidTextInputLane, OnlyTypeTextWithAPositivePidClaims) {
  struct Case {
    const char* tool;
    const char* arguments;
    std::optional<std::uint64_t> pid;
  };
  const Case cases[] = {
      {"type_text", R"({"pid":42,"text":"a"})", 42},
      {"type_text", R"({"pid":9223372036854775807})", 9223372036854775807u},
      {"type_text", R"({"text":"a"})", std::nullopt},
      {"type_text", R"({"pid":0})", std::nullopt},
      {"type_text", R"({"pid":-3})", std::nullopt},
      {"type_text", R"({"pid":42.0})", std::nullopt},
      {"type_text", R"({"pid":"42"})", std::nullopt},
      {"type_text", R"({"pid":9223372036854775808})", std::nullopt},
      {"type_text", R"([42])", std::nullopt},
      {"type_text_chars", R"({"pid":42})", std::nullopt},
      {"click", R"({"pid":42})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_input_pid(c.tool, Json::parse(c.arguments)), c.pid) << c.tool << " " << c.arguments;
  }
  // Built in code, a signed value reads the same.
  EXPECT_EQ(text_input_pid("type_text", Json{{"pid", std::int64_t{7}}}), 7u);
}

TEST(DesktopInputLaneChoice, WhoTakesTheLane) {
  struct Case {
    const char* tool;
    const char* arguments;
    bool lane_hint;
    bool takes;
  };
  const char* background = R"({"pid":42,"window_id":7,"delivery_mode":"background"})";
  const Case cases[] = {
      {"browser_click", R"({})", false, false},
      {"browser_type", R"({})", false, false},
      {"list_windows", R"({})", false, false},
      {"get_window_state", R"({"pid":42,"window_id":7})", false, false},
      {"bring_to_front", R"({"pid":42})", false, true},
      {"set_window_frame", R"({"pid":42,"window_id":7})", false, true},
      {"type_text", R"({"text":"a"})", false, true},
      {"type_text", R"({"pid":0,"text":"a"})", false, true},
      // No tool answers the hint with true, so a background call takes it.
      {"click", background, false, true},
      // Were one to answer true, only a background window call goes without.
      {"click", background, true, false},
      {"bring_to_front", background, true, false},
      {"click", R"({"pid":42,"window_id":7,"delivery_mode":"foreground"})", true, true},
      {"click", R"({"pid":42,"window_id":7,"dispatch":"foreground"})", true, true},
      {"click", R"({"pid":42,"window_id":7,"scope":"desktop"})", true, true},
      {"click", R"({"pid":42,"window_id":7,"target":{"kind":"desktop"}})", true, true},
      {"click", R"({"pid":42,"window_id":0})", true, true},
      {"click", R"({"pid":42,"window_id":7.0})", true, true},
      {"click", R"({"pid":"42","window_id":7})", true, true},
      {"click", R"({"window_id":7})", true, true},
      {"click", R"({"pid":42,"window_id":7,"target":{"kind":"window"},"scope":"window"})", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(needs_desktop_input_lane(c.tool, Json::parse(c.arguments), c.lane_hint), c.takes)
        << c.tool << " " << c.arguments << " hint " << c.lane_hint;
  }
}

TEST(DesktopInputLane, AFreeLaneIsTakenWithoutReadingTheClock) {
  Lanes lanes;
  {
    auto a = lanes.holder();
    ASSERT_TRUE(acquire_input_lane(DesktopLane{}, a));
    EXPECT_TRUE(a.guard());
    EXPECT_EQ(a.guard().generation(), 1u);
    const auto owned = lanes.desktop->ownership();
    EXPECT_EQ(owned.phase, Phase::held_running);
    EXPECT_EQ(owned.generation, 1u);
  }
  // Ended with no other reference: straight back to free.
  EXPECT_EQ(lanes.desktop->ownership().phase, Phase::free);
  auto b = lanes.holder();
  ASSERT_TRUE(acquire_input_lane(DesktopLane{}, b));
  EXPECT_EQ(b.guard().generation(), 2u);
  EXPECT_EQ(lanes.clock.waits(), 0u);
  EXPECT_EQ(lanes.clock.reads(), 0u);
}

TEST(DesktopInputLane, AWaiterWaitsWithoutLimitWhileTheHolderRuns) {
  Lanes lanes;
  auto a = lanes.holder();
  ASSERT_TRUE(acquire_input_lane(DesktopLane{}, a));
  auto b = lanes.holder();
  auto outcome = take_desktop(b);
  lanes.clock.await_waits(1);
  lanes.clock.manual.advance(hours(1));
  lanes.clock.await_waits(2);  // checked again and went back to waiting
  EXPECT_FALSE(ready(outcome));

  a = lanes.holder();  // A's call ends with no other reference
  EXPECT_TRUE(::zor::testing_support::take_signal(std::move(outcome)));
  EXPECT_EQ(b.guard().generation(), 2u);
  EXPECT_EQ(lanes.desktop->ownership().phase, Phase::held_running);
}

TEST(DesktopInputLane, AnEndedCallsWorkerHoldsTheLaneForTheGracePeriod) {
  Lanes lanes;
  InputLaneGuard worker;
  {
    auto a = lanes.holder();
    ASSERT_TRUE(acquire_input_lane(DesktopLane{}, a));
    worker = a.guard();  // the tool's worker keeps a copy past the call
  }
  const Clock::Steady t = lanes.clock.manual.now();
  auto owned = lanes.desktop->ownership();
  EXPECT_EQ(owned.phase, Phase::held_ended);
  EXPECT_EQ(owned.ended_at, t);

  lanes.clock.manual.advance(seconds(5));
  auto b = lanes.holder();
  auto outcome = take_desktop(b);
  lanes.clock.await_waits(1);
  lanes.clock.manual.advance(milliseconds(6900));  // T + 11.9 s
  lanes.clock.await_waits(2);
  EXPECT_FALSE(ready(outcome));
  lanes.clock.manual.advance(milliseconds(100));  // T + 12 s: the next check refuses
  auto refused = ::zor::testing_support::take_signal(std::move(outcome));
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().refusal);
  EXPECT_EQ(wire(*refused.error().refusal), wire(lane_busy_refusal(DesktopLane{})));
  EXPECT_FALSE(b.guard());

  // Arriving well after the grace: refused at once, without waiting.
  lanes.clock.manual.advance(seconds(8));  // T + 20 s
  const auto waits = lanes.clock.waits();
  auto c = lanes.holder();
  auto late = acquire_input_lane(DesktopLane{}, c);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().refusal);
  EXPECT_EQ(lanes.clock.waits(), waits);

  // The refused waiters left the queue: once the worker lets go, the lane
  // is free and taken at once.
  worker.reset();
  EXPECT_EQ(lanes.desktop->ownership().phase, Phase::free);
  auto d = lanes.holder();
  ASSERT_TRUE(acquire_input_lane(DesktopLane{}, d));
  EXPECT_EQ(lanes.clock.waits(), waits);
  EXPECT_EQ(d.guard().generation(), 2u);
}

TEST(DesktopInputLane, TheWorkerLettingGoWithinTheGraceLetsTheWaiterRun) {
  Lanes lanes;
  InputLaneGuard worker;
  {
    auto a = lanes.holder();
    ASSERT_TRUE(acquire_input_lane(DesktopLane{}, a));
    worker = a.guard();
  }
  lanes.clock.manual.advance(seconds(5));
  auto b = lanes.holder();
  auto outcome = take_desktop(b);
  lanes.clock.await_waits(1);
  lanes.clock.manual.advance(milliseconds(6900));
  lanes.clock.await_waits(2);
  worker.reset();
  EXPECT_TRUE(::zor::testing_support::take_signal(std::move(outcome)));
  EXPECT_EQ(b.guard().generation(), 2u);

  // A's end arriving late, after the lane passed on, leaves B's hold alone.
  lanes.desktop->record_call_end(1);
  auto owned = lanes.desktop->ownership();
  EXPECT_EQ(owned.phase, Phase::held_running);
  EXPECT_EQ(owned.generation, 2u);
  // B's own end with a copy still alive is recorded.
  InputLaneGuard b_worker = b.guard();
  b = lanes.holder();
  EXPECT_EQ(lanes.desktop->ownership().phase, Phase::held_ended);
  b_worker.reset();
  EXPECT_EQ(lanes.desktop->ownership().phase, Phase::free);
}

TEST(DesktopInputLane, WaitersAreServedInArrivalOrderAndACancelledOneLeavesItsPlace) {
  Lanes lanes;
  auto a = lanes.holder();
  ASSERT_TRUE(acquire_input_lane(DesktopLane{}, a));

  constexpr int kWaiters = 8;
  constexpr int kCancelled = 3;
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::stop_source> stops(kWaiters);
  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(std::async(std::launch::async, [&, i] {
      auto holder = lanes.holder();
      const bool taken = acquire_input_lane(DesktopLane{}, holder, stops[i].get_token()).has_value();
      if (taken) {
        std::lock_guard lock(order_mutex);
        order.push_back(i);
      }
      return taken;  // the holder goes, and the lane passes on
    }));
    lanes.clock.await_waits(static_cast<std::size_t>(i) + 1);  // queued before the next arrives
  }
  stops[kCancelled].request_stop();
  EXPECT_FALSE(::zor::testing_support::take_signal(std::move(waiters[kCancelled])));

  a = lanes.holder();
  for (int i = 0; i < kWaiters; ++i) {
    if (i != kCancelled) {
      EXPECT_TRUE(::zor::testing_support::take_signal(std::move(waiters[i])));
    }
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 4, 5, 6, 7}));
  EXPECT_EQ(lanes.desktop->ownership().phase, Phase::free);
  EXPECT_EQ(lanes.desktop->acquisitions(), 8u);
}

TEST(DesktopInputLane, AStoppedCallTakesNothing) {
  Lanes lanes;
  std::stop_source stop;
  stop.request_stop();
  auto a = lanes.holder();
  auto outcome = acquire_input_lane(DesktopLane{}, a, stop.get_token());
  ASSERT_FALSE(outcome);
  EXPECT_FALSE(outcome.error().refusal);  // a dropped call answers nothing
  EXPECT_FALSE(a.guard());
  EXPECT_EQ(lanes.desktop->acquisitions(), 0u);
}

TEST(DesktopInputLane, AHolderThatTakesTheLaneAgainDoesNotWaitForItself) {
  Lanes lanes;
  auto a = lanes.holder();
  ASSERT_TRUE(acquire_input_lane(DesktopLane{}, a));
  ASSERT_TRUE(acquire_input_lane(DesktopLane{}, a));
  EXPECT_EQ(a.guard().generation(), 2u);
  EXPECT_EQ(lanes.clock.waits(), 0u);
}

TEST(DesktopInputLane, ThePidIsReleasedBeforeTheDesktop) {
  Lanes lanes;
  auto a = lanes.holder();
  ASSERT_TRUE(acquire_input_lane(PidLane{42}, a));
  ASSERT_TRUE(acquire_input_lane(DesktopLane{}, a));
  // A waiter for the desktop sees the pid already free when it is granted.
  auto b = lanes.holder();
  std::atomic<bool> pid_was_free{false};
  auto outcome = std::async(std::launch::async, [&] {
    auto taken = acquire_input_lane(DesktopLane{}, b);
    pid_was_free = !lanes.pids.contains(42);
    return taken;
  });
  lanes.clock.await_waits(1);
  a = lanes.holder();
  EXPECT_TRUE(::zor::testing_support::take_signal(std::move(outcome)));
  EXPECT_TRUE(pid_was_free);
}

TEST(DesktopInputLane, ProcessLaneIsOneObject) { EXPECT_EQ(&desktop_input_lane(), &desktop_input_lane()); }

// Threads take and release the lane, some are cancelled while they wait,
// some leave copies of their guard to a worker that drops them later, and
// the clock moves meanwhile so waiters re-check and some are refused. At the
// end the lane is free, and every holder saw the lane as its own while it
// held it.
TEST(DesktopInputLaneStress, EndsFreeAndNeverMarksAnotherHolder) {
  CountingClock clock;
  BusyTargetSet pids;
  auto lane = DesktopInputLane::create(clock, seconds(1));

  std::mutex kept_mutex;
  std::condition_variable kept_changed;
  std::deque<InputLaneGuard> kept;
  bool done = false;
  std::thread worker([&] {
    std::unique_lock lock(kept_mutex);
    for (;;) {
      zor::testing_support::await_condition(kept_changed, lock, [&] { return done || !kept.empty(); });
      if (kept.empty()) {
        return;
      }
      InputLaneGuard guard = std::move(kept.front());
      kept.pop_front();
      lock.unlock();
      std::this_thread::yield();
      guard.reset();  // outside the queue's lock
      lock.lock();
    }
  });

  std::mutex stops_mutex;
  std::vector<std::stop_source> current(6);
  std::atomic<bool> callers_done{false};
  std::thread canceller_and_clock([&] {
    std::minstd_rand random(7);
    while (!callers_done.load()) {
      clock.manual.advance(milliseconds(60));
      {
        std::lock_guard lock(stops_mutex);
        current[random() % current.size()].request_stop();
      }
      std::this_thread::yield();
    }
  });

  std::atomic<int> mismatches{0};
  std::atomic<int> taken{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      std::minstd_rand random(static_cast<unsigned>(t) + 1);
      for (int i = 0; i < 300; ++i) {
        std::stop_token stop;
        {
          std::lock_guard lock(stops_mutex);
          current[t] = std::stop_source();
          stop = current[t].get_token();
        }
        InputLaneHolder holder(pids, *lane);
        if (!acquire_input_lane(DesktopLane{}, holder, stop)) {
          continue;
        }
        taken.fetch_add(1);
        const auto owned = lane->ownership();
        if (owned.phase != Phase::held_running || owned.generation != holder.guard().generation()) {
          mismatches.fetch_add(1);
        }
        if (random() % 3 == 0) {
          std::lock_guard lock(kept_mutex);
          kept.push_back(holder.guard());
          kept_changed.notify_one();
        }
      }
    });
  }
  for (auto& caller : callers) {
    caller.join();
  }
  callers_done = true;
  canceller_and_clock.join();
  {
    std::lock_guard lock(kept_mutex);
    done = true;
  }
  kept_changed.notify_one();
  worker.join();

  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GT(taken.load(), 0);
  EXPECT_EQ(lane->ownership().phase, Phase::free);
  const auto waits = clock.waits();
  InputLaneHolder last(pids, *lane);
  EXPECT_TRUE(acquire_input_lane(DesktopLane{}, last));
  EXPECT_EQ(clock.waits(), waits);
}

}  // namespace
}  // namespace zor::driver::core::tool
