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
#include "bench/browser/bound_browser.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/tools/browser_state.h"
#include "driver/core/tool/tool.h"
#include "tests/support/chromium.h"

namespace {

using namespace std::chrono_literals;
namespace browser = zor::driver::core::browser;
using zor::Json;

using zor::bench::browser_tab::BoundBrowser;
using zor::bench::browser_tab::ok;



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
