// One tool call through a bound embedded session, `session_call_tool_json`
// from the argument text to the typed result, against calling the same
// trivial tool directly; alone and with 16 callers on the one session.
// Target: the bound session adds at most 100 µs (median) over the direct
// call.
//
// The runtime is built over a simulated desktop as the runtime's tests
// build it, with one trivial tool registered; the session is bound through
// the SDK over the trusted-session entry's body and the process's C call
// entry. Each thread keeps its own per-call samples; the counter
// `median_us` is their median (averaged over the threads).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "driver/contract/tool_result.h"
#include "driver/core/authz/permission_modes.h"
#include "driver/core/policy/loading.h"
#include "driver/platform-windows/state/build.h"
#include "driver/sdk/bound_session.h"
#include "driver/sdk/c_api/entries.h"
#include "driver/sdk/c_api/runtime_entries.h"
#include "driver/sdk/host_entries.h"
#include "driver/sdk/runtime/runtime.h"
#include "driver/sdk/runtime/stand_ins.h"
#include "platform/sim/desktop.h"

namespace {

namespace sdk = zor::driver::sdk;
using SteadyClock = std::chrono::steady_clock;

class BoundTrivialTool final : public zor::driver::core::tool::Tool {
 public:
  BoundTrivialTool() : definition_{"trivial", "", zor::Json::object(), {}} {}
  const zor::driver::core::tool::ToolDefinition& definition() const override { return definition_; }
  zor::driver::core::tool::ToolResult call(const zor::driver::core::tool::CallContext&, zor::Json) const override {
    return zor::driver::contract::tool_result_text("ok");
  }

 private:
  zor::driver::core::tool::ToolDefinition definition_;
};

struct BoundBench {
  BoundBench() {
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
    entry_services.executor = [] { return std::expected<void, std::string>{}; };
    entry_services.runtime = &services;
    entry_services.slot = &slot;
  }

  zor::driver::core::session::SessionRegistry sessions{zor::system_clock()};
  zor::driver::core::home::MapEnvironment environment;
  std::unique_ptr<zor::platform::sim::SimDesktop> desktop =
      std::make_unique<zor::platform::sim::SimDesktop>(zor::system_clock());
  zor::driver::core::authz::AuthorizationEnvironment authorization{environment, *desktop, zor::system_clock()};
  zor::driver::platform_windows::state::ToolFactories factories;
  zor::driver::platform_windows::desktop_session::DesktopSessionFacts facts;
  sdk::runtime::EmbeddedRuntimeServices services;
  sdk::EmbeddedRuntimeSlot slot;
  sdk::HostEntryServices entry_services;

  std::shared_ptr<BoundTrivialTool> tool = std::make_shared<BoundTrivialTool>();
  std::shared_ptr<sdk::DriverBackend> backend;
  std::shared_ptr<sdk::BoundSession> session;
};

BoundBench& bound_bench() {
  static BoundBench* made = [] {
    auto* bench = new BoundBench();  // kept for the process's life
    sdk::HostRuntimeEntries entries = sdk::c_api::process_host_runtime_entries();
    entries.create = [bench](const unsigned char* ptr, std::size_t len, AbiDriver** out, sdk::AbiBuffer* error) {
      return sdk::abi_create_embedded_runtime_on(bench->entry_services, ptr, len, out, error);
    };
    entries.destroy = [](AbiDriver** slot) { sdk::abi_destroy_driver_on(slot); };
    entries.create_session = [bench](AbiDriver* handle, const unsigned char* ptr, std::size_t len,
                                     AbiTrustedSession** out, sdk::AbiBuffer* error) {
      std::shared_ptr<sdk::runtime::TrustedRuntimeSession> session;
      const auto status = sdk::abi_create_trusted_session_on(bench->entry_services, handle, ptr, len, &session, error);
      *out = status == sdk::kAbiOk ? new AbiTrustedSession{std::move(session)} : nullptr;
      return status;
    };
    sdk::EmbeddedDriverOptions driver_options;
    driver_options.authorization.allowed_modes = {sdk::PermissionMode::standard};
    driver_options.authorization.compatibility_mode = sdk::PermissionMode::standard;
    driver_options.authorization.max_session_ttl_seconds = 86400;
    driver_options.authorization.max_idle_ttl_seconds = 3600;
    auto driver = sdk::sdk_embedded_driver_new(entries, driver_options, sdk::ClientKind::unknown);
    if (!driver) {
      std::fprintf(stderr, "create embedded driver: %s\n", driver.error().text().c_str());
      std::abort();
    }
    (*driver)->with_handle(
        [bench](AbiDriver* handle) { handle->runtime->state->registry->tools->register_shared(bench->tool); });
    bench->backend = sdk::make_driver_backend(sdk::DriverBackend::Embedded{std::move(*driver)});
    sdk::TrustedSessionOptions options;
    options.public_session = "bench";
    options.ttl_seconds = 86400;
    options.idle_ttl_seconds = 3600;
    auto bound = sdk::sdk_service_bind_session(*bench->backend, std::move(options));
    if (!bound) {
      std::fprintf(stderr, "bind: %s\n", bound.error().text().c_str());
      std::abort();
    }
    bench->session = std::move(*bound);
    return bench;
  }();
  return *made;
}

double bound_median(std::vector<double>& samples) {
  if (samples.empty()) return 0;
  auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), middle, samples.end());
  return *middle;
}

void bound_report(benchmark::State& state, std::vector<double>& samples) {
  state.counters["median_us"] = benchmark::Counter(bound_median(samples), benchmark::Counter::kAvgThreads);
}

void BM_DirectTrivialTool(benchmark::State& state) {
  BoundBench& bench = bound_bench();
  std::vector<double> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    zor::driver::core::tool::CallContext context;
    auto result = bench.tool->call(context, zor::Json::object());
    benchmark::DoNotOptimize(result);
    samples.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
  }
  bound_report(state, samples);
}

void BM_BoundSessionCallJson(benchmark::State& state) {
  BoundBench& bench = bound_bench();
  std::vector<double> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    auto result = sdk::session_call_tool_json(*bench.session, "trivial", "{}");
    if (!result || result->text != "ok") {
      state.SkipWithError("the bound call did not answer the tool's text");
      break;
    }
    benchmark::DoNotOptimize(result);
    samples.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
  }
  bound_report(state, samples);
}

BENCHMARK(BM_DirectTrivialTool)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoundSessionCallJson)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoundSessionCallJson)->Threads(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
