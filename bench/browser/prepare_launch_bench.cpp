// An isolated launch of Debian's headless Chromium to its proven endpoint,
// through the preparation flow on the simulated desktop's browser platform
// (profile folder, command, launch, port file, probe, ownership proof,
// registration). Each repetition launches once; the browser is ended with
// its session outside the timing. Target: a median of at most 2 s.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "common/clock.h"
#include "driver/core/browser/grants/release.h"
#include "driver/core/browser/prepare/flow.h"
#include "driver/core/home/environment.h"
#include "driver/platform-windows/browser/browser_platform_state.h"
#include "platform/host/files.h"
#include "platform/sim/desktop.h"

namespace {

using namespace zor;
using namespace zor::driver::core::browser;

void BM_IsolatedLaunchToProvenEndpoint(benchmark::State& state) {
  auto desktop = platform::sim::SimDesktop::from_text("{}");
  if (!desktop) {
    state.SkipWithError("no simulated desktop");
    return;
  }
  std::error_code ignored;
  const auto root = std::filesystem::temp_directory_path() / ("zor-launch-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root, ignored);
  auto tools = make_browser_tool_state(
      driver::platform_windows::state::windows_browser_platform_new(nullptr, desktop->get()), system_clock());
  platform::host::HostFiles files;
  driver::core::home::MapEnvironment environment;
  environment.set("ZOR_DRIVER_BROWSER_PROFILE_ROOT", (root / "profiles").string());
  const ProfileHost host{files, environment, (root / "local").string()};
  PrepareRequest request;
  request.session = "bench";
  request.allow_launch = true;
  request.profile = ProfileRequest{ProfileMode::isolated_new, std::nullopt};
  for (auto _ : state) {
    const auto outcome = execute_browser_prepare(*tools, request, PrepareContext{host, {}, {}, {}});
    state.PauseTiming();
    if (!outcome) {
      state.SkipWithError(outcome.error().message.c_str());
      break;
    }
    (void)release_browser_session(tools, "bench");
    state.ResumeTiming();
  }
  std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_IsolatedLaunchToProvenEndpoint)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
