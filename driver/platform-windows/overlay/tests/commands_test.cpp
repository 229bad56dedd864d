// What each overlay command and message does to the state.

#include "driver/platform-windows/overlay/internal/commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "driver/cursor/theme/artifact.h"
#include "driver/platform-windows/overlay/tests/overlay_fixture.h"

namespace zor::driver::platform_windows::overlay {
namespace {

using testing::OverlayFixture;
namespace oc = overlay_command;

struct Commands {
  OverlayFixture f;
  OverlayState state = f.state();
  OverlayCursor& c = *overlay_cursor_get_or_create(state, "s1", f.services());
  void apply(OverlayCommand command) { apply_overlay_command(c, std::move(command), f.services()); }
};

cursor::MotionPlan plan_ending_at(double end_time, double end_x) {
  cursor::MotionPlan plan;
  plan.samples = {{0, 0, 0, 0}, {end_time, end_x, 0, 0}};
  plan.arrival = end_time;
  return plan;
}

TEST(OverlayCommands, GlidePlansFromTheTipWithTheLabelAndCountAsKey) {
  Commands t;
  t.c.position = {100, 100};
  t.c.heading = 0;
  t.c.motion.timing = 0;  // native: one plan
  t.c.badge_label = "s1";
  t.c.idle_time = 9;
  t.c.opacity = 0.2;
  t.apply(oc::Glide{OverlayBounds{300, 200, 40, 20}, OverlayPoint{320, 210}, 0.5});

  cursor::MotionRequest request;
  request.target_rect = cursor::MotionRect{300, 200, 40, 20};
  request.seed_text = "s1|1";
  request.start = {84, 100};  // the pivot less 16 px along the heading
  request.start_heading = 0;
  request.end = {320, 210};
  request.end_heading = 0.5;
  const cursor::MotionPlan expected = cursor::plan_cursor_path(cursor::motion_tuning_from_settings(t.c.motion), request);
  ASSERT_TRUE(t.c.glide.has_value());
  EXPECT_EQ(t.c.glide->samples, expected.samples);
  EXPECT_DOUBLE_EQ(t.c.reply_time, expected.arrival);
  EXPECT_EQ(t.c.glide_count, 1u);
  EXPECT_TRUE(t.c.reply_pending);
  EXPECT_TRUE(t.c.shown);
  EXPECT_EQ(t.c.glide_progress, 0);
  EXPECT_EQ(t.c.idle_time, 0);
  EXPECT_EQ(t.c.opacity, 1);
  EXPECT_EQ(t.c.badge_age, 0);  // not drawn before: the badge fades in

  // A second glide counts on, and a drawn cursor's badge stays.
  t.c.badge_age = 1.5;
  t.apply(oc::Glide{std::nullopt, OverlayPoint{10, 10}, 0.5});
  EXPECT_EQ(t.c.glide_count, 2u);
  EXPECT_DOUBLE_EQ(t.c.badge_age, 1.5);
}

TEST(OverlayCommands, StretchedTimingsOnlyEverAnswerEarlier) {
  for (std::uint8_t timing : {3, 4, 5}) {
    for (double distance : {30.0, 2000.0}) {
      SCOPED_TRACE(std::to_string(timing) + " " + std::to_string(distance));
      Commands t;
      t.c.heading = 0;
      t.c.position = {16, 0};
      t.c.motion.timing = timing;
      t.apply(oc::Glide{std::nullopt, OverlayPoint{distance, 0}, 0.5});
      ASSERT_TRUE(t.c.glide.has_value());
      EXPECT_LE(t.c.reply_time, t.c.glide->arrival);
      // The drawn plan is the stretched one: at least the timing's least
      // duration.
      const double least = timing == 3 ? 0.45 : timing == 4 ? 0.6 : 0.75;
      EXPECT_GE(t.c.glide->samples.back().t, least - 1e-9);
    }
  }
}

TEST(OverlayCommands, PlaceJumpsAndDropsTheGlideWithItsReply) {
  Commands t;
  t.c.glide = plan_ending_at(1, 100);
  t.c.reply_pending = true;
  t.c.glide_progress = 0.5;
  t.apply(oc::Place{true, 1.0, OverlayPoint{7, 8}});
  EXPECT_FALSE(t.c.glide.has_value());
  EXPECT_FALSE(t.c.reply_pending);
  EXPECT_EQ(t.c.glide_progress, 0);
  EXPECT_EQ(t.c.position, (OverlayPoint{7, 8}));
  EXPECT_EQ(t.c.heading, 1.0);
  EXPECT_EQ(t.c.since_arrival, 0);  // the glide had not arrived
  EXPECT_TRUE(t.c.shown);
  t.apply(oc::Place{false, 3.0, OverlayPoint{1, 2}});
  EXPECT_EQ(t.c.heading, 1.0);
}

TEST(OverlayCommands, ActAtKeepsARunningGlideThatEndsAtThePoint) {
  struct Case {
    double end_x;
    double progress;
    bool kept;
  };
  for (const Case& c : {Case{101.9, 0.5, true}, Case{102, 0.5, true}, Case{102.1, 0.5, false},
                        Case{100, 1.0, false}}) {
    SCOPED_TRACE(c.end_x);
    Commands t;
    t.c.heading = 0;
    t.c.position = {50, 0};
    t.c.glide = plan_ending_at(1, c.end_x);
    t.c.glide_progress = c.progress;
    t.apply(oc::ActAt{OverlayPoint{100, 0}});
    EXPECT_TRUE(t.c.glide.has_value());  // a glide is never dropped here
    EXPECT_EQ(t.c.position, c.kept ? (OverlayPoint{50, 0}) : (OverlayPoint{116, 0}));
    EXPECT_TRUE(t.c.ripple_active);
    EXPECT_TRUE(t.c.pulse_active);
    EXPECT_EQ(t.c.last_act_point, (OverlayPoint{100, 0}));
    EXPECT_TRUE(t.c.shown);
  }
}

TEST(OverlayCommands, PressCountsAPreemptedActionAndReleasingADragLingers) {
  Commands t;
  t.apply(oc::BeginAction{1, 0, cursor_action::click});
  t.apply(oc::Press{true});
  EXPECT_EQ(t.c.preempted_count, 1u);
  EXPECT_EQ(t.c.action, cursor_action::drag);
  EXPECT_FALSE(t.c.action_active);
  EXPECT_EQ(t.c.visual_state, 1);  // kept
  EXPECT_TRUE(t.c.pressed);
  t.apply(oc::Press{true});  // already dragging
  EXPECT_EQ(t.c.preempted_count, 1u);
  t.apply(oc::Press{false});
  EXPECT_FALSE(t.c.pressed);
  EXPECT_TRUE(t.c.linger_active);
  EXPECT_DOUBLE_EQ(t.c.linger_remaining, 0.4);
}

TEST(OverlayCommands, BeginActionCountsADifferentActionOnlyAndSaturates) {
  Commands t;
  t.c.key_combo = "Ctrl+A";
  t.apply(oc::BeginAction{0, 1, cursor_action::scroll});
  EXPECT_EQ(t.c.preempted_count, 0u);  // from idle
  EXPECT_FALSE(t.c.key_combo.has_value());
  EXPECT_EQ(t.c.shown_visual_state, 0);
  EXPECT_EQ(t.c.shown_visual_variant, 1);
  EXPECT_TRUE(t.c.action_active);
  t.apply(oc::BeginAction{0, 1, cursor_action::scroll});
  EXPECT_EQ(t.c.preempted_count, 0u);  // a repeat
  t.apply(oc::BeginAction{2, 255, cursor_action::text});
  EXPECT_EQ(t.c.preempted_count, 1u);
  EXPECT_EQ(t.c.shown_visual_state, 255);  // state 2 with no variant is none
  t.c.preempted_count = std::numeric_limits<std::uint64_t>::max();
  t.apply(oc::BeginAction{0, 0, cursor_action::key});
  EXPECT_EQ(t.c.preempted_count, std::numeric_limits<std::uint64_t>::max());
}

TEST(OverlayCommands, EndActionStartsAWaitingKeyCombinationAndLingersOnlyWhereActionsDoNotEnd) {
  struct Case {
    std::uint8_t action;
    bool lingers;
  };
  for (const Case& c : {Case{cursor_action::observe, true}, Case{cursor_action::drag, true},
                        Case{cursor_action::scroll, true}, Case{cursor_action::text, true},
                        Case{cursor_action::transfer, true}, Case{cursor_action::record, true},
                        Case{cursor_action::click, false}, Case{cursor_action::key, false}}) {
    Commands t;
    t.apply(oc::BeginAction{0, 0, c.action});
    t.c.key_combo = "Ctrl+A";
    t.apply(oc::EndAction{c.action});
    EXPECT_EQ(t.c.linger_active, c.lingers) << int(c.action);
    EXPECT_TRUE(t.c.key_combo_started);
  }
  // Ending another action than the one shown does not linger.
  Commands t;
  t.apply(oc::BeginAction{0, 0, cursor_action::scroll});
  t.apply(oc::EndAction{cursor_action::text});
  EXPECT_FALSE(t.c.linger_active);
}

TEST(OverlayCommands, SetMotionJsonClampsThenNeedsTheSelectionsToRead) {
  Commands t;
  t.apply(oc::SetMotionJson{Json::parse(R"({"spring": 0.1, "turn_radius": 0, "arc_flow": -3, "idle_hide_ms": 1e9,
                                           "start_handle": 2, "glide_duration_ms": 300, "dwell_after_click_ms": -1,
                                           "timing": "calm"})")});
  EXPECT_DOUBLE_EQ(t.c.motion.spring, 0.3);
  EXPECT_DOUBLE_EQ(t.c.motion.turn_radius, 1);
  EXPECT_DOUBLE_EQ(t.c.motion.arc_flow, -1);
  EXPECT_DOUBLE_EQ(t.c.motion.idle_hide_ms, 60000);
  EXPECT_DOUBLE_EQ(t.c.motion.start_handle, 1);
  EXPECT_DOUBLE_EQ(t.c.motion.glide_duration_ms, 300);
  EXPECT_DOUBLE_EQ(t.c.motion.dwell_after_click_ms, 0);
  EXPECT_EQ(t.c.motion.timing, 5);
  EXPECT_DOUBLE_EQ(t.c.motion.end_handle, 0.3);  // missing: kept

  const cursor::CursorMotionSettings before = t.c.motion;
  for (const char* text : {R"({"spring": 0.5, "style": "nope"})", R"({"spring": 0.5, "timing": 3})",
                           R"({"spring": 0.5, "effects": {"trail": "sometimes"}})", R"([{"spring": 0.5}])", "0.5",
                           "null"}) {
    SCOPED_TRACE(text);
    t.apply(oc::SetMotionJson{Json::parse(text)});
    EXPECT_EQ(t.c.motion, before);
  }
  // A value that is not a number is passed over.
  t.apply(oc::SetMotionJson{Json::parse(R"({"spring": "0.9", "arc_size": 0.5})")});
  EXPECT_DOUBLE_EQ(t.c.motion.spring, 0.3);
  EXPECT_DOUBLE_EQ(t.c.motion.arc_size, 0.5);
}

TEST(OverlayCommands, SetThemeChangesNothingOnFailureAndClearsTheWarningOnSuccess) {
  OverlayFixture f;
  cursor::CursorOverlaySettings settings = cursor::default_cursor_overlay_settings();
  settings.theme_id = "acme";
  OverlayState state = f.state(settings);
  OverlayCursor& c = *overlay_cursor_get_or_create(state, "s1", f.services());
  ASSERT_TRUE(c.theme_warning.has_value());
  apply_overlay_command(c, oc::SetTheme{"other..id", 1}, f.services());
  EXPECT_TRUE(c.theme_warning.has_value());
  EXPECT_EQ(c.theme_id, "acme");
  EXPECT_EQ(c.reduced_motion, 0);
  apply_overlay_command(c, oc::SetTheme{"zor.default", 1}, f.services());
  EXPECT_FALSE(c.theme_warning.has_value());
  EXPECT_EQ(c.theme_id, "zor.default");
  EXPECT_EQ(c.theme, cursor::embedded_default_cursor_theme());
  EXPECT_EQ(c.reduced_motion, 1);
  EXPECT_EQ(c.settings.reduced_motion, 1);
}

TEST(OverlayCommands, BadgeLabelAndVisibilityRestartTheFadeOnlyOnAChange) {
  Commands t;
  t.apply(oc::SetBadgeLabel{"  Work\tlist  "});
  EXPECT_EQ(t.c.badge_label, std::optional<std::string>("Worklist"));
  EXPECT_EQ(t.c.badge_age, 0);
  t.c.badge_age = 1;
  t.apply(oc::SetBadgeLabel{"Worklist"});
  EXPECT_EQ(t.c.badge_age, 1);
  t.apply(oc::SetBadgeLabel{" \n "});  // nothing left: no label
  EXPECT_EQ(t.c.badge_label, std::nullopt);
  EXPECT_EQ(t.c.badge_age, 0);

  t.c.badge_age = 1;
  t.c.hovered = true;
  t.apply(oc::ShowBadge{true});  // unchanged
  EXPECT_EQ(t.c.badge_age, 1);
  EXPECT_TRUE(t.c.hovered);
  t.apply(oc::ShowBadge{false});
  EXPECT_FALSE(t.c.show_badge);
  EXPECT_FALSE(t.c.hovered);
  EXPECT_EQ(t.c.badge_age, 0);

  // Switching on a cursor with a label restarts the fade too.
  t.apply(oc::SetBadgeLabel{"x"});
  t.apply(oc::SetEnabled{false});
  t.c.badge_age = 1;
  t.apply(oc::SetEnabled{true});
  EXPECT_TRUE(t.c.enabled);
  EXPECT_EQ(t.c.badge_age, 0);
}

TEST(OverlayCommands, ShowKeysWritesTheCombination) {
  struct Case {
    std::vector<std::string> keys;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases{
      {{"Ctrl", "shift", "a"}, "Ctrl+Shift+A"},
      {{"alt", "page_down"}, "Alt+Page down"},
      {{"shift", "CONTROL", "option", "Windows", "f5"}, "Ctrl+Alt+Shift+Win+F5"},
      {{"cmd", "ctrl", "ctrl", "x", "y"}, "Ctrl+Win+Y"},
      {{"meta", "arrow-left"}, "Win+Arrow left"},
      {{"win", "cmd"}, std::nullopt},
      {{"a"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    Commands t;
    t.c.key_combo = "before";
    t.c.key_combo_started = true;
    t.apply(oc::ShowKeys{c.keys});
    if (c.text) {
      EXPECT_EQ(t.c.key_combo, c.text);
      EXPECT_FALSE(t.c.key_combo_started);
    } else {
      EXPECT_EQ(t.c.key_combo, std::optional<std::string>("before"));
      EXPECT_TRUE(t.c.key_combo_started);
    }
  }
}

TEST(OverlayCommands, TheSmallCommandsSetTheirField) {
  Commands t;
  cursor::CursorMotionSettings motion;
  motion.arc_size = 0.9;
  t.apply(oc::SetMotion{motion});
  EXPECT_EQ(t.c.motion, motion);
  t.apply(oc::SetActionWindow{0x42});
  EXPECT_EQ(t.c.action_window, std::optional<std::uint64_t>(0x42));
  t.apply(oc::ClearActionWindow{});
  EXPECT_EQ(t.c.action_window, std::nullopt);
}

TEST(OverlayMessages, RemoveAndReviveIgnoreTheEmptyLabelAndDefault) {
  OverlayFixture f;
  OverlayState state = f.state();
  std::vector<std::string> released;
  const auto apply = [&](OverlayMessage message) { apply_overlay_message(state, std::move(message), f.services(), released); };

  apply(overlay_message::Command{"s1", oc::SetEnabled{false}});
  ASSERT_NE(overlay_cursor_get(state, "s1"), nullptr);
  EXPECT_FALSE(overlay_cursor_get(state, "s1")->enabled);
  apply(overlay_message::Command{"", oc::SetEnabled{false}});
  EXPECT_EQ(state.cursors.size(), 2u);

  apply(overlay_message::RemoveSessionCursor{"default"});
  apply(overlay_message::RemoveSessionCursor{""});
  EXPECT_NE(overlay_cursor_get(state, "default"), nullptr);
  EXPECT_TRUE(state.ended_session_labels.empty());
  EXPECT_TRUE(released.empty());

  apply(overlay_message::RemoveSessionCursor{"s1"});
  apply(overlay_message::RemoveSessionCursor{"never-made"});
  EXPECT_EQ(overlay_cursor_get(state, "s1"), nullptr);
  EXPECT_TRUE(state.ended_session_labels.contains("s1"));
  EXPECT_TRUE(state.ended_session_labels.contains("never-made"));
  EXPECT_EQ(released, (std::vector<std::string>{"s1", "never-made"}));

  // Commands for an ended label are dropped until it is revived.
  apply(overlay_message::Command{"s1", oc::SetEnabled{false}});
  EXPECT_EQ(overlay_cursor_get(state, "s1"), nullptr);
  state.ended_session_labels.insert("default");
  apply(overlay_message::ReviveSessionLabel{"default"});
  EXPECT_TRUE(state.ended_session_labels.contains("default"));
  apply(overlay_message::ReviveSessionLabel{"s1"});
  apply(overlay_message::Command{"s1", oc::SetEnabled{false}});
  EXPECT_NE(overlay_cursor_get(state, "s1"), nullptr);
}

}  // namespace
}  // namespace zor::driver::platform_windows::overlay
