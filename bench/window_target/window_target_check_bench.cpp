// The window-target check in front of a window-action tool: a call that
// names a pid and its own window, through the check, the resolver and a tool
// that does nothing, against the same call through the resolver and the
// tool alone. The difference of the two medians is what the check adds: the
// window's owner read (IsWindow, GetWindowThreadProcessId on the simulated
// desktop) as a blocking step of the call.
//
//   BM_ResolverAndTool         the unwrapped chain
//   BM_CheckResolverAndTool    the registered chain

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/common/timed_calls.h"
#include "common/json.h"
#include "driver/core/targeting/window_target.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/tools/window_target_check.h"
#include "driver/platform-windows/win32/target_windows.h"
#include "platform/sim/desktop.h"

namespace {

using zor::Json;
namespace core = zor::driver::core;
namespace sim = zor::platform::sim;

constexpr const char* kDesktop = R"json({
  "processes": [{"pid": 100, "image": "C:\\Apps\\Editor.exe", "threads": [110]}],
  "windows": [{"id": "editor", "hwnd": "0xA10", "class": "Editor", "title": "Notes", "pid": 100, "thread": 110}]
})json";

class NoOpTool final : public core::tool::Tool {
 public:
  const core::tool::ToolDefinition& definition() const override { return definition_; }
  core::tool::ToolResult call(const core::tool::CallContext&, Json) const override { return {}; }

 private:
  core::tool::ToolDefinition definition_{"click", "", Json::object(), {}};
};

class NoTokens final : public core::targeting::ElementTokenPidResolver {
 public:
  core::snapshot::ElementTokenPidLookup resolve_element_token_pid(const Json&) const override { return {}; }
};

std::unique_ptr<sim::SimDesktop> desktop() {
  auto loaded = sim::SimDesktop::from_text(kDesktop);
  if (!loaded) {
    std::fprintf(stderr, "fixture: %s\n", loaded.error().c_str());
    std::abort();
  }
  return std::move(*loaded);
}

std::unique_ptr<core::tool::Tool> resolver_and_tool(sim::SimDesktop& desktop) {
  return std::make_unique<core::targeting::WindowTargetingTool>(
      std::make_unique<NoOpTool>(), std::make_shared<zor::driver::platform_windows::win32::Win32TargetWindowLister>(desktop),
      std::make_shared<NoTokens>());
}

void run_chain(benchmark::State& state, const core::tool::Tool& chain) {
  const Json arguments = Json::parse(R"({"pid":100,"window_id":2576,"x":10,"y":20})");
  const core::tool::CallContext context;
  zor::bench::timed_calls(state, [&] {
    auto result = chain.call(context, arguments);
    if (result.is_error.value_or(false)) state.SkipWithError("the chain refused");
    benchmark::DoNotOptimize(result);
  });
}

void BM_ResolverAndTool(benchmark::State& state) {
  auto sim = desktop();
  const auto chain = resolver_and_tool(*sim);
  run_chain(state, *chain);
}
BENCHMARK(BM_ResolverAndTool);

void BM_CheckResolverAndTool(benchmark::State& state) {
  auto sim = desktop();
  const zor::driver::platform_windows::tools::WindowTargetCheckTool chain(resolver_and_tool(*sim), *sim);
  run_chain(state, chain);
}
BENCHMARK(BM_CheckResolverAndTool);

std::optional<std::uint32_t> owner_read(zor::platform::Platform& platform, zor::platform::WindowId window) {
  auto& windows = platform.windows();
  if (!windows.is_window(window)) return std::nullopt;
  const auto read = windows.thread_process(window);
  if (!read || read->thread == 0 || read->process == 0) return std::nullopt;
  return read->process;
}

void BM_OwnerReadInline(benchmark::State& state) {
  auto sim = desktop();
  zor::bench::timed_calls(state, [&] {
    auto owner = owner_read(*sim, zor::platform::WindowId{0xA10});
    if (owner != 100u) state.SkipWithError("wrong owner");
    benchmark::DoNotOptimize(owner);
  });
}
BENCHMARK(BM_OwnerReadInline);

void BM_OwnerReadOnNewThread(benchmark::State& state) {
  auto sim = desktop();
  zor::platform::Platform* platform = sim.get();
  zor::bench::timed_calls(state, [&] {
    auto owner = core::tool::run_blocking_step<std::optional<std::uint32_t>>(
        sim->clock(), {}, std::nullopt, [platform] { return owner_read(*platform, zor::platform::WindowId{0xA10}); });
    if (!owner || *owner != 100u) state.SkipWithError("wrong owner");
    benchmark::DoNotOptimize(owner);
  });
}
BENCHMARK(BM_OwnerReadOnNewThread);

}  // namespace
