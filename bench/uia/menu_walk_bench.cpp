// The native menu walk over a simulated window of 5,018 elements, of which
// each read takes its budget of 5,000: a path of 16 labels, each an open menu
// item inside the one before (first in tree order), then named buttons and
// texts in 40 groups, with the window already in front and the 80 ms pauses
// on a manual clock, so only the work counts.
//
//   BM_TreeRead         one tree read of the window, as each hop does it
//   BM_MenuWalk16       the whole walk: 16 reads, the matching, the 15
//                       expands and the final invoke
//
// The target: one walk costs at most 17 tree reads (16 reads, and the
// matching adds at most a tenth of them); `reads_per_walk` is the walk's
// time over the read's, taken in the same run.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/platform-windows/uia/element_tree_read.h"
#include "driver/platform-windows/uia/menu_walk.h"
#include "platform/sim/desktop.h"

namespace {

using zor::Json;
namespace uia = zor::driver::platform_windows::uia;
namespace platform = zor::platform;

constexpr int kLabels = 16;
constexpr int kGroups = 40;
constexpr int kPerGroup = 124;  // 1 + 1 + 16 + 40 + 40 * 124 = 5,018
constexpr const char* kMenuKey = "M";

zor::ManualClock& bench_clock() {
  static zor::ManualClock clock;
  return clock;
}

std::unique_ptr<platform::sim::SimDesktop> menu_window() {
  // The menu chain: item j holds item j + 1.
  Json chain = {{"control_type", "MenuItem"}, {"name", fmt::format("{} {}", kMenuKey, kLabels - 1)},
                {"patterns", {"Invoke"}}};
  for (int j = kLabels - 2; j >= 0; --j) {
    chain = {{"control_type", "MenuItem"}, {"name", fmt::format("{} {}", kMenuKey, j)},
             {"patterns", {"ExpandCollapse"}}, {"children", Json::array({chain})}};
  }
  Json children = Json::array({{{"control_type", "MenuBar"}, {"name", "Application"},
                                {"children", Json::array({chain})}}});
  for (int g = 0; g < kGroups; ++g) {
    Json leaves = Json::array();
    for (int i = 0; i < kPerGroup; ++i) {
      const std::string label = fmt::format("Item {}", g * kPerGroup + i);
      leaves.push_back(i % 2 == 0 ? Json{{"control_type", "Button"}, {"name", label}, {"patterns", {"Invoke"}}}
                                  : Json{{"control_type", "Text"}, {"name", label}});
    }
    children.push_back({{"control_type", "Group"}, {"name", fmt::format("Section {}", g)}, {"children", leaves}});
  }
  const Json fixture = {
      {"desktop", {{"foreground", "menus"}}},
      {"processes", Json::array({{{"pid", 7}, {"image", "C:\\app.exe"}}})},
      {"windows", Json::array({{{"id", "menus"},
                                {"class", "Menus"},
                                {"title", "Menus"},
                                {"pid", 7},
                                {"uia", {{"control_type", "Window"}, {"name", "Menus"}, {"children", children}}}}})}};
  auto loaded = platform::sim::SimDesktop::from_json(fixture, bench_clock());
  if (!loaded) {
    std::fprintf(stderr, "fixture: %s\n", loaded.error().c_str());
    std::abort();
  }
  return std::move(*loaded);
}

std::vector<std::string> full_path() {
  std::vector<std::string> path;
  for (int j = 0; j < kLabels; ++j) path.push_back(fmt::format("{} {}", kMenuKey, j));
  return path;
}

double g_read_seconds = 0;

void BM_TreeRead(benchmark::State& state) {
  auto desktop = menu_window();
  const platform::WindowId window = desktop->window("menus");
  std::size_t rows = 0;
  const auto start = std::chrono::steady_clock::now();
  std::int64_t reads = 0;
  for (auto _ : state) {
    auto records = uia::read_window_element_tree(*desktop, window);
    rows = records.size();
    ++reads;
    benchmark::DoNotOptimize(records.data());
  }
  g_read_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                   static_cast<double>(reads);
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_TreeRead)->Unit(benchmark::kMillisecond);

void BM_MenuWalk16(benchmark::State& state) {
  auto desktop = menu_window();
  const platform::WindowId window = desktop->window("menus");
  const std::vector<std::string> path = full_path();
  const auto start = std::chrono::steady_clock::now();
  std::int64_t walks = 0;
  for (auto _ : state) {
    auto walked = uia::walk_native_menu_path(*desktop, path, window, uia::MenuWalkDelivery::foreground);
    if (!walked) {
      state.SkipWithError(walked.error().c_str());
      break;
    }
    ++walks;
  }
  if (walks > 0 && g_read_seconds > 0) {
    const double walk_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(walks);
    state.counters["reads_per_walk"] = walk_seconds / g_read_seconds;
  }
}
BENCHMARK(BM_MenuWalk16)->Unit(benchmark::kMillisecond);

}  // namespace
