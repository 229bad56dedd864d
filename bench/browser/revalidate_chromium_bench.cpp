// A full binding revalidation on Debian's headless Chromium (its own
// program: it needs the browser): the sixteen checks of a driver-owned
// binding, with a platform that answers from memory, so the time is the
// engine's and the DevTools round trips' (listing, windows, bounds, attach,
// "Page.enable"), the connection shared between calls.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "bench/common/timed_calls.h"
#include "driver/core/browser/engine/revalidate.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/tool/tool.h"
#include "tests/support/chromium.h"

namespace {

using namespace std::chrono_literals;
namespace browser = zor::driver::core::browser;

void BM_ChromiumRevalidateBinding(benchmark::State& state) {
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
  auto created = browser::cdp_send_command(**probe, "Target.createTarget", {{"url", "about:blank"}}, {}, 20s);
  auto listed = browser::prove_native_window_target(**probe);
  if (!created || !listed) {
    state.SkipWithError("no page target");
    return;
  }
  const std::string page_target = (*created)["targetId"].get<std::string>();
  const browser::PageTargetWindow* page = browser::find_page_target_window(*listed, page_target);
  if (page == nullptr || !page->bounds) {
    state.SkipWithError("the page has no window");
    return;
  }
  const auto pid = static_cast<std::int64_t>(chromium->pid());
  auto platform = std::make_shared<browser::testing::FakeBrowserPlatform>();
  platform->identities[pid] = browser::ProcessIdentity{pid, 1, "/usr/lib/chromium/chromium"};
  platform->window = browser::NativeWindowProof{
      7,   "about:blank", pid, pid, page->bounds->left, page->bounds->top, page->bounds->width, page->bounds->height,
      true};
  platform->discovered = browser::EndpointOwnershipProof{
      browser::EndpointOwnershipMethod::spawned_by_driver, pid, pid, std::nullopt, chromium->endpoint(), 0};
  auto tool_state = browser::make_browser_tool_state(platform, zor::system_clock());
  browser::BrowserEngine engine(tool_state, browser::loop_connector(loop, zor::system_clock()));
  browser::OwnedBrowserLaunch launch;
  launch.identity = platform->identities[pid];
  launch.owners = {"s"};
  launch.browser_pid = pid;
  tool_state->launches.add(std::move(launch));
  browser::BrowserTargetRecord record;
  record.process =
      zor::driver::core::consent::ProcessIdentity{1, "/usr/lib/chromium/chromium", static_cast<std::uint64_t>(pid)};
  record.pid = static_cast<std::uint64_t>(pid);
  record.cdp_window_id = static_cast<std::uint64_t>(*page->window_id);
  record.endpoint_url = chromium->endpoint();
  record.window_id = 7;
  browser::BrowserTabRecord tab;
  tab.tab_id = "tab-a";
  tab.page_target_id = page_target;
  record.tabs.insert(tab);
  const std::string target_id = browser::browser_store_insert_target(*tool_state->store, "s", std::move(record));
  const zor::driver::core::tool::CallContext call;
  const std::optional<std::string> tab_id = "tab-a";
  for (int i = 0; i < 20; ++i) {
    if (!browser::revalidate_browser_binding(engine, "s", target_id, tab_id, call)) {
      state.SkipWithError("the revalidation failed");
      return;
    }
  }
  zor::bench::timed_calls(state, [&] {
    benchmark::DoNotOptimize(browser::revalidate_browser_binding(engine, "s", target_id, tab_id, call));
  });
}
BENCHMARK(BM_ChromiumRevalidateBinding)->Iterations(500)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
