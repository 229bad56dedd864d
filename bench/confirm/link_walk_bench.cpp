// The link walk of an exact folder on the host: 10,000 entries (100 folders
// of 98 files and one link each) with 100 links, against a
// std::filesystem::recursive_directory_iterator listing of the same tree in
// the same run. The walk lists every folder once, reads each link's
// canonical target and status, and skips the folders the links lead back
// to; the target is at most 1.5 times the plain listing.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/core/confirm/link_targets.h"
#include "driver/core/confirm/tests/host_platform.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 98;

class BenchTree {
 public:
  BenchTree() {
    std::string pattern = (fs::temp_directory_path() / "zor-walk-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = fs::canonical(pattern);
    for (int f = 0; f < kFolders; ++f) {
      const fs::path folder = root_ / ("d" + std::to_string(f));
      fs::create_directory(folder);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        std::ofstream(folder / ("f" + std::to_string(i) + ".txt"));
      }
      // Each folder links to the next one (the last to the first).
      fs::create_directory_symlink(root_ / ("d" + std::to_string((f + 1) % kFolders)), folder / "next");
    }
  }
  ~BenchTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

BenchTree& tree() {
  static BenchTree instance;
  return instance;
}

void BM_RecursiveDirectoryListing(benchmark::State& state) {
  const fs::path root = tree().root();
  for (auto _ : state) {
    std::size_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      benchmark::DoNotOptimize(it->is_directory());
      ++entries;
    }
    if (entries != kFolders * (kFilesPerFolder + 2)) state.SkipWithError("unexpected tree");
  }
}
BENCHMARK(BM_RecursiveDirectoryListing)->Unit(benchmark::kMillisecond);

void BM_LinkWalk(benchmark::State& state) {
  zor::driver::core::confirm::testing::HostFilesPlatform platform;
  const std::string root = tree().root().string();
  const std::vector<std::string> denied{"/nonexistent/denied"};
  for (auto _ : state) {
    auto targets = zor::driver::core::confirm::collect_canonical_link_targets(platform, root, denied);
    if (!targets || targets->size() != kFolders) state.SkipWithError("unexpected walk");
    benchmark::DoNotOptimize(targets);
  }
}
BENCHMARK(BM_LinkWalk)->Unit(benchmark::kMillisecond);

}  // namespace
