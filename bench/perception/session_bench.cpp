// A request on a ready warm worker against a one-shot round (launch, parse,
// end of input, exit, release) on the same 1920 x 1080 capture, with the
// fixture worker as the real child in its containment: median and p99 of
// each. Target: a warm request under 15 ms beyond the worker's own time
// (the warm median bounds it from above).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/core/capture/tests/png_fixtures.h"
#include "driver/core/perception/client.h"
#include "driver/core/perception/worker/session.h"
#include "driver/platform-windows/perception/containment/containment.h"
#include "driver/platform-windows/perception/containment/launch.h"
#include "platform/sim/desktop.h"
#include "platform/sim/pipes.h"
#include "tests/support/build_paths.h"

namespace {

namespace containment = zor::driver::platform_windows::perception::containment;
namespace perception = zor::driver::core::perception;
using zor::Json;
using zor::platform::sim::SimDesktop;

struct Rig {
  std::unique_ptr<SimDesktop> desktop;
  std::unique_ptr<zor::platform::ChildProcesses> children;
  std::unique_ptr<zor::platform::sim::SimNamedPipes> pipes;
  std::unique_ptr<containment::ContainedWorkerLauncher> launcher;
  perception::PerceptionInstallation installation;
  std::vector<std::uint8_t> png = zor::driver::core::capture::testing::make_png(1920, 1080);

  explicit Rig(bool warm) {
    Json entries = Json::array();
    for (const char* folder : {"C:\\Users", "C:\\Users\\Ana", "C:\\Users\\Ana\\Temp", "C:\\Ext", "C:\\Ext\\bundle",
                               "C:\\Ext\\state"}) {
      entries.push_back({{"path", folder}, {"kind", "directory"}});
    }
    entries.push_back(
        {{"path", "C:\\Ext\\bundle\\worker.exe"}, {"kind", "file"}, {"host_program", std::string(zor::build_paths::perception_fixture_worker)}});
    entries.push_back({{"path", "C:\\Ext\\state\\runtime-acl.lock"}, {"kind", "file"}});
    Json fixture{{"environment", Json::array({{{"name", "TEMP"}, {"value", "C:\\Users\\Ana\\Temp"}}})},
                 {"volume", {{"drives", Json::array({{{"letter", "C"}}})}, {"entries", entries}}}};
    desktop = std::move(*SimDesktop::from_json(fixture));
    zor::platform::ChildFaults faults;
    faults.programs = desktop->volume_programs();
    children = zor::platform::make_host_child_processes(std::move(faults));
    pipes = std::make_unique<zor::platform::sim::SimNamedPipes>(desktop->faults(), &desktop->errors());
    launcher = std::make_unique<containment::ContainedWorkerLauncher>(*desktop, *children, *pipes);
    installation.worker_executable = "C:\\Ext\\bundle\\worker.exe";
    installation.acl_lease = "C:\\Ext\\state\\runtime-acl.lock";
    installation.max_frame_length = 64 << 20;
    installation.request_deadline = std::chrono::seconds(20);
    if (warm) {
      installation.warm = perception::WarmWorkerSettings{std::chrono::seconds(20), std::chrono::seconds(20),
                                                         std::chrono::seconds(5), std::chrono::hours(1)};
    }
  }
};

void report(benchmark::State& state, std::vector<double>& samples, std::size_t bytes) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

// Argument 0: the gradient PNG (it compresses well); 1: the same image's
// worst case, 1920 x 1080 x 3 bytes that do not compress (the fixture
// worker only digests the bytes it is sent).
void BM_WarmRequest(benchmark::State& state) {
  Rig rig(true);
  if (state.range(0) == 1) {
    rig.png.resize(1920 * 1080 * 3);
    std::uint32_t seed = 0x9e3779b9u;
    for (auto& byte : rig.png) {
      seed = seed * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(seed >> 24);
    }
  }
  auto client = std::make_shared<perception::PerceptionClientState>();
  // The worker is started once, outside the measured requests.
  if (!perception::parse_warm(*rig.launcher, zor::system_clock(), rig.installation, client, "cap-1", rig.png, 1920,
                              1080)) {
    state.SkipWithError("the first warm call failed");
    return;
  }
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto answered =
        perception::parse_warm(*rig.launcher, zor::system_clock(), rig.installation, client, "cap-1", rig.png, 1920, 1080);
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!answered) {
      state.SkipWithError(answered.error().message.c_str());
      break;
    }
  }
  report(state, samples, rig.png.size());
  client.reset();
  containment::wait_for_reapers(std::chrono::seconds(20));
}
BENCHMARK(BM_WarmRequest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_OneShotRound(benchmark::State& state) {
  Rig rig(false);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto answered =
        perception::parse_one_shot(*rig.launcher, zor::system_clock(), rig.installation, "cap-1", rig.png, 1920, 1080);
    // The next launch needs the lease back from the release.
    containment::wait_for_reapers(std::chrono::seconds(20));
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!answered) {
      state.SkipWithError(answered.error().message.c_str());
      break;
    }
  }
  report(state, samples, rig.png.size());
}
BENCHMARK(BM_OneShotRound)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
