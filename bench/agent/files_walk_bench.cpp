// The file routes on a real tree through this host's file access: a walk of
// 20,000 files (100 folders of 200) and one page of "/files/entries" of a
// folder of 100,000 entries, each beside `find` over the same tree (started
// once per iteration, so its figure includes starting the process). The
// target: the walk within 3x of `find`.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "infra/device-agent/shared/files.h"
#include "infra/device-agent/shared/pathx.h"

namespace {

namespace agent = zor::infra::device_agent::shared;
using zor::Json;

void touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);  // NOLINT
  if (fd >= 0) ::close(fd);
}

// The trees, made once under the temporary folder and removed at exit.
struct Trees {
  std::string root;
  std::string walk;
  std::string wide;
  Trees() {
    const char* tmp = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/files_bench_XXXXXX";
    root = ::mkdtemp(pattern.data()) != nullptr ? agent::pathx_resolve(agent::host_paths(), pattern) : "";
    walk = root + "/walk";
    wide = root + "/wide";
    std::filesystem::create_directories(walk);
    std::filesystem::create_directories(wide);
    for (int folder = 0; folder < 100; ++folder) {
      const std::string path = walk + "/d" + std::to_string(folder);
      std::filesystem::create_directory(path);
      for (int file = 0; file < 200; ++file) touch(path + "/f" + std::to_string(file) + ".txt");
    }
    for (int file = 0; file < 100'000; ++file) touch(wide + "/e" + std::to_string(file) + ".dat");
  }
  ~Trees() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

const Trees& trees() {
  static const Trees made;
  return made;
}

void find_over(benchmark::State& state, const std::string& folder) {
  const std::string command = "find '" + folder + "' -type f -printf '%P %s %T@\\n' > /dev/null";
  for (auto _ : state) {
    const int status = std::system(command.c_str());  // NOLINT(concurrency-mt-unsafe)
    if (status != 0) state.SkipWithError("find failed");
  }
}

void BM_Walk20000Files(benchmark::State& state) {
  const Trees& made = trees();
  for (auto _ : state) {
    auto walked = agent::files_walk_collect(agent::host_paths(), made.walk, agent::kWalkFileLimit);
    if (walked.files.size() != 20'000) state.SkipWithError("the walk missed files");
    Json answer = agent::walk_files_json(walked.files);
    benchmark::DoNotOptimize(answer);
  }
}

void BM_FindWalk20000Files(benchmark::State& state) { find_over(state, trees().walk); }

void BM_EntriesPageOf100000(benchmark::State& state) {
  const Trees& made = trees();
  const agent::FileAccess access{.paths = agent::host_paths(), .home = made.root, .home_resolved = made.root, .recheck = {}};
  for (auto _ : state) {
    auto page = agent::files_entries(access, Json{{"path", "wide"}});
    if (!page || page->at("entries").size() != 100) state.SkipWithError("the page failed");
    benchmark::DoNotOptimize(page);
  }
}

void BM_FindOver100000Entries(benchmark::State& state) { find_over(state, trees().wide); }

BENCHMARK(BM_Walk20000Files)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FindWalk20000Files)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EntriesPageOf100000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FindOver100000Entries)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
