// GET /files/raw of a 1 GiB sparse file over loopback, fetched by curl into
// /dev/null through the real agent (its router, the four-chunk channel, the
// connection): the throughput, and the agent process's resident memory
// added across the transfers (counter "rss_added_kib"; the target: at most
// 1.5 MiB whatever the size). bench/agent/raw_beside_http_server.sh times
// `python3 -m http.server` serving the same file with the same curl.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "infra/device-agent/server/loopback_agent.h"
#include "infra/device-agent/shared/pathx.h"
#include "platform/sim/desktop.h"

namespace {

namespace server = zor::infra::device_agent::server;
namespace shared = zor::infra::device_agent::shared;

constexpr std::uint64_t kFileBytes = 1ULL << 30;

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

struct Served {
  std::string home;
  std::unique_ptr<shared::HostPathsWithEnvironment> paths;
  std::unique_ptr<zor::platform::sim::SimDesktop> desktop;
  server::LoopbackAgent agent;
};

Served& served() {
  static Served* const running = [] {
    auto* made = new Served;
    const char* tmp = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/raw_bench_XXXXXX";
    made->home = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
    std::filesystem::resize_file((std::ofstream(made->home + "/big.bin"), made->home + "/big.bin"), kFileBytes);
    made->paths = std::make_unique<shared::HostPathsWithEnvironment>(
        std::map<std::string, std::string, std::less<>>{{"HOME", made->home}});
    auto desktop = zor::platform::sim::SimDesktop::from_text("{}");
    if (!desktop) std::abort();
    made->desktop = std::move(*desktop);
    server::LoopbackAgentOptions options;
    options.paths = made->paths.get();
    auto agent = server::start_loopback_agent(*made->desktop, 0, std::move(options));
    if (!agent) std::abort();
    made->agent = std::move(*agent);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(served().home, ignored);
    });
    return made;
  }();
  return *running;
}

void BM_RawOneGibibyte(benchmark::State& state) {
  Served& agent = served();
  const std::string command = "curl --silent --fail -o /dev/null -H 'Authorization: Bearer " + agent.agent.token +
                              "' 'http://127.0.0.1:" + std::to_string(agent.agent.listener->port()) +
                              "/files/raw?path=big.bin'";
  // One warm-up transfer: the pool's worker, the connection's buffers.
  if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");  // NOLINT(concurrency-mt-unsafe)
  const long before = resident_kib();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");  // NOLINT(concurrency-mt-unsafe)
  }
  state.counters["rss_added_kib"] = static_cast<double>(resident_kib() - before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

BENCHMARK(BM_RawOneGibibyte)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(false);

}  // namespace
