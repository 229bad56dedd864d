// One recorded turn on the simulated desktop, on a window of 300 rows
// (six groups of 50: buttons, texts, edits and check boxes), 800 x 600.
//
//   BM_Hooks           the platform's part of a turn: the window image and
//                      the accessibility walk, before and after the call
//                      (two captures, two walks), through the Windows
//                      recording hooks
//   BM_RecorderWork    the recorder's own part: numbering, the argument
//                      copy, redaction (four values) of the states and of
//                      action.json, the JSON documents and every file
//                      written to this host's temporary folder; the hooks
//                      answer at once with what BM_Hooks produced
//   BM_WholeTurn       both halves with the real hooks
//
// The recorder's work per turn is BM_RecorderWork; BM_WholeTurn less
// BM_Hooks shows the same from the other side.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/recording/recorder.h"
#include "driver/platform-windows/state/recording_hooks.h"
#include "platform/sim/desktop.h"

namespace {

using zor::Json;
namespace recording = zor::driver::core::recording;
namespace fs = std::filesystem;

constexpr int kPerGroup = 50;
constexpr int kRows = 300;

Json leaf(int group, int i) {
  const std::string label = fmt::format("Item {}", group * kPerGroup + i);
  const int x = (i % 10) * 60;
  const int y = (group % 25) * 20 + 40;
  switch (i % 4) {
    case 0:
      return {{"control_type", "Button"}, {"name", label}, {"patterns", {"Invoke"}}, {"rect", {x, y, x + 50, y + 18}}};
    case 1:
      return {{"control_type", "Text"}, {"name", label}};
    case 2:
      return {{"control_type", "Edit"}, {"name", label}, {"value", fmt::format("secret {}", label)},
              {"patterns", {"Value", "Text"}}, {"rect", {x, y, x + 50, y + 18}}};
    default:
      return {{"control_type", "CheckBox"}, {"name", label}, {"toggle_state", "Off"}, {"patterns", {"Toggle"}},
              {"rect", {x, y, x + 50, y + 18}}};
  }
}

std::unique_ptr<zor::platform::sim::SimDesktop> desktop_of_300() {
  Json groups = Json::array();
  for (int g = 0; g < kRows / kPerGroup; ++g) {
    Json children = Json::array();
    for (int i = 0; i < kPerGroup; ++i) children.push_back(leaf(g, i));
    groups.push_back({{"control_type", "Group"}, {"name", fmt::format("Section {}", g)}, {"children", children}});
  }
  const Json fixture = {
      {"monitors", Json::array({Json{{"rect", {0, 0, 1920, 1080}}, {"primary", true}}})},
      {"processes", Json::array({{{"pid", 7}, {"image", "C:\\app.exe"}}})},
      {"windows", Json::array({{{"id", "large"},
                                {"class", "Large"},
                                {"title", "Large"},
                                {"pid", 7},
                                {"rect", {0, 0, 800, 600}},
                                {"content", {{"fill", "#204060"}, {"marker", true}}},
                                {"uia", {{"control_type", "Window"}, {"name", "Large"}, {"children", groups}}}}})}};
  auto loaded = zor::platform::sim::SimDesktop::from_json(fixture);
  if (!loaded) {
    std::fprintf(stderr, "fixture: %s\n", loaded.error().c_str());
    std::abort();
  }
  return std::move(*loaded);
}

struct Bench {
  std::unique_ptr<zor::platform::sim::SimDesktop> desktop = desktop_of_300();
  std::uint64_t window = desktop->window("large").value;
  fs::path dir = fs::temp_directory_path() / fmt::format("zor-recorder-bench-{}", ::getpid());
  recording::StateCaptureTable walks;

  ~Bench() { fs::remove_all(dir); }

  void start(recording::TrajectoryRecorder& recorder) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto locked = recorder.lock();
    (void)recording::finish_active_recording(locked.state(), recording::host_recorder_files());
    recording::ActiveRecording active;
    active.output_dir = dir;
    active.redact_values = std::make_shared<const std::vector<std::string>>(
        recording::sorted_redact_values({"secret Item 7", "hunter2", "token-abc", "Item 42"}));
    recording::TrajectoryRecorder::begin_recording(locked.state(), std::move(active));
  }

  void run_turns(benchmark::State& state, recording::TrajectoryRecorder& recorder) {
    start(recorder);
    const Json arguments{{"pid", 7}, {"window_id", window}, {"x", 120}, {"y", 45}, {"_session_id", "bench"}};
    std::uint64_t turns = 0;
    for (auto _ : state) {
      const zor::driver::core::capture::TurnCaptureRequest request{.tool_name = "click",
                                                                   .recorded_arguments = arguments,
                                                                   .started_unix_ms = 1,
                                                                   .session_id = "bench"};
      auto turn = recorder.capture_turn_before_state(request);
      recorder.write_recorded_turn(turn, recording::RecordedTurnOutcome{"✅ Clicked hunter2", nullptr, false});
      if (++turns % 2000 == 0) {
        state.PauseTiming();
        start(recorder);
        state.ResumeTiming();
      }
    }
    if (recorder.recording_state_snapshot().last_error) {
      state.SkipWithError(recorder.recording_state_snapshot().last_error->c_str());
    }
  }
};

void BM_Hooks(benchmark::State& state) {
  Bench bench;
  const auto hooks = zor::driver::platform_windows::state::make_recording_hooks(*bench.desktop);
  std::size_t state_bytes = 0;
  for (auto _ : state) {
    for (int phase = 0; phase < 2; ++phase) {
      auto png = (*hooks.capture)(bench.window, 7);
      auto text = (*hooks.window_state)(bench.window, 7, 1000);
      benchmark::DoNotOptimize(png);
      if (!png || !text) state.SkipWithError("a hook failed");
      state_bytes = text ? text->size() : 0;
    }
  }
  state.counters["state_bytes"] = static_cast<double>(state_bytes);
}
BENCHMARK(BM_Hooks)->Unit(benchmark::kMillisecond);

void BM_RecorderWork(benchmark::State& state) {
  Bench bench;
  const auto real = zor::driver::platform_windows::state::make_recording_hooks(*bench.desktop);
  const auto png = *(*real.capture)(bench.window, 7);
  const auto text = *(*real.window_state)(bench.window, 7, 1000);
  recording::RecordingHookCells cells;
  cells.capture.install(std::make_shared<const recording::RecordingCaptureHook>(
      [&](std::optional<std::uint64_t>, std::optional<std::uint64_t>)
          -> std::expected<std::vector<std::uint8_t>, std::string_view> { return png; }));
  cells.window_state.install(std::make_shared<const recording::RecordingWindowStateHook>(
      [&](std::optional<std::uint64_t>, std::optional<std::uint64_t>, std::uint64_t) {
        return std::optional<std::string>(text);
      }));
  recording::TrajectoryRecorder recorder(
      recording::RecorderEnvironment{zor::system_clock(), cells, recording::host_recorder_files(), bench.walks});
  bench.run_turns(state, recorder);
  state.counters["png_bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_RecorderWork)->Unit(benchmark::kMillisecond);

void BM_WholeTurn(benchmark::State& state) {
  Bench bench;
  const auto real = zor::driver::platform_windows::state::make_recording_hooks(*bench.desktop);
  recording::RecordingHookCells cells;
  cells.capture.install(real.capture);
  cells.window_state.install(real.window_state);
  cells.crosshair.install(real.crosshair);
  recording::TrajectoryRecorder recorder(
      recording::RecorderEnvironment{zor::system_clock(), cells, recording::host_recorder_files(), bench.walks});
  bench.run_turns(state, recorder);
}
BENCHMARK(BM_WholeTurn)->Unit(benchmark::kMillisecond);

}  // namespace
