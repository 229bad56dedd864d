// The overlay's senders: what is dropped, the re-arm of a slowed overlay,
// the glide request and its replies, and the window's root and scale.

#include "driver/platform-windows/overlay/senders.h"

#include <gtest/gtest.h>

#include <set>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/sim/desktop.h"
#include "driver/platform-windows/overlay/tests/overlay_fixture.h"

namespace zor::driver::platform_windows::overlay {
namespace {

using namespace std::chrono_literals;
using testing::OverlayFixture;
namespace oc = overlay_command;

std::unique_ptr<platform::sim::SimDesktop> desktop_with_overlay_window(Clock& clock) {
  auto desk = platform::sim::SimDesktop::from_text(R"({"windows": [
      {"id": "overlay", "hwnd": "0x500", "class": "Zor.AgentCursorOverlay", "pid": 1, "thread": 2,
       "rect": [0, 0, 1920, 1080]},
      {"id": "app", "hwnd": "0x600", "class": "App", "pid": 3, "thread": 4, "rect": [0, 0, 400, 300], "dpi": 144,
       "children": [{"id": "child", "hwnd": "0x610", "class": "Edit", "rect": [10, 10, 100, 30]}]},
      {"id": "plain", "hwnd": "0x700", "class": "App", "pid": 3, "thread": 4, "rect": [0, 0, 400, 300], "dpi": 0}
    ]})",
                                                   clock);
  EXPECT_TRUE(desk.has_value()) << desk.error();
  return std::move(desk).value();
}

struct Senders {
  OverlayFixture f;
  std::unique_ptr<platform::sim::SimDesktop> desk = desktop_with_overlay_window(f.clock);
  std::set<std::string> suppressed;
  OverlayHost host{f.services(), desk.get(), f.clock, [this](std::string_view label) {
                     return suppressed.contains(std::string(label));
                   }};

  std::size_t queued_commands(std::string_view label) {
    std::size_t count = 0;
    host.with_state([](std::optional<OverlayState>&) {});
    // Drain into the state and count the label's badge changes.
    host.drain();
    host.with_state([&](std::optional<OverlayState>& state) {
      if (const OverlayCursor* c = overlay_cursor_get(*state, label)) count = c->glide_count;
    });
    return count;
  }
  void start() {
    host.start(cursor::default_cursor_overlay_settings());
    host.set_thread_receiver(*host.take_parked_receiver());
  }
};

TEST(OverlaySenders, NotStartedDropsEverythingAndARequestCompletesAtOnce) {
  Senders t;
  t.host.post_command("s1", oc::SetEnabled{false});
  t.host.post_remove("s1");
  t.host.post_revive("s1");
  t.host.request("s1", std::nullopt, OverlayPoint{5, 5});  // returns: nothing would answer
  EXPECT_FALSE(t.host.started());
  EXPECT_FALSE(t.host.drain());
  EXPECT_EQ(t.host.pending_reply_count(), 0u);
  t.host.with_state([](std::optional<OverlayState>& state) { EXPECT_FALSE(state.has_value()); });
}

TEST(OverlaySenders, StartRunsOnceAndParksTheReceiverForOneTaker) {
  Senders t;
  t.host.start(cursor::default_cursor_overlay_settings());
  cursor::CursorOverlaySettings other = cursor::default_cursor_overlay_settings();
  other.theme_id = "acme";
  t.host.start(other);
  EXPECT_TRUE(t.host.started());
  EXPECT_TRUE(t.host.take_parked_receiver().has_value());
  EXPECT_FALSE(t.host.take_parked_receiver().has_value());
  t.host.with_state([](std::optional<OverlayState>& state) {
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->default_settings.theme_id, "zor.default");
    EXPECT_EQ(state->cursors.size(), 1u);
  });
}

TEST(OverlaySenders, DropsTheEmptyAndSuppressedLabelsAndWhatDoesNotFit) {
  Senders t;
  t.start();
  t.suppressed.insert("hidden");
  t.host.post_command("", oc::Glide{});
  t.host.post_command("hidden", oc::Glide{});
  EXPECT_FALSE(t.host.drain());
  t.host.with_state([](std::optional<OverlayState>& state) { EXPECT_EQ(state->cursors.size(), 1u); });

  // 4096 fit; the 4097th is dropped without waiting.
  for (int i = 0; i < 4097; ++i) t.host.post_command("s1", oc::Glide{std::nullopt, OverlayPoint{1, 1}, 0});
  EXPECT_EQ(t.queued_commands("s1"), 4096u);
  // Room again once drained.
  t.host.post_command("s1", oc::Glide{std::nullopt, OverlayPoint{1, 1}, 0});
  EXPECT_EQ(t.queued_commands("s1"), 4097u);
}

TEST(OverlaySenders, AReleasedReceiverRefusesEverySend) {
  Senders t;
  t.host.start(cursor::default_cursor_overlay_settings());
  { auto receiver = t.host.take_parked_receiver(); }  // the thread ended before its window
  t.host.post_command("s1", oc::SetEnabled{false});
  EXPECT_FALSE(t.host.drain());
}

TEST(OverlaySenders, EveryAttemptReArmsASlowedOverlayWithBalancedResolutionCalls) {
  Senders t;
  t.start();
  const platform::WindowId window = t.desk->window("overlay");
  // No window yet: nothing is armed.
  t.host.timer_interval().store(250);
  t.host.post_command("s1", oc::SetEnabled{true});
  EXPECT_EQ(t.host.timer_interval().load(), 250u);

  t.host.window_handle().store(window.value);
  for (int attempt = 0; attempt < 2; ++attempt) {
    t.host.timer_interval().store(250);
    t.host.post_command("s1", oc::SetEnabled{true});
    EXPECT_EQ(t.host.timer_interval().load(), 8u);
    EXPECT_EQ(t.desk->window_timer(window, 1), std::optional<std::uint32_t>(8));
    EXPECT_EQ(t.desk->timer_period_requests(1), 1u);  // asked once, however often
  }
  // A full queue re-arms too.
  for (int i = 0; i < 4100; ++i) t.host.post_remove("x" + std::to_string(i % 3));
  t.host.timer_interval().store(80);
  t.host.post_revive("x1");
  EXPECT_EQ(t.host.timer_interval().load(), 8u);
  // The dropped labels re-arm nothing.
  t.host.timer_interval().store(80);
  t.suppressed.insert("hidden");
  t.host.post_command("hidden", oc::SetEnabled{true});
  t.host.post_command("", oc::SetEnabled{true});
  EXPECT_EQ(t.host.timer_interval().load(), 80u);

  t.host.set_high_resolution_timer(false);
  t.host.set_high_resolution_timer(false);
  EXPECT_EQ(t.desk->timer_period_requests(1), 0u);
  t.host.set_high_resolution_timer(true);
  t.host.set_high_resolution_timer(true);
  EXPECT_EQ(t.desk->timer_period_requests(1), 1u);
  t.host.set_high_resolution_timer(false);
  EXPECT_EQ(t.desk->timer_period_requests(1), 0u);
}

TEST(OverlayRequest, AFirstGlideStartsAwayFromTheTargetInsideTheScreen) {
  struct Case {
    OverlayPoint target;
    OverlayPoint start;
  };
  const std::vector<Case> cases{
      {{10, 10}, {150, 150}},      // the top-left corner: to the lower right
      {{960, 540}, {820, 400}},    // the middle: to the upper left
      {{100, 5}, {2, 2}},          // clamped 2 px inside
      {{1919, 1079}, {1779, 939}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.target.x) + "," + std::to_string(c.target.y));
    Senders t;
    t.start();
    std::stop_source stopped;
    stopped.request_stop();  // the glide is sent; the wait ends at once
    t.host.request("s1", std::nullopt, c.target, stopped.get_token());
    t.host.with_state([&](std::optional<OverlayState>& state) {
      const OverlayCursor* cursor = overlay_cursor_get(*state, "s1");
      ASSERT_NE(cursor, nullptr);
      EXPECT_TRUE(cursor->shown);
      EXPECT_EQ(cursor->position, c.start);
    });
    EXPECT_EQ(t.queued_commands("s1"), 1u);  // the glide went
    EXPECT_EQ(t.host.pending_reply_count(), 0u);  // the waiter left nothing behind
  }
}

TEST(OverlayRequest, CompletesAtOnceWhenNothingWouldAnswer) {
  {
    Senders t;
    t.start();
    t.host.with_state([&](std::optional<OverlayState>& state) {
      overlay_cursor_get_or_create(*state, "off", t.f.services())->enabled = false;
    });
    t.host.request("off", std::nullopt, OverlayPoint{5, 5});
    t.host.request("", std::nullopt, OverlayPoint{5, 5});
    t.suppressed.insert("hidden");
    t.host.request("hidden", std::nullopt, OverlayPoint{5, 5});  // would be dropped at the sender
    EXPECT_EQ(t.queued_commands("hidden"), 0u);
  }
  {
    Senders t;
    t.start();
    for (int i = 0; i < 4096; ++i) t.host.post_remove("x");
    t.host.request("s1", std::nullopt, OverlayPoint{5, 5});  // the queue is full
    EXPECT_EQ(t.host.pending_reply_count(), 0u);
  }
  {
    Senders t;
    t.host.start(cursor::default_cursor_overlay_settings());
    { auto receiver = t.host.take_parked_receiver(); }
    t.host.request("s1", std::nullopt, OverlayPoint{5, 5});  // the overlay thread ended
  }
}

TEST(OverlayRequest, ASecondRequestCompletesTheFirstAndTheReplyOrARemoveTheSecond) {
  Senders t;
  t.start();
  std::thread first([&] { t.host.request("s1", std::nullopt, OverlayPoint{500, 500}); });
  t.f.clock.await_waiters(1);
  std::thread second([&] { t.host.request("s1", std::nullopt, OverlayPoint{600, 600}); });
  first.join();  // superseded
  t.f.clock.await_waiters(1);
  EXPECT_EQ(t.host.pending_reply_count(), 1u);
  t.host.send_reply("s1");
  second.join();
  EXPECT_EQ(t.host.pending_reply_count(), 0u);

  // A removed cursor releases its waiter.
  std::thread third([&] { t.host.request("s1", std::nullopt, OverlayPoint{700, 700}); });
  t.f.clock.await_waiters(1);
  t.host.post_remove("s1");
  t.host.drain();
  third.join();
  EXPECT_EQ(t.host.pending_reply_count(), 0u);
}

TEST(OverlayRequest, AWaitNoOneAnswersEndsAfterTheLongestGlideAndAMargin) {
  Senders t;
  t.start();
  std::thread waiter([&] { t.host.request("s1", std::nullopt, OverlayPoint{500, 500}); });
  t.f.clock.await_waiters(1);
  t.f.clock.advance(5999ms);
  EXPECT_EQ(t.host.pending_reply_count(), 1u);
  t.f.clock.advance(1ms);
  waiter.join();
  EXPECT_EQ(t.host.pending_reply_count(), 0u);
}

TEST(OverlayRequest, TheArrivalOfTheGlideAnswersTheWaiter) {
  Senders t;
  t.start();
  std::thread waiter([&] { t.host.request("s1", std::nullopt, OverlayPoint{500, 500}); });
  t.f.clock.await_waiters(1);
  t.host.drain();
  // Tick until the glide's reply is due, then answer it as the frame does.
  bool answered = false;
  for (int i = 0; i < 200 && !answered; ++i) {
    t.f.clock.advance(10ms);
    std::vector<std::string> replies;
    t.host.with_state([&](std::optional<OverlayState>& state) { replies = t.host.tick(*state, {}).replies; });
    for (const auto& label : replies) {
      t.host.send_reply(label);
      answered = true;
    }
  }
  EXPECT_TRUE(answered);
  waiter.join();
}

TEST(OverlaySenders, TheProcesssOverlayIsNeverStartedHere) {
  // What the tools call: every send is dropped and a request completes.
  overlay_post_command("s1", oc::Glide{std::nullopt, OverlayPoint{5, 5}, 0});
  overlay_remove_session_cursor("s1");
  overlay_revive_session_label("s1");
  overlay_request("s1", std::nullopt, OverlayPoint{5, 5});
  EXPECT_FALSE(overlay_host().started());
  EXPECT_EQ(overlay_window_handle(), 0u);
  EXPECT_EQ(overlay_pending_replies(), 0u);
}

TEST(OverlayWindow, RootAndScaleOfAWindow) {
  ManualClock clock;
  auto desk = desktop_with_overlay_window(clock);
  EXPECT_EQ(window_root_and_scale(*desk, platform::WindowId{}), std::nullopt);
  const auto child = window_root_and_scale(*desk, desk->window("child"));
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->first, desk->window("app"));
  const auto app = window_root_and_scale(*desk, desk->window("app"));
  EXPECT_EQ(app->first, desk->window("app"));
  EXPECT_DOUBLE_EQ(app->second, 1.5);
  EXPECT_DOUBLE_EQ(window_root_and_scale(*desk, desk->window("plain"))->second, 1.0);  // no DPI: 1
  EXPECT_DOUBLE_EQ(window_root_and_scale(*desk, desk->window("overlay"))->second, 1.0);  // the system's 96
  // A handle that is no window is its own root, at scale 1.
  const auto gone = window_root_and_scale(*desk, platform::WindowId{0xdead});
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->first, platform::WindowId{0xdead});
  EXPECT_DOUBLE_EQ(gone->second, 1.0);
}

}  // namespace
}  // namespace zor::driver::platform_windows::overlay
