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

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>

#include "bench/common/embedded_runtime.h"
#include "driver/sdk/bound_session.h"
#include "driver/sdk/c_api/entries.h"
#include "driver/sdk/c_api/runtime_entries.h"
#include "driver/sdk/host_entries.h"
#include "driver/sdk/runtime/runtime.h"

namespace {

namespace sdk = zor::driver::sdk;

// The runtime's services with the entry services the SDK's C entries are
// bound over.
struct BoundBench : zor::bench::EmbeddedRuntimeBench {
  BoundBench() {
    entry_services.executor = [] { return std::expected<std::shared_ptr<void>, std::string>{}; };
    entry_services.runtime = &services;
    entry_services.slot = &slot;
  }

  sdk::EmbeddedRuntimeSlot slot;
  sdk::HostEntryServices entry_services;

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

void BM_DirectTrivialTool(benchmark::State& state) { zor::bench::direct_trivial_calls(state, *bound_bench().tool); }

void BM_BoundSessionCallJson(benchmark::State& state) {
  BoundBench& bench = bound_bench();
  zor::bench::median_timed_calls(state, [&] {
    auto result = sdk::session_call_tool_json(*bench.session, zor::bench::kTrivialToolName, "{}");
    if (!result || result->text != "ok") {
      state.SkipWithError("the bound call did not answer the tool's text");
      return false;
    }
    benchmark::DoNotOptimize(result);
    return true;
  });
}

BENCHMARK(BM_DirectTrivialTool)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoundSessionCallJson)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoundSessionCallJson)->Threads(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
