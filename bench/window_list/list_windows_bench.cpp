// list_windows on a simulated desktop of 500 top-level windows owned by 300
// processes (every tenth window minimised), the call as the program makes
// it: one blocking step for the enumeration and the process snapshot, the
// filters, the text and the structured content.
//
//   BM_ListAll        no filter: every window listed
//   BM_ListApp        `app` matching 11 processes (22 windows)
//   BM_ListPid        `pid` of one process (two windows)
//
// Target: at most 5 ms a call.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/json.h"
#include "driver/platform-windows/tools/list_windows/list_windows_tool.h"
#include "platform/sim/desktop.h"

namespace {

using zor::Json;
namespace list_windows = zor::driver::platform_windows::tools::list_windows;
namespace platform = zor::platform;

constexpr int kWindows = 500;
constexpr int kProcesses = 300;

std::unique_ptr<platform::sim::SimDesktop> crowded_desktop() {
  Json processes = Json::array();
  for (int p = 0; p < kProcesses; ++p) {
    processes.push_back({{"pid", 1000 + 4 * p},
                         {"image", fmt::format("C:\\Program Files\\Vendor {}\\app{}.exe", p % 30, p)},
                         {"parent", p == 0 ? 0 : 1000}});
  }
  Json windows = Json::array();
  for (int w = 0; w < kWindows; ++w) {
    const int x = (w % 20) * 90 - 200;
    const int y = (w / 20) * 40 - 100;
    windows.push_back({{"class", "AppWindow"},
                       {"title", fmt::format("Document {} \u2014 App {}", w, w % kProcesses)},
                       {"pid", 1000 + 4 * (w % kProcesses)},
                       {"minimized", w % 10 == 9},
                       {"rect", {x, y, x + 800, y + 600}}});
  }
  auto loaded = platform::sim::SimDesktop::from_json({{"processes", processes}, {"windows", windows}});
  if (!loaded) {
    std::fprintf(stderr, "fixture: %s\n", loaded.error().c_str());
    std::abort();
  }
  return std::move(*loaded);
}

void run(benchmark::State& state, const Json& arguments, std::size_t expected_windows) {
  const auto desktop = crowded_desktop();
  list_windows::ListWindowsEnv env;
  env.platform = desktop.get();
  const list_windows::ListWindowsTool tool(env);
  for (auto _ : state) {
    auto result = tool.call({}, arguments);
    if (result.structured_content->at("windows").size() != expected_windows) {
      state.SkipWithError("unexpected window count");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}

void BM_ListAll(benchmark::State& state) { run(state, Json::object(), kWindows); }
// app7.exe and app70.exe to app79.exe, two windows each.
void BM_ListApp(benchmark::State& state) { run(state, Json{{"app", "APP7"}}, 22); }
void BM_ListPid(benchmark::State& state) { run(state, Json{{"pid", 1000 + 4 * 5}}, 2); }

BENCHMARK(BM_ListAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListApp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPid)->Unit(benchmark::kMillisecond);

}  // namespace
