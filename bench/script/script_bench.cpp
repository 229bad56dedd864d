// run_script's engine helper: from spawn to the outcome of `return 1`
// (with the helper's own parts: JS_Init, the context with its built-in
// code, the prelude), and one driver-call round trip with an immediate
// reply.
//
// The bridge's cost per driver call: a script making 100 calls of a no-op
// registered tool through the whole run_script execution and the script
// bridge, less the same script without the calls, per call; beside it, the
// same 100 nested calls made directly. Counters in microseconds per call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/common/pipeline_driver.h"
#include "driver/core/pipeline/nested_entry.h"
#include "driver/core/script/engine_process.h"
#include "driver/core/script/execution.h"
#include "driver/core/script/host_operations.h"
#include "tests/support/build_paths.h"

namespace {

using namespace zor::driver::core::script;
using namespace std::chrono_literals;

void SpawnToOutcome(benchmark::State& state) {
  double init = 0, context = 0, prelude = 0;
  for (auto _ : state) {
    auto process = ScriptEngineProcess::spawn(zor::build_paths::script_engine, zor::system_clock());
    if (!process) {
      state.SkipWithError(process.error().c_str());
      return;
    }
    EngineStart start;
    start.script = "return 1";
    (*process)->start(start);
    auto record = (*process)->next(zor::system_clock().now() + 20s, {});
    auto* outcome = std::get_if<ScriptOutcome>(&record);
    if (outcome == nullptr) {
      state.SkipWithError("no outcome");
      return;
    }
    init += outcome->timings.init_ms;
    context += outcome->timings.context_ms;
    prelude += outcome->timings.prelude_ms;
    (*process)->kill_and_reap();
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["js_init_ms"] = init / n;
  state.counters["context_ms"] = context / n;
  state.counters["prelude_ms"] = prelude / n;
}
BENCHMARK(SpawnToOutcome)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// CPU time of a process's threads whose name starts with `prefix`, in
// microseconds (the scheduler's own account, in nanoseconds).
double threads_cpu_us(pid_t pid, std::string_view prefix) {
  double total = 0;
  std::error_code error;
  auto dir = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (const auto& task : std::filesystem::directory_iterator(dir, error)) {
    std::ifstream comm_file(task.path() / "comm");
    std::string comm;
    std::getline(comm_file, comm);
    if (comm.rfind(prefix, 0) != 0) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    double ns = 0;
    if (schedstat >> ns) total += ns / 1000.0;
  }
  return total;
}

double process_cpu_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The parent waits as the execution does: every wait with the run's one
// deadline. Counters: CPU per round trip of the parent process (its calling
// thread is the benchmark's CPU time), of the helper's engine thread
// ("zor-run-script") and of the helper's reader thread ("zor-run-reader").
void HostRoundTrip(benchmark::State& state) {
  auto process = ScriptEngineProcess::spawn(zor::build_paths::script_engine, zor::system_clock());
  if (!process) {
    state.SkipWithError(process.error().c_str());
    return;
  }
  EngineStart start;
  start.script = "for (;;) await zor.call('noop', {});";
  start.time_left = 1h;
  start.max_calls = 0xFFFFFFFFu;
  (*process)->start(start);
  const auto deadline = zor::system_clock().now() + 1h;
  const pid_t helper = (*process)->pid();
  const double engine0 = threads_cpu_us(helper, "zor-run-script");
  const double reader0 = threads_cpu_us(helper, "zor-run-reader");
  const double parent0 = process_cpu_us();
  for (auto _ : state) {
    auto record = (*process)->next(deadline, {});
    auto* request = std::get_if<HostRequest>(&record);
    if (request == nullptr) {
      state.SkipWithError("no request");
      return;
    }
    (*process)->reply(request->id, HostReply{Json(nullptr)});
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["parent_cpu_us"] = (process_cpu_us() - parent0) / n;
  state.counters["engine_thread_cpu_us"] = (threads_cpu_us(helper, "zor-run-script") - engine0) / n;
  state.counters["reader_thread_cpu_us"] = (threads_cpu_us(helper, "zor-run-reader") - reader0) / n;
  (*process)->kill_and_reap();
}
BENCHMARK(HostRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A read tool that does nothing.
class NoopTool final : public zor::driver::core::tool::Tool {
 public:
  NoopTool() {
    definition_.name = "list_apps";
    definition_.input_schema = zor::Json{{"type", "object"}};
  }
  const zor::driver::core::tool::ToolDefinition& definition() const override { return definition_; }
  bool holds_standing_grant(const zor::driver::core::tool::CallContext&, std::string_view,
                            const zor::Json&) const override {
    return true;
  }
  zor::driver::contract::ToolResult call(const zor::driver::core::tool::CallContext&, zor::Json) const override {
    return zor::driver::contract::tool_result_text("ok");
  }

 private:
  zor::driver::core::tool::ToolDefinition definition_;
};

void BridgePerCall(benchmark::State& state) {
  namespace core = zor::driver::core;
  zor::bench::PipelineDriver fixture;
  fixture.registry->register_shared(std::make_shared<NoopTool>());
  core::tool::CallContext call;
  call.authority = fixture.authorization;
  call.authority_bound = true;
  ExecutionSettings settings;
  settings.helper = zor::build_paths::script_engine;
  settings.bridge = [&](ScriptCallContext& context, const core::tool::CallContext& operation, std::string_view op,
                        const zor::Json& args) { return script_driver_bridge(context, operation, fixture.driver, op, args); };
  ScriptRunRequest with_calls;
  with_calls.script = "for (let i = 0; i < 100; i++) await zor.call('list_apps', {}); return 1;";
  with_calls.max_calls = 100;
  with_calls.registry = fixture.registry;
  ScriptRunRequest without = with_calls;
  without.script = "for (let i = 0; i < 100; i++) await null; return 1;";
  using Clock = std::chrono::steady_clock;
  auto micros = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
  double bridge = 0, direct = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto empty = run_script_execution(without, call, settings);
    auto t1 = Clock::now();
    auto full = run_script_execution(with_calls, call, settings);
    auto t2 = Clock::now();
    if (!empty || !full || full->is_error.value_or(false)) {
      state.SkipWithError("the script did not finish");
      return;
    }
    for (int i = 0; i < 100; ++i) {
      auto result = core::pipeline::bind_nested_action_to_session(fixture.driver, "list_apps", zor::Json::object(), &call);
      benchmark::DoNotOptimize(result);
    }
    auto t3 = Clock::now();
    bridge += (micros(t2 - t1) - micros(t1 - t0)) / 100.0;
    direct += micros(t3 - t2) / 100.0;
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["bridge_us_per_call"] = bridge / n;
  state.counters["direct_nested_us_per_call"] = direct / n;
}
BENCHMARK(BridgePerCall)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
