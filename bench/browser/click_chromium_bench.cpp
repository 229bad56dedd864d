// browser_click (and browser_pointer's trusted hover, which shares the
// harness) end to end on Debian's headless Chromium (its own program:
// it needs the browser): the whole call body of a driver-owned binding (the
// gate, the binding's sixteen checks, the ref and its frame, the route, the
// verification), with a platform that answers from memory. Each case
// reports p50 and p95 beside the fixed waits it must spend: 25 ms of focus
// settle on the trusted route, and the verification's first reading (a
// change seen at once) or its 400 ms window and the pause that ends it (no
// change). Target: p50 at most the waits + 30 ms.
//
// The dialog case clicks a button whose mousedown opens an alert: the
// press and the release are each given up about one 25 ms check after the
// dialog is recorded, and focus emulation goes off within 50 ms; the case
// reports the time from the click's start to its result, beside those
// waits.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/core/browser/engine/revalidate.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/store.h"
#include "driver/core/browser/pointer/run.h"
#include "driver/core/browser/tools/click.h"
#include "driver/core/tool/tool.h"
#include "tests/support/chromium.h"

namespace {

using namespace std::chrono_literals;
namespace browser = zor::driver::core::browser;
using zor::Json;

// One browser with one bound tab and a snapshot of the page's buttons.
struct ClickBench {
  std::optional<zor::infra::page::testing::Chromium> chromium;
  std::shared_ptr<browser::PageLoop> loop;
  std::shared_ptr<browser::CdpConnection> probe;
  std::shared_ptr<browser::BrowserToolState> tool_state;
  std::unique_ptr<browser::BrowserEngine> engine;
  std::string page_session;
  std::string page_target;
  // The connection the engine's binding uses.
  std::shared_ptr<browser::CdpConnection> engine_connection;
  std::string target_id;
  std::uint64_t snapshot = 0;
  std::string error;

  explicit ClickBench(const std::string& html) {
    auto started = zor::infra::page::testing::Chromium::start();
    if (!started) {
      error = "Chromium is not installed";
      return;
    }
    chromium.emplace(std::move(*started));
    loop = *browser::start_browser_cdp_loop();
    auto connected = browser::cdp_connect_websocket(loop, chromium->endpoint(), 10s);
    if (!connected) {
      error = connected.error();
      return;
    }
    probe = *connected;
    auto created = browser::cdp_send_command(*probe, "Target.createTarget", {{"url", "about:blank"}}, {}, 20s);
    auto listed = browser::prove_native_window_target(*probe);
    if (!created || !listed) {
      error = "no page target";
      return;
    }
    page_target = (*created)["targetId"].get<std::string>();
    const browser::PageTargetWindow* page = browser::find_page_target_window(*listed, page_target);
    if (page == nullptr || !page->bounds) {
      error = "the page has no window";
      return;
    }
    // The page, written through a session of the probe's own.
    auto attached = browser::cdp_send_command(*probe, "Target.attachToTarget",
                                              {{"targetId", page_target}, {"flatten", true}}, {}, 20s);
    if (!attached) {
      error = attached.error().text;
      return;
    }
    page_session = (*attached)["sessionId"].get<std::string>();
    (void)browser::cdp_send_command(*probe, "Page.enable", Json::object(), page_session, 20s);
    const std::string write =
        "document.open(); document.write(" + Json(html).dump() + "); document.close(); true";
    if (!browser::cdp_send_command(*probe, "Runtime.evaluate", {{"expression", write}}, page_session, 20s)) {
      error = "the page could not be written";
      return;
    }

    const auto pid = static_cast<std::int64_t>(chromium->pid());
    auto platform = std::make_shared<browser::testing::FakeBrowserPlatform>();
    platform->identities[pid] = browser::ProcessIdentity{pid, 1, "/usr/lib/chromium/chromium"};
    platform->window = browser::NativeWindowProof{
        7, "about:blank", pid, pid, page->bounds->left, page->bounds->top, page->bounds->width, page->bounds->height,
        true};
    platform->discovered = browser::EndpointOwnershipProof{
        browser::EndpointOwnershipMethod::spawned_by_driver, pid, pid, std::nullopt, chromium->endpoint(), 0};
    tool_state = browser::make_browser_tool_state(platform, zor::system_clock());
    engine = std::make_unique<browser::BrowserEngine>(tool_state, browser::loop_connector(loop, zor::system_clock()));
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
    target_id = browser::browser_store_insert_target(*tool_state->store, "s", std::move(record));

    // The snapshot: ref i is the page's i-th button.
    browser::PageSnapshotRecord recorded;
    recorded.number = snapshot = browser::next_browser_snapshot_number();
    recorded.url = "about:blank";
    for (std::uint32_t i = 0; i < 8; ++i) {
      auto object = browser::cdp_send_command(
          *probe, "Runtime.evaluate",
          {{"expression", "document.querySelectorAll('button')[" + std::to_string(i) + "]"}}, page_session, 20s);
      if (!object || !(*object)["result"].contains("objectId")) break;
      auto node = browser::cdp_send_command(*probe, "DOM.describeNode",
                                            {{"objectId", (*object)["result"]["objectId"]}}, page_session, 20s);
      if (!node) break;
      browser::PageRefRecord ref;
      ref.node_id = "n" + std::to_string(i);
      ref.backend_node_id = (*node)["node"]["backendNodeId"].get<std::int64_t>();
      recorded.refs.emplace(i, std::move(ref));
    }
    browser::browser_store_record_snapshot(*tool_state->store, "s", target_id, "tab-a", std::move(recorded));
    auto bound = browser::revalidate_browser_binding(*engine, "s", target_id, std::optional<std::string>("tab-a"),
                                                     zor::driver::core::tool::CallContext{});
    if (!bound) {
      error = bound.error().message;
      return;
    }
    engine_connection = bound->connection;
  }

  Json arguments(const Json& extra) const {
    Json out = {{"target_id", target_id}, {"tab_id", "tab-a"}, {"session", "s"}};
    for (const auto& [key, value] : extra.items()) out[key] = value;
    return out;
  }
  std::string ref(int index) const { return "p" + std::to_string(snapshot) + ":" + std::to_string(index); }
};

const char* kPage = R"html(<style>body{margin:0} button{position:absolute;left:10px;width:120px;height:40px}</style>
<button style="top:10px" aria-pressed="false"
  onclick="this.setAttribute('aria-pressed', String(this.getAttribute('aria-pressed') !== 'true'))">toggle</button>
<button style="top:80px" onclick="document.body.dataset.n = (+document.body.dataset.n || 0) + 1">elsewhere</button>
<button style="top:150px" onmousedown="alert('down')">alert</button>)html";

// Runs `call` per iteration and reports p50 and p95 in ms beside `waits`;
// `after` runs after each timed call, outside its time.
template <class Call, class After>
void timed(benchmark::State& state, std::chrono::milliseconds waits, Call&& call, After&& after) {
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool expected = call();
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!expected || !after()) {
      state.SkipWithError("the click did not give the expected outcome");
      return;
    }
  }
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ms"] = samples[samples.size() / 2];
  state.counters["p95_ms"] = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
  state.counters["fixed_waits_ms"] = static_cast<double>(waits.count());
  state.counters["target_p50_ms"] = static_cast<double>(waits.count() + 30);
}
template <class Call>
void timed(benchmark::State& state, std::chrono::milliseconds waits, Call&& call) {
  timed(state, waits, std::forward<Call>(call), [] { return true; });
}

std::optional<zor::driver::contract::outputs::ActionEffect> effect_of(const browser::BrowserBodyOutcome& outcome) {
  const auto* result = std::get_if<zor::driver::contract::ToolResult>(&outcome);
  if (result == nullptr || !result->action_record) return std::nullopt;
  return result->action_record->effect;
}

using zor::driver::contract::outputs::ActionEffect;

void BM_ChromiumTrustedRefClickConfirmed(benchmark::State& state) {
  ClickBench bench(kPage);
  if (!bench.error.empty()) {
    state.SkipWithError(bench.error.c_str());
    return;
  }
  const zor::driver::core::tool::CallContext call;
  const Json arguments = bench.arguments({{"ref", bench.ref(0)}});
  timed(state, 25ms, [&] {
    return effect_of(browser::run_browser_click(*bench.engine, call, arguments)) == ActionEffect::confirmed;
  });
}
BENCHMARK(BM_ChromiumTrustedRefClickConfirmed)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChromiumTrustedRefClickUnchanged(benchmark::State& state) {
  ClickBench bench(kPage);
  if (!bench.error.empty()) {
    state.SkipWithError(bench.error.c_str());
    return;
  }
  const zor::driver::core::tool::CallContext call;
  const Json arguments = bench.arguments({{"ref", bench.ref(1)}});
  // 25 ms settle and the 400 ms window, which ends only after the 25 ms
  // pause that crosses it.
  timed(state, 450ms, [&] {
    return effect_of(browser::run_browser_click(*bench.engine, call, arguments)) == ActionEffect::unverifiable;
  });
}
BENCHMARK(BM_ChromiumTrustedRefClickUnchanged)->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChromiumTrustedPointClick(benchmark::State& state) {
  ClickBench bench(kPage);
  if (!bench.error.empty()) {
    state.SkipWithError(bench.error.c_str());
    return;
  }
  const zor::driver::core::tool::CallContext call;
  const Json arguments = bench.arguments({{"x", 400}, {"y", 400}});
  timed(state, 25ms, [&] {
    return effect_of(browser::run_browser_click(*bench.engine, call, arguments)) == ActionEffect::unverifiable;
  });
}
BENCHMARK(BM_ChromiumTrustedPointClick)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

// The alert's press: each iteration accepts the dialog afterwards.
void BM_ChromiumClickThatOpensADialog(benchmark::State& state) {
  ClickBench bench(kPage);
  if (!bench.error.empty()) {
    state.SkipWithError(bench.error.c_str());
    return;
  }
  const zor::driver::core::tool::CallContext call;
  const Json arguments = bench.arguments({{"x", 70}, {"y", 170}});
  timed(
      state, 125ms,
      [&] {
        const auto outcome = browser::run_browser_click(*bench.engine, call, arguments);
        const auto* result = std::get_if<zor::driver::contract::ToolResult>(&outcome);
        return result != nullptr && result->structured_content && result->structured_content->contains("dialog");
      },
      [&] {
        // Accepted, and the engine's connection has heard the dialog close
        // (a bind's revalidation would refuse the next click otherwise).
        if (!browser::cdp_send_command(*bench.probe, "Page.handleJavaScriptDialog", {{"accept", true}},
                                       bench.page_session, 20s)) {
          return false;
        }
        for (int i = 0; i < 200; ++i) {
          if (!browser::cdp_dialogs_get(*bench.engine_connection, bench.page_target)) return true;
          std::this_thread::sleep_for(5ms);
        }
        return false;
      });
}
BENCHMARK(BM_ChromiumClickThatOpensADialog)->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);

// browser_pointer's trusted hover on a ref, end to end with the binding's
// revalidation, the ref's geometry and hit proof, focus emulation on and off
// and the mouse move; set beside playwright-core's page.mouse.move on the
// same page (bench/browser/mouse_move_peer.mjs). Target: within twice that.
void BM_ChromiumTrustedRefHover(benchmark::State& state) {
  ClickBench bench(kPage);
  if (!bench.error.empty()) {
    state.SkipWithError(bench.error.c_str());
    return;
  }
  const zor::driver::core::tool::CallContext call;
  const Json arguments = bench.arguments({{"action", "hover"}, {"ref", bench.ref(1)}});
  // The one fixed wait is focus emulation's 25 ms settle; the target is set
  // against the peer's figure, not against the waits.
  timed(state, 25ms, [&] {
    const auto outcome = browser::run_browser_pointer(*bench.engine, call, arguments);
    const auto* result = std::get_if<zor::driver::contract::ToolResult>(&outcome);
    return result != nullptr && !result->is_error.value_or(false);
  });
  state.counters.erase("target_p50_ms");
}
BENCHMARK(BM_ChromiumTrustedRefHover)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
