// Validating the arguments of a 64-step batch against the tools' published
// input schemas, each compiled for its call (no cache), over the registry
// the Windows driver builds on the demo desktop:
//
//   BM_ValidateBatchArguments   64 `validate_tool_arguments` calls (click,
//                               type_text, press_key, scroll in turn), what
//                               the step parser's schema checks cost
//   BM_ParseBatchRequest        the whole `parse_run_steps_request` of the
//                               same 64 steps (forms, shortcuts, locators,
//                               normalisation, the checks, the observation)

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "driver/core/recording/hook_cells.h"
#include "driver/core/session/registry.h"
#include "driver/core/steps/batch_request.h"
#include "driver/core/steps/step_parsing.h"
#include "driver/core/window_state/defaults.h"
#include "driver/platform-windows/state/build.h"
#include "driver/platform-windows/state/registration_table.h"
#include "driver/platform-windows/state/runtime_registry.h"
#include "platform/sim/desktop.h"

namespace {

using zor::Json;
namespace state = zor::driver::platform_windows::state;
namespace steps = zor::driver::core::steps;

struct Runtime {
  Runtime() {
    auto loaded = zor::platform::sim::SimDesktop::from_text(zor::platform::sim::demo_fixture_text(), clock);
    if (!loaded) std::abort();
    desktop = std::move(*loaded);
    state::DriverBuildInputs inputs;
    inputs.sessions = &sessions;
    inputs.recording_cells = &cells;
    inputs.clock = &clock;
    inputs.platform = desktop.get();
    inputs.store_window_state_defaults = [](const zor::driver::core::window_state::LoadedWindowStateDefaults&) {};
    inputs.factories = &factories;
    built = state::build_windows_driver_state(nullptr, std::nullopt, inputs);
  }
  zor::ManualClock clock{zor::ManualClock::System(std::chrono::seconds(1'700'000'000))};
  zor::driver::core::session::SessionRegistry sessions{clock};
  zor::driver::core::recording::RecordingHookCells cells;
  std::unique_ptr<zor::platform::sim::SimDesktop> desktop;
  state::ToolFactories factories = state::windows_tool_factories();
  std::unique_ptr<state::RuntimeToolRegistry> built;
};

Runtime& runtime() {
  static Runtime made;
  return made;
}

// The four step kinds, as the step parser hands them to the check.
const std::vector<std::pair<std::string, Json>>& checked_steps() {
  static const std::vector<std::pair<std::string, Json>> made = [] {
    std::vector<std::pair<std::string, Json>> out;
    for (int i = 0; i < 64; ++i) {
      switch (i % 4) {
        case 0:
          out.emplace_back("click", Json{{"pid", 5208}, {"window_id", 1}, {"element_token", "s00000001:1"}});
          break;
        case 1:
          out.emplace_back("type_text", Json{{"pid", 5208}, {"window_id", 1}, {"text", "line " + std::to_string(i)}});
          break;
        case 2:
          out.emplace_back("press_key", Json{{"pid", 5208}, {"window_id", 1}, {"key", "enter"}});
          break;
        default:
          out.emplace_back("scroll", Json{{"pid", 5208}, {"window_id", 1}, {"x", 400}, {"y", 300}, {"direction", "up"}, {"amount", 3}});
      }
    }
    return out;
  }();
  return made;
}

Json batch_request() {
  Json request = Json::object();
  request["pid"] = 5208;
  request["window_id"] = 1;
  request["steps"] = Json::array();
  for (const auto& [tool, arguments] : checked_steps()) {
    Json step = Json::object();
    Json own = arguments;
    own.erase("pid");
    own.erase("window_id");
    step[tool] = std::move(own);
    request["steps"].push_back(std::move(step));
  }
  request["observe"] = Json::object();
  return request;
}

void BM_ValidateBatchArguments(benchmark::State& state) {
  const zor::driver::core::tool::ToolRegistry& registry = *runtime().built->tools;
  for (auto _ : state) {
    for (const auto& [tool, arguments] : checked_steps()) {
      if (auto refused = steps::validate_tool_arguments(registry, tool, arguments)) {
        state.SkipWithError((tool + ": " + *refused).c_str());
        return;
      }
    }
  }
}

void BM_ParseBatchRequest(benchmark::State& state) {
  const std::shared_ptr<const zor::driver::core::tool::ToolRegistry> registry = runtime().built->tools;
  const Json request = batch_request();
  for (auto _ : state) {
    auto parsed = steps::parse_run_steps_request(registry, request);
    if (!parsed) {
      state.SkipWithError(parsed.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(parsed);
  }
}

BENCHMARK(BM_ValidateBatchArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBatchRequest)->Unit(benchmark::kMillisecond);

}  // namespace
