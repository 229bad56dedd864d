// One host call of a stub tool, straight to its `call` and through the whole
// entry: the runtime gate, the post-action wait (fast path off) and the
// tool-call sequence (admission, consent phase, dispatch and completion) in
// standard mode with a bound authorization, a named session, no policy, no
// history and no recording. Then the same with a 20-rule YAML policy in
// force, and with a tool whose result carries 1 MB of text. Each call is
// timed on its own; median and 99th percentile are reported as counters
// (ns). What the entry costs is the gated median minus the direct one.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/common/pipeline_driver.h"
#include "bench/common/timed_calls.h"
#include "driver/core/hints/batching_hint.h"
#include "driver/core/hints/fast_path.h"
#include "driver/core/pipeline/gated.h"
#include "driver/core/pipeline/pipeline.h"
#include "driver/core/policy/loading.h"
#include "driver/core/policy/permission_policy.h"

namespace {

using namespace zor;
using namespace zor::driver::core;

// A read-only tool of the contract's name, so that the sequence knows its
// risk; "large": true makes it answer 1 MB of text.
class GatedStubTool final : public tool::Tool {
 public:
  GatedStubTool() : small_("ok"), large_(std::size_t{1} << 20, 'x') {
    definition_.name = "get_screen_size";
    definition_.input_schema =
        Json{{"type", "object"},
             {"properties", {{"session", Json::object()}, {"note", Json::object()}, {"large", Json::object()}}},
             {"additionalProperties", false}};
  }
  const tool::ToolDefinition& definition() const override { return definition_; }
  bool holds_standing_grant(const tool::CallContext&, std::string_view, const Json&) const override { return true; }
  driver::contract::ToolResult call(const tool::CallContext&, Json arguments) const override {
    benchmark::DoNotOptimize(arguments);
    return driver::contract::tool_result_text(arguments.contains("large") ? large_ : small_);
  }

 private:
  tool::ToolDefinition definition_;
  std::string small_;
  std::string large_;
};

// 20 rules for other tools, then the called tool's rule with a pattern.
std::string twenty_rule_policy() {
  std::string text = "allow:\n";
  for (int i = 0; i < 19; ++i) {
    text += "  - tool: tool_" + std::to_string(i) + "\n    constraints:\n      note: {pattern: '^n" +
            std::to_string(i) + "-[a-z]{1,40}$', max_length: 200}\n";
  }
  text += "  - tool: get_screen_size\n    constraints:\n      note: {pattern: '^[a-z][a-z0-9 ._-]{0,120}$', "
          "max_length: 200}\n";
  return text + "deny: [kill_app]\n";
}

struct GatedBenchFixture : bench::PipelineDriver {
  GatedBenchFixture() {
    registry->register_shared(stub);
    driver.fast_path = &fast_path;
    driver.batching = &batching;
    fast_path.store(hints::FastPathMode::off);

    auto compiled = policy::compile_yaml_permission_policy(twenty_rule_policy());
    if (!compiled) std::abort();
    yaml_slot = policy::LoadedPermissionPolicy{std::string(64, '0'), std::move(*compiled)};
    with_policy = driver;
    with_policy.policies = authz::PermissionPolicies{nullptr, &yaml_slot};
    inherited.transport_label = "conn-1";
  }

  hints::FastPathSwitch fast_path;
  hints::ConsecutiveActionCounts batching{clock};
  std::shared_ptr<GatedStubTool> stub = std::make_shared<GatedStubTool>();
  policy::PolicySlot yaml_slot;
  pipeline::DriverContext with_policy;
  tool::InheritedCallContext inherited;
  pipeline::RuntimeGate gate{0};
};

GatedBenchFixture& gated_fixture() {
  static GatedBenchFixture instance;
  return instance;
}

Json bench_arguments(bool large = false) {
  Json arguments{{"session", "bench"}, {"note", "quarterly report draft"}};
  if (large) arguments["large"] = true;
  return arguments;
}

void gated_call(const pipeline::DriverContext& driver, bool large = false) {
  GatedBenchFixture& f = gated_fixture();
  pipeline::GatedRuntime runtime{f.gate, driver, f.clock, {}, std::nullopt};
  auto result =
      pipeline::call_tool_gated(runtime, f.inherited, bench_arguments(large), "get_screen_size", f.authorization, true);
  if (!result || result->is_error.value_or(false)) {
    std::fputs(result ? driver::contract::tool_result_to_mcp_text(*result).c_str() : "no result", stderr);
    std::abort();
  }
  benchmark::DoNotOptimize(result);
}

void BM_DirectStubCall(benchmark::State& state) {
  GatedBenchFixture& f = gated_fixture();
  bench::timed_calls(state, [&] {
    auto result = f.stub->call(tool::CallContext{}, bench_arguments());
    benchmark::DoNotOptimize(result);
  });
}
BENCHMARK(BM_DirectStubCall);

void BM_GatedCall(benchmark::State& state) {
  bench::timed_calls(state, [&] { gated_call(gated_fixture().driver); });
}
BENCHMARK(BM_GatedCall);

void BM_GatedCallTwentyRulePolicy(benchmark::State& state) {
  bench::timed_calls(state, [&] { gated_call(gated_fixture().with_policy); });
}
BENCHMARK(BM_GatedCallTwentyRulePolicy);

void BM_DirectOneMegabyteResult(benchmark::State& state) {
  GatedBenchFixture& f = gated_fixture();
  bench::timed_calls(state, [&] {
    auto result = f.stub->call(tool::CallContext{}, bench_arguments(true));
    benchmark::DoNotOptimize(result);
  });
}
BENCHMARK(BM_DirectOneMegabyteResult);

// The sequence alone, without the gate and the post-action wait.
void sequence_call(bool large) {
  GatedBenchFixture& f = gated_fixture();
  pipeline::ToolCallRequest request;
  request.tool_name = "get_screen_size";
  request.arguments = bench_arguments(large);
  request.authority = pipeline::CallAuthority{f.authorization, true};
  request.transport_label = f.inherited.transport_label;
  auto result = pipeline::run_tool_call_pipeline(f.driver, std::move(request), tool::CallContext{});
  if (!result || result->is_error.value_or(false)) std::abort();
  benchmark::DoNotOptimize(result);
}

void BM_SequenceCall(benchmark::State& state) {
  bench::timed_calls(state, [&] { sequence_call(false); });
}
BENCHMARK(BM_SequenceCall);

void BM_SequenceOneMegabyteResult(benchmark::State& state) {
  bench::timed_calls(state, [&] { sequence_call(true); });
}
BENCHMARK(BM_SequenceOneMegabyteResult);

void BM_GatedOneMegabyteResult(benchmark::State& state) {
  bench::timed_calls(state, [&] { gated_call(gated_fixture().driver, true); });
}
BENCHMARK(BM_GatedOneMegabyteResult);

}  // namespace
