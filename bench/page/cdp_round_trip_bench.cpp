// One DevTools round trip: Runtime.evaluate of "1" in an attached tab of a
// headless Chromium, through page_evaluate (send on the page loop, wait on
// the calling thread). Compare its median with playwright-core's CDP session
// on the same Chromium: node bench/page/playwright_round_trip.mjs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "bench/common/timed_calls.h"
#include "infra/page/cdp.h"
#include "tests/support/chromium.h"

namespace {

using namespace std::chrono_literals;
using zor::infra::page::PageWait;

void BM_EvaluateRoundTrip(benchmark::State& state) {
  auto browser = zor::infra::page::testing::Chromium::start();
  if (!browser) {
    state.SkipWithError("Chromium is not installed");
    return;
  }
  auto loop = zor::devtools::PageLoop::start();
  auto session = zor::infra::page::connect_devtools(**loop, browser->endpoint(), 30s, PageWait{});
  if (!session) {
    state.SkipWithError(session.error().c_str());
    return;
  }
  auto& cdp = **session;
  auto created = zor::infra::page::cdp_call(cdp, "Target.createTarget", {{"url", "about:blank"}}, false, PageWait{});
  auto attached = zor::infra::page::cdp_call(cdp, "Target.attachToTarget",
                                             {{"targetId", (*created)["targetId"]}, {"flatten", true}}, false,
                                             PageWait{});
  cdp.session_id = (*attached)["sessionId"].get<std::string>();
  for (int i = 0; i < 200; ++i) {  // warm up the page's script context
    (void)zor::infra::page::page_evaluate(cdp, "1", 5s, PageWait{});
  }
  zor::bench::timed_calls(state, [&] {
    auto value = zor::infra::page::page_evaluate(cdp, "1", 5s, PageWait{});
    benchmark::DoNotOptimize(value);
  });
  session->reset();
  loop->reset();
}
BENCHMARK(BM_EvaluateRoundTrip)->Iterations(5000)->UseRealTime();

}  // namespace
