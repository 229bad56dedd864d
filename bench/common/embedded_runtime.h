#pragma once
// What the SDK's call benchmarks share: a trivial tool, the embedded
// runtime's services as the runtime's tests build them (a simulated desktop,
// a session registry and the process clock), and the per-call timing whose
// median is reported as the counter `median_us` (averaged over the threads).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "driver/contract/tool_result.h"
#include "driver/core/authz/permission_modes.h"
#include "driver/core/policy/loading.h"
#include "driver/platform-windows/state/build.h"
#include "driver/sdk/runtime/runtime.h"
#include "driver/sdk/runtime/runtime_tools.h"
#include "platform/sim/desktop.h"

namespace zor::bench {

// Every call passes the whole call sequence, which admits only tools of the
// contract with a reviewed risk: the trivial tool stands in under the name of
// a read-only one.
inline constexpr const char* kTrivialToolName = "get_screen_size";

// Answers a fixed text and keeps nothing.
class TrivialTool final : public driver::core::tool::Tool {
 public:
  TrivialTool() : definition_{kTrivialToolName, "", Json::object(), {}} {}
  const driver::core::tool::ToolDefinition& definition() const override { return definition_; }
  driver::core::tool::ToolResult call(const driver::core::tool::CallContext&, Json) const override {
    return driver::contract::tool_result_text("ok");
  }

 private:
  driver::core::tool::ToolDefinition definition_;
};

struct EmbeddedRuntimeBench {
  EmbeddedRuntimeBench() {
    namespace sdk = zor::driver::sdk;
    factories = sdk::runtime::runtime_tool_factories();
    services.sessions = &sessions;
    services.platform = desktop.get();
    services.clock = &system_clock();
    services.environment = &environment;
    services.session_facts = [this] { return facts; };
    services.environment_ceiling = [this] {
      return zor::driver::core::authz::build_environment_runtime_ceiling(
          authorization.environment_permission_mode(), zor::driver::core::policy::PolicyNotConfigured{},
          zor::driver::core::policy::PolicyNotConfigured{});
    };
    services.authorization_environment = &authorization;
    services.build_state = [this](const zor::driver::core::session::RuntimeId&) {
      zor::driver::platform_windows::state::DriverBuildInputs inputs;
      inputs.sessions = &sessions;
      inputs.clock = &system_clock();
      inputs.platform = desktop.get();
      inputs.factories = &factories;
      return zor::driver::platform_windows::state::build_windows_driver_state(nullptr, std::nullopt, inputs);
    };
    services.catalog = &zor::driver::core::tool::process_contract_catalog();
    services.tool_list_policies = [] { return zor::driver::core::tool::ToolListPolicies{}; };
    facts.session_id = 1;
    facts.window_station_ok = true;
  }

  zor::driver::core::session::SessionRegistry sessions{system_clock()};
  zor::driver::core::home::MapEnvironment environment;
  std::unique_ptr<platform::sim::SimDesktop> desktop = std::make_unique<platform::sim::SimDesktop>(system_clock());
  zor::driver::core::authz::AuthorizationEnvironment authorization{environment, *desktop, system_clock()};
  zor::driver::platform_windows::state::ToolFactories factories;
  zor::driver::platform_windows::desktop_session::DesktopSessionFacts facts;
  zor::driver::sdk::runtime::EmbeddedRuntimeServices services;
  std::shared_ptr<TrivialTool> tool = std::make_shared<TrivialTool>();
};

// Times each run of `call` (which answers false to stop) on its own and
// reports their median as `median_us`.
template <class Call>
void median_timed_calls(benchmark::State& state, Call&& call) {
  std::vector<double> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!call()) break;
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  double median = 0;
  if (!samples.empty()) {
    auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    median = *middle;
  }
  state.counters["median_us"] = benchmark::Counter(median, benchmark::Counter::kAvgThreads);
}

// The trivial tool called straight, the baseline of the SDK's paths.
inline void direct_trivial_calls(benchmark::State& state, const TrivialTool& tool) {
  median_timed_calls(state, [&] {
    driver::core::tool::CallContext context;
    auto result = tool.call(context, Json::object());
    benchmark::DoNotOptimize(result);
    return true;
  });
}

}  // namespace zor::bench
