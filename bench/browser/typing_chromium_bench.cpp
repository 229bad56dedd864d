// browser_type's typing phase on Debian's Chromium (its own program: it
// needs the browser): 1,000 characters into an input by "keystrokes"
// (keyDown, char and keyUp per character, each awaited, then 15 ms) and by
// "insert_text" (one Input.insertText), on the real clock. The keystroke
// route costs about 15 ms per character by design; the gap between the two
// is that pause plus three round trips per character.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/input/focus_guard.h"
#include "driver/core/browser/input/tab_session.h"
#include "driver/core/browser/tools/type.h"
#include "tests/support/chromium.h"

namespace {

using namespace std::chrono_literals;
namespace browser = zor::driver::core::browser;

struct ChromiumField {
  std::optional<zor::infra::page::testing::Chromium> chromium;
  std::shared_ptr<browser::PageLoop> loop;
  std::shared_ptr<browser::CdpConnection> connection;
  std::string session;

  std::string start() {
    if (auto started = zor::infra::page::testing::Chromium::start()) chromium.emplace(std::move(*started));
    if (!chromium) return "Chromium is not installed";
    loop = *browser::start_browser_cdp_loop();
    auto connected = browser::cdp_connect_websocket(loop, chromium->endpoint(), 10s);
    if (!connected) return connected.error();
    connection = *connected;
    auto created = browser::cdp_send_command(*connection, "Target.createTarget", {{"url", "about:blank"}}, {}, 20s);
    if (!created) return created.error().text;
    auto attached = browser::cdp_send_command(*connection, "Target.attachToTarget",
                                              {{"targetId", (*created)["targetId"]}, {"flatten", true}}, {}, 20s);
    if (!attached) return attached.error().text;
    session = (*attached)["sessionId"].get<std::string>();
    return {};
  }

  // A fresh document with one empty input; its backend node id.
  std::int64_t fresh_field() {
    browser::CdpTabSession tab(*connection, session);
    (void)tab.send("Runtime.evaluate",
                   {{"expression", "document.open(); document.write('<input id=f>'); document.close(); true"}});
    auto object = tab.send("Runtime.evaluate", {{"expression", "document.getElementById('f')"}});
    if (!object) return 0;
    auto node = tab.send("DOM.describeNode", {{"objectId", (*object)["result"]["objectId"]}});
    return node ? (*node)["node"]["backendNodeId"].get<std::int64_t>() : 0;
  }
};

void type_thousand(benchmark::State& state, browser::BrowserTypeMode mode) {
  ChromiumField page;
  if (auto failed = page.start(); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  const std::string text(1000, 'a');
  for (auto _ : state) {
    state.PauseTiming();
    browser::BrowserTypeRequest request;
    request.backend_node_id = page.fresh_field();
    request.text = text;
    request.mode = mode;
    browser::CdpTabSession tab(*page.connection, page.session);
    browser::CdpFocusRestoreTab closing(*page.connection, page.session);
    state.ResumeTiming();
    auto typed = browser::type_into_ref(tab, closing, zor::system_clock(), {}, request, {});
    if (!typed || typed->delivered != 1000) {
      state.SkipWithError("the typing did not deliver 1,000 characters");
      return;
    }
  }
  state.counters["per_char"] =
      benchmark::Counter(1000.0 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TypeThousandByKeystrokes(benchmark::State& state) { type_thousand(state, browser::BrowserTypeMode::keystrokes); }
void BM_TypeThousandByInsertText(benchmark::State& state) { type_thousand(state, browser::BrowserTypeMode::insert_text); }

BENCHMARK(BM_TypeThousandByKeystrokes)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeThousandByInsertText)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
