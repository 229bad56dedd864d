// The browser engine's DevTools connection. Without a browser: the nesting
// scan over 64 MiB of "[" (the hostile peer's message, refused in one
// pass), and a 50 MiB reply through the reader's scan, parse and hand-off
// to its waiting command, beside Node's JSON.parse of the same text
// (node bench/browser/json_parse_reply.mjs); the peak memory it adds is
// reported against the message's size. With Debian's Chromium (out of the
// default run: --benchmark_filter=Chromium): 10,000 sequential
// Runtime.evaluate("1+1") round trips and 64 concurrent senders on one
// connection, beside playwright-core's CDP session on the same browser
// (node bench/browser/playwright_cdp.mjs).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/timed_calls.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/cdp/reader.h"
#include "infra/page/tests/chromium.h"

namespace {

using namespace std::chrono_literals;
namespace browser = zor::driver::core::browser;

// The process's resident memory now and its peak since the last reset, in
// bytes (from /proc/self/status).
std::size_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.starts_with(key)) {
      return std::stoull(line.substr(key.size())) * 1024;
    }
  }
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ScanHostileOpeningBrackets(benchmark::State& state) {
  const std::string hostile(64u * 1024u * 1024u, '[');
  for (auto _ : state) {
    benchmark::DoNotOptimize(browser::json_nesting_depth(hostile));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hostile.size()));
}
BENCHMARK(BM_ScanHostileOpeningBrackets)->Unit(benchmark::kMillisecond)->UseRealTime();

// A screenshot-sized reply: one 50 MiB base64 string, the largest kind of
// reply a tool asks for.
std::string large_reply() {
  std::string data(50u * 1024u * 1024u, 'A');
  for (std::size_t i = 0; i < data.size(); i += 7) {
    data[i] = static_cast<char>('a' + i % 26);
  }
  return R"({"id":7,"result":{"data":")" + data + R"("}})";
}

void BM_LargeReplyScanParseHandOff(benchmark::State& state) {
  const std::string text = large_reply();
  browser::CdpSharedState shared;
  double peak_ratio = 0;
  for (auto _ : state) {
    auto slot = std::make_shared<browser::CdpReplySlot>();
    {
      std::lock_guard lock(shared.pending.mutex);
      shared.pending.map[7] = slot;
    }
    const std::size_t before = status_bytes("VmRSS");
    reset_peak();
    browser::cdp_route_message(shared, text);
    std::optional<browser::CdpReply> reply;
    slot->wait(zor::system_clock(), zor::system_clock().now() + 10s, {}, reply);
    const std::size_t peak = status_bytes("VmHWM");
    peak_ratio = std::max(peak_ratio, static_cast<double>(peak - std::min(peak, before)) / text.size());
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["peak_over_message"] = peak_ratio;
}
BENCHMARK(BM_LargeReplyScanParseHandOff)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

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
