// `overlay_post_command` on each of its roads: no overlay started (the
// drop this client takes on every call), an overlay running (a thread
// draining the channel and advancing the cursors as the frame does), and a
// full channel nobody drains. Each drop must cost no more than a send, and
// a send stays under 1 µs median whatever the overlay thread does.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "driver/core/session/registry.h"
#include "driver/core/targeting/shared_arguments.h"
#include "driver/cursor/appearance.h"
#include "driver/platform-windows/overlay/host.h"

namespace {

namespace ov = zor::driver::platform_windows::overlay;
namespace oc = ov::overlay_command;

struct BenchHost {
  zor::ManualClock clock;
  zor::driver::core::session::SessionRegistry sessions{clock};
  zor::driver::cursor::CursorAppearance appearance;
  // The process's suppression read, as the tools' sends take it.
  ov::OverlayHost host{services(), static_cast<zor::platform::Platform*>(nullptr), clock,
                       zor::driver::core::targeting::session_cursor_suppressed};

  ov::OverlayCursorServices services() {
    ov::OverlayCursorServices made = ov::process_overlay_cursor_services();
    made.sessions = &sessions;
    made.appearance = &appearance;
    return made;
  }
  void start() {
    host.start(zor::driver::cursor::default_cursor_overlay_settings());
    host.set_thread_receiver(*host.take_parked_receiver());
  }
};

void BM_PostNotStarted(benchmark::State& state) {
  BenchHost b;
  for (auto _ : state) b.host.post_command("s1", oc::SetActionWindow{0x42});
}
BENCHMARK(BM_PostNotStarted);

void BM_PostRunning(benchmark::State& state) {
  BenchHost b;
  b.start();
  std::atomic<bool> running{true};
  std::thread overlay([&] {
    while (running.load(std::memory_order_relaxed)) {
      b.host.drain();
      b.host.with_state([&](std::optional<ov::OverlayState>& s) { b.host.tick(*s, {}); });
    }
  });
  for (auto _ : state) b.host.post_command("s1", oc::SetActionWindow{0x42});
  running.store(false);
  overlay.join();
}
BENCHMARK(BM_PostRunning)->UseRealTime();

void BM_PostFull(benchmark::State& state) {
  BenchHost b;
  b.start();
  for (std::size_t i = 0; i < ov::kOverlayQueueCapacity; ++i) b.host.post_command("s1", oc::SetActionWindow{0x42});
  for (auto _ : state) b.host.post_command("s1", oc::SetActionWindow{0x42});
}
BENCHMARK(BM_PostFull);

}  // namespace
