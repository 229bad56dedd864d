// Whole get_window_state calls on the simulated desktop, against the walk
// job they run, on windows of 250 and 5,000 rows (the argument is the row
// count): groups of 50 rows, a quarter of them buttons, texts, edits and
// check boxes. The store is given a record releaser, as the driver
// state's is: the snapshot a call replaces is released on the
// releaser's thread.
//
//   BM_WalkJob/N        the tree job alone: the walk, the rows taken into
//                       snapshot rows, the truncation report
//   BM_Call/N           the whole call without a screenshot: argument
//                       reading, the window lookup and the process name,
//                       the walk job, the element and observation rows,
//                       the snapshot published, the window-state
//                       composition (revision, text, read store)
//   BM_CallWithShot/N   the same with the window's screenshot (800 × 600),
//                       its PNG and the capture's registration
//   BM_CallMarkdown/N   BM_Call as a default read asks: the tree text only
//                       (tree_format "markdown"); the others ask for "both"
//
// The tool's own work is BM_Call less BM_WalkJob. `result_bytes` is the
// size of the answer's MCP text; `elements` the rows it returns.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/capture/registry.h"
#include "driver/core/session/registry.h"
#include "driver/core/snapshot/record_releaser.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/window_state/read_store.h"
#include "driver/core/window_state/revision_tracker.h"
#include "driver/platform-windows/tools/window_state/get_window_state_tool.h"
#include "platform/sim/desktop.h"

namespace {

using zor::Json;
namespace ws = zor::driver::platform_windows::tools::window_state;
namespace core = zor::driver::core;
namespace state_ns = zor::driver::platform_windows::state;

constexpr int kPerGroup = 50;

Json leaf(int group, int i) {
  const std::string label = fmt::format("Item {}", group * kPerGroup + i);
  const int x = (i % 10) * 60;
  const int y = (group % 25) * 20 + 40;
  switch (i % 4) {
    case 0:
      return {{"control_type", "Button"}, {"name", label}, {"automation_id", fmt::format("b{}", i)},
              {"patterns", {"Invoke"}}, {"rect", {x, y, x + 50, y + 18}}};
    case 1:
      return {{"control_type", "Text"}, {"name", label}};
    case 2:
      return {{"control_type", "Edit"}, {"name", label}, {"value", fmt::format("text of {}", label)},
              {"password", false}, {"patterns", {"Value", "Text"}}, {"rect", {x, y, x + 50, y + 18}}};
    default:
      return {{"control_type", "CheckBox"}, {"name", label}, {"toggle_state", i % 3 == 0 ? "On" : "Off"},
              {"patterns", {"Toggle"}}, {"rect", {x, y, x + 50, y + 18}}};
  }
}

struct Read {
  std::unique_ptr<zor::platform::sim::SimDesktop> desktop;
  std::unique_ptr<core::session::SessionRegistry> sessions;
  std::unique_ptr<core::window_state::TreeRevisionTracker> tracker;
  std::unique_ptr<core::window_state::WindowReadStore> reads;
  ws::GetWindowStateEnv env;
  Json arguments;
};

Read window_of(int rows) {
  Json groups = Json::array();
  for (int g = 0; g < rows / kPerGroup; ++g) {
    Json children = Json::array();
    for (int i = 0; i < kPerGroup; ++i) children.push_back(leaf(g, i));
    groups.push_back({{"control_type", "Group"}, {"name", fmt::format("Section {}", g)}, {"children", children}});
  }
  const Json fixture = {
      {"monitors", Json::array({Json{{"rect", {0, 0, 1920, 1080}}, {"primary", true}}})},
      {"processes", Json::array({{{"pid", 7}, {"image", "C:\\app.exe"}}})},
      {"windows", Json::array({{{"id", "large"},
                                {"class", "Large"},
                                {"title", "Large"},
                                {"pid", 7},
                                {"rect", {0, 0, 800, 600}},
                                {"content", {{"fill", "#204060"}, {"marker", true}}},
                                {"uia", {{"control_type", "Window"}, {"name", "Large"}, {"children", groups}}}}})}};
  auto loaded = zor::platform::sim::SimDesktop::from_json(fixture);
  if (!loaded) {
    std::fprintf(stderr, "fixture: %s\n", loaded.error().c_str());
    std::abort();
  }
  Read read;
  read.desktop = std::move(*loaded);
  zor::Clock& clock = read.desktop->clock();
  read.sessions = std::make_unique<core::session::SessionRegistry>(clock);
  read.tracker = std::make_unique<core::window_state::TreeRevisionTracker>(clock);
  read.reads = std::make_unique<core::window_state::WindowReadStore>(clock);
  auto driver_state = std::make_shared<state_ns::WindowsDriverState>();
  driver_state->snapshot_store = std::make_shared<core::snapshot::SnapshotStore>("bench", *read.sessions);
  // As the driver state is built: the replaced snapshot is released on the
  // releaser's thread.
  driver_state->snapshot_store->set_record_releaser(std::make_shared<core::snapshot::RecordReleaser>());
  driver_state->platform_config = std::make_shared<state_ns::SharedPlatformConfig>(state_ns::PlatformConfig{});
  driver_state->capture_registry = *core::capture::CaptureRegistry::create({}, clock);
  read.env.platform = read.desktop.get();
  read.env.state = driver_state;
  read.env.stores.emplace(core::window_state::WindowStateStores{*read.tracker, *read.reads, clock});
  read.arguments = {{"pid", 7},
                    {"window_id", read.desktop->window("large").value},
                    {"_session_id", "bench"},
                    {"max_elements", rows * 2},
                    {"timeout_ms", 120000},
                    {"tree_format", "both"}};
  return read;
}

void BM_WalkJob(benchmark::State& state) {
  Read read = window_of(static_cast<int>(state.range(0)));
  const ws::TreeWalkRequest request{std::nullopt, 120'000, static_cast<std::uint64_t>(state.range(0)) * 2,
                                    read.desktop->window("large"), 25};
  for (auto _ : state) {
    ws::TreeWalkOutcome outcome = ws::walk_window_tree_job(*read.desktop, request);
    benchmark::DoNotOptimize(outcome.rows.data());
    if (outcome.rows.empty()) state.SkipWithError("no rows");
  }
}

void call(benchmark::State& state, bool screenshot, const char* format = "both") {
  Read read = window_of(static_cast<int>(state.range(0)));
  read.arguments["include_screenshot"] = screenshot;
  read.arguments["tree_format"] = format;
  const ws::GetWindowStateTool tool(read.env);
  std::size_t bytes = 0;
  std::size_t elements = 0;
  for (auto _ : state) {
    const zor::driver::contract::ToolResult result = tool.call({}, read.arguments);
    if (result.is_error == true || !result.structured_content) {
      state.SkipWithError("the call failed");
      break;
    }
    state.PauseTiming();
    bytes = zor::driver::contract::tool_result_to_mcp_text(result).size();
    elements = result.structured_content->value("returned_element_count", std::size_t{0});
    state.ResumeTiming();
  }
  state.counters["result_bytes"] = static_cast<double>(bytes);
  state.counters["elements"] = static_cast<double>(elements);
}

void BM_Call(benchmark::State& state) { call(state, false); }
void BM_CallWithShot(benchmark::State& state) { call(state, true); }
void BM_CallMarkdown(benchmark::State& state) { call(state, false, "markdown"); }

BENCHMARK(BM_WalkJob)->Arg(250)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Call)->Arg(250)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallWithShot)->Arg(250)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallMarkdown)->Arg(250)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
