// get_desktop_state against the work it cannot avoid, on simulated desktops
// of 1920 × 1080 and 3840 × 2160 (a full-screen background with 40 windows,
// each a flat fill with a marker frame), full size and capped at 1568:
//
//   BM_CaptureAndEncode/W/cap   the capture alone (`capture_desktop_image`:
//                               the GDI copy and the PNG encode), then, with
//                               a cap, the resize and its encode
//                               (`encode_screenshot_image`), on a worker
//                               thread as the tool's step runs (a fresh
//                               thread's allocations fault in pages at
//                               another cost than the main thread's): the
//                               yardstick
//   BM_EncodeFrame/W            our PNG writer on the same frame's pixels,
//                               as the image benchmark encodes its frames
//   BM_GetDesktopState/W/cap    the whole tool: the capture step with its
//                               overlay bookkeeping and header checks, the
//                               base64 text, and the registration of the
//                               picture in the capture registry (which
//                               inflates it to check it)
//   BM_GetDesktopStateUnregistered/W/cap  the same without a capture
//                               registry: what the registration costs
//
// Target: BM_GetDesktopState within 1.25 × BM_CaptureAndEncode.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/capture/registry.h"
#include "lib/image/png_decode.h"
#include "lib/image/png_writer.h"
#include "lib/image/screenshot_image.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/desktop_session/desktop_capture.h"
#include "driver/platform-windows/tools/desktop_state/desktop_state_tools.h"
#include "platform/sim/desktop.h"

namespace {

namespace pw = zor::driver::platform_windows;
namespace core = zor::driver::core;
using zor::Json;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "desktop_state_bench: %s\n", what);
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

struct BenchDesktop {
  zor::ManualClock clock;
  std::unique_ptr<zor::platform::sim::SimDesktop> desktop;
};

BenchDesktop& bench_desktop(std::int32_t width) {
  static BenchDesktop desktops[2];
  BenchDesktop& slot = desktops[width > 1920 ? 1 : 0];
  if (slot.desktop) return slot;
  const std::int32_t height = width * 9 / 16;
  Json windows = Json::array();
  for (int i = 0; i < 40; ++i) {
    const int left = (i * 173) % (width - width / 4);
    const int top = (i * 97) % (height - height / 4);
    windows.push_back(bench_window(i + 1, left, top, left + width / 4, top + height / 4));
  }
  windows.push_back(bench_window(0, 0, 0, width, height));
  Json fixture{{"desktop", {{"background", "#204060"}, {"screen", {width, height}}}},
               {"monitors", Json::array({Json{{"rect", {0, 0, width, height}}, {"primary", true}}})},
               {"processes", Json::array({Json{{"pid", 100}, {"image", "C:\\Apps\\app.exe"}}})},
               {"windows", std::move(windows)}};
  auto desktop = zor::platform::sim::SimDesktop::from_json(fixture, slot.clock);
  if (!desktop) die(desktop.error().c_str());
  slot.desktop = std::move(*desktop);
  return slot;
}

void BM_CaptureAndEncode(benchmark::State& state) {
  auto& desktop = *bench_desktop(static_cast<std::int32_t>(state.range(0))).desktop;
  const auto cap = static_cast<std::uint32_t>(state.range(1));
  const zor::Clock& clock = desktop.clock();
  for (auto _ : state) {
    // On a worker thread of its own, as the tool's capture step runs.
    auto done = core::tool::run_blocking_step<std::size_t>(clock, {}, std::nullopt, [&desktop, cap]() -> std::size_t {
      auto png = pw::desktop_session::capture_desktop_image(desktop);
      if (!png) die(png.error().c_str());
      if (cap == 0) return png->size();
      auto scaled = zor::image::encode_screenshot_image(zor::image::PngSource{std::move(*png)}, cap, false, 0);
      if (!scaled) die(scaled.error().c_str());
      return scaled->bytes.size();
    });
    if (!done) die("the capture step did not finish");
    benchmark::DoNotOptimize(*done);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * (state.range(0) * 9 / 16));
}

void BM_EncodeFrame(benchmark::State& state) {
  auto& desktop = *bench_desktop(static_cast<std::int32_t>(state.range(0))).desktop;
  auto png = pw::desktop_session::capture_desktop_image(desktop);
  if (!png) die(png.error().c_str());
  auto frame = zor::image::decode_png(*png, zor::image::DecodeChannels::rgba);
  if (!frame) die("cannot decode the frame");
  for (auto _ : state) {
    auto encoded = zor::image::write_png(frame->view());
    if (!encoded) die(encoded.error().c_str());
    benchmark::DoNotOptimize(encoded->data());
  }
  state.SetItemsProcessed(state.iterations() * frame->width * frame->height);
}

void run_get_desktop_state(benchmark::State& state, bool registered) {
  BenchDesktop& slot = bench_desktop(static_cast<std::int32_t>(state.range(0)));
  auto registry = core::capture::CaptureRegistry::create({}, slot.clock);
  if (!registry) die("no capture registry");
  auto driver_state = std::make_shared<pw::state::WindowsDriverState>();
  if (registered) driver_state->capture_registry = *registry;
  const pw::tools::desktop_state::DesktopStateEnv env{slot.desktop.get(), driver_state};
  Json arguments{{"_session_id", "rt:bench"}};
  if (state.range(1) != 0) arguments["max_image_dimension"] = state.range(1);
  const core::tool::CallContext context;
  for (auto _ : state) {
    auto result = pw::tools::desktop_state::get_desktop_state_run(env, context, arguments);
    if (result.is_error.value_or(false)) die("get_desktop_state failed");
    benchmark::DoNotOptimize(result.content.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * (state.range(0) * 9 / 16));
}

void BM_GetDesktopState(benchmark::State& state) { run_get_desktop_state(state, true); }
void BM_GetDesktopStateUnregistered(benchmark::State& state) { run_get_desktop_state(state, false); }

void sizes_and_caps(benchmark::internal::Benchmark* bench) {
  for (std::int64_t width : {1920, 3840}) {
    for (std::int64_t cap : {0, 1568}) bench->Args({width, cap});
  }
  bench->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_CaptureAndEncode)->Apply(sizes_and_caps);
BENCHMARK(BM_EncodeFrame)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetDesktopState)->Apply(sizes_and_caps);
BENCHMARK(BM_GetDesktopStateUnregistered)->Apply(sizes_and_caps);

}  // namespace
