// The renderer's view of an overlay cursor: each field from its one source.

#include "driver/platform-windows/overlay/render_view.h"

#include <gtest/gtest.h>

#include "driver/cursor/theme/artifact.h"
#include "driver/platform-windows/overlay/tests/overlay_fixture.h"

namespace zor::driver::platform_windows::overlay {
namespace {

using testing::OverlayFixture;

TEST(OverlayRenderView, FillsEveryFieldFromTheCursor) {
  OverlayFixture f;
  OverlayState state = f.state();
  OverlayCursor& c = *overlay_cursor_get_or_create(state, "s1", f.services());
  c.enabled = true;
  c.shown = true;
  c.opacity = 0.6;
  c.position = {10, 20};
  c.heading = 1.5;
  c.glide = cursor::MotionPlan{};
  c.glide->samples = {{0, 0, 0, 0}, {1, 5, 5, 0}};
  c.glide_progress = 0.25;
  c.since_arrival = 0.7;
  c.float_level = 0.3;
  c.float_level_at_glide = 0.8;
  c.phase_clock = 12.5;
  c.badge_age = 1.1;
  c.badge_opacity = 0.4F;
  c.pulse_active = true;
  c.pulse_time = 0.2;
  c.last_act_point = {3, 4};
  c.hover_reveal = 1;
  c.badge_label = "Work";
  c.show_badge = false;
  c.key_combo = "Ctrl+A";
  c.key_combo_started = true;
  c.key_combo_shown_time = 0.3;
  c.shown_visual_state = 1;
  c.shown_visual_variant = 0;
  c.visual_fade_active = true;
  c.visual_fade_time = 0.1;
  c.float_setting = 1;
  c.hovered = true;
  c.action = cursor_action::click;
  c.motion.style = 2;
  c.motion.effects = {0, 0, 0, 1, 0};

  const cursor::CursorRenderState v = overlay_cursor_render_state(c);
  EXPECT_TRUE(v.visible);
  EXPECT_TRUE(v.placed);
  EXPECT_FALSE(v.suspended);
  EXPECT_FALSE(v.narrow_lean);
  EXPECT_TRUE(v.effects_allowed);
  EXPECT_DOUBLE_EQ(v.opacity, 0.6);
  EXPECT_EQ(v.position, (cursor::MotionPoint{10, 20}));
  EXPECT_DOUBLE_EQ(v.heading, 1.5);
  EXPECT_EQ(v.plan, &*c.glide);
  EXPECT_DOUBLE_EQ(v.elapsed, 0.25);
  EXPECT_DOUBLE_EQ(v.rest_time, 0.7);
  EXPECT_DOUBLE_EQ(v.carried_float_weight, 0.3);
  EXPECT_DOUBLE_EQ(v.start_float_weight, 0.8);
  EXPECT_DOUBLE_EQ(v.float_clock, 12.5);
  EXPECT_DOUBLE_EQ(v.label_age, 1.1);
  EXPECT_FLOAT_EQ(v.label_opacity, 0.4F);
  ASSERT_TRUE(v.click.has_value());
  EXPECT_DOUBLE_EQ(v.click->age, 0.2);
  EXPECT_EQ(v.click->point, (cursor::MotionPoint{3, 4}));
  EXPECT_EQ(v.badge_mode, 1);
  EXPECT_EQ(v.label, std::optional<std::string_view>("Work"));
  EXPECT_FALSE(v.show_session_label);
  EXPECT_EQ(v.notice, std::optional<std::string_view>("Ctrl+A"));
  EXPECT_DOUBLE_EQ(v.notice_age, 0.3);
  EXPECT_EQ(v.chips, (std::array<std::uint8_t, 2>{1, 0}));
  EXPECT_EQ(v.chip_fade, std::optional<double>(0.1));
  EXPECT_EQ(v.own_options.float_enabled, 1);
  EXPECT_TRUE(v.hovered);
  EXPECT_EQ(v.animation.action, contract::cursor::CursorAction::click);
  EXPECT_EQ(v.style, 2);
  EXPECT_EQ(v.ripple, 1);
  EXPECT_EQ(v.squish, 0);
  // The built-in theme reads as none.
  EXPECT_EQ(v.theme, nullptr);
  EXPECT_FALSE(v.reduced_motion);
}

TEST(OverlayRenderView, QuietFieldsAndReducedMotion) {
  OverlayFixture f;
  OverlayState state = f.state();
  OverlayCursor& c = *overlay_cursor_get_or_create(state, "s1", f.services());
  c.reduced_motion = 1;
  c.key_combo = "Ctrl+A";  // waiting: no notice yet
  c.float_setting = 2;
  const cursor::CursorRenderState v = overlay_cursor_render_state(c);
  EXPECT_TRUE(v.reduced_motion);
  EXPECT_TRUE(v.animation.still);
  EXPECT_FALSE(v.effects_allowed);
  EXPECT_EQ(v.plan, nullptr);
  EXPECT_FALSE(v.click.has_value());
  EXPECT_FALSE(v.notice.has_value());
  EXPECT_FALSE(v.label.has_value());
  EXPECT_FALSE(v.chip_fade.has_value());
  EXPECT_EQ(v.chips, (std::array<std::uint8_t, 2>{255, 255}));
  EXPECT_EQ(v.own_options.float_enabled, cursor::kFloatDefault);
  EXPECT_EQ(v.badge_mode, cursor::kBadgeModeGlobal);
  // Reduced motion floats nothing.
  EXPECT_EQ(cursor_float_level(c), 0);

  // A loaded theme other than the built-in one is borrowed.
  auto theme = std::make_shared<cursor::CursorTheme>(*cursor::embedded_default_cursor_theme());
  theme->id = "acme.other";
  c.theme = theme;
  EXPECT_EQ(overlay_cursor_render_state(c).theme, theme.get());
}

}  // namespace
}  // namespace zor::driver::platform_windows::overlay

namespace zor::driver::platform_windows::overlay {
namespace {

TEST(OverlayRenderView, TheHoverTestReadsTheRenderersBadge) {
  OverlayFixture f;
  OverlayState state = f.state();
  state.virtual_screen = {-1920, 0, 3840, 1080};
  OverlayCursor& c = *overlay_cursor_get_or_create(state, "s1", f.services());
  c.enabled = true;
  c.shown = true;
  c.position = {100, 100};
  c.badge_label = "s1";
  c.show_badge = true;
  c.badge_opacity = 1;
  const auto rect = overlay_badge_rect(c, state.virtual_screen);
  ASSERT_TRUE(rect);
  // 28 px high, 25 px below the pivot, centred on it, at least 55 px wide.
  EXPECT_DOUBLE_EQ(rect->y0, 125);
  EXPECT_DOUBLE_EQ(rect->y1, 153);
  EXPECT_DOUBLE_EQ((rect->x0 + rect->x1) / 2, 100);
  EXPECT_GE(rect->x1 - rect->x0, 55);
  // Inside the badge but past the cursor's radius: hovered; below it: not.
  EXPECT_TRUE(overlay_hover_test(state, OverlayPoint{120, 150}, 0, overlay_badge_rect));
  EXPECT_TRUE(c.hovered);
  EXPECT_TRUE(overlay_hover_test(state, OverlayPoint{100, 160}, 0, overlay_badge_rect));
  EXPECT_FALSE(c.hovered);
  // A cursor whose badge is faded out has no rectangle.
  c.badge_opacity = 0;
  EXPECT_FALSE(overlay_badge_rect(c, state.virtual_screen));
  c.badge_opacity = 1;
  c.show_badge = false;
  EXPECT_FALSE(overlay_badge_rect(c, state.virtual_screen));
}

}  // namespace
}  // namespace zor::driver::platform_windows::overlay
