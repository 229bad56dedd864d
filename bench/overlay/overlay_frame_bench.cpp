// One overlay frame on the simulated desktop, run on the benchmark's thread
// against a layered window of its own: 1 and 4 moving cursors on a
// 1920 × 1080 and an 11520 × 2160 surface, the renderer alone for the same
// cursors (its `render_cursor_frame` calls and nothing else: the frame's own
// cost is the difference), the first full redraw of the wide surface, and
// one clear and copy of that surface as the yardstick of the redraw. Each
// case also reports the median of its single iterations (`p50_us`).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "driver/core/session/registry.h"
#include "driver/cursor/appearance.h"
#include "driver/cursor/render/frame_buffer.h"
#include "driver/cursor/render/renderer.h"
#include "driver/platform-windows/overlay/frame.h"
#include "driver/platform-windows/overlay/render_view.h"
#include "driver/platform-windows/overlay/thread.h"
#include "platform/messages.h"
#include "platform/sim/desktop.h"
#include "platform/windows.h"

namespace {

namespace pf = ::zor::platform;
namespace ov = ::zor::driver::platform_windows::overlay;
namespace zc = ::zor::driver::cursor;
using zor::Json;

// The median of one case's single iterations, in microseconds.
class Samples {
 public:
  explicit Samples(benchmark::State& state) : state_(state) {}
  ~Samples() {
    if (us_.empty()) return;
    const auto middle = us_.begin() + static_cast<std::ptrdiff_t>(us_.size() / 2);
    std::nth_element(us_.begin(), middle, us_.end());
    state_.counters["p50_us"] = *middle;
  }
  void start() { started_ = std::chrono::steady_clock::now(); }
  void stop() {
    us_.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started_).count());
  }

 private:
  benchmark::State& state_;
  std::vector<double> us_;
  std::chrono::steady_clock::time_point started_;
};

struct Bench {
  zor::ManualClock clock;
  zor::driver::core::session::SessionRegistry sessions{clock};
  zc::CursorAppearance appearance;
  std::unique_ptr<pf::sim::SimDesktop> desktop;
  std::unique_ptr<ov::OverlayHost> host;
  pf::WindowId window;
  int width;
  int height;
  int cursors;
  double step = 0;

  Bench(int w, int h, int n) : width(w), height(h), cursors(n) {
    const Json fixture{{"monitors", Json::array({Json{{"rect", {0, 0, w, h}}, {"primary", true}}})}};
    desktop = std::move(*pf::sim::SimDesktop::from_json(fixture, clock));
    ov::OverlayCursorServices services = ov::process_overlay_cursor_services();
    services.sessions = &sessions;
    services.appearance = &appearance;
    host = std::make_unique<ov::OverlayHost>(services, desktop.get(), clock);
    zc::CursorOverlaySettings settings = zc::default_cursor_overlay_settings();
    ov::start_cursor_overlay(*host, settings);
    host->set_thread_receiver(std::move(*host->take_parked_receiver()));
    pf::Messages& messages = desktop->messages();
    pf::WindowClassEx window_class;
    window_class.procedure = [](pf::WindowId, std::uint32_t, std::uint64_t, std::int64_t) { return 0; };
    window_class.class_name = u"Bench.Overlay";
    (void)messages.register_class_ex(window_class);
    pf::CreateWindowArgs args;
    args.ex_style = pf::window_ex_style::layered | pf::window_ex_style::transparent;
    args.class_name = u"Bench.Overlay";
    args.style = pf::window_style::popup | pf::window_style::visible;
    args.width = w;
    args.height = h;
    window = messages.create_window_ex(args);
    for (int i = 0; i < n; ++i) {
      const std::string label = "s" + std::to_string(i);
      sessions.lock().put_session_entry(
          label, zor::driver::core::session::SessionEntry{zor::driver::core::session::LiveSession{}});
    }
    move();
    // The first frames make the surface and settle the geometry.
    for (int i = 0; i < 3; ++i) frame();
  }
  ~Bench() { ov::reset_overlay_frame_context(*host); }

  // Every cursor 3 px further along its own row.
  void move() {
    step += 3;
    for (int i = 0; i < cursors; ++i) {
      const double x = 200 + i * (width / 5.0) + std::fmod(step, width / 6.0);
      const double y = 300 + i * 120;
      host->post_command("s" + std::to_string(i), ov::overlay_command::Place{false, 0, {x, y}});
    }
  }
  void frame() {
    clock.advance(std::chrono::milliseconds(8));
    host->timer_interval().store(ov::kFastIntervalMs);
    benchmark::DoNotOptimize(ov::run_overlay_frame(*host, window));
  }
};

void BM_OverlayFrameMoving(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  Samples samples(state);
  for (auto _ : state) {
    samples.start();
    bench.move();
    bench.frame();
    samples.stop();
  }
  state.counters["surface_MB"] = static_cast<double>(ov::overlay_surface_bytes()) / 1e6;
}
BENCHMARK(BM_OverlayFrameMoving)
    ->ArgNames({"w", "h", "cursors"})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 4})
    ->Args({11520, 2160, 1})
    ->Args({11520, 2160, 4})
    ->Unit(benchmark::kMicrosecond);

// The renderer's own share: the same cursors painted into a buffer of the
// same size by `render_cursor_frame`; only those calls are timed (the
// commands and the cursors' advance are the frame's work, not the
// renderer's).
void BM_RendererOnlyMoving(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  zc::OwnedCursorFrame buffer(bench.width, bench.height);
  Samples samples(state);
  for (auto _ : state) {
    state.PauseTiming();
    bench.move();
    bench.clock.advance(std::chrono::milliseconds(8));
    std::vector<zc::CursorRenderState> views;
    bench.host->with_state([&](std::optional<ov::OverlayState>& s) {
      std::vector<std::string> released;
      (void)bench.host->drain(*s, released);
      (void)ov::advance_overlay_cursors(*s, bench.clock.now());
      for (std::size_t i = 0; i < s->cursors.size(); ++i) views.push_back(ov::overlay_cursor_render_state(s->cursors.at(i)));
      state.ResumeTiming();
      samples.start();
      for (const zc::CursorRenderState& view : views) zc::render_cursor_frame(buffer.view(), view, 0, 0);
      samples.stop();
    });
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_RendererOnlyMoving)
    ->ArgNames({"w", "h", "cursors"})
    ->Args({1920, 1080, 1})
    ->Args({11520, 2160, 1})
    ->Unit(benchmark::kMicrosecond);

// The first frame after the surface was released: made anew, drawn and
// handed over whole.
void BM_OverlayFirstFullRedraw(benchmark::State& state) {
  Bench bench(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 1);
  Samples samples(state);
  for (auto _ : state) {
    state.PauseTiming();
    ov::release_overlay_surface(*bench.host);
    bench.move();
    state.ResumeTiming();
    samples.start();
    bench.frame();
    samples.stop();
  }
}
BENCHMARK(BM_OverlayFirstFullRedraw)->ArgNames({"w", "h"})->Args({11520, 2160})->Unit(benchmark::kMillisecond);

// The yardstick: clearing a surface of that size once and copying it once.
void BM_ClearAndCopySurface(benchmark::State& state) {
  const auto pixels = static_cast<std::size_t>(state.range(0)) * static_cast<std::size_t>(state.range(1));
  std::vector<std::uint32_t> from(pixels), to(pixels);
  Samples samples(state);
  for (auto _ : state) {
    samples.start();
    std::memset(from.data(), 0, pixels * 4);
    std::memcpy(to.data(), from.data(), pixels * 4);
    benchmark::DoNotOptimize(to.data());
    samples.stop();
  }
}
BENCHMARK(BM_ClearAndCopySurface)->ArgNames({"w", "h"})->Args({11520, 2160})->Unit(benchmark::kMillisecond);

}  // namespace
