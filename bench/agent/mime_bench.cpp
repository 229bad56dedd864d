// One media-type lookup on a built table: a plain file name, a Windows path,
// an https address with a query, and a name with a compression suffix. The
// target: a median under 300 ns a lookup.
#include <benchmark/benchmark.h>

#include <string>

#include "infra/device-agent/shared/mime.h"

namespace {

namespace agent = zor::infra::device_agent::shared;

const agent::MediaTypeTable& table() {
  static const agent::MediaTypeTable built(agent::host_paths(), agent::media_type_files());
  return built;
}

void run(benchmark::State& state, const char* name) {
  const auto& built = table();
  for (auto _ : state) {
    std::string type = agent::guess_mime_type(built, name);
    benchmark::DoNotOptimize(type);
  }
}

void BM_FileName(benchmark::State& state) { run(state, "report.pdf"); }
void BM_WindowsPath(benchmark::State& state) { run(state, "C:\\Users\\me\\Documents\\quarterly report.PDF"); }
void BM_Address(benchmark::State& state) { run(state, "https://host/a/b/picture.png?size=large#top"); }
void BM_Compressed(benchmark::State& state) { run(state, "backup/archive.tgz"); }

BENCHMARK(BM_FileName)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_WindowsPath)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_Address)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_Compressed)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
