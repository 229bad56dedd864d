// The agent cursor's frame renderer: one cursor with the built-in theme and
// its badge into a 1920 x 1080 frame buffer, at rest and gliding; the badge
// alone; and the largest installed theme a frame may hold (128 commands of
// 64 shapes of 512 points). Targets: p50 under 1 ms and p99 under 2 ms per
// cursor with the built-in theme and badge. Each iteration clears only the
// area the cursor covers, as the overlay does, and that clearing is timed
// with it (the badge alone too: it is painted onto a cleared area, not onto
// the last iteration's badge). The targets' cases take under a minute (the
// maximal theme's five frames about three more); see bench/cursor/RESULTS.md.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>
#include <cstring>
#include <ctime>
#include <numbers>

#include "bench/cursor/cursor_sample.h"
#include "driver/cursor/render/renderer.h"

namespace zc = zor::driver::cursor;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

using zor::bench::cursor::cursor_at;

void clear_box(zc::CursorFrameBuffer buffer, const std::optional<zc::DrawBox>& box) {
  if (!box) return;
  const int x0 = std::clamp(static_cast<int>(box->x0), 0, buffer.width);
  const int x1 = std::clamp(static_cast<int>(box->x1), 0, buffer.width);
  const int y0 = std::clamp(static_cast<int>(box->y0), 0, buffer.height);
  const int y1 = std::clamp(static_cast<int>(box->y1), 0, buffer.height);
  for (int y = y0; y < y1; ++y) std::memset(buffer.pixels + static_cast<std::size_t>(y) * buffer.width + x0, 0, (x1 - x0) * 4);
}

// Each frame is timed on its own (a frame is far longer than a clock read),
// by the wall clock and by the thread's CPU clock around it; the median and
// 99th percentile of each are reported in microseconds. A wall p99 far
// above the CPU one is time the thread did not run (other processes, the
// host).
struct FrameTimes {
  std::vector<double> wall;
  std::vector<double> cpu;
};

double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

template <typename Frame>
void time_frame(FrameTimes& times, Frame&& frame) {
  const double cpu_start = thread_cpu_us();
  const auto start = std::chrono::steady_clock::now();
  frame();
  times.wall.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  times.cpu.push_back(thread_cpu_us() - cpu_start);
}

void report(benchmark::State& bench, FrameTimes& times) {
  const auto put = [&](std::vector<double>& samples, const char* p50, const char* p99) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    bench.counters[p50] = samples[samples.size() / 2];
    bench.counters[p99] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  };
  put(times.wall, "p50_us", "p99_us");
  put(times.cpu, "cpu_p50_us", "cpu_p99_us");
}

void run(benchmark::State& bench, zc::CursorRenderState& state, const zc::MotionPlan* plan) {
  zc::OwnedCursorFrame frame(kWidth, kHeight);
  double t = 0;
  FrameTimes times;
  for (auto _ : bench) {
    time_frame(times, [&] {
      if (plan != nullptr) {
        t = std::fmod(t + 0.008, plan->arrival);
        state.elapsed = t;
        const zc::MotionSample pose = zc::sample_motion_plan(plan->samples, t);
        state.position = {pose.x + 16, pose.y};
        state.heading = 0;
      }
      state.float_clock += 0.008;
      const zc::CursorDrawState draw = zc::cursor_draw_state(state, 0, 0, kWidth, kHeight);
      clear_box(frame.view(), zc::cursor_draw_bounds(draw));
      zc::render_cursor_frame(frame.view(), state, 0, 0);
      benchmark::DoNotOptimize(frame.data());
    });
  }
  report(bench, times);
}

void BM_CursorAtRest(benchmark::State& bench) {
  zc::CursorRenderState state = cursor_at(960, 540);
  run(bench, state, nullptr);
}

void BM_CursorGliding(benchmark::State& bench) {
  zc::MotionTuning tuning;
  tuning.style = zc::MotionStyle::comet_swoop;  // the trail and the ripple
  zc::MotionRequest request;
  request.start = {300, 300};
  request.end = {1500, 800};
  request.seed_text = "bench|1";
  static const zc::MotionPlan plan = zc::plan_cursor_path(tuning, request);
  zc::CursorRenderState state = cursor_at(300, 300);
  state.plan = &plan;
  state.badge_mode = 1;
  run(bench, state, &plan);
}

void BM_BadgeAlone(benchmark::State& bench) {
  zc::OwnedCursorFrame frame(kWidth, kHeight);
  const zc::CursorRenderState state = cursor_at(960, 540);
  const zc::CursorDrawState draw = zc::cursor_draw_state(state, 0, 0, kWidth, kHeight);
  FrameTimes times;
  for (auto _ : bench) {
    time_frame(times, [&] {
      clear_box(frame.view(), zc::cursor_draw_bounds(draw));
      zc::CursorCanvas canvas(frame.view());
      zc::paint_cursor_badge(canvas, state, 0, 0, draw.accent);
      benchmark::DoNotOptimize(frame.data());
    });
  }
  report(bench, times);
}

// 128 commands of 64 closed curved paths of 512 points, filled and stroked.
const zc::CursorTheme& maximal_theme() {
  static const zc::CursorTheme theme = [] {
    zc::CursorTheme t;
    t.id = "bench.maximal";
    t.hotspot = {64, 64};
    zc::CursorFrame frame;
    for (int c = 0; c < 128; ++c) {
      zc::VectorCommand command;
      for (int s = 0; s < 64; ++s) {
        zc::VectorPath path;
        for (int p = 0; p < 512; ++p) {
          const double a = 2 * std::numbers::pi * p / 512;
          const double r = 20 + 10 * std::sin(7 * a + s);
          path.points.push_back({static_cast<float>(64 + r * std::cos(a)), static_cast<float>(64 + r * std::sin(a))});
          path.in_handles.push_back({-0.5F, 0.5F});
          path.out_handles.push_back({0.5F, -0.5F});
        }
        path.closed = true;
        command.shapes.push_back(std::move(path));
      }
      command.opacity = 0.05F;
      command.fill = zc::Rgba{static_cast<std::uint8_t>(c * 2), 100, 200, 255};
      command.stroke = zc::StrokeStyle{{255, 255, 255, 255}, 1, 2, 2};
      frame.push_back(std::move(command));
    }
    t.animations["idle"].frames.push_back(std::move(frame));
    return t;
  }();
  return theme;
}

void BM_MaximalInstalledTheme(benchmark::State& bench) {
  zc::CursorRenderState state = cursor_at(960, 540);
  state.theme = &maximal_theme();
  state.badge_mode = 2;
  run(bench, state, nullptr);
}

}  // namespace

BENCHMARK(BM_CursorAtRest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CursorGliding)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BadgeAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MaximalInstalledTheme)->Unit(benchmark::kMillisecond)->Iterations(5);
