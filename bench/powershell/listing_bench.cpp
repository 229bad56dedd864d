// The demo desktop's PowerShell listing a folder of 1,000 files of the
// desktop user's profile, backed by a folder of this host as the program
// backs it with the agent's home (`Get-ChildItem`, the whole table, and
// `-Name`), beside the device agent's "/files/list" of the same folder.
// Target: `Get-ChildItem` within 2 times "/files/list".
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "infra/device-agent/shared/files.h"
#include "infra/device-agent/shared/pathx.h"
#include "platform/sim/desktop.h"
#include "platform/sim/powershell.h"

namespace {

namespace agent = zor::infra::device_agent::shared;
namespace sim = zor::platform::sim;
using zor::Json;

constexpr int kFiles = 1000;

// The agent's home with its folder of files, made once under the temporary
// folder and removed at exit, and the desktop whose profile it backs.
struct Profile {
  std::string home;
  std::unique_ptr<sim::SimDesktop> desktop;
  Profile() {
    const char* tmp = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/powershell_bench_XXXXXX";
    home = ::mkdtemp(pattern.data()) != nullptr ? agent::pathx_resolve(agent::host_paths(), pattern) : "";
    std::filesystem::create_directories(home + "/bench");
    for (int file = 0; file < kFiles; ++file) {
      const std::string path = home + "/bench/file " + std::to_string(file) + ".txt";
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);  // NOLINT
      if (fd >= 0) {
        (void)::write(fd, "contents", 8);
        ::close(fd);
      }
    }
    auto made = sim::SimDesktop::from_text(R"({"volume": {"drives": [{"letter": "C"}], "entries": [
        {"path": "C:\\Users", "kind": "directory"}, {"path": "C:\\Users\\Ana", "kind": "directory"}]}})");
    if (made) {
      desktop = std::move(*made);
      if (!desktop->back_folder_with_host(u"C:\\Users\\Ana", home, false)) desktop.reset();
    }
  }
  ~Profile() {
    desktop.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
};

const Profile& profile() {
  static const Profile made;
  return made;
}

void run_listing(benchmark::State& state, const char* script) {
  const Profile& made = profile();
  if (!made.desktop) {
    state.SkipWithError("the profile could not be backed");
    return;
  }
  const sim::PowerShellPlace place{u"C:\\Users\\Ana", u""};
  for (auto _ : state) {
    const sim::PowerShellRun run = sim::run_demo_powershell(made.desktop->files(), place, script);
    if (run.exit_code != 0 || run.output.size() < kFiles * 9) state.SkipWithError("the listing failed");
    benchmark::DoNotOptimize(run);
  }
}

void BM_GetChildItem1000(benchmark::State& state) { run_listing(state, "Get-ChildItem ~\\bench"); }

void BM_GetChildItemNames1000(benchmark::State& state) { run_listing(state, "Get-ChildItem ~\\bench -Name"); }

void BM_FilesList1000(benchmark::State& state) {
  const Profile& made = profile();
  const agent::FileAccess access{.paths = agent::host_paths(), .home = made.home, .home_resolved = made.home, .recheck = {}};
  for (auto _ : state) {
    auto listed = agent::files_list(access, Json{{"path", "bench"}});
    // It reads the whole folder and answers its first names.
    if (!listed || listed->at("entries").size() != std::min<std::size_t>(kFiles, agent::kListNameLimit)) {
      state.SkipWithError("the listing failed");
    }
    benchmark::DoNotOptimize(listed);
  }
}

BENCHMARK(BM_GetChildItem1000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetChildItemNames1000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FilesList1000)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
