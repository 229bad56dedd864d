// One contained launch to a ready worker (health round passed) and its
// release, on the simulated desktop with a 1,000-file bundle and the
// fixture worker as the real child: median and p99 over the repetitions.
// Target: a median under 50 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/platform-windows/perception/containment/launch.h"
#include "platform/sim/desktop.h"
#include "platform/sim/pipes.h"
#include "tests/support/build_paths.h"

namespace {

namespace containment = zor::driver::platform_windows::perception::containment;
using zor::Json;
using zor::platform::sim::SimDesktop;

std::unique_ptr<SimDesktop> launch_desktop() {
  Json entries = Json::array();
  for (const char* folder : {"C:\\Users", "C:\\Users\\Ana", "C:\\Users\\Ana\\Temp", "C:\\Ext", "C:\\Ext\\bundle",
                             "C:\\Ext\\state"}) {
    entries.push_back({{"path", folder}, {"kind", "directory"}});
  }
  entries.push_back({{"path", "C:\\Ext\\bundle\\worker.exe"}, {"kind", "file"}, {"host_program", std::string(zor::build_paths::perception_fixture_worker)}});
  entries.push_back({{"path", "C:\\Ext\\state\\runtime-acl.lock"}, {"kind", "file"}});
  for (int folder = 0; folder < 40; ++folder) {
    const std::string at = "C:\\Ext\\bundle\\f" + std::to_string(folder);
    entries.push_back({{"path", at}, {"kind", "directory"}});
    for (int file = 0; file < 25; ++file) entries.push_back({{"path", at + "\\m" + std::to_string(file)}, {"kind", "file"}});
  }
  Json fixture{{"environment", Json::array({{{"name", "TEMP"}, {"value", "C:\\Users\\Ana\\Temp"}}})},
               {"volume", {{"drives", Json::array({{{"letter", "C"}}})}, {"entries", entries}}}};
  return std::move(*SimDesktop::from_json(fixture));
}

void BM_LaunchToReadyAndRelease(benchmark::State& state) {
  auto desktop = launch_desktop();
  zor::platform::ChildFaults faults;
  faults.programs = desktop->volume_programs();
  auto children = zor::platform::make_host_child_processes(std::move(faults));
  zor::platform::sim::SimNamedPipes pipes(desktop->faults(), &desktop->errors());
  zor::driver::core::perception::PerceptionInstallation installation;
  installation.worker_executable = "C:\\Ext\\bundle\\worker.exe";
  installation.acl_lease = "C:\\Ext\\state\\runtime-acl.lock";
  installation.max_frame_length = 1 << 20;
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto worker = containment::start_contained_worker(
        *desktop, *children, pipes, installation,
        {zor::system_clock(), zor::system_clock().now() + std::chrono::seconds(20), {}});
    if (!worker || !*worker) {
      state.SkipWithError("the launch failed");
      break;
    }
    worker->value().reset();
    // The release leaves a worker not yet seen to exit to the reaper: the
    // next launch needs the lease back.
    containment::wait_for_reapers(std::chrono::seconds(20));
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}
BENCHMARK(BM_LaunchToReadyAndRelease)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
