// One call of a stub tool, straight to its `call` and through the whole
// tool-call sequence (admission, the consent phase, the tool, the lease
// released): standard mode, a bound authorization, a named session, no
// permission policy and nothing that asks consent. The difference is what
// the sequence costs every call. Each call is timed on its own; median and
// 99th percentile are reported as counters (ns).
//
// Two calls whose completion does real work: an action tool (`click`, the
// desktop lane taken and released, the action record derived and turned
// into the public action result, checked as typed output), and a
// `get_window_state` answering a structured result of about 1 MB (its
// runtime labels restored and its typed output checked).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <memory>

#include "bench/common/pipeline_driver.h"
#include "bench/common/timed_calls.h"
#include "bench/common/window_state_sample.h"
#include "driver/contract/catalog.h"
#include "driver/core/args/runtime_output_keys.h"
#include "driver/core/pipeline/pipeline.h"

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

// `click`'s contract definition, answering a confirmed click.
class ClickStubTool final : public tool::Tool {
 public:
  ClickStubTool() : definition_(tool::definition_from_contract(tool::process_contract_catalog(), "click")) {}
  const tool::ToolDefinition& definition() const override { return definition_; }
  driver::contract::ToolResult call(const tool::CallContext&, Json arguments) const override {
    benchmark::DoNotOptimize(arguments);
    return driver::contract::tool_result_set_structured(
        driver::contract::tool_result_text("\xE2\x9C\x85 Clicked"),
        Json{{"effect", "confirmed"},
             {"route", "ax"},
             {"evidence", Json::array({Json{{"kind", "window_change"}, {"detail", "title changed"}}})}});
  }

 private:
  tool::ToolDefinition definition_;
};

// `get_window_state`'s contract definition, answering a prepared result.
class WindowStateStubTool final : public tool::Tool {
 public:
  WindowStateStubTool()
      : definition_(tool::definition_from_contract(tool::process_contract_catalog(), "get_window_state")),
        result_(driver::contract::tool_result_set_structured(driver::contract::tool_result_text("window"),
                                                             bench::window_state_sample(4000))) {}
  const tool::ToolDefinition& definition() const override { return definition_; }
  // The copy of the prepared result stands for the tool building it.
  driver::contract::ToolResult call(const tool::CallContext&, Json) const override { return result_; }
  const driver::contract::ToolResult& result() const { return result_; }

 private:
  tool::ToolDefinition definition_;
  driver::contract::ToolResult result_;
};

struct PipelineBenchFixture : bench::PipelineDriver {
  PipelineBenchFixture() {
    registry->register_shared(stub);
    registry->register_shared(click);
    registry->register_shared(window_state);
    authority = pipeline::CallAuthority{authorization, true};
  }

  pipeline::ToolCallRequest request(std::string tool = "get_screen_size",
                                    Json arguments = Json{{"session", "bench"}, {"monitor", 0}}) const {
    pipeline::ToolCallRequest out;
    out.tool_name = std::move(tool);
    out.arguments = std::move(arguments);
    out.authority = authority;
    out.transport_label = "conn-1";
    return out;
  }

  std::shared_ptr<StubTool> stub = std::make_shared<StubTool>();
  std::shared_ptr<ClickStubTool> click = std::make_shared<ClickStubTool>();
  std::shared_ptr<WindowStateStubTool> window_state = std::make_shared<WindowStateStubTool>();
  pipeline::CallAuthority authority;
};

PipelineBenchFixture& fixture() {
  static PipelineBenchFixture instance;
  return instance;
}

// A call the benchmark expects to succeed failed: say why, then stop.
[[noreturn]] void fail_with(const std::expected<driver::contract::ToolResult, pipeline::Cancelled>& result) {
  std::string text = "cancelled";
  if (result && !result->content.empty()) {
    if (const auto* item = std::get_if<driver::contract::TextContent>(&result->content.front())) text = item->text;
  }
  std::fprintf(stderr, "the call failed: %s\n", text.c_str());
  std::abort();
}

using bench::timed_calls;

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

void BM_ActionThroughPipeline(benchmark::State& state) {
  PipelineBenchFixture& f = fixture();
  const Json arguments{
      {"x", 10}, {"y", 20}, {"target", {{"kind", "window"}, {"pid", 100}, {"window_id", 132456}}},
      {"delivery_mode", "foreground"}, {"session", "bench"}};
  timed_calls(state, [&] {
    auto result = pipeline::run_tool_call_pipeline(f.driver, f.request("click", arguments), tool::CallContext{});
    if (!result || result->is_error.value_or(false)) fail_with(result);
    benchmark::DoNotOptimize(result);
  });
}
BENCHMARK(BM_ActionThroughPipeline);

// The 1 MB result: the tool's copy of it alone, then the whole call.
void BM_WindowStateResultCopy(benchmark::State& state) {
  PipelineBenchFixture& f = fixture();
  timed_calls(state, [&] {
    auto result = f.window_state->call(tool::CallContext{}, Json::object());
    benchmark::DoNotOptimize(result);
  });
}
BENCHMARK(BM_WindowStateResultCopy)->Unit(benchmark::kMicrosecond);

void BM_WindowStateThroughPipeline(benchmark::State& state) {
  PipelineBenchFixture& f = fixture();
  const Json arguments{{"window_id", 132456}, {"pid", 100}, {"session", "bench"}};
  timed_calls(state, [&] {
    auto result =
        pipeline::run_tool_call_pipeline(f.driver, f.request("get_window_state", arguments), tool::CallContext{});
    if (!result || result->is_error.value_or(false)) fail_with(result);
    benchmark::DoNotOptimize(result);
  });
  state.counters["result_bytes"] =
      static_cast<double>(zor::compact(*f.window_state->result().structured_content).size());
}
BENCHMARK(BM_WindowStateThroughPipeline)->Unit(benchmark::kMicrosecond);

// Where the time of the 1 MB call goes: its completion's two walks of the
// result. The label restoring changes the result, so it works on a fresh
// copy made outside the timing.
void BM_WindowStateRestoreOutputKeys(benchmark::State& state) {
  PipelineBenchFixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    driver::contract::ToolResult result = f.window_state->result();
    state.ResumeTiming();
    driver::core::args::restore_runtime_output_keys(result, "__zor_runtime_01020000000000000000000000000000:");
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    { driver::contract::ToolResult gone = std::move(result); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WindowStateRestoreOutputKeys)->Unit(benchmark::kMicrosecond);

// The typed check as completion makes it: in place, on the structured
// content the result holds.
void BM_WindowStateTypedOutputCheck(benchmark::State& state) {
  PipelineBenchFixture& f = fixture();
  const Json& structured = *f.window_state->result().structured_content;
  for (auto _ : state) {
    const auto check = driver::contract::validate_tool_structured_output("get_window_state", structured);
    if (check.outcome != driver::contract::StructuredOutputCheck::Outcome::valid) std::abort();
    benchmark::DoNotOptimize(check);
  }
}
BENCHMARK(BM_WindowStateTypedOutputCheck)->Unit(benchmark::kMicrosecond);

}  // namespace
