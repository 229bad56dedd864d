// The browser engine's DevTools connection on Debian's Chromium (its own
// program: it needs the browser): 10,000 sequential Runtime.evaluate("1+1")
// round trips on a page session and 64 concurrent senders on one
// connection, beside playwright-core's CDP session on the same browser
// (node bench/browser/playwright_cdp.mjs).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/timed_calls.h"
#include "driver/core/browser/cdp/connection.h"
#include "tests/support/chromium.h"

namespace {

using namespace std::chrono_literals;
namespace browser = zor::driver::core::browser;

// One Chromium, a connection and a page session on it.
struct ChromiumPage {
  std::optional<zor::infra::page::testing::Chromium> browser;
  std::shared_ptr<browser::PageLoop> loop;
  std::shared_ptr<browser::CdpConnection> connection;
  std::string session;

  std::string start() {
    if (auto started = zor::infra::page::testing::Chromium::start()) {
      browser.emplace(std::move(*started));
    }
    if (!browser) {
      return "Chromium is not installed";
    }
    loop = *browser::start_browser_cdp_loop();
    auto connected = browser::cdp_connect_websocket(loop, browser->endpoint(), 10s);
    if (!connected) {
      return connected.error();
    }
    connection = *connected;
    auto created = browser::cdp_send_command(*connection, "Target.createTarget", {{"url", "about:blank"}}, {}, 20s);
    if (!created) {
      return created.error().text;
    }
    auto attached = browser::cdp_send_command(*connection, "Target.attachToTarget",
                                              {{"targetId", (*created)["targetId"]}, {"flatten", true}}, {}, 20s);
    if (!attached) {
      return attached.error().text;
    }
    session = (*attached)["sessionId"].get<std::string>();
    return {};
  }
  auto evaluate() {
    static const zor::Json params = {{"expression", "1+1"}, {"returnByValue", true}};
    return browser::cdp_send_command(*connection, "Runtime.evaluate", params, session, 20s);
  }
};

void BM_ChromiumSequentialEvaluate(benchmark::State& state) {
  ChromiumPage page;
  if (auto failed = page.start(); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  for (int i = 0; i < 200; ++i) {
    (void)page.evaluate();
  }
  zor::bench::timed_calls(state, [&] { benchmark::DoNotOptimize(page.evaluate()); });
}
BENCHMARK(BM_ChromiumSequentialEvaluate)->Iterations(10'000)->UseRealTime();

void BM_ChromiumConcurrentSenders(benchmark::State& state) {
  ChromiumPage page;
  if (auto failed = page.start(); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  constexpr int kSenders = 64;
  constexpr int kEach = 200;
  for (int i = 0; i < 200; ++i) {
    (void)page.evaluate();
  }
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          if (!page.evaluate()) {
            ++failures;
          }
        }
      });
    }
    for (std::thread& sender : senders) {
      sender.join();
    }
  }
  if (failures.load() != 0) {
    state.SkipWithError("a command failed");
  }
  state.counters["commands_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kSenders * kEach), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChromiumConcurrentSenders)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
