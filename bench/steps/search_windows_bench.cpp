// Search-window resolution over a scripted listing of 500 windows (five
// applications, titles of 30 to 60 characters, a third off screen, mixed
// z-orders): by application name, by title text, and by both with an
// application found only through the application listing.
//
//   BM_ListingCopy        the scripted listing handed back by value, what a
//                         nested call costs at least (subtract it)
//   BM_ResolveByApp       `app` "mail": 100 candidates, sorted
//   BM_ResolveByTitle     `window` "draft 4": the title note and filter
//   BM_ResolveByBundle    `app` a bundle id: no name matches, the
//                         application listing consulted

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "common/json.h"
#include "driver/core/steps/locate/windows.h"

namespace {

using zor::Json;
namespace locate = zor::driver::core::steps::locate;

Json listing() {
  static const char* kApps[] = {"mail.exe", "Notepad.exe", "browser.exe", "Calculator.exe", "explorer.exe"};
  Json windows = Json::array();
  for (int i = 0; i < 500; ++i) {
    Json window = {{"window_id", 1000 + i},
                   {"pid", 100 + i % 5},
                   {"app_name", kApps[i % 5]},
                   {"title", fmt::format("Draft {} of the quarterly report - {}", i, kApps[i % 5])},
                   {"is_on_screen", i % 3 != 0}};
    if (i % 7 != 0) window["z_index"] = (i * 37) % 500;
    windows.push_back(std::move(window));
  }
  return Json{{"windows", std::move(windows)}};
}

const Json kApps = Json::parse(
    R"({"apps":[{"name":"Calculator","bundle_id":"Microsoft.WindowsCalculator_8wekyb3d8bbwe!App","pid":103}]})");

void run(benchmark::State& state, const locate::SearchTarget& target) {
  const Json windows = listing();
  const locate::LocateToolCaller call = [&](std::string_view tool, Json) -> std::expected<Json, std::string> {
    return tool == "list_windows" ? windows : kApps;
  };
  std::size_t found = 0;
  for (auto _ : state) {
    auto rows = locate::resolve_search_windows_with(call, target);
    if (!rows) {
      state.SkipWithError(rows.error().message.c_str());
      break;
    }
    found = rows->size();
    benchmark::DoNotOptimize(rows->data());
  }
  state.counters["windows"] = static_cast<double>(found);
}

void BM_ListingCopy(benchmark::State& state) {
  const Json windows = listing();
  for (auto _ : state) {
    Json copy = windows;
    benchmark::DoNotOptimize(copy);
  }
}

void BM_ResolveByApp(benchmark::State& state) {
  locate::SearchTarget target;
  target.app = "mail";
  run(state, target);
}

void BM_ResolveByTitle(benchmark::State& state) {
  locate::SearchTarget target;
  target.window = "draft 4";
  run(state, target);
}

void BM_ResolveByBundle(benchmark::State& state) {
  locate::SearchTarget target;
  target.app = "microsoft.windowscalculator_8wekyb3d8bbwe!app";
  run(state, target);
}

BENCHMARK(BM_ListingCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveByApp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveByTitle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveByBundle)->Unit(benchmark::kMicrosecond);

}  // namespace
