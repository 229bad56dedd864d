// A speaking session's playback side at real rate on the simulated desktop
// (its sound on the process clock): a feeder hands the playback pump 20 ms
// of audio every 20 ms and a mark every second, for ZOR_SPEAK_BENCH_SECONDS
// (600 unless set), while the pump writes to a real voice thread on the
// simulated speakers.
//
// Counters:
//  * cpu_percent: the CPU time of the process over the run, less the
//    feeder's and the watcher's own threads (so: the pump, the voice thread
//    and the desktop's device), as a percentage of one core over the run's
//    wall time (target: under 2);
//  * pump_cpu_percent: the pump's thread alone (the rest of cpu_percent is
//    the voice thread with the simulated device it drives);
//  * reply_lag_max_ms / reply_lag_mean_ms: for each mark, its reply's time
//    less the time the device had played the mark's sample (seen by a
//    watcher thread polling the simulated endpoint's recorded length every
//    millisecond); target: at most the voice's latency plus 10 ms, which
//    `latency_ms` shows;
//  * marks: how many were answered.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/audio/marks.h"
#include "infra/device-agent/audio/voice.h"
#include "platform/sim/audio.h"
#include "platform/sim/desktop.h"

namespace {

namespace audio = zor::infra::device_agent::audio;
using namespace std::chrono_literals;
using zor::platform::sim::SimDesktop;
using Steady = std::chrono::steady_clock;

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_SpeakAtRealRate(benchmark::State& state) {
  const char* setting = std::getenv("ZOR_SPEAK_BENCH_SECONDS");
  const int seconds = setting != nullptr ? std::max(1, std::atoi(setting)) : 600;
  for (auto _ : state) {
    // 32-bit float stereo at 48 kHz: 8 bytes a frame, 3 frames a sample.
    auto desktop = SimDesktop::from_text(
        R"({"self": {"pid": 4242}, "audio": {"endpoints": [{"id": "spk", "name": "Speakers", "flow": "render"}],
            "defaults": {"render": "spk"}}})");
    if (!desktop) {
      state.SkipWithError(desktop.error().c_str());
      return;
    }
    auto voice = audio::start_voice(**desktop, "spk", true);
    if (!voice) {
      state.SkipWithError("the voice did not open");
      return;
    }
    const auto latency = (*voice)->latency();
    auto [input, input_end] = audio::SpeakChannel::make(audio::kSpeakInputRoom);
    auto [reply_end, replies] = audio::ReplyChannel::make(audio::kReplyRoom);
    auto flushes = std::make_shared<audio::FlushRequests>(0);

    std::mutex mutex;
    std::vector<Steady::time_point> answered;
    replies.set_wake([&] {
      const auto now = Steady::now();
      std::string text;
      std::lock_guard lock(mutex);
      while (replies.try_receive(text) == audio::ReplyChannel::Look::value) answered.push_back(now);
    });

    // The watcher: when the device had played each mark's sample.
    const std::size_t marks_total = static_cast<std::size_t>(seconds);
    std::vector<Steady::time_point> heard(marks_total);
    std::atomic<bool> done{false};
    double watcher_cpu = 0;
    std::thread watcher([&] {
      const double start_cpu = cpu_seconds(RUSAGE_THREAD);
      std::size_t next = 0;
      while (!done.load() && next < marks_total) {
        const std::size_t frames = (*desktop)->audio().recording_size(u"spk") / 8;
        // Mark k sits after k + 1 seconds of audio; one sample of delay.
        while (next < marks_total && frames >= (next + 1) * 48'000 + 3) heard[next++] = Steady::now();
        std::this_thread::sleep_for(1ms);
      }
      watcher_cpu = cpu_seconds(RUSAGE_THREAD) - start_cpu;
    });

    const double process_start = cpu_seconds(RUSAGE_SELF);
    const auto wall_start = Steady::now();
    double pump_cpu = 0;
    std::thread pump([&, voice = std::move(*voice), input_end = std::move(input_end),
                      reply_end = std::move(reply_end)]() mutable {
      const double start_cpu = cpu_seconds(RUSAGE_THREAD);
      (void)audio::audio_marks_task(std::move(voice), std::move(input_end), std::move(reply_end), flushes,
                                    zor::system_clock());
      pump_cpu = cpu_seconds(RUSAGE_THREAD) - start_cpu;
    });

    // The feeder: 640 bytes every 20 ms, a mark after every 50th.
    const double feeder_start = cpu_seconds(RUSAGE_THREAD);
    std::vector<std::int16_t> tone(320);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 40) * 400 - 8000);
    audio::AudioChunk chunk(reinterpret_cast<const std::uint8_t*>(tone.data()),
                            reinterpret_cast<const std::uint8_t*>(tone.data()) + 640);
    auto due = wall_start;
    for (int i = 0; i < seconds * 50; ++i) {
      std::this_thread::sleep_until(due);
      due += 20ms;
      audio::SpeakInput item = audio::SpeakAudio{chunk};
      while (!input.try_send(item)) std::this_thread::sleep_for(1ms);
      if ((i + 1) % 50 == 0) {
        audio::SpeakInput mark = audio::SpeakMark{std::to_string(i / 50)};
        while (!input.try_send(mark)) std::this_thread::sleep_for(1ms);
      }
    }
    const double feeder_cpu = cpu_seconds(RUSAGE_THREAD) - feeder_start;
    // The last mark answered, then the input closed: the pump ends.
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (answered.size() >= marks_total) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    input.reset();
    pump.join();
    const auto wall = std::chrono::duration<double>(Steady::now() - wall_start).count();
    done = true;
    watcher.join();
    const double cpu = cpu_seconds(RUSAGE_SELF) - process_start - feeder_cpu - watcher_cpu;

    double lag_max = 0;
    double lag_sum = 0;
    std::size_t counted = 0;
    {
      std::lock_guard lock(mutex);
      for (std::size_t k = 0; k < std::min(answered.size(), marks_total); ++k) {
        const double lag = std::chrono::duration<double, std::milli>(answered[k] - heard[k]).count();
        lag_max = std::max(lag_max, lag);
        lag_sum += lag;
        ++counted;
      }
    }
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["pump_cpu_percent"] = 100.0 * pump_cpu / wall;
    state.counters["reply_lag_max_ms"] = lag_max;
    state.counters["reply_lag_mean_ms"] = counted ? lag_sum / static_cast<double>(counted) : 0;
    state.counters["latency_ms"] = std::chrono::duration<double, std::milli>(latency).count();
    state.counters["marks"] = static_cast<double>(counted);
    state.counters["seconds"] = seconds;
  }
}
BENCHMARK(BM_SpeakAtRealRate)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
