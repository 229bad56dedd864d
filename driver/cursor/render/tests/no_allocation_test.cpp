// Counts every allocation of the process, to show that the per-frame work
// allocates nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "driver/cursor/render/accent.h"
#include "driver/cursor/render/effects.h"
#include "driver/cursor/render/tests/fixtures.h"
#include "driver/cursor/theme/artifact.h"

namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zor::driver::cursor {
namespace {

TEST(CursorRenderAllocations, OneFrameAllocatesNothing) {
  MotionTuning tuning;
  tuning.style = MotionStyle::magnetic;
  tuning.effects = {1, 1, 1, 1, 1};
  MotionRequest request;
  request.seed_text = "c|1";
  request.start = {100, 100};
  request.end = {700, 400};
  const MotionPlan plan = plan_cursor_path(tuning, request);
  const auto builtin = embedded_default_cursor_theme();
  CursorRenderState state = render_test::state_on(&plan, plan.samples.back().t / 2);
  state.style = static_cast<std::uint8_t>(MotionStyle::magnetic);
  state.click = CursorClickState{0.05, {3, 4}};
  state.label = "agent-12345";
  state.notice = "Clicked";
  state.notice_age = 0.3;
  state.badge_mode = 1;
  state.chips = {1, 2};

  const std::size_t before = g_allocations.load();
  const CursorEffectFrame effects = compute_effect_frame(state);
  state.elapsed = plan.samples.back().t + 1;
  const CursorBadgeFrame badge = badge_frame_state(state, 1, 2, BadgeSurfaceSize{10, 10});
  const Rgba accent = cursor_accent_color(*state.label);
  const auto glow = theme_glow_color(*builtin, accent, true);
  const double weight = cursor_float_weight(state, 0.4, state.rest_time, state.carried_float_weight);
  const std::size_t after = g_allocations.load();

  EXPECT_EQ(after, before);
  // The work was done.
  EXPECT_GT(effects.trail_count, 0U);
  EXPECT_TRUE(effects.ripple.active);
  EXPECT_EQ(badge.text, std::optional<std::string_view>("Clicked"));
  EXPECT_TRUE(glow);
  EXPECT_GE(weight, 0);
}

}  // namespace
}  // namespace zor::driver::cursor
