// One 20-step, 500 ms SendInput drag on the simulated desktop on the real
// clock: the prelude, twenty moves each followed by its 25 ms pause, the
// release and the 40 ms after it. Reports the whole gesture (target
// 540 ± 10 ms) and the worst error of a pause between two moves against its
// 25 ms, both in milliseconds.
//
//   BM_SendInputDrag20x500   total_ms, worst_pause_error_ms

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/json.h"
#include "driver/platform-windows/input/send_input_drag.h"
#include "platform/sim/desktop.h"

namespace {

using zor::Json;
namespace sim = zor::platform::sim;
namespace input = zor::driver::platform_windows::input;
using Steady = std::chrono::steady_clock;

constexpr const char* kDesktop = R"json({
  "monitors": [{"rect": [0, 0, 1920, 1080], "primary": true}],
  "processes": [{"pid": 100, "image": "C:\\Apps\\Paint.exe", "threads": [110]}],
  "windows": [{"id": "canvas", "hwnd": "0xA10", "class": "Canvas", "pid": 100, "thread": 110,
               "behaviour": "canvas", "rect": [100, 100, 900, 700]}]
})json";

// The moves' times: a fault-free desktop whose SendInput calls are stamped.
class StampedInput final : public zor::platform::Input {
 public:
  explicit StampedInput(zor::platform::Input& inner) : inner_(inner) {}
  std::uint32_t send_input(std::span<const zor::platform::InputRecord> records, std::int32_t size) override {
    const std::uint32_t inserted = inner_.send_input(records, size);
    if (records.size() == 1 && records[0].mouse.flags == 0xC001) moves.push_back(Steady::now());
    return inserted;
  }
  void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags, std::uint64_t extra) override {
    inner_.keybd_event(vk, scan, flags, extra);
  }
  std::int16_t key_state(std::int32_t vk) override { return inner_.key_state(vk); }
  std::int16_t async_key_state(std::int32_t vk) override { return inner_.async_key_state(vk); }
  zor::platform::KeyboardLayout keyboard_layout(zor::platform::ThreadId t) override { return inner_.keyboard_layout(t); }
  std::int16_t vk_key_scan_ex(char16_t c, zor::platform::KeyboardLayout l) override { return inner_.vk_key_scan_ex(c, l); }
  std::int16_t vk_key_scan(char16_t c) override { return inner_.vk_key_scan(c); }
  std::uint32_t map_virtual_key_ex(std::uint32_t c, std::uint32_t t, zor::platform::KeyboardLayout l) override {
    return inner_.map_virtual_key_ex(c, t, l);
  }
  std::uint32_t map_virtual_key(std::uint32_t c, std::uint32_t t) override { return inner_.map_virtual_key(c, t); }
  zor::platform::OsResult<zor::platform::Point> cursor_pos() override { return inner_.cursor_pos(); }
  zor::platform::OsResult<void> set_cursor_pos(std::int32_t x, std::int32_t y) override {
    return inner_.set_cursor_pos(x, y);
  }
  zor::platform::OsResult<zor::platform::Point> physical_cursor_pos() override { return inner_.physical_cursor_pos(); }
  zor::platform::OsResult<zor::platform::HookHandle> set_low_level_keyboard_hook(
      zor::platform::LowLevelKeyboardHook hook) override {
    return inner_.set_low_level_keyboard_hook(std::move(hook));
  }
  zor::platform::OsResult<zor::platform::HookHandle> set_low_level_mouse_hook(
      zor::platform::LowLevelMouseHook hook) override {
    return inner_.set_low_level_mouse_hook(std::move(hook));
  }
  std::int64_t call_next_hook(std::int32_t code, std::uint64_t message,
                              const zor::platform::LowLevelKeyboardRecord& record) override {
    return inner_.call_next_hook(code, message, record);
  }
  std::int64_t call_next_hook(std::int32_t code, std::uint64_t message,
                              const zor::platform::LowLevelMouseRecord& record) override {
    return inner_.call_next_hook(code, message, record);
  }
  std::vector<Steady::time_point> moves;

 private:
  zor::platform::Input& inner_;
};

class StampedPlatform final : public zor::platform::Platform {
 public:
  explicit StampedPlatform(zor::platform::Platform& inner) : inner_(inner), input_(inner.input()) {}
  StampedInput& stamped() { return input_; }
  zor::platform::Windows& windows() override { return inner_.windows(); }
  zor::platform::Processes& processes() override { return inner_.processes(); }
  zor::platform::Files& files() override { return inner_.files(); }
  zor::platform::Accessibility& accessibility() override { return inner_.accessibility(); }
  zor::platform::Clipboard& clipboard() override { return inner_.clipboard(); }
  zor::platform::Threads& threads() override { return inner_.threads(); }
  zor::platform::Messages& messages() override { return inner_.messages(); }
  zor::platform::Input& input() override { return input_; }
  zor::platform::SyntheticPointer& synthetic_pointer() override { return inner_.synthetic_pointer(); }
  zor::platform::Station& station() override { return inner_.station(); }
  zor::platform::Packages& packages() override { return inner_.packages(); }
  zor::platform::System& system() override { return inner_.system(); }
  zor::platform::Dpi& dpi() override { return inner_.dpi(); }
  zor::platform::Graphics& graphics() override { return inner_.graphics(); }
  zor::platform::GraphicsCapture& graphics_capture() override { return inner_.graphics_capture(); }
  zor::platform::Compositor& compositor() override { return inner_.compositor(); }
  zor::platform::Dxgi& dxgi() override { return inner_.dxgi(); }
  zor::platform::Displays& displays() override { return inner_.displays(); }
  zor::platform::Gdi& gdi() override { return inner_.gdi(); }
  zor::platform::VirtualDesktops& virtual_desktops() override { return inner_.virtual_desktops(); }
  zor::platform::Errors& errors() override { return inner_.errors(); }
  zor::platform::Random& random() override { return inner_.random(); }
  zor::platform::Audio& audio() override { return inner_.audio(); }
  zor::platform::Shell& shell() override { return inner_.shell(); }
  zor::Clock& clock() override { return inner_.clock(); }

 private:
  zor::platform::Platform& inner_;
  StampedInput input_;
};

void BM_SendInputDrag20x500(benchmark::State& state) {
  auto loaded = sim::SimDesktop::from_json(Json::parse(kDesktop));
  if (!loaded) {
    std::fprintf(stderr, "fixture: %s\n", loaded.error().c_str());
    std::abort();
  }
  std::unique_ptr<sim::SimDesktop> desktop = std::move(*loaded);
  StampedPlatform platform(*desktop);
  const zor::platform::WindowId canvas = desktop->window("canvas");
  double total_worst = 0;
  double total_sum = 0;
  double pause_worst = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    platform.stamped().moves.clear();
    const auto start = Steady::now();
    const auto done = input::send_input_drag(platform, canvas, 200, 200, 700, 600, 500, 20, "left", {}, false);
    const double total = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    if (!done) state.SkipWithError("the drag failed");
    const auto& moves = platform.stamped().moves;
    for (std::size_t i = 1; i < moves.size(); ++i) {
      const double gap = std::chrono::duration<double, std::milli>(moves[i] - moves[i - 1]).count();
      pause_worst = std::max(pause_worst, std::abs(gap - 25.0));
    }
    total_worst = std::max(total_worst, total);
    total_sum += total;
    ++runs;
  }
  state.counters["total_ms"] = runs == 0 ? 0 : total_sum / double(runs);
  state.counters["worst_total_ms"] = total_worst;
  state.counters["worst_pause_error_ms"] = pause_worst;
}
BENCHMARK(BM_SendInputDrag20x500)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
