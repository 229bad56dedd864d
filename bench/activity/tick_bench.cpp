// One tick of the activity timer over a window target with 50 and with
// 4,096 windows above it on a simulated desktop: the frame read, the
// covering walk, the comparisons and the pointer test (nothing changes
// between ticks, so nothing is rendered or sent). Target: under 1 ms for
// 50 windows; the 4,096 case is set against the 16 ms cadence.
#include <benchmark/benchmark.h>

#include <string>

#include <boost/asio/io_context.hpp>

#include "bench/activity/desktops.h"
#include "common/json.h"
#include "platform/sim/desktop.h"
#include "src/activity/timer.h"

namespace {

namespace pf = ::zor::platform;
namespace act = ::zor::app::activity;

using zor::bench::activity::desktop_with;

void BM_AuraTimerTick(benchmark::State& state) {
  auto desktop = desktop_with(static_cast<int>(state.range(0)));
  boost::asio::io_context io;
  auto app = zor::app::make_app("/tmp/none.json", zor::app::AppSettings{}, "0.1.0", io.get_executor());
  app->activity.target = act::AuraTarget::window(std::to_string(desktop->window("target").value), "t");
  app->activity.card_frame = act::WindowFrame{1300, 16, 672, 168, 1.5};
  app->activity.card_stop_rect = act::AuraRect{10, 20, 80, 30};
  app->activity.card_click_through = true;
  std::size_t sent = 0;
  act::TimerHooks hooks;
  hooks.track = [&](const std::string& handle) -> std::optional<act::TrackedTarget> {
    return act::aura_track_target(*desktop, handle);
  };
  hooks.refresh = [&] { ++sent; };
  hooks.covers = [&](const auto&, const auto&, const auto&) { ++sent; };
  hooks.cursor = [&]() -> std::optional<pf::Point> {
    auto at = desktop->input().cursor_pos();
    if (!at) return std::nullopt;
    return *at;
  };
  hooks.card_click_through = [&](bool) { ++sent; };
  act::aura_timer_tick(*app, hooks);  // the first tick stores what the rest compare with
  sent = 0;
  for (auto _ : state) act::aura_timer_tick(*app, hooks);
  state.counters["covering"] = static_cast<double>(app->activity.covering.size());
  state.counters["sent"] = static_cast<double>(sent);
}
BENCHMARK(BM_AuraTimerTick)->Arg(50)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
