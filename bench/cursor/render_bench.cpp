// One agent cursor's per-frame render inputs: the effect frame, the badge
// state, the accent, the glow colour of the built-in theme and the float
// weight, together, as the overlay computes them for every cursor on every
// frame (target: under 2 µs per cursor). A gliding magnetic cursor with
// every effect on and a fresh click is the costly case (two glow samples
// and 27 trail samples); a resting cursor is the common one.

#include <benchmark/benchmark.h>

#include "driver/cursor/render/accent.h"
#include "driver/cursor/render/effects.h"
#include "driver/cursor/theme/artifact.h"

namespace zor::driver::cursor {
namespace {

void run_frame(benchmark::State& bench, bool gliding) {
  MotionTuning tuning;
  tuning.style = MotionStyle::magnetic;
  tuning.effects = {1, 1, 1, 1, 1};
  MotionRequest request;
  request.seed_text = "agent-3|12";
  request.start = {100, 100};
  request.end = {1500, 800};
  request.target_rect = MotionRect{1480, 790, 40, 20};
  const MotionPlan plan = plan_cursor_path(tuning, request);
  const auto theme = embedded_default_cursor_theme();
  CursorRenderState state;
  state.visible = true;
  state.placed = true;
  state.plan = &plan;
  state.elapsed = gliding ? plan.samples.back().t * 0.6 : plan.samples.back().t + 2;
  const MotionSample pose = sample_motion_plan(plan.samples, state.elapsed);
  state.position = {pose.x + 16, pose.y};
  state.heading = pose.heading;
  state.style = static_cast<std::uint8_t>(MotionStyle::magnetic);
  state.click = CursorClickState{0.1, {1500, 800}};
  state.label = "agent-3";
  state.badge_mode = 1;
  state.chips = {1, 2};
  for (auto _ : bench) {
    const CursorEffectFrame effects = compute_effect_frame(state);
    const CursorBadgeFrame badge = badge_frame_state(state, 200, 300, BadgeSurfaceSize{1920, 1080});
    const Rgba accent = cursor_accent_color(*state.label);
    const auto glow = theme_glow_color(*theme, accent, true);
    const double weight = cursor_float_weight(state, state.elapsed, state.rest_time, state.carried_float_weight);
    benchmark::DoNotOptimize(effects);
    benchmark::DoNotOptimize(badge);
    benchmark::DoNotOptimize(glow);
    benchmark::DoNotOptimize(weight);
  }
}

void BM_GlowColourOfTheBuiltInTheme(benchmark::State& bench) {
  const auto theme = embedded_default_cursor_theme();
  for (auto _ : bench) {
    benchmark::DoNotOptimize(theme_glow_color(*theme, CURSOR_ACCENT_PALETTE[2], true));
  }
}
BENCHMARK(BM_GlowColourOfTheBuiltInTheme)->Unit(benchmark::kNanosecond);

void BM_CursorFrameGliding(benchmark::State& bench) { run_frame(bench, true); }
void BM_CursorFrameResting(benchmark::State& bench) { run_frame(bench, false); }
BENCHMARK(BM_CursorFrameGliding)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_CursorFrameResting)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace zor::driver::cursor
