// The foreground typing job over 5,000 characters on the simulated desktop:
// an editor that reads its queue at once, the person's window in front
// before and after, a ManualClock (so the figure is the driver's own time:
// the batches, their proofs and the foreground steps, with no real sleep).
//
//   BM_ForegroundTyping   one job: 313 proven batches of at most 16 units
//
// The desktop is loaded afresh for every job, outside the timing.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "driver/platform-windows/input/window_delivery.h"
#include "platform/sim/desktop.h"

namespace {

namespace input = zor::driver::platform_windows::input;
using zor::Json;
using zor::ManualClock;
using zor::platform::sim::SimDesktop;

constexpr int kCharacters = 5000;

constexpr const char* kDesktop = R"({
  "desktop": {"foreground": "other"},
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\Editor.exe", "threads": [200]},
    {"pid": 110, "image": "C:\\Apps\\other.exe", "threads": [210]}
  ],
  "windows": [
    {"id": "target", "hwnd": "0xA10", "class": "Editor", "title": "notes", "pid": 100, "thread": 200,
     "behaviour": "edit"},
    {"id": "other", "hwnd": "0xB10", "class": "Other", "title": "Other", "pid": 110, "thread": 210}
  ]
})";

std::string sample_text() {
  std::string text;
  text.reserve(kCharacters);
  for (int i = 0; i < kCharacters; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

void BM_ForegroundTyping(benchmark::State& state) {
  const std::string text = sample_text();
  const Json fixture = Json::parse(kDesktop);
  for (auto _ : state) {
    state.PauseTiming();
    ManualClock clock;
    auto desktop = SimDesktop::from_json(fixture, clock);
    if (!desktop) {
      state.SkipWithError("the fixture did not load");
      return;
    }
    const auto target = (*desktop)->window("target");
    state.ResumeTiming();
    const auto typed = input::run_foreground_typing_job(**desktop, input::ForegroundTyping{std::nullopt, text, target, {}});
    state.PauseTiming();
    if (!typed || (*desktop)->typed_text(target).size() != static_cast<std::size_t>(kCharacters)) {
      state.SkipWithError("the text was not typed");
      return;
    }
    desktop->reset();
    state.ResumeTiming();
  }
  state.counters["characters"] = kCharacters;
}
BENCHMARK(BM_ForegroundTyping)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
