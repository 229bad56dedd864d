// get_browser_state's bind of a driver-launched window on Debian's headless
// Chromium (its own program: it needs the browser), with a platform that
// answers from memory, so the time is the bind's own and the DevTools round
// trips' (targets, windows, bounds), the shared connection reused.
// Target: median of 20 binds at most 50 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/common/timed_calls.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/tools/browser_state.h"
#include "driver/core/tool/tool.h"
#include "tests/support/chromium.h"

namespace {

using namespace std::chrono_literals;
namespace browser = zor::driver::core::browser;

void BM_ChromiumBindWindow(benchmark::State& state) {
  auto chromium = zor::infra::page::testing::Chromium::start();
  if (!chromium) {
    state.SkipWithError("Chromium is not installed");
    return;
  }
  auto loop = *browser::start_browser_cdp_loop();
  auto probe = browser::cdp_connect_websocket(loop, chromium->endpoint(), 10s);
  if (!probe) {
    state.SkipWithError(probe.error().c_str());
    return;
  }
  auto listed = browser::prove_native_window_target(**probe);
  if (!listed || listed->empty() || !listed->front().bounds) {
    state.SkipWithError("no page window");
    return;
  }
  const browser::WindowBounds bounds = *listed->front().bounds;
  const auto pid = static_cast<std::int64_t>(chromium->pid());
  auto platform = std::make_shared<browser::testing::FakeBrowserPlatform>();
  platform->identities[pid] = browser::ProcessIdentity{pid, 1, "/usr/lib/chromium/chromium"};
  platform->window =
      browser::NativeWindowProof{7, "Chromium", pid, pid, bounds.left, bounds.top, bounds.width, bounds.height, true};
  platform->discovered = browser::EndpointOwnershipProof{browser::EndpointOwnershipMethod::spawned_by_driver, pid,
                                                         pid, std::nullopt, chromium->endpoint(), 0};
  auto tool_state = browser::make_browser_tool_state(platform, zor::system_clock());
  browser::BrowserEngine engine(tool_state, browser::loop_connector(loop, zor::system_clock()));
  browser::OwnedBrowserLaunch launch;
  launch.identity = platform->identities[pid];
  launch.owners = {"s"};
  launch.browser_pid = pid;
  tool_state->launches.add(std::move(launch));
  const zor::Json arguments{{"session", "s"}, {"pid", pid}, {"window_id", 7}};
  const zor::driver::core::tool::CallContext call;
  auto first = browser::run_get_browser_state(engine, call, arguments);
  if (!std::holds_alternative<zor::driver::contract::ToolResult>(first)) {
    state.SkipWithError("the bind was refused");
    return;
  }
  zor::bench::timed_calls(state, [&] { benchmark::DoNotOptimize(browser::run_get_browser_state(engine, call, arguments)); });
}
BENCHMARK(BM_ChromiumBindWindow)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
