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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "driver/contract/catalog.h"
#include "driver/contract/windows/rows.h"
#include "driver/contract/windows/window_state.h"
#include "driver/core/consent/approvals.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/home/environment.h"
#include "driver/core/args/runtime_output_keys.h"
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

// A window state as the tool writes it, with `rows` element rows.
Json window_state_result(std::size_t rows) {
  namespace windows = driver::contract::windows;
  Json elements = Json::array();
  for (std::size_t i = 0; i < rows; ++i) {
    windows::WindowElement element;
    element.element_index = i;
    element.role = i % 3 == 0 ? "button" : "text";
    element.depth = static_cast<std::uint32_t>(i % 12);
    element.element_token = "s0000002a:" + std::to_string(i);
    element.label = "Label " + std::to_string(i);
    element.value = i % 2 == 0 ? std::optional<std::string>("value") : std::nullopt;
    element.enabled = true;
    element.selected = false;
    element.actions = std::vector<std::string>{"invoke", "focus"};
    element.parent_index = i == 0 ? std::optional<std::uint64_t>() : std::optional<std::uint64_t>((i - 1) / 4);
    element.frame = windows::ElementFrame{double(i % 1000), double(i / 1000) * 20.5, 120, 24};
    elements.push_back(windows::to_json(element));
  }
  Json out = Json::object();
  out["pid"] = 4242;
  out["window_id"] = 132456;
  out["snapshot_id"] = "s0000002a";
  out["app_name"] = "Notepad";
  out["window_title"] = "Untitled - Notepad";
  out["elements"] = std::move(elements);
  out["element_count"] = rows;
  out["total_element_count"] = rows;
  out["returned_element_count"] = rows;
  out["truncated"] = false;
  out["tree_format"] = "elements";
  return out;
}

// `get_window_state`'s contract definition, answering a prepared result.
class WindowStateStubTool final : public tool::Tool {
 public:
  WindowStateStubTool()
      : definition_(tool::definition_from_contract(tool::process_contract_catalog(), "get_window_state")),
        result_(driver::contract::tool_result_set_structured(driver::contract::tool_result_text("window"),
                                                             window_state_result(4000))) {}
  const tool::ToolDefinition& definition() const override { return definition_; }
  // The copy of the prepared result stands for the tool building it.
  driver::contract::ToolResult call(const tool::CallContext&, Json) const override { return result_; }
  const driver::contract::ToolResult& result() const { return result_; }

 private:
  tool::ToolDefinition definition_;
  driver::contract::ToolResult result_;
};

struct PipelineBenchFixture {
  PipelineBenchFixture() {
    auto loaded = platform::sim::SimDesktop::from_text(R"({"self": {"pid": 4242}})", clock);
    if (!loaded) std::abort();
    desktop = std::move(*loaded);
    auto registry = std::make_shared<tool::ToolRegistry>();
    registry->register_shared(stub);
    registry->register_shared(click);
    registry->register_shared(window_state);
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

  pipeline::ToolCallRequest request(std::string tool = "get_screen_size",
                                    Json arguments = Json{{"session", "bench"}, {"monitor", 0}}) const {
    pipeline::ToolCallRequest out;
    out.tool_name = std::move(tool);
    out.arguments = std::move(arguments);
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
  std::shared_ptr<ClickStubTool> click = std::make_shared<ClickStubTool>();
  std::shared_ptr<WindowStateStubTool> window_state = std::make_shared<WindowStateStubTool>();
  pipeline::DriverContext driver;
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

void BM_ActionThroughPipeline(benchmark::State& state) {
  PipelineBenchFixture& f = fixture();
  const Json arguments{{"x", 10}, {"y", 20}, {"session", "bench"}};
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
