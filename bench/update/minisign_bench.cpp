// Verifying a downloaded installer: a 100 MB file signed by minisign's
// default (prehashed, BLAKE2b-512) form with the test key, checked as the
// updater checks it before it keeps the bytes and again before it installs
// them. Bytes per second are reported.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/base64.h"
#include "src/update/minisign.h"
#include "tests/support/build_paths.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Signed {
  std::vector<std::uint8_t> bytes;
  std::string signature;
  std::string key;
};

const Signed& signed_installer() {
  static const Signed made = [] {
    Signed out;
    out.bytes.resize(100'000'000);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (auto& byte : out.bytes) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      byte = static_cast<std::uint8_t>(state >> 56);
    }
    const fs::path folder = fs::temp_directory_path() / ("zor-minisign-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "installer.exe", std::ios::binary)
        .write(reinterpret_cast<const char*>(out.bytes.data()), static_cast<std::streamsize>(out.bytes.size()));
    const std::string data = zor::build_paths::update_test_data;
    const std::string command = "minisign -S -s '" + data + "/test.sec' -m '" + (folder / "installer.exe").string() +
                                "' -x '" + (folder / "installer.exe.minisig").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) std::abort();
    out.signature = zor::base64_encode(slurp(folder / "installer.exe.minisig"));
    out.key = zor::base64_encode(slurp(data + "/test.pub"));
    fs::remove_all(folder);
    return out;
  }();
  return made;
}

void BM_VerifyPrehashedInstaller(benchmark::State& state) {
  const Signed& input = signed_installer();
  for (auto _ : state) {
    auto verified = zor::app::update::verify_minisign(input.bytes, input.signature, input.key);
    if (!verified) state.SkipWithError(verified.error().c_str());
    benchmark::DoNotOptimize(verified);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.bytes.size()));
}
BENCHMARK(BM_VerifyPrehashedInstaller)->Unit(benchmark::kMillisecond);

}  // namespace
