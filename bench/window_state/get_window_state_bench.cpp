// Whole get_window_state calls on the simulated desktop, against the walk
// job they run, on windows of 250 and 5,000 rows (the argument is the row
// count): groups of 50 rows, a quarter of them buttons, texts, edits and
// check boxes. The store is given a record releaser, as the driver
// state's is: the snapshot a call replaces is released on the
// releaser's thread.
//
//   BM_WalkJob/N        the tree job alone: the walk, the rows taken into
//                       snapshot rows, the truncation report (the outcome's
//                       release is not timed: a call releases it on the
//                       releaser's thread, counted as the call's own work)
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
// The calls count CPU time by thread. `walk_cpu_ms` is the walk job's own
// thread, per call. `own_cpu_ms` is every other thread of the process, per
// call: the calling thread, the window lookup's, the releaser's, and the
// step threads' starts and ends; it is the process's CPU clock over the
// timed loop (the releaser drained at its end) less the walk's. `own_share`
// is the one over the other; the target is under 0.25. The CPU column is
// the calling thread's alone; `releaser_cpu_ms` the part of `own_cpu_ms` on
// the releaser's thread (dropping the replaced snapshot and the walk's
// records). `result_bytes` is the size of the answer's MCP text;
// `elements` the rows it returns.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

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

std::int64_t cpu_ns(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The CPU clock of the store's releaser thread: the clock id of the thread
// that drops a value handed to it.
clockid_t releaser_clock(core::snapshot::RecordReleaser& releaser) {
  auto clock = std::make_shared<std::atomic<clockid_t>>(CLOCK_THREAD_CPUTIME_ID);
  static int marker = 0;
  releaser.release(std::shared_ptr<void>(&marker, [clock](void*) {
    const auto tid = static_cast<unsigned long>(syscall(SYS_gettid));
    clock->store(static_cast<clockid_t>((~tid << 3) | 6));
  }));
  releaser.drain();
  return clock->load();
}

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
  // The walk threads' CPU time, summed over the walks run.
  std::shared_ptr<std::atomic<std::int64_t>> walk_ns = std::make_shared<std::atomic<std::int64_t>>(0);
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
  // The real walk job, its thread's CPU time counted.
  read.env.walk = [walk_ns = read.walk_ns](zor::platform::Platform& platform, const ws::TreeWalkRequest& request) {
    const std::int64_t started = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
    ws::TreeWalkOutcome outcome = ws::walk_window_tree_job(platform, request);
    walk_ns->fetch_add(cpu_ns(CLOCK_THREAD_CPUTIME_ID) - started);
    return outcome;
  };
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
    std::optional<ws::TreeWalkOutcome> outcome = ws::walk_window_tree_job(*read.desktop, request);
    benchmark::DoNotOptimize(outcome->rows.data());
    if (outcome->rows.empty()) state.SkipWithError("no rows");
    state.PauseTiming();
    outcome.reset();
    state.ResumeTiming();
  }
}

void call(benchmark::State& state, bool screenshot, const char* format = "both") {
  Read read = window_of(static_cast<int>(state.range(0)));
  read.arguments["include_screenshot"] = screenshot;
  read.arguments["tree_format"] = format;
  const ws::GetWindowStateTool tool(read.env);
  const auto releaser = read.env.state->snapshot_store->record_releaser();
  // One call first, so that every timed call replaces a snapshot.
  std::optional<zor::driver::contract::ToolResult> result = tool.call({}, read.arguments);
  releaser->drain();
  read.walk_ns->store(0);
  const clockid_t releaser_thread = releaser_clock(*releaser);
  const std::int64_t releaser_started = cpu_ns(releaser_thread);
  const std::int64_t process_started = cpu_ns(CLOCK_PROCESS_CPUTIME_ID);
  for (auto _ : state) {
    result = tool.call({}, read.arguments);
    if (result->is_error == true || !result->structured_content) {
      state.SkipWithError("the call failed");
      break;
    }
  }
  releaser->drain();
  const std::int64_t process_ns = cpu_ns(CLOCK_PROCESS_CPUTIME_ID) - process_started;
  const std::int64_t releaser_ns = cpu_ns(releaser_thread) - releaser_started;
  const std::int64_t walk_ns = read.walk_ns->load();
  const double calls = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  const double walk_ms = static_cast<double>(walk_ns) / 1e6 / calls;
  const double own_ms = static_cast<double>(process_ns - walk_ns) / 1e6 / calls;
  state.counters["walk_cpu_ms"] = walk_ms;
  state.counters["own_cpu_ms"] = own_ms;
  state.counters["own_share"] = walk_ms > 0 ? own_ms / walk_ms : 0;
  state.counters["releaser_cpu_ms"] = static_cast<double>(releaser_ns) / 1e6 / calls;
  state.counters["result_bytes"] = static_cast<double>(zor::driver::contract::tool_result_to_mcp_text(*result).size());
  state.counters["elements"] =
      static_cast<double>(result->structured_content->value("returned_element_count", std::size_t{0}));
  // With ZOR_WINDOW_STATE_BENCH_DUMP naming a folder, the last answer's MCP
  // text goes to a file there (after the timing), for comparing the answers
  // of two builds.
  if (const char* folder = std::getenv("ZOR_WINDOW_STATE_BENCH_DUMP")) {
    const std::string name = fmt::format("{}/{}{}_{}.txt", folder, format, screenshot ? "_shot" : "", state.range(0));
    if (std::FILE* out = std::fopen(name.c_str(), "wb")) {
      const std::string text = zor::driver::contract::tool_result_to_mcp_text(*result);
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
  }
}

void BM_Call(benchmark::State& state) { call(state, false); }
void BM_CallWithShot(benchmark::State& state) { call(state, true); }
void BM_CallMarkdown(benchmark::State& state) { call(state, false, "markdown"); }

BENCHMARK(BM_WalkJob)->Arg(250)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Call)->Arg(250)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallWithShot)->Arg(250)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallMarkdown)->Arg(250)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
