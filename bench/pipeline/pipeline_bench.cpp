// One call of a stub tool, straight to its `call` and through the whole
// tool-call sequence (admission, the consent phase, the tool, the lease
// released): standard mode, a bound authorization, a named session, no
// permission policy and nothing that asks consent. The difference is what
// the sequence costs every call. Each call is timed on its own; median and
// 99th percentile are reported as counters (ns).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "driver/core/consent/approvals.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/home/environment.h"
#include "driver/core/pipeline/pipeline.h"
#include "driver/core/recording/holder.h"
#include "platform/sim/desktop.h"

namespace {

using namespace zor;
using namespace zor::driver::core;

class StubTool final : public tool::Tool {
 public:
  StubTool() {
    definition_.name = "get_screen_size";
    definition_.input_schema = Json{{"type", "object"},
                                    {"properties", {{"session", Json::object()}, {"monitor", Json::object()}}},
                                    {"additionalProperties", false}};
  }
  const tool::ToolDefinition& definition() const override { return definition_; }
  driver::contract::ToolResult call(const tool::CallContext&, Json arguments) const override {
    benchmark::DoNotOptimize(arguments);
    return driver::contract::tool_result_text("ok");
  }

 private:
  tool::ToolDefinition definition_;
};

struct PipelineBenchFixture {
  PipelineBenchFixture() {
    auto loaded = platform::sim::SimDesktop::from_text(R"({"self": {"pid": 4242}})", clock);
    if (!loaded) std::abort();
    desktop = std::move(*loaded);
    auto registry = std::make_shared<tool::ToolRegistry>();
    registry->register_shared(stub);
    driver.tools = registry;
    driver.sessions = &sessions;
    driver.revoked = &revoked;
    driver.launched = &launched;
    driver.processes = &desktop->processes();
    driver.policies = authz::PermissionPolicies{};
    driver.consent = &consent;
    driver.platform = desktop.get();
    driver.environment = &environment;
    driver.recording = &recording;

    auto context = std::make_shared<authz::SessionAuthorizationContext>();
    context->runtime_id = authz::RuntimeIdentifier{0x01, 0x02};
    context->permission_mode = authz::PermissionMode::standard;
    authz::SessionAuthorizationLimits limits;
    limits.deadline = clock.now() + std::chrono::hours(1);
    context->authorization = std::make_shared<authz::SessionAuthorization>(clock, limits);
    authority = pipeline::CallAuthority{context, true};
  }

  pipeline::ToolCallRequest request() const {
    pipeline::ToolCallRequest out;
    out.tool_name = "get_screen_size";
    out.arguments = Json{{"session", "bench"}, {"monitor", 0}};
    out.authority = authority;
    out.transport_label = "conn-1";
    return out;
  }

  ManualClock clock;
  session::SessionRegistry sessions{clock};
  tool::RevokedRuntimes revoked;
  consent::LaunchedProcessRegistry launched;
  consent::ConsentState consent{clock, sessions};
  home::MapEnvironment environment;
  recording::NoRecordingHolder recording;
  std::unique_ptr<platform::sim::SimDesktop> desktop;
  std::shared_ptr<StubTool> stub = std::make_shared<StubTool>();
  pipeline::DriverContext driver;
  pipeline::CallAuthority authority;
};

PipelineBenchFixture& fixture() {
  static PipelineBenchFixture instance;
  return instance;
}

template <class Call>
void timed_calls(benchmark::State& state, Call&& call) {
  std::vector<double> samples;
  samples.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto stop = std::chrono::steady_clock::now();
    samples.push_back(std::chrono::duration<double, std::nano>(stop - start).count());
  }
  std::sort(samples.begin(), samples.end());
  state.counters["median_ns"] = samples[samples.size() / 2];
  state.counters["p99_ns"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

void BM_DirectCall(benchmark::State& state) {
  PipelineBenchFixture& f = fixture();
  timed_calls(state, [&] {
    // What a direct caller does too: its own copy of the arguments.
    pipeline::ToolCallRequest r = f.request();
    auto result = f.stub->call(tool::CallContext{}, std::move(r.arguments));
    benchmark::DoNotOptimize(result);
  });
}
BENCHMARK(BM_DirectCall);

void BM_ThroughPipeline(benchmark::State& state) {
  PipelineBenchFixture& f = fixture();
  timed_calls(state, [&] {
    auto result = pipeline::run_tool_call_pipeline(f.driver, f.request(), tool::CallContext{});
    if (!result || result->is_error.value_or(false)) std::abort();
    benchmark::DoNotOptimize(result);
  });
}
BENCHMARK(BM_ThroughPipeline);

}  // namespace
