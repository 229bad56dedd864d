// The background character typing job over 5,000 characters on the
// simulated desktop: an edit that reads its queue at once and is the
// focused UI Automation element of the target, a ManualClock (so the figure
// is the driver's own time: the field reads, the integrity check, the posts
// and the settle read, with no real sleep).
//
//   BM_BackgroundCharTyping   one job: before, delivery, 40 ms, after, one settle read
//
// Target: at most 50 ms a job. The desktop is loaded afresh for every job,
// outside the timing.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "driver/platform-windows/input/background_typing.h"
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
    {"pid": 100, "image": "C:\\Apps\\Form.exe", "threads": [200, 201]},
    {"pid": 110, "image": "C:\\Apps\\other.exe", "threads": [210]}
  ],
  "windows": [
    {"id": "form", "hwnd": "0xA10", "class": "Form", "title": "Form", "pid": 100, "thread": 200, "focus": "field",
     "children": [{"id": "field", "hwnd": "0xA20", "class": "Edit", "thread": 201, "behaviour": "edit",
                   "uia": {"id": 7, "control_type": "Edit", "patterns": ["Value"], "focused": true}}]},
    {"id": "other", "hwnd": "0xB10", "class": "Other", "title": "Other", "pid": 110, "thread": 210}
  ]
})";

void BM_BackgroundCharTyping(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < kCharacters; ++i) text.push_back(static_cast<char>('a' + i % 26));
  const Json fixture = Json::parse(kDesktop);
  for (auto _ : state) {
    state.PauseTiming();
    ManualClock clock;
    auto desktop = SimDesktop::from_json(fixture, clock);
    if (!desktop) {
      state.SkipWithError("the fixture did not load");
      return;
    }
    input::BackgroundTypingRequest request;
    request.text = text;
    request.window = (*desktop)->window("form");
    request.pid = 100;
    state.ResumeTiming();
    const auto report = input::background_char_typing_job(**desktop, std::move(request));
    state.PauseTiming();
    if (!report.landed || report.after != text) {
      state.SkipWithError("the text did not land");
      return;
    }
    desktop->reset();
    state.ResumeTiming();
  }
  state.counters["characters"] = kCharacters;
}
BENCHMARK(BM_BackgroundCharTyping)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
