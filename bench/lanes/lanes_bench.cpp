// The desktop input lane: what an uncontended take-and-release costs (every
// desktop action pays it), and how long the lane takes to reach the next
// waiter when eight threads contend for it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "driver/core/tool/input_lane.h"

namespace {

using namespace zor::driver::core::tool;
using SteadyClock = std::chrono::steady_clock;

// The process clock, noting on each thread whether it waited: only an
// acquisition that waited received the lane from a releaser.
thread_local bool waited = false;

class NotingClock final : public zor::Clock {
 public:
  Steady now() const override { return SteadyClock::now(); }
  System wall_now() const override { return std::chrono::system_clock::now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& changed, Steady until,
                  std::stop_token stop, const std::function<bool()>& ready) const override {
    waited = true;
    return Clock::wait_until(lock, changed, until, std::move(stop), ready);
  }
};

void BM_UncontendedTakeAndRelease(benchmark::State& state) {
  BusyTargetSet pids;
  auto lane = DesktopInputLane::create(zor::system_clock());
  for (auto _ : state) {
    InputLaneHolder holder(pids, *lane);
    auto taken = acquire_input_lane(DesktopLane{}, holder);
    benchmark::DoNotOptimize(taken);
  }
}
BENCHMARK(BM_UncontendedTakeAndRelease);

// Eight threads take the lane, note the instant, and release it at once. A
// sample is the time from a release to the grant of the waiter it went to.
// The iteration time is the median sample.
void BM_HandOffUnderEightThreads(benchmark::State& state) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  NotingClock clock;
  BusyTargetSet pids;
  auto lane = DesktopInputLane::create(clock);
  std::vector<double> samples;
  for (auto _ : state) {
    std::atomic<SteadyClock::time_point> released{};
    std::vector<std::vector<double>> per_thread(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        for (int i = 0; i < kRounds; ++i) {
          InputLaneHolder holder(pids, *lane);
          waited = false;
          (void)acquire_input_lane(DesktopLane{}, holder);
          const auto granted = SteadyClock::now();
          if (waited) {
            per_thread[t].push_back(
                std::chrono::duration<double, std::nano>(granted - released.load(std::memory_order_relaxed)).count());
          }
          released.store(SteadyClock::now(), std::memory_order_relaxed);
        }  // released here
      });
    }
    for (auto& thread : threads) thread.join();
    samples.clear();
    for (auto& some : per_thread) samples.insert(samples.end(), some.begin(), some.end());
    std::sort(samples.begin(), samples.end());
    const double median = samples.empty() ? 0 : samples[samples.size() / 2];
    state.SetIterationTime(median / 1e9);
  }
  if (!samples.empty()) {
    state.counters["p50_ns"] = samples[samples.size() / 2];
    state.counters["p90_ns"] = samples[samples.size() * 9 / 10];
    state.counters["p99_ns"] = samples[samples.size() * 99 / 100];
    state.counters["handed_off"] = static_cast<double>(samples.size()) / (kThreads * kRounds);
  }
}
BENCHMARK(BM_HandOffUnderEightThreads)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

}  // namespace
