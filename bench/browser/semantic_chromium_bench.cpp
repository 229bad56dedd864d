// get_browser_state's "semantic_v2" snapshot of a bound tab on Debian's
// headless Chromium (its own program: it needs the browser), with a
// platform that answers from memory and the shared connection reused: a
// page of N buttons (1,000 and 10,000), the whole fresh snapshot (document,
// frame tree, layout snapshot and metrics, accessibility tree, the join,
// the model, the page and its record). Compare with
// bench/browser/cri_semantic_baseline.mjs, a Node script asking the same
// browser for the same replies through chrome-remote-interface.
// Target: at most 1.5 times the script's time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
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
using zor::Json;

// One launched Chromium with its window bound under session "s".
struct BoundBrowser {
  std::optional<zor::infra::page::testing::Chromium> chromium;
  std::shared_ptr<browser::CdpConnection> probe;
  std::string page_session;
  std::shared_ptr<browser::BrowserToolState> state;
  std::unique_ptr<browser::BrowserEngine> engine;
  std::string target_id;
  std::string tab_id;
  std::string error;

  static BoundBrowser& get() {
    static BoundBrowser bound = start();
    return bound;
  }

  bool evaluate(const std::string& expression) {
    auto done = browser::cdp_send_command(*probe, "Runtime.evaluate",
                                          Json{{"expression", expression}, {"returnByValue", true}}, page_session, 20s);
    return done.has_value();
  }

 private:
  static BoundBrowser start() {
    BoundBrowser out;
    auto started = zor::infra::page::testing::Chromium::start();
    if (!started) {
      out.error = "Chromium is not installed";
      return out;
    }
    out.chromium.emplace(std::move(*started));
    auto loop = *browser::start_browser_cdp_loop();
    auto probe = browser::cdp_connect_websocket(loop, out.chromium->endpoint(), 10s);
    if (!probe) {
      out.error = probe.error();
      return out;
    }
    out.probe = *probe;
    auto listed = browser::prove_native_window_target(*out.probe);
    if (!listed || listed->empty() || !listed->front().bounds) {
      out.error = "no page window";
      return out;
    }
    auto session = browser::cdp_attach_to_target(*out.probe, listed->front().target_id);
    if (!session) {
      out.error = session.error().message;
      return out;
    }
    out.page_session = *session;
    const browser::WindowBounds bounds = *listed->front().bounds;
    const auto pid = static_cast<std::int64_t>(out.chromium->pid());
    auto platform = std::make_shared<browser::testing::FakeBrowserPlatform>();
    platform->identities[pid] = browser::ProcessIdentity{pid, 1, "/usr/lib/chromium/chromium"};
    platform->window =
        browser::NativeWindowProof{7, "Chromium", pid, pid, bounds.left, bounds.top, bounds.width, bounds.height, true};
    platform->discovered = browser::EndpointOwnershipProof{browser::EndpointOwnershipMethod::spawned_by_driver, pid,
                                                           pid, std::nullopt, out.chromium->endpoint(), 0};
    out.state = browser::make_browser_tool_state(platform, zor::system_clock());
    out.engine = std::make_unique<browser::BrowserEngine>(out.state, browser::loop_connector(loop, zor::system_clock()));
    browser::OwnedBrowserLaunch launch;
    launch.identity = platform->identities[pid];
    launch.owners = {"s"};
    launch.browser_pid = pid;
    out.state->launches.add(std::move(launch));
    auto bound = browser::run_get_browser_state(*out.engine, {}, Json{{"session", "s"}, {"pid", pid}, {"window_id", 7}});
    if (!std::holds_alternative<zor::driver::contract::ToolResult>(bound)) {
      out.error = "the bind was refused";
      return out;
    }
    const Json& result = *std::get<zor::driver::contract::ToolResult>(bound).structured_content;
    out.target_id = result["target_id"];
    // The browser's one blank page, the page the probe reads.
    out.tab_id = result["tabs"][0]["tab_id"];
    return out;
  }
};


bool ok(const browser::BrowserBodyOutcome& outcome) {
  if (!std::holds_alternative<zor::driver::contract::ToolResult>(outcome)) return false;
  return std::get<zor::driver::contract::ToolResult>(outcome).is_error != true;
}

void BM_SemanticSnapshot(benchmark::State& state) {
  BoundBrowser& bound = BoundBrowser::get();
  if (!bound.error.empty()) {
    state.SkipWithError(bound.error.c_str());
    return;
  }
  const std::string count = std::to_string(state.range(0));
  if (!bound.evaluate("document.body.innerHTML = ''; for (let i = 0; i < " + count +
                      "; ++i) { const b = document.createElement('button'); b.id = 'b' + i; b.textContent = i; "
                      "document.body.appendChild(b); }")) {
    state.SkipWithError("the page could not be built");
    return;
  }
  const Json arguments{{"session", "s"},
                       {"target_id", bound.target_id},
                       {"tab_id", bound.tab_id},
                       {"snapshot_format", "semantic_v2"}};
  if (!ok(browser::run_get_browser_state(*bound.engine, {}, arguments))) {
    state.SkipWithError("the snapshot was refused");
    return;
  }
  zor::bench::timed_calls(state, [&] {
    benchmark::DoNotOptimize(browser::run_get_browser_state(*bound.engine, {}, arguments));
  });
}
BENCHMARK(BM_SemanticSnapshot)->Arg(1000)->Arg(10000)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
