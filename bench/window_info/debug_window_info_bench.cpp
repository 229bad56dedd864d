// The debug_window_info dump of one process with 500 visible top-level
// windows of 50 child windows each on the simulated desktop (25,500
// windows): the enumeration, each window's class, title and descendants, the
// XAML evidence over all of them (no hit, so every descendant is walked
// twice) and the routing verdict per window. Target: under 50 ms per dump.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/clock.h"
#include "common/json.h"
#include "driver/platform-windows/tools/debug_window_info/debug_window_info_tool.h"
#include "platform/sim/desktop.h"

namespace {

using zor::Json;
namespace platform = zor::platform;
namespace info = zor::driver::platform_windows::tools::debug_window_info;

constexpr int kWindows = 500;
constexpr int kChildren = 50;

std::unique_ptr<platform::sim::SimDesktop> crowded_desktop() {
  Json windows = Json::array();
  for (int w = 0; w < kWindows; ++w) {
    Json children = Json::array();
    for (int c = 0; c < kChildren; ++c) {
      children.push_back({{"class", fmt::format("Child{}", c % 7)}, {"rect", {0, 0, 10, 10}}});
    }
    windows.push_back({{"class", "Frame"}, {"title", fmt::format("Window {}", w)}, {"pid", 7},
                       {"rect", {w % 100, w / 100, 400 + w % 100, 300 + w / 100}}, {"children", children}});
  }
  const Json fixture = {{"processes", Json::array({{{"pid", 7}, {"image", "C:\\Program Files\\App\\app.exe"}}})},
                        {"windows", windows}};
  auto loaded = platform::sim::SimDesktop::from_json(fixture);
  if (!loaded) {
    std::fprintf(stderr, "fixture: %s\n", loaded.error().c_str());
    std::abort();
  }
  return std::move(*loaded);
}

void BM_DebugWindowInfoDump(benchmark::State& state) {
  auto desktop = crowded_desktop();
  std::size_t listed = 0;
  for (auto _ : state) {
    const Json dump = info::debug_window_info_dump(*desktop, 7);
    listed = dump.at("windows").size();
    benchmark::DoNotOptimize(dump);
  }
  if (listed != static_cast<std::size_t>(kWindows)) state.SkipWithError("not every window listed");
  state.counters["windows"] = static_cast<double>(listed);
}
BENCHMARK(BM_DebugWindowInfoDump)->Unit(benchmark::kMillisecond);

}  // namespace
