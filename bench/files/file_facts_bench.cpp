// The facts of ten 8 MiB pictures: each read whole and turned into a
// base64 preview, on the calling thread (the command runs synchronously
// there, so this is how long that thread is held).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/files/file_facts.h"

namespace {

namespace fs = std::filesystem;

struct Pictures {
  fs::path folder;
  std::vector<std::string> paths;
  Pictures() {
    std::string name = (fs::temp_directory_path() / "zor-facts-bench-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    folder = name;
    std::string bytes(zor::app::files::kThumbLimit, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) % 256);
    for (int i = 0; i < 10; ++i) {
      const fs::path file = folder / ("picture-" + std::to_string(i) + ".jpg");
      std::ofstream(file, std::ios::binary) << bytes;
      paths.push_back(file.string());
    }
  }
  ~Pictures() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

void BM_FileFactsOfTenPictures(benchmark::State& state) {
  static const Pictures pictures;
  std::size_t text = 0;
  for (auto _ : state) {
    auto facts = zor::app::files::collect_file_facts(pictures.paths);
    text = 0;
    for (const auto& fact : facts) text += fact.thumb ? fact.thumb->size() : 0;
    benchmark::DoNotOptimize(facts);
  }
  state.counters["preview_bytes"] = static_cast<double>(text);
}
BENCHMARK(BM_FileFactsOfTenPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
