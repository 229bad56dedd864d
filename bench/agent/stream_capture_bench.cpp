// The screen stream's capture paths per frame on the simulated desktop: a
// 1920 × 1080 desktop duplication frame with a new image every call, a
// display composed from 15 held windows, and the BGRA to RGB conversion
// alone (bytes read per second: the conversion should run at memory speed,
// one pass over the mapped rows).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/platform/app_windows.h"
#include "infra/device-agent/platform/windows/duplication.h"
#include "infra/device-agent/platform/windows/screen_capture.h"
#include "infra/device-agent/platform/windows/window_capture.h"
#include "platform/sim/desktop.h"

namespace {

namespace agent = zor::infra::device_agent::platform;
using zor::Json;
using zor::platform::sim::SimDesktop;

// A 1920 × 1080 desktop with 15 overlapping windows of 400 × 300.
std::unique_ptr<SimDesktop> stream_desktop(zor::Clock& clock) {
  Json windows = Json::array();
  for (int i = 0; i < 15; ++i) {
    const int x = 40 + i * 100;
    const int y = 30 + (i % 5) * 150;
    char fill[8];
    std::snprintf(fill, sizeof fill, "#%02X%02X%02X", 20 + i * 15, 200 - i * 10, 90 + i * 7);
    windows.push_back(Json{{"id", "w" + std::to_string(i)},
                           {"class", "App"},
                           {"title", "Window " + std::to_string(i)},
                           {"pid", 100},
                           {"rect", {x, y, x + 400, y + 300}},
                           {"content", {{"fill", fill}, {"marker", true}}}});
  }
  const Json fixture{{"desktop", {{"rect", {0, 0, 1920, 1080}}}},
                     {"processes", Json::array({Json{{"pid", 100}, {"image", "C:\\Apps\\app.exe"}}})},
                     {"windows", windows},
                     {"adapters", Json::array({Json{{"outputs", Json::array({Json{{"monitor", 0}}})}}})}};
  auto desktop = SimDesktop::from_json(fixture, clock);
  if (!desktop) std::abort();
  return std::move(*desktop);
}

void BM_AcquireFrame1080p(benchmark::State& state) {
  zor::ManualClock clock;
  auto desktop = stream_desktop(clock);
  auto duplication = agent::start_screen_duplication(*desktop);
  if (!duplication) {
    state.SkipWithError("no duplication");
    return;
  }
  for (auto _ : state) {
    auto frame = duplication->acquire_frame(std::chrono::milliseconds(0));
    if (!frame || !*frame) {
      state.SkipWithError("no frame");
      return;
    }
    benchmark::DoNotOptimize((*frame)->rgb.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AcquireFrame1080p)->Unit(benchmark::kMillisecond);

void BM_ComposeFifteenWindows(benchmark::State& state) {
  zor::ManualClock clock;
  auto desktop = stream_desktop(clock);
  std::vector<std::string> held;
  for (int i = 0; i < 15; ++i) held.push_back(agent::window_id_text(desktop->window("w" + std::to_string(i))));
  const agent::DisplayRecord display{0, 0, 1920, 1080, 1};
  for (auto _ : state) {
    auto picture = agent::capture_display_windows(*desktop, display, held);
    if (!picture) {
      state.SkipWithError("no picture");
      return;
    }
    benchmark::DoNotOptimize(picture->rgb.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComposeFifteenWindows)->Unit(benchmark::kMillisecond);

// Rows as a staging texture maps them: padded to a 256-byte pitch.
void BM_BgraRowsToRgb1080p(benchmark::State& state) {
  constexpr std::uint32_t kWidth = 1920;
  constexpr std::uint32_t kHeight = 1080;
  constexpr std::size_t kPitch = (kWidth * 4 + 64 + 255) / 256 * 256;
  std::vector<std::byte> rows(kPitch * kHeight);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::byte>(i * 2654435761u >> 24);
  for (auto _ : state) {
    auto rgb = agent::bgra_rows_to_rgb(rows, kWidth, kHeight, kPitch);
    benchmark::DoNotOptimize(rgb.data());
  }
  // Bytes read: the pixels of every row (the padding is skipped).
  state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_BgraRowsToRgb1080p)->Unit(benchmark::kMicrosecond);

}  // namespace
