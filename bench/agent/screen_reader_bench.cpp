// The screen reader on a 5,000-element simulated window: every page of one
// reading (maxNodes 400: thirteen pages, each continuing the last), beside
// the accessibility backend's own bounded walk of the same tree (3,000
// nodes, each asked its role, name and states). The target: the reader
// costs at most twice the walk per element.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/platform/app_windows.h"
#include "infra/device-agent/platform/windows/uia/uia_backend.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "infra/device-agent/shared/reader.h"
#include "platform/sim/desktop.h"

namespace {

namespace agent = zor::infra::device_agent;
namespace sim = zor::platform::sim;

// Fifty named groups of 99 buttons: 5,000 elements.
zor::Json big_window() {
  zor::Json groups = zor::Json::array();
  for (int g = 0; g < 50; ++g) {
    zor::Json items = zor::Json::array();
    for (int i = 0; i < 99; ++i) {
      items.push_back({{"control_type", "Button"},
                       {"name", "button " + std::to_string(g) + "." + std::to_string(i)},
                       {"rect", {10 + i, 10 + g, 60 + i, 30 + g}}});
    }
    groups.push_back({{"control_type", "TreeItem"}, {"name", "group " + std::to_string(g)}, {"children", items}});
  }
  return {{"processes", {{{"pid", 100}, {"image", "C:\\Apps\\big.exe"}}}},
          {"windows",
           {{{"id", "big"},
             {"class", "Big"},
             {"title", "big"},
             {"pid", 100},
             {"rect", {0, 0, 1200, 900}},
             {"foreground", true},
             {"uia", {{"id", 1}, {"control_type", "Window"}, {"name", "big"}, {"children", groups}}}}}}};
}

struct Fixture {
  zor::ManualClock clock;
  std::unique_ptr<sim::SimDesktop> desktop;
  std::unique_ptr<agent::platform::WindowsPlatform> platform;
  Fixture() {
    auto loaded = sim::SimDesktop::from_json(big_window(), clock);
    if (!loaded) std::abort();
    desktop = std::move(*loaded);
    platform = std::make_unique<agent::platform::WindowsPlatform>(*desktop);
  }
};

void BM_ReadEveryPage(benchmark::State& state) {
  Fixture f;
  const auto listed = f.platform->list_windows();
  if (!listed || listed->empty()) std::abort();
  const agent::platform::WindowRecord window = listed->front();
  agent::shared::TurnQueue queue;
  const agent::shared::TurnAccess turns{queue, f.clock, {}};
  std::int64_t elements = 0;
  for (auto _ : state) {
    agent::shared::ReadingStore store;
    const agent::shared::ReaderHost host{store, *f.platform, f.platform->accessibility(), turns, f.clock};
    std::optional<std::string> after;
    do {
      auto page = agent::shared::reader_read_screen(host, window, 400, after);
      if (!page) std::abort();
      elements += page->at("nodes").get<std::int64_t>();
      after = page->at("next").is_null() ? std::nullopt : std::optional<std::string>(page->at("next").get<std::string>());
    } while (after);
  }
  state.SetItemsProcessed(elements);
}

void BM_BackendWalk(benchmark::State& state) {
  Fixture f;
  const auto listed = f.platform->list_windows();
  if (!listed || listed->empty()) std::abort();
  auto& backend = static_cast<agent::platform::uia::UiaBackend&>(f.platform->accessibility());
  std::int64_t elements = 0;
  for (auto _ : state) {
    auto pair = backend.app_and_window(listed->front());
    if (!pair) std::abort();
    backend.walk(pair->second, [&](const agent::platform::AccessibleNode& node) {
      benchmark::DoNotOptimize(backend.node_role(node));
      benchmark::DoNotOptimize(backend.node_name(node));
      benchmark::DoNotOptimize(backend.node_states(node));
      ++elements;
    });
  }
  state.SetItemsProcessed(elements);
}

BENCHMARK(BM_ReadEveryPage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BackendWalk)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
