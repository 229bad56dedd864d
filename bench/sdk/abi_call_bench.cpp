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

#include <cstdlib>
#include <memory>
#include <string_view>

#include "bench/common/embedded_runtime.h"
#include "common/clock.h"
#include "driver/sdk/c_api/entries.h"
#include "driver/sdk/runtime/runtime.h"
#include "driver/sdk/runtime/tests/session_fixture.h"

namespace {

namespace sdk = zor::driver::sdk;

// The runtime's services with the runtime made from them and a session
// entered directly.
struct BenchRuntime : zor::bench::EmbeddedRuntimeBench {
  std::shared_ptr<sdk::runtime::EmbeddedRuntime> runtime;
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

void BM_DirectToolCall(benchmark::State& state) { zor::bench::direct_trivial_calls(state, *bench_runtime().tool); }

// The same call through the runtime's entry on the caller's thread: what the
// interface's threads and hand-offs add is the difference to the next one.
void BM_RuntimeCallDirect(benchmark::State& state) {
  BenchRuntime& bench = bench_runtime();
  zor::bench::median_timed_calls(state, [&] {
    auto outcome = sdk::runtime::runtime_tool_call(bench.handle.session, zor::bench::kTrivialToolName, zor::Json::object());
    if (outcome.status != sdk::kAbiOk) {
      state.SkipWithError("the runtime call did not answer status 0");
      return false;
    }
    benchmark::DoNotOptimize(outcome);
    return true;
  });
}

void BM_AbiCallToCompletion(benchmark::State& state) {
  BenchRuntime& bench = bench_runtime();
  static constexpr std::string_view kName = zor::bench::kTrivialToolName;
  static constexpr std::string_view kArgs = "{}";
  zor::bench::median_timed_calls(state, [&] {
    auto [cell, receiver] = sdk::c_api::abi_completion_channel();
    AbiOperation* operation = nullptr;
    const AbiStatus status =
        sdk_abi_call(&bench.handle, reinterpret_cast<const unsigned char*>(kName.data()), kName.size(),
                     reinterpret_cast<const unsigned char*>(kArgs.data()), kArgs.size(),
                     sdk_abi_completion_callback, cell, &operation, nullptr);
    if (status != sdk::kAbiOk) {
      sdk::c_api::abi_completion_cell_free(cell);
      state.SkipWithError("sdk_abi_call refused the call");
      return false;
    }
    auto done = receiver.wait(zor::system_clock(), zor::Clock::Steady::max());
    sdk_abi_operation_release(operation);
    if (!done || done->status != sdk::kAbiOk) {
      state.SkipWithError("the call did not complete with status 0");
      return false;
    }
    return true;
  });
}

BENCHMARK(BM_DirectToolCall)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectToolCall)->Threads(16)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RuntimeCallDirect)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RuntimeCallDirect)->Threads(16)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AbiCallToCompletion)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AbiCallToCompletion)->Threads(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
