#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "driver/cursor/render/effects.h"
#include "driver/cursor/render/tests/fixtures.h"

namespace zor::driver::cursor {
namespace {

using render_test::state_on;
using render_test::straight_plan;

constexpr std::array<bool, 5> kAll{true, true, true, true, true};

MotionPlan planned(MotionStyle style) {
  MotionTuning tuning;
  tuning.style = style;
  MotionRequest request;
  request.seed_text = "c|1";
  request.start = {100, 100};
  request.end = {700, 400};
  return plan_cursor_path(tuning, request);
}

bool any_effect(const CursorEffectFrame& f) {
  return f.speed_glow.active || f.target_glow.active || f.ripple.active || f.trail_count > 0 || f.squish != 0;
}

TEST(CursorEffectFrame, ReducedMotionGivesAnEmptyFrameEvenAfterAClick) {
  const MotionPlan plan = straight_plan(1000, 1, kAll, MotionStyle::magnetic);
  CursorRenderState state = state_on(&plan, 0.5);
  state.click = CursorClickState{0.05, {10, 20}};
  state.ripple = 1;
  state.squish = 1;
  ASSERT_TRUE(any_effect(compute_effect_frame(state)));
  state.reduced_motion = true;
  EXPECT_FALSE(any_effect(compute_effect_frame(state)));
}

TEST(CursorEffectFrame, StylesWithDefaultEffects) {
  struct Case {
    MotionStyle style;
    bool trail, glow, ripple, squish;
  };
  const std::vector<Case> cases{
      {MotionStyle::comet_swoop, true, false, true, false},
      {MotionStyle::classic, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style));
    const MotionPlan plan = planned(c.style);
    ASSERT_GT(plan.samples.size(), 2U);
    CursorRenderState state = state_on(&plan, plan.samples.back().t / 2);
    state.style = static_cast<std::uint8_t>(c.style);
    state.click = CursorClickState{0.05, {5, 5}};
    const CursorEffectFrame f = compute_effect_frame(state);
    EXPECT_EQ(f.trail_count > 0, c.trail);
    EXPECT_EQ(f.speed_glow.active, c.glow);
    EXPECT_EQ(f.ripple.active, c.ripple);
    EXPECT_EQ(f.squish != 0, c.squish);
    EXPECT_FALSE(f.target_glow.active);
  }
}

TEST(CursorEffectFrame, TrailLengthFadesAndShortSegmentsAreSkipped) {
  struct Case {
    const char* name;
    double speed;
    double elapsed;
    std::size_t segments;
    double head_opacity;
  };
  // 26 segments over 0.18 s: a segment is speed · 0.18 / 26 px long.
  const std::vector<Case> cases{
      {"500 px/s: 90 px, full", 500, 0.5, 26, 0.38},
      {"100 px/s: 18 px, 0.3 of full", 100, 0.5, 26, 0.38 * 0.3},
      {"45 px/s: segments of 0.3115 px", 45, 0.5, 26, 0.38 * 8.1 / 60},
      {"40 px/s: segments of 0.2769 px", 40, 0.5, 0, 0},
      {"at rest after the glide", 500, 2.0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MotionPlan plan = straight_plan(c.speed, 1, {true, false, false, false, false});
    const CursorEffectFrame f = compute_effect_frame(state_on(&plan, c.elapsed));
    ASSERT_EQ(f.trail_count, c.segments);
    if (c.segments == 0) continue;
    const TrailSegment& head = f.trail[25];
    const TrailSegment& tail = f.trail[0];
    EXPECT_NEAR(head.opacity, c.head_opacity, 1e-9);
    EXPECT_NEAR(head.width, 12, 1e-9);
    EXPECT_NEAR(head.x1, 16 + c.speed * 0.5, 1e-9);
    EXPECT_NEAR(tail.x0, 16 + c.speed * 0.32, 1e-9);
    EXPECT_NEAR(tail.width, 2 + 10.0 / 26, 1e-9);
    EXPECT_NEAR(tail.opacity, c.head_opacity / (26.0 * 26.0), 1e-12);
  }
}

// The trail walks the samples instead of searching them; its points are
// the pivots of the poses the plan's own sampling gives, on a curved glide
// whose heading turns.
TEST(CursorEffectFrame, TrailPointsAreThePlansPivots) {
  const MotionPlan plan = planned(MotionStyle::comet_swoop);
  ASSERT_GT(plan.samples.size(), 30U);
  const double end = plan.samples.back().t;
  for (const double t : {0.05, 0.18, end / 3, end / 2, end * 0.75}) {
    SCOPED_TRACE(t);
    const CursorEffectFrame f = compute_effect_frame(state_on(&plan, t));
    ASSERT_GT(f.trail_count, 0U);
    for (std::size_t k = 0; k < f.trail_count; ++k) {
      // Segments are skipped only when short, so match each by its end.
      bool found = false;
      for (std::size_t i = 1; i <= 26 && !found; ++i) {
        const MotionSample s = sample_motion_plan(plan.samples, t - 0.18 + (i / 26.0) * 0.18);
        const double x = s.x + 16 * std::cos(s.heading);
        const double y = s.y + 16 * std::sin(s.heading);
        found = f.trail[k].x1 == x && f.trail[k].y1 == y;
      }
      EXPECT_TRUE(found) << k;
    }
  }
}

TEST(CursorEffectFrame, TrailAndSpeedGlowNeedTheOverlaysPermission) {
  const MotionPlan plan = straight_plan(1000, 1, {true, true, false, false, false});
  CursorRenderState state = state_on(&plan, 0.5);
  ASSERT_TRUE(compute_effect_frame(state).speed_glow.active);
  state.effects_allowed = false;
  const CursorEffectFrame f = compute_effect_frame(state);
  EXPECT_FALSE(f.speed_glow.active);
  EXPECT_EQ(f.trail_count, 0U);
}

TEST(CursorEffectFrame, SpeedGlow) {
  struct Case {
    const char* name;
    double speed;
    double elapsed;
    bool active;
    double back, radius, intensity;
  };
  const std::vector<Case> cases{
      {"500 px/s", 500, 0.5, true, 4.5, 33.6, 0.07},
      {"3000 px/s: trails by 18 px at most", 3000, 0.5, true, 18, 43.2, 0.42},
      {"142 px/s: intensity 0.01988", 142, 0.5, false, 0, 0, 0},
      {"at the last sample", 500, 1.0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MotionPlan plan = straight_plan(c.speed, 1, {false, true, false, false, false});
    const CursorRenderState state = state_on(&plan, c.elapsed);
    const SpeedGlow g = compute_effect_frame(state).speed_glow;
    ASSERT_EQ(g.active, c.active);
    if (!c.active) continue;
    EXPECT_NEAR(g.x, state.position.x - c.back, 1e-6);
    EXPECT_NEAR(g.y, 0, 1e-9);
    EXPECT_NEAR(g.radius, c.radius, 1e-6);
    EXPECT_NEAR(g.intensity, c.intensity, 1e-9);
  }
}

TEST(CursorEffectFrame, TargetGlowFromTheLockForSevenTenths) {
  struct Case {
    double elapsed;
    bool active;
    double fade;
  };
  const std::vector<Case> cases{{0.29, false, 0}, {0.3, true, 1}, {0.65, true, 0.5}, {0.999, true, 0.001 / 0.7}, {1.0, false, 0}};
  MotionPlan plan = straight_plan(500, 2, {false, false, true, false, false}, MotionStyle::magnetic);
  plan.lock_time = 0.3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed);
    const TargetGlow g = compute_effect_frame(state_on(&plan, c.elapsed)).target_glow;
    ASSERT_EQ(g.active, c.active);
    if (!c.active) continue;
    EXPECT_NEAR(g.fade, c.fade, 1e-9);
    EXPECT_EQ(g.rect, (MotionRect{988, -12, 24, 24}));
  }
  plan.explicit_target = true;
  plan.target_rect = {5, 6, 70, 80};
  EXPECT_EQ(compute_effect_frame(state_on(&plan, 0.5)).target_glow.rect, (MotionRect{5, 6, 70, 80}));
  // Without the magnet, or without a lock, nothing.
  plan.effects[2] = false;
  EXPECT_FALSE(compute_effect_frame(state_on(&plan, 0.5)).target_glow.active);
  plan.effects[2] = true;
  plan.lock_time.reset();
  EXPECT_FALSE(compute_effect_frame(state_on(&plan, 0.5)).target_glow.active);
}

TEST(CursorEffectFrame, RippleAndSquishOverTime) {
  struct Case {
    double age;
    bool ripple;
    double radius, stroke, opacity, squish;
  };
  const double b26 = 0.5;  // b at 0.26 s
  const std::vector<Case> cases{
      {0.0, true, 8, 5, 0.75, 0},
      {0.025, true, 8 + 44 * (1 - std::pow(1 - 0.025 / 0.52, 3)), 1 + 4 * (1 - 0.025 / 0.52), 0.75 * (1 - 0.025 / 0.52), 0.06},
      {0.05, true, 8 + 44 * (1 - std::pow(1 - 0.05 / 0.52, 3)), 1 + 4 * (1 - 0.05 / 0.52), 0.75 * (1 - 0.05 / 0.52), 0.12},
      {0.09, true, 8 + 44 * (1 - std::pow(1 - 0.09 / 0.52, 3)), 1 + 4 * (1 - 0.09 / 0.52), 0.75 * (1 - 0.09 / 0.52), 0.12},
      {0.145, true, 8 + 44 * (1 - std::pow(1 - 0.145 / 0.52, 3)), 1 + 4 * (1 - 0.145 / 0.52), 0.75 * (1 - 0.145 / 0.52), 0.12 * 0.75 * std::cos(0.25 * 1.5 * std::numbers::pi)},
      {0.2, true, 8 + 44 * (1 - std::pow(1 - 0.2 / 0.52, 3)), 1 + 4 * (1 - 0.2 / 0.52), 0.75 * (1 - 0.2 / 0.52), 0},
      {0.26, true, 8 + 44 * (1 - b26 * b26 * b26), 3, 0.375, 0},
      {0.519, true, 8 + 44 * (1 - std::pow(1 - 0.519 / 0.52, 3)), 1 + 4 * (1 - 0.519 / 0.52), 0.75 * (1 - 0.519 / 0.52), 0},
      {0.52, false, 0, 0, 0, 0},
      {-0.01, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    CursorRenderState state;
    state.ripple = 1;
    state.squish = 1;
    state.click = CursorClickState{c.age, {40, 50}};
    const CursorEffectFrame f = compute_effect_frame(state);
    ASSERT_EQ(f.ripple.active, c.ripple);
    EXPECT_NEAR(f.squish, c.squish, 1e-9);
    if (!c.ripple) continue;
    EXPECT_EQ(f.ripple.x, 40);
    EXPECT_EQ(f.ripple.y, 50);
    EXPECT_NEAR(f.ripple.radius, c.radius, 1e-9);
    EXPECT_NEAR(f.ripple.stroke_width, c.stroke, 1e-9);
    EXPECT_NEAR(f.ripple.opacity, c.opacity, 1e-9);
  }
}

TEST(CursorEffectFrame, ClickTogglesResolveDefaultByStyle) {
  // Style order: signature_arc, spring_settle, magnetic, comet_swoop, adaptive, classic; 9 is no style.
  const std::vector<std::uint8_t> styles{0, 1, 2, 3, 4, 5, 9};
  const std::vector<bool> ripple{false, false, true, true, false, false, false};
  const std::vector<bool> squish{false, true, false, false, true, false, false};
  for (std::size_t i = 0; i < styles.size(); ++i) {
    SCOPED_TRACE(static_cast<int>(styles[i]));
    EXPECT_EQ(click_ripple_on(styles[i], 2), ripple[i]);
    EXPECT_EQ(click_squish_on(styles[i], 2), squish[i]);
    EXPECT_TRUE(click_ripple_on(styles[i], 1));
    EXPECT_FALSE(click_squish_on(styles[i], 0));
  }
}

TEST(ScreenBoundsState, ValidOnlyWithFiniteSizesOfAtLeastOne) {
  struct Case {
    ScreenRect rect;
    bool valid;
  };
  const double nan = std::nan("");
  const std::vector<Case> cases{
      {{-1920, 0, 3840, 1080, 1.5}, true}, {{0, 0, 1, 1, 0.01}, true},   {{0, 0, 0.999, 1, 1}, false},
      {{0, 0, 1, 0.999, 1}, false},         {{0, 0, 10, 10, 0}, false},   {{nan, 0, 10, 10, 1}, false},
      {{0, 0, 10, 10, INFINITY}, false},
  };
  for (const Case& c : cases) {
    const ScreenBounds b = screen_bounds_state(c.rect);
    EXPECT_EQ(b.valid, c.valid) << c.rect.width << "x" << c.rect.height << " @" << c.rect.scale;
    EXPECT_EQ(b.refresh_interval, std::chrono::milliseconds(250));
    EXPECT_FALSE(b.last_check);
  }
  const ScreenBounds copied = screen_bounds_state(ScreenRect{1, 2, 0.5, 4, 2});
  EXPECT_FALSE(copied.valid);
  EXPECT_EQ(copied.x, 1);
  EXPECT_EQ(copied.width, 0.5);
  EXPECT_EQ(copied.scale, 2);
  EXPECT_FALSE(screen_bounds_state(std::nullopt).valid);
}

}  // namespace
}  // namespace zor::driver::cursor
