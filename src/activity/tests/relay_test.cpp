// The aim relay, the press hook and the mask hook, each fed by a fixture
// (nothing in the program feeds them): which page an aim reaches and where,
// when a press makes the card click-through and how long it waits, and the
// masking handshake's count, time-out and listener.
#include "src/activity/relay.h"

#include <gtest/gtest.h>
#include <cstdlib>

#include <thread>

#include <boost/asio/io_context.hpp>

#include "src/activity/internal/overlay_windows.h"

namespace zor::app::activity {
namespace {

using namespace std::chrono_literals;
using Aims = infra::device_agent::shared::Broadcast<AgentAim>;

struct Fixture {
  boost::asio::io_context io;
  ManualClock clock;
  std::shared_ptr<App> app = make_app("/tmp/none.json", AppSettings{}, "0.1.0", io.get_executor(), clock);
  AuraState& state() { return app->activity; }
};

TEST(AimRelay, WhichPageAnAimReachesAndWhere) {
  struct Case {
    const char* label;
    std::function<void(Fixture&)> arrange;
    std::optional<AimPage> aura;
    AgentAim aim;
    std::optional<std::pair<std::string_view, Json>> event;
  };
  const Case cases[] = {
      {"a window with its ring frame",
       [](Fixture& f) {
         f.state().target = AuraTarget::window("42", "Sketch");
         f.state().ring_frame = WindowFrame{100, 200, 800, 600, 1.5};
       },
       std::nullopt, {250, 500, true}, std::pair{kRingLabel, Json{{"x", 100.0}, {"y", 200.0}, {"press", true}}}},
      {"a window without a ring frame", [](Fixture& f) { f.state().target = AuraTarget::window("42", "Sketch"); },
       std::nullopt, {250, 500, true}, std::nullopt},
      {"paused",
       [](Fixture& f) {
         f.state().target = AuraTarget::window("42", "Sketch");
         f.state().ring_frame = WindowFrame{100, 200, 800, 600, 1.5};
         f.app->paused = true;
       },
       std::nullopt, {250, 500, true}, std::nullopt},
      {"no target", [](Fixture&) {}, AimPage{kAuraLabel, 0, 0, 2}, {1, 2, false}, std::nullopt},
      {"the screen", [](Fixture& f) { f.state().target = AuraTarget::screen(); }, AimPage{kAuraLabel, 0, 0, 2},
       {-10, 40, false}, std::pair{kAuraLabel, Json{{"x", -5.0}, {"y", 20.0}, {"press", false}}}},
      {"the screen between steps",
       [](Fixture& f) {
         f.state().target = AuraTarget::screen();
         f.state().idle = true;
       },
       AimPage{kAuraLabel, 0, 0, 2}, {-10, 40, false}, std::nullopt},
      {"the screen, the aura unreadable", [](Fixture& f) { f.state().target = AuraTarget::screen(); }, std::nullopt,
       {-10, 40, false}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    c.arrange(f);
    const AimHooks hooks{.aura = [&] { return c.aura; }, .emit = {}};
    const auto event = aim_event(*f.app, c.aim, hooks);
    ASSERT_EQ(event.has_value(), c.event.has_value());
    if (!event) continue;
    EXPECT_EQ(event->first, c.event->first);
    EXPECT_EQ(event->second.dump(), c.event->second.dump()) << "keys in order, numbers as floats";
  }
}

TEST(AimRelay, ARelayHeldUpGetsTheLastSixteenInOrder) {
  Fixture f;
  f.state().target = AuraTarget::window("42", "Sketch");
  f.state().ring_frame = WindowFrame{0, 0, 800, 600, 1};
  Aims aims(kAimChannelRoom);
  auto receiver = aims.subscribe();
  for (int i = 0; i < 20; ++i) aims.send(AgentAim{i, 0, false});
  aims.close();
  std::vector<double> got;
  const AimHooks hooks{.aura = {}, .emit = [&](std::string_view label, const Json& payload) {
                         EXPECT_EQ(label, kRingLabel);
                         got.push_back(payload["x"].get<double>());
                       }};
  aim_relay_task(receiver, *f.app, hooks, {});
  std::vector<double> expected;
  for (int i = 4; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(got, expected);
}

struct Press : Fixture {
  int steps = 0;
  bool hand_over = true;
  bool run_step = true;
  std::function<void()> held_step;
  PressHooks hooks{.make_card_click_through = [this](std::function<void()> done) {
    if (!hand_over) return false;
    ++steps;
    if (run_step) {
      done();
    } else {
      held_step = std::move(done);
    }
    return true;
  }};
  Press() {
    state().card_frame = WindowFrame{1000, 500, 672, 168, 1.5};
    state().card_stop_rect = AuraRect{10, 20, 80, 30};
  }
};

TEST(PressHook, HitsAndMisses) {
  struct Case {
    const char* label;
    std::int64_t x, y;
    bool already_through;
    bool hit;
  };
  const Case cases[] = {
      {"inside", 1015, 530, false, true},
      {"past the right edge", 1135, 530, false, false},
      {"past the bottom edge", 1015, 575, false, false},
      {"already click-through", 1015, 530, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Press p;
    p.state().card_click_through = c.already_through;
    card_press_hook(*p.app, c.x, c.y, p.clock, p.hooks);
    EXPECT_EQ(p.steps, c.hit ? 1 : 0);
    EXPECT_EQ(p.state().card_click_through, c.hit || c.already_through);
  }
  Press unplaced;
  unplaced.state().card_stop_rect.reset();
  card_press_hook(*unplaced.app, 1015, 530, unplaced.clock, unplaced.hooks);
  EXPECT_EQ(unplaced.steps, 0);
  EXPECT_FALSE(unplaced.state().card_click_through);
}

TEST(PressHook, WaitsForTheMainThreadAtMost250Ms) {
  Press blocked;
  blocked.run_step = false;
  std::thread hook([&] { card_press_hook(*blocked.app, 1015, 530, blocked.clock, blocked.hooks); });
  blocked.clock.await_waiters(1);
  EXPECT_TRUE(blocked.state().card_click_through) << "set before the wait";
  blocked.clock.advance(249ms);
  blocked.clock.await_waiters(1);
  blocked.clock.advance(1ms);
  hook.join();
  EXPECT_EQ(blocked.steps, 1);

  Press stopped;  // the loop has stopped: nothing to wait for
  stopped.hand_over = false;
  card_press_hook(*stopped.app, 1015, 530, stopped.clock, stopped.hooks);
  EXPECT_TRUE(stopped.state().card_click_through);
  EXPECT_EQ(stopped.clock.waits_in_progress(), 0u);
}

// The slots are process-wide and the program's start (run by other tests of
// this binary) fills them, so the check runs in a fresh copy of the binary.
TEST(HookSlots, FilledOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int called = 0;
        const bool first = offer_mask_hook([&](std::string_view) { ++called; });
        const bool second = offer_mask_hook([&](std::string_view) { called += 100; });
        mask_hook()("1");
        std::exit(first && !second && called == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

struct Mask : Fixture {
  std::optional<WindowFrame> person{WindowFrame{300, 300, 400, 300, 1.25}};
  std::vector<std::function<void(const Json&)>> listeners;
  std::vector<std::string> calls;
  std::vector<std::string> lines;
  std::vector<WindowFrame> covered;
  std::uint64_t seq = 5;
  std::function<void()> after_covers;
  MaskHooks hooks;
  Mask() {
    hooks.frame = [this](std::string_view) { return person; };
    hooks.listen = [this](std::function<void(const Json&)> listener) {
      calls.push_back("listen");
      listeners.push_back(std::move(listener));
      return std::uint64_t{9};
    };
    hooks.unlisten = [this](std::uint64_t id) { calls.push_back("unlisten " + std::to_string(id)); };
    hooks.covers = [this](const std::optional<WindowFrame>&, const std::optional<WindowFrame>&,
                          const std::vector<WindowFrame>& list) {
      calls.push_back("covers");
      covered = list;
      if (after_covers) after_covers();
      return seq;
    };
    hooks.log = [this](std::string_view line) { lines.emplace_back(line); };
    state().target = AuraTarget::window("42", "Sketch");
  }
  void answer(Json payload) { listeners.at(0)(payload); }
};

TEST(MaskHook, WhenItSendsNothing) {
  struct Case {
    const char* label;
    std::function<void(Mask&)> arrange;
    std::string handle;
    bool appended;
  };
  const Case cases[] = {
      {"the target's own window", [](Mask& m) { m.state().ring_frame = WindowFrame{}; }, "42", false},
      {"no target", [](Mask& m) { m.state().target = AuraTarget::none(); }, "7", false},
      {"the screen", [](Mask& m) { m.state().target = AuraTarget::screen(); }, "7", false},
      {"a window not on screen", [](Mask& m) { m.person.reset(); }, "7", false},
      {"neither page placed", [](Mask&) {}, "7", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Mask m;
    c.arrange(m);
    mask_person_window_hook(*m.app, c.handle, m.clock, m.hooks);
    EXPECT_TRUE(m.calls.empty());
    EXPECT_EQ(m.state().person_frame.has_value(), c.appended);
    EXPECT_EQ(m.state().covering.size(), c.appended ? 1u : 0u);
  }
}

TEST(MaskHook, OneAnswerAtOrPastTheCoversEndsTheWait) {
  Mask m;
  m.state().ring_frame = WindowFrame{100, 100, 800, 600, 1};
  m.state().covering = {WindowFrame{0, 0, 10, 10, 1}};
  m.after_covers = [&] { m.answer(Json(5)); };
  mask_person_window_hook(*m.app, "7", m.clock, m.hooks);
  EXPECT_EQ(m.calls, (std::vector<std::string>{"listen", "covers", "unlisten 9"}));
  ASSERT_EQ(m.covered.size(), 2u);
  EXPECT_EQ(m.covered[1], *m.person) << "appended with its own scale";
  EXPECT_EQ(m.state().person_frame, m.person);
  EXPECT_TRUE(m.lines.empty());
}

TEST(MaskHook, OlderAnswersDoNotCountAndTheWaitEndsAt250Ms) {
  Mask m;
  m.state().ring_frame = WindowFrame{100, 100, 800, 600, 1};
  m.state().card_frame = WindowFrame{900, 100, 672, 168, 1.5};
  m.after_covers = [&] { m.answer(Json(4)); };
  std::thread hook([&] { mask_person_window_hook(*m.app, "7", m.clock, m.hooks); });
  m.clock.await_waiters(1);
  m.clock.advance(249ms);
  m.clock.await_waiters(1);
  m.clock.advance(1ms);
  hook.join();
  EXPECT_EQ(m.lines, std::vector<std::string>{"vorn: the ring and card didn't say they'd masked the person's window in 250 ms"});
  EXPECT_EQ(m.calls.back(), "unlisten 9");
}

TEST(MaskHook, PayloadsReadAsSequenceNumbers) {
  const std::pair<Json, std::uint64_t> cases[] = {
      {Json("abc"), 0}, {Json("+7"), 7}, {Json("7"), 7}, {Json(7), 7}, {Json("-7"), 0}, {Json("++7"), 0},
      {Json(""), 0},    {Json("18446744073709551616"), 0}, {Json(7.5), 0}, {Json::object(), 0}, {Json(nullptr), 0},
  };
  for (const auto& [payload, value] : cases) EXPECT_EQ(masked_sequence(payload), value) << payload.dump();
}

}  // namespace
}  // namespace zor::app::activity
