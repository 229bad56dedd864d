// Window capture's own work on simulated frames, without the system calls:
//
//   BM_Memcpy              one memcpy of a 3838 × 2138 BGRA image into a
//                          buffer already in memory (the yardstick)
//   BM_Crop                the duplication crop of a 3840 × 2160 monitor to
//                          the 3838 × 2138 visible rectangle of a window
//   BM_CropAndConvert      that crop and the BGRA-to-RGBA conversion
//                          encoding starts with (in place: the crop is
//                          handed over)
//   BM_CropAndConvertOpaque  the same with the conversion GDI pixels take
//                          (alpha set to opaque in the same pass)
//   BM_EncodePng           encode_bgra_to_png of the cropped image handed
//                          over, as window capture does (Mpx/s)
//   BM_MostlyBlack/1080    the mostly-black test of a 1920 × 1080 image
//   BM_MostlyBlack/2160    ... and of a 3840 × 2160 one
//   BM_CoverageGrid        monitors_cover of a rectangle across 8 monitors
//   BM_OcclusionWalk       window_region_unobstructed with 200 windows
//                          above the window, none over it
//
// The monitor is composed by the simulated desktop: a maximised window with
// 40 smaller windows over it, each a flat fill with a marker frame.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/platform-windows/capture/dxgi_duplication.h"
#include "driver/platform-windows/capture/gdi.h"
#include "driver/platform-windows/capture/window_capture.h"
#include "platform/sim/desktop.h"

namespace {

namespace capture = zor::driver::platform_windows::capture;
namespace platform = zor::platform;
using zor::Json;

constexpr capture::ScreenRect kVisible{1, 1, 3838, 2138};

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "window_capture_bench: %s\n", what);
  std::exit(1);
}

Json bench_window(int id, int left, int top, int right, int bottom) {
  char fill[8];
  std::snprintf(fill, sizeof fill, "#%02X%02X%02X", (id * 53) % 200 + 40, (id * 97) % 200 + 40, (id * 31) % 200 + 40);
  return Json{{"hwnd", 0x1000 + id},
              {"class", "App"},
              {"pid", 100},
              {"rect", {left, top, right, bottom}},
              {"content", {{"fill", fill}, {"marker", true}}}};
}

// The duplicated 3840 × 2160 monitor.
const capture::DuplicatedOutput& monitor_frame() {
  static const capture::DuplicatedOutput frame = [] {
    Json windows = Json::array();
    for (int i = 0; i < 40; ++i) {
      const int left = (i % 8) * 470 + 20;
      const int top = (i / 8) * 420 + 30;
      windows.push_back(bench_window(i + 1, left, top, left + 430 + (i % 3) * 20, top + 380));
    }
    Json maximised = bench_window(0, -8, -8, 3848, 2148);
    maximised["frame"] = {0, 0, 3840, 2140};
    windows.push_back(maximised);
    const Json fixture{{"monitors", Json::array({Json{{"rect", {0, 0, 3840, 2160}}, {"primary", true}}})},
                       {"processes", Json::array({Json{{"pid", 100}, {"image", "C:\\Apps\\app.exe"}}})},
                       {"windows", windows}};
    zor::ManualClock clock;
    auto desktop = platform::sim::SimDesktop::from_json(fixture, clock);
    if (!desktop) die("fixture refused");
    auto out = capture::dxgi_duplicate_region(**desktop, platform::Rect{0, 0, 3840, 2160});
    if (!out) die("duplication failed");
    return std::move(*out);
  }();
  return frame;
}

void BM_Memcpy(benchmark::State& state) {
  const std::size_t bytes = std::size_t{3838} * 2138 * 4;
  std::vector<std::uint8_t> from(bytes, 0x5A);
  std::vector<std::uint8_t> to(bytes, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_Crop(benchmark::State& state) {
  const auto& frame = monitor_frame();
  for (auto _ : state) {
    auto cropped = capture::crop_duplicated_output(frame, kVisible);
    if (!cropped) die("crop refused");
    benchmark::DoNotOptimize(cropped->pixels.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVisible.width * kVisible.height * 4));
}
BENCHMARK(BM_Crop)->Unit(benchmark::kMillisecond);

void BM_CropAndConvert(benchmark::State& state) {
  const auto& frame = monitor_frame();
  for (auto _ : state) {
    auto cropped = capture::crop_duplicated_output(frame, kVisible);
    if (!cropped) die("crop refused");
    capture::swap_red_and_blue(cropped->pixels);
    benchmark::DoNotOptimize(cropped->pixels.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVisible.width * kVisible.height * 4));
}
BENCHMARK(BM_CropAndConvert)->Unit(benchmark::kMillisecond);

void BM_CropAndConvertOpaque(benchmark::State& state) {
  const auto& frame = monitor_frame();
  for (auto _ : state) {
    auto cropped = capture::crop_duplicated_output(frame, kVisible);
    if (!cropped) die("crop refused");
    capture::swap_red_and_blue_opaque(cropped->pixels);
    benchmark::DoNotOptimize(cropped->pixels.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVisible.width * kVisible.height * 4));
}
BENCHMARK(BM_CropAndConvertOpaque)->Unit(benchmark::kMillisecond);

void BM_EncodePng(benchmark::State& state) {
  auto cropped = capture::crop_duplicated_output(monitor_frame(), kVisible);
  if (!cropped) die("crop refused");
  std::size_t size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    capture::CapturedPixels handed = *cropped;
    state.ResumeTiming();
    auto png = capture::encode_bgra_to_png(std::move(handed));
    if (!png) die("encoding failed");
    size = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  const double pixels = double(kVisible.width) * kVisible.height;
  state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond);

void BM_MostlyBlack(benchmark::State& state) {
  const std::size_t height = static_cast<std::size_t>(state.range(0));
  const std::size_t width = height * 16 / 9;
  std::vector<std::uint8_t> black(width * height * 4, 0);
  for (std::size_t i = 3; i < black.size(); i += 4) black[i] = 0xFF;
  for (auto _ : state) {
    const bool mostly = capture::pixels_mostly_black(black);
    if (!mostly) die("a black image is not mostly black");
    benchmark::DoNotOptimize(mostly);
  }
}
BENCHMARK(BM_MostlyBlack)->Arg(1080)->Arg(2160)->Unit(benchmark::kMicrosecond);

void BM_CoverageGrid(benchmark::State& state) {
  // 4 × 2 monitors of 1920 × 1080; the rectangle reaches into every one.
  std::vector<platform::Rect> monitors;
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 4; ++column) {
      monitors.push_back(platform::Rect{column * 1920, row * 1080, (column + 1) * 1920, (row + 1) * 1080});
    }
  }
  const capture::ScreenRect rect{100, 100, 4 * 1920 - 200, 2 * 1080 - 200};
  for (auto _ : state) {
    const bool covered = capture::monitors_cover(rect, monitors);
    if (!covered) die("the monitors do not cover the rectangle");
    benchmark::DoNotOptimize(covered);
  }
}
BENCHMARK(BM_CoverageGrid)->Unit(benchmark::kMicrosecond);

void BM_OcclusionWalk(benchmark::State& state) {
  // 200 small windows beside the app, all above it in the z-order.
  Json windows = Json::array();
  for (int i = 0; i < 200; ++i) {
    const int left = 1000 + (i % 20) * 40;
    const int top = (i / 20) * 40;
    windows.push_back(bench_window(i + 1, left, top, left + 30, top + 30));
  }
  windows.push_back(bench_window(0, 100, 100, 900, 700));
  const Json fixture{{"monitors", Json::array({Json{{"rect", {0, 0, 1920, 1080}}, {"primary", true}}})},
                     {"processes", Json::array({Json{{"pid", 100}, {"image", "C:\\Apps\\app.exe"}}})},
                     {"windows", windows}};
  zor::ManualClock clock;
  auto desktop = platform::sim::SimDesktop::from_json(fixture, clock);
  if (!desktop) die("fixture refused");
  const platform::WindowId app{0x1000};
  const capture::ScreenRect expected{101, 101, 798, 598};
  for (auto _ : state) {
    const bool clear = capture::window_region_unobstructed(**desktop, app, expected, std::nullopt);
    if (!clear) die("the window reads as covered");
    benchmark::DoNotOptimize(clear);
  }
}
BENCHMARK(BM_OcclusionWalk)->Unit(benchmark::kMicrosecond);

}  // namespace
