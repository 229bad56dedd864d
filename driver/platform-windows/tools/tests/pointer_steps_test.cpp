// The cursor's move before a pointer action, on a host of the test's own.

#include "driver/platform-windows/tools/pointer_steps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "driver/platform-windows/overlay/tests/overlay_fixture.h"

namespace zor::driver::platform_windows::tools {
namespace {

using namespace std::chrono_literals;
using overlay::OverlayCursor;
using overlay::OverlayState;
using overlay::testing::OverlayFixture;

struct StepsHost {
  OverlayFixture f;
  overlay::OverlayHost host{f.services(), static_cast<platform::Platform*>(nullptr), f.clock};

  StepsHost() {
    host.start(cursor::default_cursor_overlay_settings());
    host.set_thread_receiver(*host.take_parked_receiver());
  }
  // The label's cursor in the state, as a test sets it up.
  template <class F>
  void with_cursor(const std::string& label, F&& change) {
    host.with_state([&](std::optional<OverlayState>& state) {
      change(*overlay::overlay_cursor_get_or_create(*state, label, f.services()));
    });
  }
  // Applies what was posted; answers the label's glide count and position.
  std::pair<std::uint32_t, overlay::OverlayPoint> drained(const std::string& label) {
    host.drain();
    std::pair<std::uint32_t, overlay::OverlayPoint> out{};
    host.with_state([&](std::optional<OverlayState>& state) {
      if (const OverlayCursor* c = overlay::overlay_cursor_get(*state, label)) {
        out = {static_cast<std::uint32_t>(c->glide_count), c->position};
      }
    });
    return out;
  }
};

TEST(AnimateAgentCursor, NothingForAnEmptyLabelOrACursorSwitchedOff) {
  StepsHost t;
  t.with_cursor("s1", [](OverlayCursor& c) {
    c.enabled = false;
    c.shown = true;
  });
  const auto before = t.drained("s1");
  const auto start = t.f.clock.now();
  animate_agent_cursor_to_target(t.host, "", 300, 200);
  animate_agent_cursor_to_target(t.host, "s1", 300, 200);
  const auto after = t.drained("s1");
  EXPECT_EQ(after.first, before.first);
  EXPECT_EQ(after.second, before.second);
  EXPECT_EQ(t.f.clock.now(), start);
}

TEST(AnimateAgentCursor, ACursorNeverShownIsPlacedWithoutWaiting) {
  StepsHost t;
  t.with_cursor("s1", [](OverlayCursor& c) {
    c.enabled = true;
    c.shown = false;
    c.heading = 0;
    c.motion.glide_duration_ms = 1500;
  });
  const auto start = t.f.clock.now();
  animate_agent_cursor_to_target(t.host, "s1", 300, 200);
  EXPECT_EQ(t.f.clock.now(), start);
  const auto [glides, position] = t.drained("s1");
  EXPECT_EQ(glides, 0U);
  // ActAt puts the pivot 16 px along the heading from the point.
  EXPECT_DOUBLE_EQ(position.x, 316);
  EXPECT_DOUBLE_EQ(position.y, 200);
}

TEST(AnimateAgentCursor, APositiveGlideDurationPostsTheGlideAndSleepsForIt) {
  StepsHost t;
  t.with_cursor("s1", [](OverlayCursor& c) {
    c.enabled = true;
    c.shown = true;
    c.motion.glide_duration_ms = 1500.9;  // whole milliseconds
  });
  const auto start = t.f.clock.now();
  animate_agent_cursor_to_target(t.host, "s1", 300, 200, overlay::OverlayBounds{290, 190, 20, 20});
  EXPECT_EQ(t.f.clock.now() - start, 1500ms);
  EXPECT_EQ(t.drained("s1").first, 1U);
}

TEST(AnimateAgentCursor, AZeroGlideDurationWaitsForTheArrival) {
  StepsHost t;
  t.with_cursor("s1", [](OverlayCursor& c) {
    c.enabled = true;
    c.shown = true;
    c.motion.glide_duration_ms = 0;
  });
  std::atomic<bool> done{false};
  std::thread caller([&] {
    animate_agent_cursor_to_target(t.host, "s1", 900, 700);
    done = true;
  });
  t.f.clock.await_waiters(1);
  EXPECT_FALSE(done);
  t.host.drain();
  bool answered = false;
  for (int i = 0; i < 300 && !answered; ++i) {
    t.f.clock.advance(10ms);
    std::vector<std::string> replies;
    t.host.with_state([&](std::optional<OverlayState>& state) { replies = t.host.tick(*state, {}).replies; });
    for (const auto& label : replies) {
      EXPECT_FALSE(done);
      t.host.send_reply(label);
      answered = true;
    }
  }
  caller.join();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(done);
}

TEST(AnimateAgentCursor, WithoutAHostStateNothingWaits) {
  OverlayFixture f;
  overlay::OverlayHost host{f.services(), static_cast<platform::Platform*>(nullptr), f.clock};
  const auto start = f.clock.now();
  animate_agent_cursor_to_target(host, "s1", 300, 200);
  EXPECT_EQ(f.clock.now(), start);
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools
