// One tool call through the driver's C interface, from `sdk_abi_call` to the
// host's adapter receiving the completion, against calling the same trivial
// tool directly and through the runtime's entry on the caller's thread;
// alone and with 16 callers at once. Target: the interface
// adds at most 30 µs (median) over the direct call in both cases.
//
// The runtime is built over a simulated desktop as the runtime's tests
// build it, with one trivial tool registered, and the session is entered
// directly. Each thread keeps its own per-call samples; the
// counter `median_us` is their median (averaged over the threads).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "driver/contract/tool_result.h"
#include "driver/sdk/c_api/entries.h"
#include "driver/core/authz/permission_modes.h"
#include "driver/core/policy/loading.h"
#include "driver/platform-windows/state/build.h"
#include "driver/sdk/runtime/runtime.h"
#include "driver/sdk/runtime/stand_ins.h"
#include "driver/sdk/runtime/tests/session_fixture.h"
#include "platform/sim/desktop.h"

namespace {

namespace sdk = zor::driver::sdk;
using SteadyClock = std::chrono::steady_clock;

// Answers a fixed text and keeps nothing.
class TrivialTool final : public zor::driver::core::tool::Tool {
 public:
  TrivialTool() : definition_{"trivial", "", zor::Json::object(), {}} {}
  const zor::driver::core::tool::ToolDefinition& definition() const override { return definition_; }
  zor::driver::core::tool::ToolResult call(const zor::driver::core::tool::CallContext&, zor::Json) const override {
    return zor::driver::contract::tool_result_text("ok");
  }

 private:
  zor::driver::core::tool::ToolDefinition definition_;
};

// The runtime's services as the runtime's tests build them: a simulated
// desktop, a session registry and the process clock.
struct BenchRuntime {
  BenchRuntime() {
    factories = sdk::runtime::runtime_tool_factories(sessions);
    services.sessions = &sessions;
    services.clock = &zor::system_clock();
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
      inputs.clock = &zor::system_clock();
      inputs.platform = desktop.get();
      inputs.factories = &factories;
      return zor::driver::platform_windows::state::build_windows_driver_state(nullptr, std::nullopt, inputs);
    };
    services.recording_manager = [] { return std::make_shared<sdk::runtime::EmptyRecordingManager>(); };
    services.catalog = &zor::driver::core::tool::process_contract_catalog();
    services.tool_list_policies = [] { return zor::driver::core::tool::ToolListPolicies{}; };
    facts.session_id = 1;
    facts.window_station_ok = true;
  }

  zor::driver::core::session::SessionRegistry sessions{zor::system_clock()};
  zor::driver::core::home::MapEnvironment environment;
  std::unique_ptr<zor::platform::sim::SimDesktop> desktop =
      std::make_unique<zor::platform::sim::SimDesktop>(zor::system_clock());
  zor::driver::core::authz::AuthorizationEnvironment authorization{environment, *desktop, zor::system_clock()};
  zor::driver::platform_windows::state::ToolFactories factories;
  zor::driver::platform_windows::desktop_session::DesktopSessionFacts facts;
  sdk::runtime::EmbeddedRuntimeServices services;

  std::shared_ptr<sdk::runtime::EmbeddedRuntime> runtime;
  std::shared_ptr<TrivialTool> tool = std::make_shared<TrivialTool>();
  AbiTrustedSession handle;
};

BenchRuntime& bench_runtime() {
  static BenchRuntime* made = [] {
    auto* bench = new BenchRuntime();  // kept for the process's life
    auto runtime = sdk::runtime::create_embedded_runtime({}, bench->services);
    if (!runtime) std::abort();
    bench->runtime = std::move(*runtime);
    bench->runtime->state->registry->tools->register_shared(bench->tool);
    bench->handle.session = sdk::runtime::testing::open_session(bench->runtime, "bench", zor::system_clock());
    return bench;
  }();
  return *made;
}

double median_of(std::vector<double>& samples) {
  if (samples.empty()) return 0;
  auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), middle, samples.end());
  return *middle;
}

void report_median(benchmark::State& state, std::vector<double>& samples) {
  state.counters["median_us"] = benchmark::Counter(median_of(samples), benchmark::Counter::kAvgThreads);
}

void BM_DirectToolCall(benchmark::State& state) {
  BenchRuntime& bench = bench_runtime();
  std::vector<double> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    zor::driver::core::tool::CallContext context;
    auto result = bench.tool->call(context, zor::Json::object());
    benchmark::DoNotOptimize(result);
    samples.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
  }
  report_median(state, samples);
}

// The same call through the runtime's entry on the caller's thread: what the
// interface's threads and hand-offs add is the difference to the next one.
void BM_RuntimeCallDirect(benchmark::State& state) {
  BenchRuntime& bench = bench_runtime();
  std::vector<double> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    auto outcome = sdk::runtime::runtime_tool_call(bench.handle.session, "trivial", zor::Json::object());
    if (outcome.status != sdk::kAbiOk) {
      state.SkipWithError("the runtime call did not answer status 0");
      break;
    }
    benchmark::DoNotOptimize(outcome);
    samples.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
  }
  report_median(state, samples);
}

void BM_AbiCallToCompletion(benchmark::State& state) {
  BenchRuntime& bench = bench_runtime();
  static constexpr std::string_view kName = "trivial";
  static constexpr std::string_view kArgs = "{}";
  std::vector<double> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    auto [cell, receiver] = sdk::c_api::abi_completion_channel();
    AbiOperation* operation = nullptr;
    const AbiStatus status =
        sdk_abi_call(&bench.handle, reinterpret_cast<const unsigned char*>(kName.data()), kName.size(),
                     reinterpret_cast<const unsigned char*>(kArgs.data()), kArgs.size(),
                     sdk_abi_completion_callback, cell, &operation, nullptr);
    if (status != sdk::kAbiOk) {
      sdk::c_api::abi_completion_cell_free(cell);
      state.SkipWithError("sdk_abi_call refused the call");
      break;
    }
    auto done = receiver.wait(zor::system_clock(), zor::Clock::Steady::max());
    sdk_abi_operation_release(operation);
    if (!done || done->status != sdk::kAbiOk) {
      state.SkipWithError("the call did not complete with status 0");
      break;
    }
    samples.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
  }
  report_median(state, samples);
}

BENCHMARK(BM_DirectToolCall)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectToolCall)->Threads(16)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RuntimeCallDirect)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RuntimeCallDirect)->Threads(16)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AbiCallToCompletion)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AbiCallToCompletion)->Threads(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
