// The overlay state: the cursor map and its lookups, the per-tick advance,
// the hover test and the per-session cursor reads.

#include "driver/platform-windows/overlay/state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "driver/platform-windows/overlay/host.h"
#include "driver/platform-windows/overlay/tests/overlay_fixture.h"

namespace zor::driver::platform_windows::overlay {
namespace {

using namespace std::chrono_literals;
using testing::OverlayFixture;

// ---- The map and its lookups ----------------------------------------------------

TEST(OverlayState, StartsWithTheDefaultCursorAndMakesOthersInOrderOnFirstUse) {
  OverlayFixture f;
  OverlayState state = f.state();
  ASSERT_EQ(state.cursors.size(), 1u);
  EXPECT_EQ(state.cursors.at(0).label, "default");
  EXPECT_EQ(state.virtual_screen, (OverlayScreen{0, 0, 1920, 1080}));

  EXPECT_EQ(overlay_cursor_get_or_create(state, "", f.services()), nullptr);
  OverlayCursor* b = overlay_cursor_get_or_create(state, "b", f.services());
  OverlayCursor* a = overlay_cursor_get_or_create(state, "a", f.services());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(overlay_cursor_get_or_create(state, "b", f.services()), b);
  EXPECT_EQ(agent_cursor_session_lookup(state, "b").index, 1u);
  EXPECT_EQ(agent_cursor_session_lookup(state, "a").index, 2u);
  EXPECT_FALSE(agent_cursor_session_lookup(state, "c").found);
  EXPECT_EQ(overlay_cursor_get(state, "c"), nullptr);

  // Removing keeps the order of the rest, and the records stay put.
  EXPECT_TRUE(state.cursors.remove("b"));
  EXPECT_FALSE(state.cursors.remove("b"));
  EXPECT_EQ(agent_cursor_session_lookup(state, "a").index, 1u);
  EXPECT_EQ(overlay_cursor_get(state, "a"), a);
}

TEST(OverlayState, AnEndedLabelGetsNoCursorUntilRevived) {
  OverlayFixture f;
  OverlayState state = f.state();
  state.ended_session_labels.insert("s1");
  EXPECT_EQ(overlay_cursor_get_or_create(state, "s1", f.services()), nullptr);
  EXPECT_EQ(state.cursors.size(), 1u);
  state.ended_session_labels.erase("s1");
  EXPECT_NE(overlay_cursor_get_or_create(state, "s1", f.services()), nullptr);
  // "default" is always there, even when named ended.
  state.ended_session_labels.insert("default");
  EXPECT_NE(overlay_cursor_get(state, "default"), nullptr);
}

TEST(OverlayState, TheSavedMotionKeysReplaceTheTemplateWhereTheyHoldAValue) {
  OverlayFixture f;
  cursor::CursorOverlaySettings settings = cursor::default_cursor_overlay_settings();
  settings.motion.timing = 1;
  settings.motion.style = 3;
  settings.motion.effects = {1, 1, 1, 1, 1};
  settings.motion.spring = 0.4;
  OverlayState state = f.state(settings);

  cursor::SavedCursorMotion saved;
  saved.timing = 5;                   // a value
  saved.style = cursor::kNotSaved;    // none
  saved.effects = {0, 2, 1, 2, 0};    // 2: none
  f.appearance.set_saved_motion(saved);
  const OverlayCursor* made = overlay_cursor_get_or_create(state, "s1", f.services());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->motion.timing, 5);
  EXPECT_EQ(made->motion.style, 3);
  EXPECT_EQ(made->motion.effects, (std::array<std::uint8_t, 5>{0, 1, 1, 1, 0}));
  EXPECT_DOUBLE_EQ(made->motion.spring, 0.4);
  EXPECT_EQ(made->settings.motion, made->motion);
  EXPECT_EQ(made->settings.label, "s1");
  // The default cursor was made before and keeps the template.
  EXPECT_EQ(overlay_cursor_get(state, "default")->motion, settings.motion);
}

// ---- The advance ----------------------------------------------------------------

// One cursor on a manual clock, advanced by ticks of a given length.
struct Ticker {
  OverlayFixture f;
  OverlayState state = f.state();
  OverlayCursor& cursor = *overlay_cursor_get_or_create(state, "s1", f.services());
  std::vector<std::string> replies;

  // `count` ticks of `each`.
  void run(std::chrono::nanoseconds each, int count = 1) {
    for (int i = 0; i < count; ++i) {
      f.clock.advance(each);
      for (auto& label : advance_overlay_cursors(state, f.clock.now())) replies.push_back(label);
    }
  }
};

void begin(OverlayCursor& cursor, std::uint8_t action) {
  cursor.requested_action = cursor.action = action;
  cursor.action_active = true;
  cursor.state_time = 0;
}

TEST(OverlayAdvance, ActionsShowForTheirTimeAndADragUntilReleasedAndALittleMore) {
  struct Case {
    std::uint8_t action;
    double still_at;
    double gone_at;
  };
  const std::vector<Case> cases{
      {cursor_action::click, 0.66, 0.68},  {cursor_action::key, 1.59, 1.61},   {cursor_action::navigate, 1.59, 1.61},
      {cursor_action::app, 1.59, 1.61},    {cursor_action::system, 1.59, 1.61},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.action));
    Ticker t;
    begin(t.cursor, c.action);
    t.run(10ms, static_cast<int>(std::lround(c.still_at * 100)));
    EXPECT_EQ(t.cursor.action, c.action);
    t.run(10ms, static_cast<int>(std::lround((c.gone_at - c.still_at) * 100)));
    EXPECT_EQ(t.cursor.action, cursor_action::idle);
    EXPECT_EQ(t.cursor.requested_action, cursor_action::idle);
    EXPECT_LT(t.cursor.state_time, 0.011);  // restarted at the reset
  }
  // These never time out.
  for (std::uint8_t action : {cursor_action::observe, cursor_action::drag, cursor_action::scroll, cursor_action::text,
                              cursor_action::transfer, cursor_action::record}) {
    Ticker t;
    begin(t.cursor, action);
    t.run(50ms, 200);
    EXPECT_EQ(t.cursor.action, action);
  }
  // A drag released lingers 0.4 s.
  Ticker t;
  begin(t.cursor, cursor_action::drag);
  t.run(50ms, 100);
  t.cursor.linger_active = true;
  t.cursor.linger_remaining = 0.4;
  t.run(10ms, 39);
  EXPECT_EQ(t.cursor.action, cursor_action::drag);
  t.run(10ms, 2);
  EXPECT_EQ(t.cursor.action, cursor_action::idle);
  EXPECT_FALSE(t.cursor.linger_active);
}

cursor::MotionPlan straight_plan(double end_time, double arrival) {
  cursor::MotionPlan plan;
  plan.samples = {{0, 0, 0, 0}, {end_time, 100, 0, 0}};
  plan.arrival = arrival;
  return plan;
}

TEST(OverlayAdvance, ALongPauseAdvancesAGlideByAtMostTheStepCap) {
  Ticker t;
  t.cursor.glide = straight_plan(2, 2);
  t.run(10s);
  EXPECT_DOUBLE_EQ(t.cursor.glide_progress, 0.05);
  // Pivot = sampled tip + 16 px along the heading (0 here).
  EXPECT_DOUBLE_EQ(t.cursor.position.x, 2.5 + 16);
  EXPECT_DOUBLE_EQ(t.cursor.position.y, 0);
  // A clock that went back steps nothing.
  t.state.last_frame = t.f.clock.now() + 1s;
  t.run(0s);
  EXPECT_DOUBLE_EQ(t.cursor.glide_progress, 0.05);
}

TEST(OverlayAdvance, TheReplyIsMarkedOnceAtTheReplyTimeOrElseAtTheGlidesEnd) {
  {
    Ticker t;
    t.cursor.glide = straight_plan(0.5, 0.3);
    t.cursor.reply_time = 0.3;
    t.cursor.reply_pending = true;
    t.run(50ms, 5);
    EXPECT_TRUE(t.replies.empty());
    t.run(50ms);
    EXPECT_EQ(t.replies, std::vector<std::string>{"s1"});
    EXPECT_FALSE(t.cursor.reply_pending);
    // The arrival restarted the time since arrival.
    EXPECT_NEAR(t.cursor.since_arrival, 0, 1e-9);
    t.run(50ms, 10);
    EXPECT_EQ(t.replies.size(), 1u);
    EXPECT_FALSE(t.cursor.glide.has_value());
    EXPECT_EQ(t.cursor.glide_progress, 0);
    EXPECT_DOUBLE_EQ(t.cursor.position.x, 116);
  }
  {
    Ticker t;
    t.cursor.glide = straight_plan(0.2, 0.2);
    t.cursor.reply_time = 5;  // past the end: answered when the glide ends
    t.cursor.reply_pending = true;
    t.run(50ms, 3);
    EXPECT_TRUE(t.replies.empty());
    t.run(50ms);
    EXPECT_EQ(t.replies, std::vector<std::string>{"s1"});
    EXPECT_FALSE(t.cursor.glide.has_value());
  }
}

TEST(OverlayAdvance, IdleHidingFollowsTheMotionsIdleHideTime) {
  struct Case {
    double limit_ms;
    double idle;
    double opacity;
  };
  const std::vector<Case> cases{
      {2000, 2.0, 1.0}, {2000, 2.09, 0.5}, {2000, 2.18, 0.0}, {2000, 3.0, 0.0}, {2000, 1.0, 1.0},
      {0, 50, 1.0},     {-5, 50, 1.0},     {INFINITY, 1e9, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit_ms) + " " + std::to_string(c.idle));
    Ticker t;
    t.cursor.motion.idle_hide_ms = c.limit_ms;
    t.cursor.idle_time = c.idle;
    t.run(0s);
    EXPECT_NEAR(t.cursor.opacity, c.opacity, 1e-9);
  }
  // A glide, a ripple, a held button or a running action keeps it at 0.
  Ticker t;
  t.cursor.motion.idle_hide_ms = 2000;
  t.run(50ms, 10);
  EXPECT_NEAR(t.cursor.idle_time, 0.5, 1e-9);
  t.cursor.pressed = true;
  t.run(50ms);
  EXPECT_EQ(t.cursor.idle_time, 0);
  t.cursor.pressed = false;
  begin(t.cursor, cursor_action::scroll);
  t.run(50ms);
  EXPECT_EQ(t.cursor.idle_time, 0);
  t.cursor.action_active = false;
  t.run(50ms);
  EXPECT_NEAR(t.cursor.idle_time, 0.05, 1e-9);
}

TEST(OverlayAdvance, TheCatchUpAfterASlowTickStopsAtTheLimit) {
  Ticker t;
  t.cursor.motion.idle_hide_ms = 2000;
  t.cursor.shown = true;
  t.run(1s);
  EXPECT_NEAR(t.cursor.idle_time, 1.0, 1e-9);  // 0.05 stepped, 0.95 caught up
  t.run(10s);
  EXPECT_DOUBLE_EQ(t.cursor.idle_time, 2.0);
  EXPECT_DOUBLE_EQ(t.cursor.opacity, 1.0);
  // Fading now: no more catch-up, only steps.
  t.run(10s);
  EXPECT_NEAR(t.cursor.idle_time, 2.05, 1e-9);
  t.run(10s);
  EXPECT_NEAR(t.cursor.idle_time, 2.10, 1e-9);

  // Not shown, or not enabled: steps only.
  for (bool shown : {false, true}) {
    Ticker u;
    u.cursor.motion.idle_hide_ms = 2000;
    u.cursor.shown = shown;
    u.cursor.enabled = !shown;
    u.run(10s);
    EXPECT_NEAR(u.cursor.idle_time, 0.05, 1e-9);
  }
}

TEST(OverlayAdvance, TheBadgeFadesByOnePerFifthOfASecondAndIsHiddenWhileGliding) {
  Ticker t;
  t.cursor.badge_label = "s1";
  t.cursor.badge_pinned = true;
  const std::vector<float> expected{0.25F, 0.5F, 0.75F, 1.0F, 1.0F};
  for (float value : expected) {
    t.run(50ms);
    EXPECT_NEAR(t.cursor.badge_opacity, value, 1e-6);
  }
  t.cursor.glide = straight_plan(1, 1);
  t.run(10ms);
  EXPECT_EQ(t.cursor.badge_opacity, 0.0F);
  t.cursor.glide.reset();
  t.cursor.show_badge = false;  // the target is 0
  t.cursor.badge_opacity = 1;
  t.run(50ms);
  EXPECT_NEAR(t.cursor.badge_opacity, 0.75F, 1e-6);
  // The badge's age grows while there is a label, up to 2.4.
  t.cursor.badge_age = 2.38;
  t.run(50ms);
  EXPECT_DOUBLE_EQ(t.cursor.badge_age, 2.4);
}

TEST(OverlayAdvance, ClocksWrapAndStop) {
  Ticker t;
  t.cursor.phase_clock = 345599.99;
  t.cursor.since_arrival = 3599.99;
  t.cursor.state_time = 86399.99;
  t.run(50ms);
  EXPECT_NEAR(t.cursor.phase_clock, 0.04, 1e-6);
  EXPECT_DOUBLE_EQ(t.cursor.since_arrival, 3600);
  EXPECT_DOUBLE_EQ(t.cursor.state_time, 86400);
}

TEST(OverlayAdvance, TheDisplayedVisualIsHeldForPoint4SecondsAfterItEnds) {
  Ticker t;
  t.cursor.visual_state = 1;
  t.cursor.visual_variant = 0;
  t.run(10ms);
  EXPECT_EQ(t.cursor.shown_visual_state, 1);
  EXPECT_EQ(t.cursor.shown_visual_variant, 0);
  t.cursor.visual_state = 2;
  t.cursor.visual_variant = 255;
  t.run(10ms, 39);
  EXPECT_EQ(t.cursor.shown_visual_state, 1);
  EXPECT_TRUE(t.cursor.visual_fade_active);
  t.run(10ms, 2);
  EXPECT_EQ(t.cursor.shown_visual_state, 255);
  EXPECT_FALSE(t.cursor.visual_fade_active);
  // State 2 with a variant is not none.
  t.cursor.visual_variant = 1;
  t.run(10ms);
  EXPECT_EQ(t.cursor.shown_visual_state, 2);
  EXPECT_EQ(t.cursor.shown_visual_variant, 1);
}

TEST(OverlayAdvance, AKeyCombinationWaitsThenShowsForOneSecondOutsideGlides) {
  Ticker t;
  t.cursor.key_combo = "Ctrl+A";
  t.run(50ms, 199);
  EXPECT_FALSE(t.cursor.key_combo_started);
  t.run(50ms, 2);
  EXPECT_TRUE(t.cursor.key_combo_started);
  t.cursor.glide = straight_plan(100, 100);
  t.run(50ms, 40);
  EXPECT_TRUE(t.cursor.key_combo.has_value());
  t.cursor.glide.reset();
  t.run(50ms, 21);
  EXPECT_FALSE(t.cursor.key_combo.has_value());
}

TEST(OverlayAdvance, PulseAndRippleRunOut) {
  Ticker t;
  t.cursor.pulse_active = t.cursor.ripple_active = true;
  t.run(50ms, 4);
  EXPECT_TRUE(t.cursor.ripple_active);
  t.run(50ms);
  EXPECT_FALSE(t.cursor.ripple_active);  // 5 × 0.2 reaches 1
  EXPECT_TRUE(t.cursor.pulse_active);
  t.run(50ms, 5);
  EXPECT_TRUE(t.cursor.pulse_active);  // 0.5
  t.run(50ms, 2);
  EXPECT_FALSE(t.cursor.pulse_active);  // past 0.55
}

// ---- The hover test -------------------------------------------------------------

TEST(OverlayHover, WithinTheRadiusOrTheBadgeRectangleOfADrawnBadgedCursor) {
  struct Case {
    const char* name;
    std::function<void(OverlayCursor&, std::uint8_t&)> change;
    std::optional<OverlayPoint> mouse;
    bool hovered;
  };
  const OverlayPoint at_edge{134.44, 100};
  const std::vector<Case> cases{
      {"at the radius", [](OverlayCursor&, std::uint8_t&) {}, at_edge, true},
      {"past the radius", [](OverlayCursor&, std::uint8_t&) {}, OverlayPoint{134.45, 100}, false},
      {"inside the badge", [](OverlayCursor&, std::uint8_t&) {}, OverlayPoint{180, 130}, true},
      {"badge corner", [](OverlayCursor&, std::uint8_t&) {}, OverlayPoint{200, 140}, true},
      {"below the badge", [](OverlayCursor&, std::uint8_t&) {}, OverlayPoint{180, 141}, false},
      {"pointer unknown", [](OverlayCursor&, std::uint8_t&) {}, std::nullopt, false},
      {"no badge label", [](OverlayCursor& c, std::uint8_t&) { c.badge_label.reset(); }, at_edge, false},
      {"badge hidden", [](OverlayCursor& c, std::uint8_t&) { c.show_badge = false; }, at_edge, false},
      {"disabled", [](OverlayCursor& c, std::uint8_t&) { c.enabled = false; }, at_edge, false},
      {"not shown", [](OverlayCursor& c, std::uint8_t&) { c.shown = false; }, at_edge, false},
      {"faded", [](OverlayCursor& c, std::uint8_t&) { c.opacity = 0.0039; }, at_edge, false},
      {"just drawn", [](OverlayCursor& c, std::uint8_t&) { c.opacity = 0.004; }, at_edge, true},
      {"own mode 2", [](OverlayCursor& c, std::uint8_t&) { c.hover_reveal = 2; }, at_edge, false},
      {"own mode 1", [](OverlayCursor& c, std::uint8_t& p) { c.hover_reveal = 1; p = 2; }, at_edge, true},
      {"process mode 2", [](OverlayCursor&, std::uint8_t& p) { p = 2; }, at_edge, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayFixture f;
    OverlayState state = f.state();
    OverlayCursor& cursor = *overlay_cursor_get_or_create(state, "s1", f.services());
    cursor.position = {100, 100};
    cursor.badge_label = "s1";
    cursor.shown = true;
    std::uint8_t process = 0;
    c.change(cursor, process);
    const BadgeRectSource badge = [](const OverlayCursor& of, const OverlayScreen&) -> std::optional<OverlayRect> {
      if (!of.badge_label) return std::nullopt;
      return OverlayRect{of.position.x + 60, of.position.y + 25, of.position.x + 100, of.position.y + 40};
    };
    EXPECT_EQ(overlay_hover_test(state, c.mouse, process, badge), c.hovered);
    EXPECT_EQ(cursor.hovered, c.hovered);
    // A second test in the same place changes nothing.
    EXPECT_FALSE(overlay_hover_test(state, c.mouse, process, badge));
  }
}

// ---- The per-session reads ------------------------------------------------------

TEST(OverlaySessionReads, WithoutStateFalseAndTheBuiltInSettings) {
  OverlayFixture f;
  OverlayHost host(f.services(), nullptr, f.clock);
  for (const char* label : {"", "default", "s1"}) {
    EXPECT_FALSE(agent_cursor_enabled_for_session(host, label));
    EXPECT_EQ(agent_cursor_config_for_session(host, label), cursor::CursorMotionSettings{});
  }
}

TEST(OverlaySessionReads, ALabelWithoutARecordReadsTheDefaultRecord) {
  OverlayFixture f;
  OverlayHost host(f.services(), nullptr, f.clock);
  cursor::CursorOverlaySettings settings = cursor::default_cursor_overlay_settings();
  settings.motion.spring = 0.9;
  host.create_state(settings);
  host.with_state([&](std::optional<OverlayState>& state) {
    OverlayCursor* own = overlay_cursor_get_or_create(*state, "s1", f.services());
    own->enabled = false;
    own->motion.arc_size = 0.7;
  });
  EXPECT_TRUE(agent_cursor_enabled_for_session(host, "other"));
  EXPECT_TRUE(agent_cursor_enabled_for_session(host, ""));
  EXPECT_FALSE(agent_cursor_enabled_for_session(host, "s1"));
  EXPECT_DOUBLE_EQ(agent_cursor_config_for_session(host, "other").spring, 0.9);
  EXPECT_DOUBLE_EQ(agent_cursor_config_for_session(host, "").spring, 0.9);
  EXPECT_DOUBLE_EQ(agent_cursor_config_for_session(host, "s1").arc_size, 0.7);

  host.with_state([&](std::optional<OverlayState>& state) {
    overlay_cursor_get_or_create(*state, "default", f.services())->enabled = false;
  });
  EXPECT_FALSE(agent_cursor_enabled_for_session(host, "other"));
}

TEST(OverlayHostTick, AdvancesToTheClocksNowAndTestsHoverWithThePointer) {
  OverlayFixture f;
  OverlayHost host(f.services(), nullptr, f.clock);
  host.create_state(cursor::default_cursor_overlay_settings());
  f.clock.advance(20ms);
  host.with_state([&](std::optional<OverlayState>& state) {
    OverlayCursor& cursor = state->cursors.at(0);
    cursor.hovered = true;  // with no desktop the pointer is unknown
    const auto outcome = host.tick(*state, {});
    EXPECT_NEAR(cursor.phase_clock, 0.02, 1e-12);
    EXPECT_TRUE(outcome.hover_changed);
    EXPECT_FALSE(cursor.hovered);
  });
}

}  // namespace
}  // namespace zor::driver::platform_windows::overlay
