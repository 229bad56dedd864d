// run_script's engine helper: from spawn to the outcome of `return 1`
// (with the helper's own parts: JS_Init, the context with its built-in
// code, the prelude), and one driver-call round trip with an immediate
// reply.
#include <benchmark/benchmark.h>

#include "driver/core/script/engine_process.h"

namespace {

using namespace zor::driver::core::script;
using namespace std::chrono_literals;

void SpawnToOutcome(benchmark::State& state) {
  double init = 0, context = 0, prelude = 0;
  for (auto _ : state) {
    auto process = ScriptEngineProcess::spawn(ZOR_SCRIPT_ENGINE_PATH, zor::system_clock());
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

void HostRoundTrip(benchmark::State& state) {
  auto process = ScriptEngineProcess::spawn(ZOR_SCRIPT_ENGINE_PATH, zor::system_clock());
  if (!process) {
    state.SkipWithError(process.error().c_str());
    return;
  }
  EngineStart start;
  start.script = "for (;;) await zor.call('noop', {});";
  start.time_left = 1h;
  start.max_calls = 0xFFFFFFFFu;
  (*process)->start(start);
  for (auto _ : state) {
    auto record = (*process)->next(zor::system_clock().now() + 20s, {});
    auto* request = std::get_if<HostRequest>(&record);
    if (request == nullptr) {
      state.SkipWithError("no request");
      return;
    }
    (*process)->reply(request->id, HostReply{Json(nullptr)});
  }
  (*process)->kill_and_reap();
}
BENCHMARK(HostRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
