// Agent cursor motion: the worst classic plan (turn radius 1, far points,
// steady timing), a typical plan of each style, and sampling a plan. A plan
// is made between two 8 ms overlay frames; a sample is taken every frame.

#include <benchmark/benchmark.h>

#include <numbers>

#include "driver/cursor/motion/plan.h"

namespace zor::driver::cursor {
namespace {

MotionRequest motion_bench_move(MotionPoint start, MotionPoint end) {
  MotionRequest request;
  request.start = start;
  request.end = end;
  request.start_heading = std::numbers::pi / 4;
  request.end_heading = std::numbers::pi / 4;
  request.target_rect = MotionRect{end.x - 20, end.y - 10, 40, 20};
  request.seed_text = "default|7";
  return request;
}

void BM_WorstClassicPlan(benchmark::State& state) {
  MotionTuning tuning;
  tuning.style = MotionStyle::classic;
  tuning.turn_radius = 1;
  // Far apart, facing away from each other: the longest glide.
  MotionRequest request = motion_bench_move({-16000, -16000}, {16000, 16000});
  request.start_heading = std::numbers::pi / 4 + std::numbers::pi;
  std::size_t samples = 0;
  for (auto _ : state) {
    MotionPlan plan = plan_cursor_path(tuning, request);
    samples = plan.samples.size();
    benchmark::DoNotOptimize(plan);
  }
  state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_WorstClassicPlan)->Unit(benchmark::kMicrosecond);

void BM_TypicalPlan(benchmark::State& state) {
  MotionTuning tuning;
  tuning.style = static_cast<MotionStyle>(state.range(0));
  const MotionRequest request = motion_bench_move({400, 300}, {1100, 650});
  std::size_t samples = 0;
  for (auto _ : state) {
    MotionPlan plan = plan_cursor_path(tuning, request);
    samples = plan.samples.size();
    benchmark::DoNotOptimize(plan);
  }
  state.SetLabel(std::string(kMotionStyleNames[static_cast<std::size_t>(state.range(0))]));
  state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_TypicalPlan)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

void BM_SampleMotionPlan(benchmark::State& state) {
  const MotionPlan plan = plan_cursor_path(MotionTuning{}, motion_bench_move({400, 300}, {1100, 650}));
  const double end = plan.samples.back().t;
  double t = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sample_motion_plan(plan.samples, t));
    t += 0.0083;
    if (t > end) t = 0;
  }
}
BENCHMARK(BM_SampleMotionPlan);

}  // namespace
}  // namespace zor::driver::cursor
