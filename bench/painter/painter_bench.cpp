// The simulated desktop's screen painter on the demo desktop at 1920x1080:
// every window drawn from its model (frame, title bar, accessibility tree,
// text) against the same windows as flat fills, the painter it replaced;
// and one window's own picture (a window capture).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/sim/desktop.h"
#include "platform/sim/fixture.h"
#include "platform/sim/world.h"

namespace {

using zor::platform::Rect;
using zor::platform::sim::ScreenPixel;
using zor::platform::sim::World;

struct Demo {
  zor::ManualClock clock;
  World world{clock};
  explicit Demo(bool flat) {
    zor::Json fixture = zor::Json::parse(zor::platform::sim::demo_fixture_text());
    fixture.erase("packages");
    fixture.erase("programs");
    fixture.erase("launch");
    fixture.erase("apps_folder");
    if (!zor::platform::sim::load_fixture(world, fixture)) std::abort();
    if (flat) {
      // Each window keeps the colour the flat painter gave it.
      for (auto& [id, w] : world.windows) w.content.fill = 0x808080u ^ (id.value & 0x7F7F7Fu);
    }
  }
};

void compose(benchmark::State& state, bool flat) {
  Demo demo(flat);
  const Rect screen{0, 0, 1920, 1080};
  std::vector<ScreenPixel> out(1920 * 1080);
  for (auto _ : state) {
    demo.world.compose_screen(screen, out, 1920);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DemoScreenPainted(benchmark::State& state) { compose(state, false); }
void BM_DemoScreenFlat(benchmark::State& state) { compose(state, true); }

void BM_CalculatorWindowPainted(benchmark::State& state) {
  Demo demo(false);
  const auto id = demo.world.names.at("calculator");
  const Rect own{0, 0, 340, 540};
  std::vector<ScreenPixel> out(340 * 540);
  for (auto _ : state) {
    demo.world.render_window(id, own, out, 340);
    benchmark::DoNotOptimize(out.data());
  }
}

// A window whose tree holds 10,000 buttons and list items (a hostile
// fixture's size), drawn by itself.
void BM_TenThousandElements(benchmark::State& state) {
  zor::ManualClock clock;
  World world{clock};
  zor::Json items = zor::Json::array();
  for (int i = 0; i < 10000; ++i) {
    items.push_back({{"control_type", i % 2 ? "ListItem" : "Button"}, {"name", "item " + std::to_string(i)},
                     {"rect", {10 + i % 50, 40 + i / 50, 200 + i % 50, 60 + i / 50}}});
  }
  const zor::Json fixture = {{"windows", zor::Json::array({{{"id", "big"}, {"class", "H"}, {"title", "big"}, {"pid", 10},
                                                           {"style", {"caption"}}, {"rect", {0, 0, 420, 420}},
                                                           {"uia", {{"children", items}}}}})}};
  if (!zor::platform::sim::load_fixture(world, fixture)) std::abort();
  const auto id = world.names.at("big");
  std::vector<ScreenPixel> out(420 * 420);
  for (auto _ : state) {
    world.render_window(id, Rect{0, 0, 420, 420}, out, 420);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_TenThousandElements)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoScreenPainted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoScreenFlat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalculatorWindowPainted)->Unit(benchmark::kMillisecond);

}  // namespace
