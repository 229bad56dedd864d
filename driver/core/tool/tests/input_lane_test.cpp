#include "driver/core/tool/input_lane.h"

#include <gtest/gtest.h>

namespace zor::driver::core::tool {
namespace {

using std::chrono::seconds;

TEST(LaneLease, ReleasesBusyTargetAndCurrentHold) {
  ManualClock clock;
  BusyTargetSet targets;
  auto lane = std::make_shared<InputLane>(clock);
  {
    LaneLease lease(targets);
    ASSERT_TRUE(targets.insert(42));
    lease.hold_busy_target(42);
    EXPECT_FALSE(targets.insert(42));  // a second call for pid 42 is busy
    lease.hold_lane(LaneHold{lane, lane->take()});
    EXPECT_EQ(lane->state().phase, InputLane::Phase::held);
    clock.advance(seconds(3));
  }
  EXPECT_FALSE(targets.contains(42));
  const auto state = lane->state();
  EXPECT_EQ(state.phase, InputLane::Phase::released);
  EXPECT_EQ(state.released_at, clock.now());
}

TEST(LaneLease, AnOvertakenHoldChangesNothing) {
  ManualClock clock;
  BusyTargetSet targets;
  auto lane = std::make_shared<InputLane>(clock);
  LaneLease older(targets);
  older.hold_lane(LaneHold{lane, lane->take()});
  InputLane::State before_newer;
  const std::uint64_t newer_token = lane->take(&before_newer);
  EXPECT_EQ(before_newer.phase, InputLane::Phase::held);

  clock.advance(seconds(1));
  older.release();
  auto state = lane->state();
  EXPECT_EQ(state.phase, InputLane::Phase::held);
  EXPECT_EQ(state.holder_token, newer_token);

  // Releasing twice is harmless; a moved-from lease releases nothing.
  LaneLease newer(targets);
  newer.hold_lane(LaneHold{lane, newer_token});
  LaneLease moved(std::move(newer));
  newer.release();
  EXPECT_EQ(lane->state().phase, InputLane::Phase::held);
  moved.release();
  moved.release();
  EXPECT_EQ(lane->state().phase, InputLane::Phase::released);
}

TEST(LaneLease, ACallWithoutLaneReleasesNothing) {
  BusyTargetSet targets;
  ASSERT_TRUE(targets.insert(7));  // held by another call
  {
    LaneLease lease(targets);
    EXPECT_FALSE(lease.holds_busy_target());
    EXPECT_FALSE(lease.holds_lane());
  }
  EXPECT_TRUE(targets.contains(7));
}

}  // namespace
}  // namespace zor::driver::core::tool
