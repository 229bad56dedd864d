// The activity windows' placements and their show and hide sequences, as the
// shell's request log records them on the simulated desktop.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/sim/faults.h"
#include "src/activity/internal/overlay_windows.h"
#include "src/activity/window_frames.h"
#include "platform/windows.h"
#include "src/activity/tests/shell_on_desktop.h"

namespace zor::app::activity {
namespace {

namespace pf = ::zor::platform;
using pf::sim::Call;
using pf::sim::FaultAction;
using pf::sim::FaultRule;
using pf::sim::FaultTarget;
using testing::ShellOnDesktop;
using Log = std::vector<std::string>;

TEST(OverlayPlacement, RoundedHalfAwayFromZeroThenClamped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    WindowFrame frame;
    OverlayRequest sent;
  } cases[] = {
      {{10.5, -10.5, 2.5, -2.5, 1}, {11, -11, 3, 0}},
      {{10.49, -10.49, 0.5, 0.49, 1}, {10, -10, 1, 0}},
      {{0, 0, -3, 7, 1}, {0, 0, 0, 7}},
      {{nan, nan, nan, nan, 1}, {0, 0, 0, 0}},
      {{3e10, -3e10, 3e10, 3e10, 1}, {2147483647, -2147483647 - 1, 4294967295u, 4294967295u}},
      // At the limits and one past them.
      {{2147483647, -2147483648.0, 4294967295.0, 4294967294.0, 1}, {2147483647, -2147483647 - 1, 4294967295u, 4294967294u}},
      {{2147483648.0, -2147483649.0, 4294967296.0, 4294967295.4, 1}, {2147483647, -2147483647 - 1, 4294967295u, 4294967295u}},
      {{2147483646.5, -2147483647.5, 4294967294.5, 4294967295.5, 1}, {2147483647, -2147483647 - 1, 4294967295u, 4294967295u}},
      {{inf, -inf, -inf, inf, 1}, {2147483647, -2147483647 - 1, 0, 4294967295u}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overlay_request_values(c.frame), c.sent)
        << c.frame.x << " " << c.frame.y << " " << c.frame.w << " " << c.frame.h;
  }
}

TEST(OverlayPlacement, TheTable) {
  const WindowFrame window{100, 200, 800, 600, 1.5};
  EXPECT_EQ(ring_placement(window), window);
  EXPECT_EQ(card_placement_for_window(window), (WindowFrame{246, 224, 672, 168, 1.5}));
  EXPECT_EQ(card_placement_for_window({0, 0, 1000, 500, 1.0}), (WindowFrame{564, 16, 448, 112, 1.0}));
  const shell::MonitorFacts monitor{{0, 0}, {1920, 1080}, 1.25};
  EXPECT_EQ(card_placement_for_screen(monitor), (WindowFrame{1370, -10, 560, 140, 1.25}));
  EXPECT_EQ(card_placement_for_screen({{-1920, 100}, {1920, 1080}, 1.0}), (WindowFrame{-440, 92, 448, 112, 1.0}));
  EXPECT_EQ(aura_placement(monitor), (WindowFrame{0, 0, 1920, 1080, 1.25}));
}

TEST(OverlayWindows, PositionBeforeSizeAndTheWindowFollows) {
  ShellOnDesktop s(testing::demo_fixture());
  const std::size_t from = s.request_count();
  place_overlay_window(*s.shell, "ring", {10.5, -10.5, 300.4, 200.5, 1});
  EXPECT_EQ(s.requests_since(from), (Log{"set_position ring 11,-11", "set_size ring 300x201"}));
  EXPECT_EQ(s.shell->outer_position("ring").value(), (shell::PhysicalPosition{11, -11}));
  EXPECT_EQ(s.shell->outer_size("ring").value(), (shell::PhysicalSize{300, 201}));
  // A size past what the desktop takes goes as the largest it takes.
  const std::size_t wide = s.request_count();
  place_overlay_window(*s.shell, "ring", {0, 0, 5e9, -1, 1});
  EXPECT_EQ(s.requests_since(wide), (Log{"set_position ring 0,0", "set_size ring 2147483647x0"}));
}

TEST(OverlayWindows, ShowingAnswersFalseWhenTheQueryFails) {
  ShellOnDesktop s(testing::demo_fixture());
  EXPECT_FALSE(overlay_window_showing(*s.shell, "ring"));
  ASSERT_TRUE(s.shell->show("ring"));
  EXPECT_TRUE(overlay_window_showing(*s.shell, "ring"));
  s.desktop->faults().add(FaultRule{Call::window_long, FaultTarget::window(*s.shell->window_id("ring")), std::nullopt,
                                    FaultAction::fail(5)});
  EXPECT_FALSE(overlay_window_showing(*s.shell, "ring"));
  EXPECT_FALSE(overlay_window_showing(*s.shell, "nothing"));
}

TEST(OverlayWindows, RingShownAndHidden) {
  ShellOnDesktop s(testing::demo_fixture());
  const std::size_t from = s.request_count();
  show_ring(*s.shell, ring_placement({100, 200, 800, 600, 1.5}));
  EXPECT_EQ(s.requests_since(from), (Log{"set_position ring 100,200", "set_size ring 800x600",
                                         "set_always_on_top ring on", "show ring",
                                         "set_ignore_cursor_events ring on"}));
  EXPECT_TRUE(s.shell->is_visible("ring").value());
  const std::size_t hide_from = s.request_count();
  hide_ring(*s.shell);
  EXPECT_EQ(s.requests_since(hide_from), (Log{"hide ring"}));
  EXPECT_FALSE(s.shell->is_visible("ring").value());
}

TEST(OverlayWindows, TheCardSetsAllWorkspacesOnlyWhenTheMemoDiffers) {
  ShellOnDesktop s(testing::demo_fixture());
  const WindowFrame screen = card_placement_for_screen({{0, 0}, {1920, 1080}, 1.25});
  const WindowFrame window = card_placement_for_window({100, 200, 800, 600, 1.5});
  const Log screen_show = {"set_position card 1370,-10", "set_size card 560x140", "set_always_on_top card on",
                           "show card", "set_ignore_cursor_events card on"};

  // Bring the memo to "on" whatever it was, then the card twice for the
  // screen: the second sets nothing.
  show_card(*s.shell, screen, true);
  ASSERT_EQ(workspace_memo(), WorkspaceMemo::on);
  std::size_t from = s.request_count();
  show_card(*s.shell, screen, true);
  EXPECT_EQ(s.requests_since(from), screen_show);

  // Switching to a window target sets it false, once.
  from = s.request_count();
  show_card(*s.shell, window, false);
  EXPECT_EQ(s.requests_since(from),
            (Log{"set_position card 246,224", "set_size card 672x168", "set_always_on_top card on",
                 "set_visible_on_all_workspaces card off", "show card", "set_ignore_cursor_events card on"}));
  EXPECT_EQ(workspace_memo(), WorkspaceMemo::off);
  from = s.request_count();
  show_card(*s.shell, window, false);
  EXPECT_EQ(s.requests_since(from).size(), 5u);

  // And back to the screen: true, once.
  from = s.request_count();
  show_card(*s.shell, screen, true);
  EXPECT_EQ(s.requests_since(from),
            (Log{"set_position card 1370,-10", "set_size card 560x140", "set_always_on_top card on",
                 "set_visible_on_all_workspaces card on", "show card", "set_ignore_cursor_events card on"}));

  from = s.request_count();
  hide_card(*s.shell);
  EXPECT_EQ(s.requests_since(from), (Log{"hide card"}));
}

TEST(OverlayWindows, TheFirstCardAlwaysSetsAllWorkspaces) {
  // A fresh process: the memo starts at "not yet sent".
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ShellOnDesktop s(testing::demo_fixture());
        if (workspace_memo() != WorkspaceMemo::not_sent) std::_Exit(2);
        const std::size_t from = s.request_count();
        show_card(*s.shell, card_placement_for_window({0, 0, 1000, 500, 1.0}), false);
        const Log log = s.requests_since(from);
        const bool set = std::find(log.begin(), log.end(), "set_visible_on_all_workspaces card off") != log.end();
        std::_Exit(set && workspace_memo() == WorkspaceMemo::off ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(OverlayWindows, TheAuraOverThePrimaryMonitor) {
  ShellOnDesktop s(testing::demo_fixture());
  std::size_t from = s.request_count();
  show_aura(*s.shell);
  EXPECT_EQ(s.requests_since(from), (Log{"is_visible aura", "primary_monitor", "set_position aura 0,0",
                                         "set_size aura 1920x1080", "show aura", "set_ignore_cursor_events aura on"}));
  EXPECT_TRUE(s.shell->is_visible("aura").value());

  // Nothing while it shows.
  from = s.request_count();
  show_aura(*s.shell);
  EXPECT_EQ(s.requests_since(from), (Log{"is_visible aura"}));

  from = s.request_count();
  hide_aura(*s.shell);
  EXPECT_EQ(s.requests_since(from), (Log{"hide aura"}));

  // No monitor answer: it only shows and sets click-through, where it was.
  s.desktop->faults().add(FaultRule{Call::enum_display_monitors, std::nullopt, 1, FaultAction::null_result()});
  ASSERT_TRUE(s.shell->set_position("aura", {5, 6}));
  from = s.request_count();
  show_aura(*s.shell);
  EXPECT_EQ(s.requests_since(from),
            (Log{"is_visible aura", "primary_monitor", "show aura", "set_ignore_cursor_events aura on"}));
  EXPECT_EQ(s.shell->outer_position("aura").value(), (shell::PhysicalPosition{5, 6}));

  // A failed monitor query: the same.
  hide_aura(*s.shell);
  s.desktop->faults().add(FaultRule{Call::enum_display_monitors, std::nullopt, std::nullopt, FaultAction::fail(5)});
  ASSERT_FALSE(s.shell->primary_monitor());
  from = s.request_count();
  show_aura(*s.shell);
  EXPECT_EQ(s.requests_since(from),
            (Log{"is_visible aura", "primary_monitor", "show aura", "set_ignore_cursor_events aura on"}));

  // The aura's always-on-top is the configuration's: never requested.
  for (const std::string& entry : s.shell->request_log()) EXPECT_NE(entry.rfind("set_always_on_top aura", 0), 0u) << entry;
}

TEST(OverlayWindows, TheWalkAboveATargetPassesOverOurOwnWindows) {
  ShellOnDesktop s(testing::demo_fixture());
  // The ring and the card shown on top, at places no other window has.
  const WindowFrame ring{311, 213, 517, 301, 1.0};
  const WindowFrame card{331, 233, 448, 112, 1.0};
  show_ring(*s.shell, ring);
  show_card(*s.shell, card, false);
  ASSERT_TRUE(s.shell->is_visible("ring").value());
  ASSERT_TRUE(s.shell->is_visible("card").value());
  const auto ours = [&](const WindowFrame& f) {
    return (f.x == ring.x && f.y == ring.y && f.w == ring.w && f.h == ring.h) ||
           (f.x == card.x && f.y == card.y && f.w == card.w && f.h == card.h);
  };
  for (const char* from : {"notepad", "program-manager"}) {
    const auto frames = covering_window_frames(*s.desktop, std::to_string(s.desktop->window(from).value));
    EXPECT_FALSE(frames.empty()) << from;
    for (const WindowFrame& f : frames) EXPECT_FALSE(ours(f)) << from << ": " << f.x << "," << f.y;
  }
  // The same places on a window of another process are listed.
  ASSERT_TRUE(s.desktop->windows()
                  .set_window_pos(s.desktop->window("calculator"), platform::kInsertTop, 311, 213, 517, 301,
                                  platform::set_window_pos_flags::no_activate)
                  .has_value());
  WindowFrame calculator =
      read_target_window_frame(*s.desktop, std::to_string(s.desktop->window("calculator").value)).value();
  calculator.scale = 1.0;
  EXPECT_LT(std::abs(calculator.x - ring.x), 10);
  const auto frames = covering_window_frames(*s.desktop, std::to_string(s.desktop->window("program-manager").value));
  EXPECT_NE(std::find(frames.begin(), frames.end(), calculator), frames.end());
}

TEST(OverlayWindows, AMissingWindowSkipsItsSteps) {
  ShellOnDesktop s(testing::demo_fixture(), std::nullopt, {"aura", "ring", "card"});
  const std::size_t from = s.request_count();
  show_ring(*s.shell, {0, 0, 10, 10, 1});
  show_card(*s.shell, {0, 0, 10, 10, 1}, true);
  show_aura(*s.shell);
  hide_ring(*s.shell);
  hide_card(*s.shell);
  hide_aura(*s.shell);
  EXPECT_EQ(s.requests_since(from), Log{});
}

}  // namespace
}  // namespace zor::app::activity
