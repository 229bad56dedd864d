// The covering walk of the activity windows over a simulated desktop with 50
// and with 4,096 windows above the target (the walk's limit): what the
// timer task pays on each pass. Target: under 1 ms for 50 windows.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/activity/desktops.h"
#include "common/json.h"
#include "platform/sim/desktop.h"
#include "src/activity/window_frames.h"

namespace {

namespace pf = ::zor::platform;

using zor::bench::activity::desktop_with;

void BM_CoveringWindowFrames(benchmark::State& state) {
  const int above = static_cast<int>(state.range(0));
  auto desktop = desktop_with(above);
  const std::string target = std::to_string(desktop->window("target").value);
  std::size_t listed = 0;
  for (auto _ : state) {
    auto frames = zor::app::activity::covering_window_frames(*desktop, target);
    listed = frames.size();
    benchmark::DoNotOptimize(frames);
  }
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_CoveringWindowFrames)->Arg(50)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_ReadTargetWindowFrame(benchmark::State& state) {
  auto desktop = desktop_with(50);
  const std::string target = std::to_string(desktop->window("target").value);
  for (auto _ : state) benchmark::DoNotOptimize(zor::app::activity::read_target_window_frame(*desktop, target));
}
BENCHMARK(BM_ReadTargetWindowFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
