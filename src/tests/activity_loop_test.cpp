// The activity loop in virtual time: the record the activity windows show,
// the activity clock, the refreshes, and when the windows think or clear.
#include "src/app/activity_loop.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "src/activity/aura.h"

namespace zor::app {
namespace {

using namespace std::chrono_literals;
namespace shared = infra::device_agent::shared;
using activity::AuraTarget;

struct Loop {
  ManualClock clock;
  boost::asio::io_context io;
  std::shared_ptr<App> app = make_app("/tmp/none.json", default_settings("C:/Users/ana"), "0.1.0", io.get_executor(), clock);
  int refreshes = 0;
  std::vector<double> corners;
  std::unique_ptr<ActivityLoop> loop;
  Loop() {
    app->activity_clock->now_ms();  // the base: now is 0 ms
    loop = std::make_unique<ActivityLoop>(*app, clock, ActivityHooks{.refresh = [this] { ++refreshes; },
                                                                     .frame = {},
                                                                     .covers = {},
                                                                     .corner = [this](double r) { corners.push_back(r); }});
  }
  void at(std::uint64_t ms) {
    const std::uint64_t now = app->activity_clock->now_ms();
    ASSERT_GE(ms, now);
    clock.advance(std::chrono::milliseconds(ms - now));
  }
  static shared::AgentActivity start(std::uint64_t id, std::string action, bool acts,
                                     std::optional<std::string> app_name = std::nullopt) {
    shared::AgentActivity a{.summary = std::move(action), .window = std::nullopt, .id = id, .acts = acts,
                            .phase = shared::kActivityStarted};
    if (app_name) a.window = infra::device_agent::platform::WindowRecord{.id = "4242", .app = *app_name, .name = "title"};
    return a;
  }
  static shared::AgentActivity finish(std::uint64_t id, bool acts) {
    return shared::AgentActivity{.summary = "click", .window = std::nullopt, .id = id, .acts = acts,
                                 .phase = shared::kActivityDone};
  }
  std::string text() {
    std::lock_guard lock(app->activity_mutex);
    return app->activity.text;
  }
  AuraTarget::Kind target() {
    std::lock_guard lock(app->activity_mutex);
    return app->activity.target.kind;
  }
  void hold(bool held, Clock::Steady at) {
    std::lock_guard lock(app->hold_mutex);
    app->hold = HoldAnswer{held, at};
  }
};

TEST(ActivityLoop, TheLabelsOfAStartingAction) {
  struct Case {
    const char* label;
    shared::AgentActivity message;
    std::string text;
    AuraTarget::Kind target;
  };
  const Case cases[] = {
      {"acting on a named window", Loop::start(1, "click", true, "Notes"), "Clicking in Notes", AuraTarget::Kind::window},
      {"looking at it", Loop::start(1, "click", false, "Notes"), "Looking at Notes", AuraTarget::Kind::window},
      {"a name of spaces", Loop::start(1, " type ", true, "   "), "Typing in a window", AuraTarget::Kind::window},
      {"an empty name, looking", Loop::start(1, "scroll", false, ""), "Looking at a window", AuraTarget::Kind::window},
      {"the untrimmed name is used", Loop::start(1, "drag", true, " Notes "), "Dragging in  Notes ",
       AuraTarget::Kind::window},
      {"no target", Loop::start(1, "type", true), "Typing", AuraTarget::Kind::none},
      {"an unknown word", Loop::start(1, "zoom", false), "Working", AuraTarget::Kind::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Loop l;
    l.loop->on_message(c.message);
    EXPECT_EQ(l.text(), c.text);
    EXPECT_EQ(l.target(), c.target);
    EXPECT_EQ(l.refreshes, 1);
    EXPECT_EQ(app_doing(*l.app), c.target == AuraTarget::Kind::none ? std::nullopt : std::optional(c.text));
  }
}

TEST(ActivityLoop, TheClockFollowsOverlappingActingActions) {
  Loop l;
  ActivityClock& clock = *l.app->activity_clock;
  l.at(100);
  l.loop->on_message(Loop::start(1, "click", true, "Notes"));
  EXPECT_TRUE(clock.acting.load());
  EXPECT_EQ(clock.since_ms.load(), 100u);
  l.at(150);
  l.loop->on_message(Loop::start(2, "type", true, "Mail"));
  EXPECT_EQ(clock.since_ms.load(), 150u);
  l.at(200);
  l.loop->on_message(Loop::finish(1, true));
  EXPECT_TRUE(clock.acting.load()) << "one acting action still runs";
  EXPECT_EQ(l.text(), "Typing in Mail");
  l.at(300);
  l.loop->on_message(Loop::finish(2, true));
  EXPECT_FALSE(clock.acting.load());
  EXPECT_EQ(clock.last_ms.load(), 300u);
  EXPECT_EQ(clock.since_ms.load(), 300u);
  EXPECT_EQ(l.loop->last_finish(), 300u);
  // A finish for an id never started: no set changes, the times move.
  l.at(400);
  l.loop->on_message(Loop::finish(77, true));
  EXPECT_TRUE(l.loop->running().empty());
  EXPECT_EQ(l.loop->last_finish(), 400u);
  EXPECT_EQ(clock.last_ms.load(), 400u);
  // since_ms is never 0 once set: an action starting at 0 ms sets 1.
  Loop zero;
  zero.loop->on_message(Loop::start(1, "click", true));
  EXPECT_EQ(zero.app->activity_clock->since_ms.load(), 1u);
}

TEST(ActivityLoop, ALagEmptiesTheSetsAndResetsTheClock) {
  Loop l;
  for (std::uint64_t id = 1; id <= 3; ++id) l.loop->on_message(Loop::start(id, "click", true));
  l.at(900);
  l.loop->on_lag();
  EXPECT_TRUE(l.loop->running().empty());
  EXPECT_TRUE(l.loop->running_acting().empty());
  EXPECT_FALSE(l.app->activity_clock->acting.load());
  EXPECT_EQ(l.app->activity_clock->last_ms.load(), 900u);
  EXPECT_EQ(l.app->activity_clock->since_ms.load(), 900u);
}

TEST(ActivityLoop, SixtyFiveUnreadMessagesReachTheLoopAsALag) {
  Loop l;
  shared::Broadcast<shared::AgentActivity> channel(64);
  auto receiver = channel.subscribe();
  for (std::uint64_t id = 1; id <= 65; ++id) channel.send(Loop::start(id, "click", true));
  channel.close();
  l.loop->run(receiver, {});
  // The lag came first (sets emptied), then the 64 kept messages.
  EXPECT_EQ(l.loop->running().size(), 64u);
  EXPECT_FALSE(l.loop->running().contains(1));
}

TEST(ActivityLoop, IdleTimeoutsThinkOnceOrClear) {
  // Fresh and held: thinking once, kept.
  {
    Loop l;
    l.loop->on_message(Loop::start(1, "click", true, "Notes"));
    l.at(1000);
    l.loop->on_message(Loop::finish(1, true));
    l.hold(true, l.clock.now());
    l.at(3500);
    l.loop->on_timeout();
    EXPECT_EQ(l.text(), "Working out the next step");
    EXPECT_EQ(l.refreshes, 2);
    l.at(100000);
    l.hold(true, l.clock.now());
    l.loop->on_timeout();
    EXPECT_EQ(l.text(), "Working out the next step");
    EXPECT_EQ(l.refreshes, 2) << "put up once";
    EXPECT_EQ(l.target(), AuraTarget::Kind::window);
  }
  // Fresh, not held: cleared at 3000 ms idle, not at 2999.
  {
    Loop l;
    l.loop->on_message(Loop::start(1, "click", true, "Notes"));
    l.loop->on_message(Loop::finish(1, true));
    l.hold(false, l.clock.now());
    l.at(2999);
    l.loop->on_timeout();
    EXPECT_EQ(l.target(), AuraTarget::Kind::window);
    EXPECT_EQ(l.text(), "Working out the next step");
    l.at(3000);
    l.loop->on_timeout();
    EXPECT_EQ(l.target(), AuraTarget::Kind::none);
    EXPECT_FALSE(l.loop->thinking_shown());
    EXPECT_EQ(app_doing(*l.app), std::nullopt);
  }
  // No answer for 15 s (whole seconds): cleared once idle 60 s, not 59.999.
  {
    Loop l;
    l.hold(false, l.clock.now());
    l.loop->on_message(Loop::start(1, "click", true, "Notes"));
    l.loop->on_message(Loop::finish(1, true));
    l.at(59999);
    l.loop->on_timeout();
    EXPECT_EQ(l.target(), AuraTarget::Kind::window);
    l.at(60000);
    l.loop->on_timeout();
    EXPECT_EQ(l.target(), AuraTarget::Kind::none);
  }
  // Freshness counts whole seconds: 14.999 s old is fresh (and not held,
  // so 3 s idle clears), 15 s old is missing.
  {
    Loop l;
    l.loop->on_message(Loop::start(1, "click", true, "Notes"));
    l.loop->on_message(Loop::finish(1, true));
    l.hold(false, l.clock.now());
    l.at(14999);
    l.loop->on_timeout();
    EXPECT_EQ(l.target(), AuraTarget::Kind::none);
  }
  {
    Loop l;
    l.loop->on_message(Loop::start(1, "click", true, "Notes"));
    l.loop->on_message(Loop::finish(1, true));
    l.hold(false, l.clock.now());
    l.at(15000);
    l.loop->on_timeout();
    EXPECT_EQ(l.target(), AuraTarget::Kind::window) << "15 s old is missing, and 15 s idle is below 60";
  }
  // A read_at ahead of now counts as known.
  {
    Loop l;
    l.loop->on_message(Loop::start(1, "click", true, "Notes"));
    l.loop->on_message(Loop::finish(1, true));
    l.at(3000);
    l.hold(false, l.clock.now() + 10s);
    l.loop->on_timeout();
    EXPECT_EQ(l.target(), AuraTarget::Kind::none);
  }
  // An action running: nothing.
  {
    Loop l;
    l.loop->on_message(Loop::start(1, "click", false, "Notes"));
    l.at(100000);
    l.loop->on_timeout();
    EXPECT_EQ(l.text(), "Looking at Notes");
  }
}

TEST(ActivityLoop, WhilePausedNoLabelAndNoThinking) {
  Loop l;
  l.app->paused.store(true);
  l.loop->on_message(Loop::start(1, "click", true, "Notes"));
  EXPECT_EQ(l.target(), AuraTarget::Kind::none);
  EXPECT_EQ(l.refreshes, 0);
  EXPECT_TRUE(l.app->activity_clock->acting.load()) << "the clock stays up to date";
  l.app->paused.store(false);
  l.loop->on_message(Loop::start(2, "click", true, "Notes"));
  l.loop->on_message(Loop::finish(2, true));
  l.loop->on_message(Loop::finish(1, true));
  l.app->paused.store(true);
  l.hold(true, l.clock.now());
  l.at(5000);
  l.loop->on_timeout();
  EXPECT_EQ(l.text(), "Clicking in Notes");
}

TEST(ActivityLoop, CornerGoesToTheRingOnlyForTheMeasuredWindow) {
  Loop l;
  l.loop->on_message(Loop::start(1, "click", true, "Notes"));
  EXPECT_TRUE(l.corners.empty()) << "nothing measured";
  auto& corner = activity::corner_record();
  {
    std::lock_guard lock(corner.mutex);
    corner.handle = "4242";
    corner.radius = 8.5;
  }
  l.loop->on_message(Loop::start(2, "click", true, "Notes"));
  {
    std::lock_guard lock(corner.mutex);
    corner.handle = "999";
  }
  l.loop->on_message(Loop::start(3, "click", true, "Notes"));
  {
    std::lock_guard lock(corner.mutex);
    corner.handle.reset();
  }
  EXPECT_EQ(l.corners, std::vector<double>{8.5});
}

TEST(ActivityLoop, TheWaitEndsAtItsDeadlineOnTheInjectedClock) {
  Loop l;
  shared::Broadcast<shared::AgentActivity> channel(64);
  auto receiver = channel.subscribe();
  std::optional<shared::Broadcast<shared::AgentActivity>::Received> got;
  bool returned = false;
  std::thread waiter([&] {
    got = receiver.receive_until(l.clock, l.clock.now() + 2500ms);
    returned = true;
  });
  l.clock.await_waiters(1);
  l.clock.advance(2499ms);
  l.clock.advance(1ms);
  waiter.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(got.has_value());
  // A value sent during the wait ends it.
  std::thread second([&] { got = receiver.receive_until(l.clock, l.clock.now() + 2500ms); });
  l.clock.await_waiters(1);
  channel.send(Loop::start(9, "click", true));
  second.join();
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->value.has_value());
  EXPECT_EQ(got->value->id, 9u);
}

}  // namespace
}  // namespace zor::app
