// The accessibility tree walk over a simulated window of 5,001 elements: the
// root, 50 named groups and 99 elements in each (buttons with a rectangle,
// texts, edits with a value, check boxes), everything an agent reads.
//
//   BM_CacheBuild       the request and the one cache build, nothing else
//   BM_Walk             the whole walk: cache build, records, text,
//                       completeness
//   BM_WalkWithQuery    the same with a query of two terms matching 111
//                       rows, on a budget that counts matches
//   BM_WalkJob          the window read's tree job: the same walk with the
//                       minimised checks before and after, the rows taken
//                       into snapshot rows and the truncation report
//
// The figures are per walk; `per_element` divides by the elements walked.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "driver/platform-windows/uia/element_record.h"
#include "driver/platform-windows/tools/window_state/tree_walk_job.h"
#include "driver/platform-windows/uia/tree_walk.h"
#include "platform/sim/desktop.h"

namespace {

using namespace std::chrono_literals;
using zor::Json;
using zor::driver::core::query::WalkBudget;
namespace uia = zor::driver::platform_windows::uia;
namespace platform = zor::platform;

constexpr int kGroups = 50;
constexpr int kPerGroup = 99;
constexpr int kElements = 1 + kGroups + kGroups * kPerGroup;

Json leaf(int group, int i) {
  const std::string label = fmt::format("Item {}", group * kPerGroup + i);
  const int x = (i % 10) * 60;
  const int y = group * 20;
  switch (i % 4) {
    case 0:
      return {{"control_type", "Button"}, {"name", label}, {"automation_id", fmt::format("b{}", i)},
              {"patterns", {"Invoke"}}, {"rect", {x, y, x + 50, y + 18}}};
    case 1:
      return {{"control_type", "Text"}, {"name", label}};
    case 2:
      return {{"control_type", "Edit"}, {"name", label}, {"value", fmt::format("text of {}", label)}, {"password", false},
              {"patterns", {"Value", "Text"}}, {"rect", {x, y, x + 50, y + 18}}};
    default:
      return {{"control_type", "CheckBox"}, {"name", label}, {"toggle_state", i % 3 == 0 ? "On" : "Off"},
              {"patterns", {"Toggle"}}, {"rect", {x, y, x + 50, y + 18}}};
  }
}

std::unique_ptr<platform::sim::SimDesktop> large_window() {
  Json groups = Json::array();
  for (int g = 0; g < kGroups; ++g) {
    Json children = Json::array();
    for (int i = 0; i < kPerGroup; ++i) children.push_back(leaf(g, i));
    groups.push_back({{"control_type", "Group"}, {"name", fmt::format("Section {}", g)}, {"children", children}});
  }
  const Json fixture = {
      {"processes", Json::array({{{"pid", 7}, {"image", "C:\\app.exe"}}})},
      {"windows", Json::array({{{"id", "large"},
                                {"class", "Large"},
                                {"title", "Large"},
                                {"pid", 7},
                                {"uia", {{"control_type", "Window"}, {"name", "Large"}, {"children", groups}}}}})}};
  auto loaded = platform::sim::SimDesktop::from_json(fixture);
  if (!loaded) {
    std::fprintf(stderr, "fixture: %s\n", loaded.error().c_str());
    std::abort();
  }
  return std::move(*loaded);
}

void report(benchmark::State& state, std::size_t rows) {
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["per_element"] =
      benchmark::Counter(static_cast<double>(kElements), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

void BM_CacheBuild(benchmark::State& state) {
  auto desktop = large_window();
  (void)desktop->accessibility().initialize_com(platform::Apartment::multithreaded);
  auto automation = desktop->accessibility().create_automation();
  auto root = (*automation)->element_from_handle(desktop->window("large"));
  auto view = (*automation)->control_view_condition();
  for (auto _ : state) {
    auto request = uia::build_element_cache_request(**automation);
    (void)request->request->set_tree_scope(platform::tree_scope::subtree);
    (void)request->request->set_tree_filter(*view);
    auto cached = (*root)->build_updated_cache(request->request);
    benchmark::DoNotOptimize(cached);
  }
  report(state, 0);
}
BENCHMARK(BM_CacheBuild)->Unit(benchmark::kMillisecond);

void walk(benchmark::State& state, bool with_query) {
  auto desktop = large_window();
  const platform::WindowId window = desktop->window("large");
  std::size_t rows = 0;
  for (auto _ : state) {
    WalkBudget budget(desktop->clock(), with_query, 5000, 60s);
    // "item 7" is in the labels 7, 70 to 79 and 700 to 799 (and the edits'
    // values that repeat them); every row is matched against both terms.
    auto result = uia::walk_window_accessibility_tree(
        *desktop, window, with_query ? std::optional<std::string_view>("item 7|nothing") : std::nullopt, 25, budget);
    rows = result.elements.size();
    benchmark::DoNotOptimize(result.tree_text.data());
    if (result.tree_text.empty()) state.SkipWithError("no text");
  }
  report(state, rows);
}

void BM_Walk(benchmark::State& state) { walk(state, false); }
void BM_WalkWithQuery(benchmark::State& state) { walk(state, true); }
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkWithQuery)->Unit(benchmark::kMillisecond);

void BM_WalkJob(benchmark::State& state) {
  namespace ws = zor::driver::platform_windows::tools::window_state;
  auto desktop = large_window();
  const ws::TreeWalkRequest request{std::nullopt, 60'000, 5000, desktop->window("large"), 25};
  std::size_t rows = 0;
  for (auto _ : state) {
    ws::TreeWalkOutcome outcome = ws::walk_window_tree_job(*desktop, request);
    rows = outcome.walk.elements.size();
    benchmark::DoNotOptimize(outcome.rows.data());
    if (outcome.rows.empty()) state.SkipWithError("no rows");
  }
  report(state, rows);
}
BENCHMARK(BM_WalkJob)->Unit(benchmark::kMillisecond);

}  // namespace
