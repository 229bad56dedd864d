// The screen video's cost: Debian's ffmpeg filming a 1920 x 1080 simulated
// desktop at 30 frames a second through the raw-frame feed. Per iteration:
// the start (spawn, resume, the 500 ms early-exit watch), three seconds of
// filming, and the stop ("q", the feed's end, the file finalised). Counters:
// start_s and stop_s (wall time of each), encoder_cpu_share (the encoder's
// user and system CPU time over the filmed wall time; 1.0 is one core),
// feeder_cpu_share (the driver process's own CPU over the same time, the
// composing and pipe writes of the frame feeder included), locate_s (the
// locator alone, `ffmpeg -version` run to its end, which the start runs
// first) and own_s (the start less the locator and its fixed 500 ms watch).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "driver/core/recording/ffmpeg_install.h"
#include "driver/core/recording/video_ffmpeg.h"
#include "platform/screen_feed.h"
#include "platform/sim/desktop.h"

namespace {

using namespace std::chrono_literals;
using zor::driver::core::recording::FfmpegVideoBackend;
using zor::driver::core::recording::FfmpegVideoEnv;

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_FfmpegSimulatedDesktop1080p(benchmark::State& state) {
  if (!std::filesystem::exists("/usr/bin/ffmpeg")) {
    state.SkipWithError("ffmpeg missing (scripts/setup.sh installs it)");
    return;
  }
  auto desktop = zor::platform::sim::SimDesktop::from_text(
      R"({"monitors": [{"rect": [0, 0, 1920, 1080], "primary": true}]})");
  if (!desktop) {
    state.SkipWithError(desktop.error().c_str());
    return;
  }
  FfmpegVideoEnv env;
  env.feed = zor::platform::screen_feed_of(**desktop);
  const auto output = std::filesystem::temp_directory_path() / "zor-video-bench" / "recording.mp4";
  double start_total = 0;
  double stop_total = 0;
  double encoder_share = 0;
  double feeder_share = 0;
  double locate_total = 0;
  for (auto _ : state) {
    const auto l0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(zor::driver::core::recording::find_ffmpeg());
    locate_total += std::chrono::duration<double>(std::chrono::steady_clock::now() - l0).count();
    const double children_before = cpu_seconds(RUSAGE_CHILDREN);
    const double self_before = cpu_seconds(RUSAGE_SELF);
    const auto t0 = std::chrono::steady_clock::now();
    auto recording = FfmpegVideoBackend(env).start(output);
    const auto t1 = std::chrono::steady_clock::now();
    if (!recording) {
      state.SkipWithError(recording.error().c_str());
      return;
    }
    std::this_thread::sleep_for(3s);
    const auto t2 = std::chrono::steady_clock::now();
    auto finished = (*recording)->finish();
    const auto t3 = std::chrono::steady_clock::now();
    if (!finished) {
      state.SkipWithError(finished.error().c_str());
      return;
    }
    const double filmed = std::chrono::duration<double>(t3 - t0).count();
    start_total += std::chrono::duration<double>(t1 - t0).count();
    stop_total += std::chrono::duration<double>(t3 - t2).count();
    encoder_share += (cpu_seconds(RUSAGE_CHILDREN) - children_before) / filmed;
    feeder_share += (cpu_seconds(RUSAGE_SELF) - self_before) / filmed;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["start_s"] = start_total / n;
  state.counters["stop_s"] = stop_total / n;
  state.counters["locate_s"] = locate_total / n;
  state.counters["own_s"] = (start_total - locate_total) / n - 0.5;
  state.counters["encoder_cpu_share"] = encoder_share / n;
  state.counters["feeder_cpu_share"] = feeder_share / n;
  std::filesystem::remove_all(output.parent_path());
}
BENCHMARK(BM_FfmpegSimulatedDesktop1080p)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
