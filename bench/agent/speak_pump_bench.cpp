// A speaking session's playback side at real rate on the simulated desktop
// (its sound on the process clock): a feeder hands the playback pump 20 ms
// of audio every 20 ms and a mark every second (each at a different place
// within its 20 ms, and each second's audio at its own phase of the 20 ms
// beat, so the marks fall at every phase of the device's 10 ms period and
// the pump's 5 ms polls at every phase of it), for ZOR_SPEAK_BENCH_SECONDS
// (600 unless set), while the pump writes to a real voice thread on the
// simulated speakers.
//
// Counters:
//  * cpu_percent: the CPU time of the process over the run, less the
//    feeder's own thread (so: the pump, the voice thread and the desktop's
//    device), as a percentage of one core over the run's wall time
//    (target: under 2);
//  * pump_cpu_percent: the pump's thread alone (the rest of cpu_percent is
//    the voice thread with the simulated device it drives);
//  * reply_lag_max_ms / reply_lag_mean_ms: for each mark, its reply's time
//    less the instant the simulated speakers played the mark's place in
//    the sound (the frame after the last one the audio before the mark
//    makes), as the desktop's clock records it; target: at most the
//    voice's latency plus 10 ms, which `latency_ms` shows;
//  * marks: how many were answered.
//
// ZOR_SPEAK_BENCH_LOG=1 also prints, for each mark, where its lag went:
// from the instant it was played to the voice thread's next look at the
// device (the endpoint's recording first holding the frame, watched every
// millisecond), to the pump's first `unplayed` that shows it played (the
// pump's sink wrapped to note that), to the reply.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <expected>
#include <span>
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

// The pump's sink, noting when the pump first saw each mark's place
// played (the marks' places in samples, in order).
class NotingSink final : public audio::VoiceSink {
 public:
  NotingSink(std::unique_ptr<audio::VoiceSink> inner, const std::vector<std::uint64_t>& places,
             std::vector<Steady::time_point>& seen)
      : inner_(std::move(inner)), places_(places), seen_(seen) {}
  std::expected<void, zor::infra::device_agent::shared::AgentError> write(std::span<const std::uint8_t> bytes) override {
    written_ += bytes.size() / 2;
    return inner_->write(bytes);
  }
  std::uint64_t unplayed() const override {
    const std::uint64_t left = inner_->unplayed();
    const std::uint64_t played = written_ >= left ? written_ - left : 0;
    const auto now = Steady::now();
    while (next_ < seen_.size() && played >= places_[next_]) seen_[next_++] = now;
    return left;
  }
  std::chrono::nanoseconds latency() const override { return inner_->latency(); }
  void play_now() override { inner_->play_now(); }
  std::expected<void, zor::infra::device_agent::shared::AgentError> cut() override { return inner_->cut(); }

 private:
  std::unique_ptr<audio::VoiceSink> inner_;
  const std::vector<std::uint64_t>& places_;
  std::uint64_t written_ = 0;
  mutable std::size_t next_ = 0;
  std::vector<Steady::time_point>& seen_;
};

void BM_SpeakAtRealRate(benchmark::State& state) {
  const char* setting = std::getenv("ZOR_SPEAK_BENCH_SECONDS");
  const int seconds = setting != nullptr ? std::max(1, std::atoi(setting)) : 600;
  for (auto _ : state) {
    // 32-bit float stereo at 48 kHz: 8 bytes a frame, 3 frames a sample.
    auto desktop = SimDesktop::from_text(
        R"({"self": {"pid": 4242}, "audio": {"endpoints": [{"id": "spk", "name": "Speakers", "flow": "render", "record": false}],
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
    const char* log_setting = std::getenv("ZOR_SPEAK_BENCH_LOG");
    const bool log = log_setting != nullptr && *log_setting != '\0' && *log_setting != '0';
    const std::size_t marks_total = static_cast<std::size_t>(seconds);
    // Mark k comes tails[k] samples before the end of second k + 1 (0 to
    // 319, spread over the 20 ms): places[k] samples of audio precede it.
    std::vector<std::size_t> tails(marks_total);
    std::vector<std::uint64_t> places(marks_total);
    for (std::size_t k = 0; k < marks_total; ++k) {
      tails[k] = (k * 97) % 320;
      places[k] = (k + 1) * 16'000 - tails[k];
    }
    // 16 000 samples a second at the agent's rate, 48 000 frames a second
    // on the device: a sample is 3 frames of 8 bytes.
    std::unique_ptr<audio::VoiceSink> sink = std::move(*voice);
    std::vector<Steady::time_point> seen(marks_total);
    if (log) sink = std::make_unique<NotingSink>(std::move(sink), places, seen);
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

    // Only when logging, a watcher: when the endpoint's recording first
    // held each mark's frame (the voice thread's look at the device).
    std::vector<Steady::time_point> recorded(marks_total);
    std::atomic<bool> done{false};
    double watcher_cpu = 0;
    std::thread watcher;
    if (log) {
      watcher = std::thread([&] {
        const double start_cpu = cpu_seconds(RUSAGE_THREAD);
        std::size_t next = 0;
        while (!done.load() && next < marks_total) {
          const std::size_t frames = (*desktop)->audio().recording_size(u"spk") / 8;
          while (next < marks_total && frames > places[next] * 3) recorded[next++] = Steady::now();
          std::this_thread::sleep_for(1ms);
        }
        watcher_cpu = cpu_seconds(RUSAGE_THREAD) - start_cpu;
      });
    }

    const double process_start = cpu_seconds(RUSAGE_SELF);
    const auto wall_start = Steady::now();
    double pump_cpu = 0;
    std::thread pump([&, sink = std::move(sink), input_end = std::move(input_end),
                      reply_end = std::move(reply_end)]() mutable {
      const double start_cpu = cpu_seconds(RUSAGE_THREAD);
      (void)audio::audio_marks_task(std::move(sink), std::move(input_end), std::move(reply_end), flushes,
                                    zor::system_clock());
      pump_cpu = cpu_seconds(RUSAGE_THREAD) - start_cpu;
    });

    // The feeder: 640 bytes every 20 ms; in every 50th, the mark. Each
    // second's audio comes at its own phase, 0 to 4.9 ms after the 20 ms
    // beat (1.3 ms more each second, modulo 5 ms): the pump's 5 ms polls
    // follow its input, so they fall at every phase of the device's passes.
    const double feeder_start = cpu_seconds(RUSAGE_THREAD);
    std::vector<std::int16_t> tone(320);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 40) * 400 - 8000);
    audio::AudioChunk chunk(reinterpret_cast<const std::uint8_t*>(tone.data()),
                            reinterpret_cast<const std::uint8_t*>(tone.data()) + 640);
    for (int i = 0; i < seconds * 50; ++i) {
      std::this_thread::sleep_until(wall_start + i * 20ms + std::chrono::microseconds((i / 50) * 1'300 % 5'000));
      const bool marked = (i + 1) % 50 == 0;
      const std::size_t before = marked ? 640 - 2 * tails[static_cast<std::size_t>(i / 50)] : 640;
      audio::SpeakInput item = audio::SpeakAudio{audio::AudioChunk(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(before))};
      while (!input.try_send(item)) std::this_thread::sleep_for(1ms);
      if (marked) {
        audio::SpeakInput mark = audio::SpeakMark{std::to_string(i / 50)};
        while (!input.try_send(mark)) std::this_thread::sleep_for(1ms);
        audio::SpeakInput rest = audio::SpeakAudio{audio::AudioChunk(chunk.begin() + static_cast<std::ptrdiff_t>(before), chunk.end())};
        while (!input.try_send(rest)) std::this_thread::sleep_for(1ms);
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
    if (watcher.joinable()) watcher.join();
    const double cpu = cpu_seconds(RUSAGE_SELF) - process_start - feeder_cpu - watcher_cpu;

    // The instant the speakers played mark k's place: the frame right
    // after the audio before it (one sample of the resampler's delay is
    // within it).
    double lag_max = 0;
    double lag_sum = 0;
    std::size_t counted = 0;
    {
      std::lock_guard lock(mutex);
      for (std::size_t k = 0; k < std::min(answered.size(), marks_total); ++k) {
        const auto played = (*desktop)->audio().played_at(u"spk", places[k] * 3 * 8);
        if (!played) continue;
        const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        const double lag = ms(answered[k] - *played);
        lag_max = std::max(lag_max, lag);
        lag_sum += lag;
        ++counted;
        if (log) {
          std::printf("mark %zu: lag %.2f ms = to the voice's look %.2f + to the pump's look %.2f + to the reply %.2f\n",
                      k, lag, ms(recorded[k] - *played), ms(seen[k] - recorded[k]),
                      ms(answered[k] - seen[k]));
        }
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
