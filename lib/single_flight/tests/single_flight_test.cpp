#include "lib/single_flight/single_flight.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace zor::single_flight {
namespace {

using namespace std::chrono_literals;

static_assert(!std::is_copy_constructible_v<SingleFlightPermit>);
static_assert(std::is_nothrow_move_constructible_v<SingleFlightPermit>);

struct SingleFlightGateFixture {
  ManualClock clock;
  std::shared_ptr<SingleFlight> gate;
  explicit SingleFlightGateFixture(std::chrono::nanoseconds hold) : gate(std::make_shared<SingleFlight>(clock, hold)) {}
};

TEST(SingleFlight, AcquireRefusesWhileInFlightAndReleasesOnce) {
  SingleFlightGateFixture f(0s);
  EXPECT_EQ(f.gate->state(), SingleFlightState{SingleFlightIdle{}});
  auto permit = single_flight_try_acquire(f.gate);
  ASSERT_TRUE(permit);
  EXPECT_FALSE(permit->abandoned()->load());
  EXPECT_EQ(f.gate->state(), SingleFlightState{SingleFlightInFlight{false}});
  EXPECT_FALSE(single_flight_try_acquire(f.gate));
  EXPECT_EQ(f.gate->state(), SingleFlightState{SingleFlightInFlight{false}});

  // Moving the permit hands the release over; the moved-from one releases
  // nothing.
  SingleFlightPermit moved = std::move(*permit);
  permit.reset();
  EXPECT_EQ(f.gate->state(), SingleFlightState{SingleFlightInFlight{false}});
  auto second = [&] {
    SingleFlightPermit local = std::move(moved);
    return single_flight_try_acquire(f.gate).has_value();
  }();
  EXPECT_FALSE(second);
  EXPECT_EQ(f.gate->state(), SingleFlightState{SingleFlightIdle{}});

  // Each acquisition gets a fresh flag.
  auto a = single_flight_try_acquire(f.gate);
  ASSERT_TRUE(a);
  single_flight_mark_overran(*a->gate(), *a->abandoned());
  EXPECT_TRUE(a->abandoned()->load());
  a.reset();
  auto b = single_flight_try_acquire(f.gate);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->abandoned()->load());
}

TEST(SingleFlight, OverrunWithoutHoldFreesTheGateOnRelease) {
  SingleFlightGateFixture f(0s);
  auto permit = single_flight_try_acquire(f.gate);
  ASSERT_TRUE(permit);
  const auto abandoned = permit->abandoned();
  single_flight_mark_overran(*f.gate, *abandoned);
  EXPECT_EQ(f.gate->state(), SingleFlightState{SingleFlightInFlight{true}});
  EXPECT_FALSE(single_flight_try_acquire(f.gate));
  permit.reset();
  EXPECT_EQ(f.gate->state(), SingleFlightState{SingleFlightIdle{}});
  // A mark after the job ended leaves a no-hold gate Idle.
  single_flight_mark_overran(*f.gate, *abandoned);
  EXPECT_EQ(f.gate->state(), SingleFlightState{SingleFlightIdle{}});
  EXPECT_TRUE(single_flight_try_acquire(f.gate));
}

TEST(SingleFlight, HoldStartsWhenTheOverrunJobEnds) {
  SingleFlightGateFixture f(30s);
  auto permit = single_flight_try_acquire(f.gate);
  ASSERT_TRUE(permit);
  single_flight_mark_overran(*f.gate, *permit->abandoned());
  f.clock.advance(10s);
  const auto ended = f.clock.now();
  permit.reset();
  EXPECT_EQ(f.gate->state(), SingleFlightState{SingleFlightBusyUntil{ended + 30s}});
  f.clock.advance(30s - 1ns);
  EXPECT_FALSE(single_flight_try_acquire(f.gate));
  EXPECT_EQ(f.gate->state(), SingleFlightState{SingleFlightBusyUntil{ended + 30s}});
  f.clock.advance(1ns);
  // The passed hold is not cleared by anything but the next acquisition.
  EXPECT_EQ(f.gate->state(), SingleFlightState{SingleFlightBusyUntil{ended + 30s}});
  auto next = single_flight_try_acquire(f.gate);
  ASSERT_TRUE(next);
  EXPECT_EQ(f.gate->state(), SingleFlightState{SingleFlightInFlight{false}});
  // A job that was not marked releases to Idle even on a gate with a hold.
  next.reset();
  EXPECT_EQ(f.gate->state(), SingleFlightState{SingleFlightIdle{}});
}

TEST(SingleFlight, LateMarkStartsTheHoldAtTheMark) {
  SingleFlightGateFixture f(30s);
  auto permit = single_flight_try_acquire(f.gate);
  ASSERT_TRUE(permit);
  const auto abandoned = permit->abandoned();
  permit.reset();  // the job ended between the deadline and the mark
  EXPECT_EQ(f.gate->state(), SingleFlightState{SingleFlightIdle{}});
  f.clock.advance(5s);
  single_flight_mark_overran(*f.gate, *abandoned);
  EXPECT_EQ(f.gate->state(), SingleFlightState{SingleFlightBusyUntil{f.clock.now() + 30s}});
  // A mark on a gate already held restarts the hold from the new mark.
  f.clock.advance(20s);
  single_flight_mark_overran(*f.gate, *abandoned);
  EXPECT_EQ(f.gate->state(), SingleFlightState{SingleFlightBusyUntil{f.clock.now() + 30s}});
}

TEST(SingleFlight, LateMarkHitsWhicheverJobIsInFlight) {
  // The mark carries no job identity: an old caller's late mark lands on the
  // job that took the gate since, and that job's release starts the hold.
  SingleFlightGateFixture f(30s);
  auto first = single_flight_try_acquire(f.gate);
  ASSERT_TRUE(first);
  const auto first_flag = first->abandoned();
  first.reset();
  auto second = single_flight_try_acquire(f.gate);
  ASSERT_TRUE(second);
  single_flight_mark_overran(*f.gate, *first_flag);
  EXPECT_EQ(f.gate->state(), SingleFlightState{SingleFlightInFlight{true}});
  EXPECT_FALSE(second->abandoned()->load());
  second.reset();
  EXPECT_EQ(f.gate->state(), SingleFlightState{SingleFlightBusyUntil{f.clock.now() + 30s}});
}

TEST(SingleFlight, ProcessGatesHaveTheirHolds) {
  EXPECT_EQ(uia_worker_gate()->hold_after_overrun(), 0ns);
  EXPECT_EQ(focused_typing_gate()->hold_after_overrun(), 0ns);
  EXPECT_NE(uia_worker_gate(), focused_typing_gate());
  ASSERT_NE(package_scan_gates()[0], package_scan_gates()[1]);
  for (const auto& gate : package_scan_gates()) EXPECT_EQ(gate->hold_after_overrun(), 30s);
  EXPECT_EQ(uia_worker_gate(), uia_worker_gate());
}

TEST(SingleFlight, ManyThreadsNeverHoldTwoPermits) {
  ManualClock clock;
  auto gate = std::make_shared<SingleFlight>(clock, 30s);
  std::atomic<int> holders{0};
  std::atomic<bool> overlap{false};
  std::atomic<int> acquired{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        auto permit = single_flight_try_acquire(gate);
        if (!permit) {
          if (i % 16 == 0) clock.advance(31s);
          continue;
        }
        ++acquired;
        if (holders.fetch_add(1) != 0) overlap = true;
        if ((i + t) % 7 == 0) single_flight_mark_overran(*permit->gate(), *permit->abandoned());
        holders.fetch_sub(1);
        if ((i + t) % 11 == 0) {
          const auto flag = permit->abandoned();
          permit.reset();
          single_flight_mark_overran(*gate, *flag);
        }
      }
    });
  }
  threads.clear();
  EXPECT_FALSE(overlap.load());
  EXPECT_GT(acquired.load(), 0);
  EXPECT_FALSE(std::holds_alternative<SingleFlightInFlight>(gate->state()));
}

}  // namespace
}  // namespace zor::single_flight
