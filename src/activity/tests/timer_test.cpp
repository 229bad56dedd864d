// The activity timer: one tick's reads, stores, renders and covers for each
// state of the record, the pointer test over the card's Stop button, the
// click-through requests, and the 16 ms cadence on a manual clock.
#include "src/activity/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "src/activity/internal/overlay_windows.h"
#include "src/activity/tests/shell_on_desktop.h"

namespace zor::app::activity {
namespace {

using namespace std::chrono_literals;

struct Ticking {
  boost::asio::io_context io;
  ManualClock clock;
  std::shared_ptr<App> app = make_app("/tmp/none.json", AppSettings{}, "0.1.0", io.get_executor(), clock);
  TrackedTarget read{WindowFrame{100, 100, 800, 600, 1}, {}};
  bool job_fails = false;
  std::function<void()> during_job;
  int tracks = 0, renders = 0, covers = 0, cursor_reads = 0;
  std::vector<WindowFrame> covers_sent;
  std::optional<platform::Point> cursor;
  std::vector<bool> card_requests;
  TimerHooks hooks;

  Ticking() {
    app->activity_clock->now_ms();  // the base
    clock.advance(10s);             // long after any acting action
    hooks.track = [this](const std::string&) -> std::optional<TrackedTarget> {
      ++tracks;
      if (during_job) during_job();
      if (job_fails) return std::nullopt;
      return read;
    };
    hooks.refresh = [this] { ++renders; };
    hooks.covers = [this](const std::optional<WindowFrame>&, const std::optional<WindowFrame>&,
                          const std::vector<WindowFrame>& list) {
      ++covers;
      covers_sent = list;
    };
    hooks.cursor = [this] {
      ++cursor_reads;
      return cursor;
    };
    hooks.card_click_through = [this](bool through) { card_requests.push_back(through); };
  }
  AuraState& state() { return app->activity; }
  void on_window() {
    state().target = AuraTarget::window("42", "Sketch");
    state().ring_frame = read.frame;
  }
  void tick() { aura_timer_tick(*app, hooks); }
};

TEST(ActivityTimer, WhatOneTickReadsStoresAndSends) {
  const WindowFrame raised{150, 150, 100, 100, 1};
  struct Case {
    const char* label;
    std::function<void(Ticking&)> arrange;
    int tracks, renders, covers;
    std::function<void(Ticking&)> check;
  };
  const Case cases[] = {
      {"no target", [](Ticking& t) { t.state().person_frame = WindowFrame{1, 1, 1, 1, 1}; }, 0, 0, 0,
       [](Ticking& t) { EXPECT_TRUE(t.state().person_frame); }},
      {"the screen", [](Ticking& t) { t.state().target = AuraTarget::screen(); }, 0, 0, 0, {}},
      {"nothing changed", [](Ticking& t) { t.on_window(); }, 1, 0, 0, {}},
      {"moved by 1 px, a window raised as well",
       [&](Ticking& t) {
         t.on_window();
         t.read.frame->x += 1;
         t.read.covering = {raised};
       },
       1, 1, 0,
       [&](Ticking& t) {
         EXPECT_EQ(t.state().ring_frame->x, 101);
         EXPECT_EQ(t.state().covering, std::vector<WindowFrame>{raised});
       }},
      {"a window raised over the unmoved target",
       [&](Ticking& t) {
         t.on_window();
         t.read.covering = {raised};
       },
       1, 0, 1, [&](Ticking& t) { EXPECT_EQ(t.covers_sent, std::vector<WindowFrame>{raised}); }},
      {"minimised: the frame becomes none",
       [](Ticking& t) {
         t.on_window();
         t.read.frame.reset();
       },
       1, 1, 0, [](Ticking& t) { EXPECT_FALSE(t.state().ring_frame); }},
      {"a NaN frame differs from itself",
       [](Ticking& t) {
         t.read.frame->w = std::numeric_limits<double>::quiet_NaN();
         t.on_window();
       },
       1, 1, 0, {}},
      {"the target switched while the job ran",
       [&](Ticking& t) {
         t.on_window();
         t.read.frame->x = 500;
         t.read.covering = {raised};
         t.during_job = [&t] {
           std::lock_guard lock(t.app->activity_mutex);
           t.state().target = AuraTarget::window("43", "Notes");
         };
       },
       1, 0, 0,
       [](Ticking& t) {
         EXPECT_EQ(t.state().ring_frame->x, 100);
         EXPECT_TRUE(t.state().covering.empty());
       }},
      {"the person's frame lies exactly on a walked frame",
       [&](Ticking& t) {
         t.on_window();
         t.state().covering = {raised};
         t.read.covering = {raised};
         t.state().person_frame = raised;
       },
       1, 0, 0, [](Ticking& t) { EXPECT_FALSE(t.state().person_frame); }},
      {"the person's frame not contained is added to the fresh list",
       [&](Ticking& t) {
         t.on_window();
         t.state().person_frame = WindowFrame{140, 150, 100, 100, 1.5};
         t.read.covering = {raised};
       },
       1, 0, 1,
       [&](Ticking& t) {
         EXPECT_TRUE(t.state().person_frame);
         ASSERT_EQ(t.state().covering.size(), 2u);
         EXPECT_EQ(t.state().covering[1].scale, 1.5);
       }},
      {"a failed job skips the tick, pointer test included",
       [](Ticking& t) {
         t.on_window();
         t.job_fails = true;
         t.state().card_frame = WindowFrame{1000, 500, 672, 168, 1.5};
         t.state().card_stop_rect = AuraRect{10, 20, 80, 30};
         t.cursor = platform::Point{1020, 540};
       },
       1, 0, 0, [](Ticking& t) { EXPECT_EQ(t.cursor_reads, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Ticking t;
    c.arrange(t);
    t.tick();
    EXPECT_EQ(t.tracks, c.tracks);
    EXPECT_EQ(t.renders, c.renders);
    EXPECT_EQ(t.covers, c.covers);
    if (c.check) c.check(t);
  }
}

TEST(ActivityTimer, ThePointerOverTheStopButton) {
  // Card at (1000, 500), scale 1.5, Stop at (10, 20) sized 80 x 30: the area
  // is x 1015 up to 1135 and y 530 up to 575.
  struct Case {
    const char* label;
    std::optional<platform::Point> at;
    std::function<void(Ticking&)> arrange;
    bool hovering;
  };
  const Case cases[] = {
      {"the top-left corner", platform::Point{1015, 530}, {}, true},
      {"just inside the bottom-right", platform::Point{1134, 574}, {}, true},
      {"the right edge", platform::Point{1135, 540}, {}, false},
      {"the bottom edge", platform::Point{1020, 575}, {}, false},
      {"a window covers the spot", platform::Point{1020, 540},
       [](Ticking& t) { t.state().covering = {WindowFrame{1000, 520, 50, 50, 1}}; }, false},
      {"a window's right edge at the spot", platform::Point{1050, 540},
       [](Ticking& t) { t.state().covering = {WindowFrame{1000, 520, 50, 50, 1}}; }, true},
      {"the agent acting", platform::Point{1020, 540}, [](Ticking& t) { t.app->activity_clock->acting = true; },
       false},
      {"399 ms after it acted", platform::Point{1020, 540},
       [](Ticking& t) { t.app->activity_clock->last_ms = t.app->activity_clock->now_ms() - 399; }, false},
      {"400 ms after", platform::Point{1020, 540},
       [](Ticking& t) { t.app->activity_clock->last_ms = t.app->activity_clock->now_ms() - 400; }, true},
      {"the cursor cannot be read", std::nullopt, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Ticking t;
    t.state().card_frame = WindowFrame{1000, 500, 672, 168, 1.5};
    t.state().card_stop_rect = AuraRect{10, 20, 80, 30};
    t.state().card_click_through = true;
    t.cursor = c.at;
    if (c.arrange) c.arrange(t);
    t.tick();
    EXPECT_EQ(t.state().card_click_through, !c.hovering);
    EXPECT_EQ(t.card_requests, c.hovering ? std::vector<bool>{false} : std::vector<bool>{});
  }
}

TEST(ActivityTimer, ClickThroughIsAskedOnlyOnTransitions) {
  Ticking t;
  t.state().card_frame = WindowFrame{1000, 500, 672, 168, 1.5};
  t.state().card_stop_rect = AuraRect{10, 20, 80, 30};
  t.state().card_click_through = true;
  t.cursor = platform::Point{1020, 540};
  t.tick();
  t.tick();  // still on the button
  t.cursor = platform::Point{900, 540};
  t.tick();
  t.tick();  // still away
  EXPECT_EQ(t.card_requests, (std::vector<bool>{false, true}));

  Ticking without_rect;
  without_rect.state().card_frame = WindowFrame{1000, 500, 672, 168, 1.5};
  without_rect.cursor = platform::Point{1020, 540};
  without_rect.tick();
  EXPECT_TRUE(without_rect.card_requests.empty());
  EXPECT_EQ(without_rect.cursor_reads, 0);
}

TEST(ActivityTimer, TicksEvery16MsFromTheirStart) {
  Ticking t;
  std::atomic<int> ticks{0};
  t.hooks.cursor = [&]() -> std::optional<platform::Point> { return std::nullopt; };
  t.hooks.track = [&](const std::string&) -> std::optional<TrackedTarget> {
    ++ticks;
    return std::nullopt;
  };
  t.on_window();
  std::jthread task([&](std::stop_token stop) { aura_timer_task(*t.app, t.clock, t.hooks, stop); });
  t.clock.await_waiters(1);
  t.clock.advance(15ms);
  t.clock.await_waiters(1);
  EXPECT_EQ(ticks.load(), 0) << "nothing is read in the first 16 ms";
  t.clock.advance(1ms);
  t.clock.await_waiters(1);
  EXPECT_EQ(ticks.load(), 1);
  t.clock.advance(16ms);
  t.clock.await_waiters(1);
  EXPECT_EQ(ticks.load(), 2);
  task.request_stop();
}

TEST(ActivityTimer, TheCardRequestOnTheDesktop) {
  testing::ShellOnDesktop s(testing::demo_fixture());
  const auto on_main = [&](std::function<void()> step) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    ASSERT_TRUE(s.shell->run_on_main_thread([&, done] {
      step();
      done->set_value();
    }));
    ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
  };
  std::size_t from = s.shell->request_log().size();
  on_main([&] { card_set_click_through(*s.shell, false); });
  EXPECT_EQ(s.requests_since(from), std::vector<std::string>{"is_visible card"}) << "hidden: left alone";
  on_main([&] { (void)s.shell->show(kCardLabel); });
  from = s.shell->request_log().size();
  on_main([&] { card_set_click_through(*s.shell, false); });
  EXPECT_EQ(s.requests_since(from), (std::vector<std::string>{"is_visible card", "set_ignore_cursor_events card off"}));
}

}  // namespace
}  // namespace zor::app::activity
