// The browser engine's DevTools connection without a browser: the nesting
// scan over 64 MiB of "[" (the hostile peer's message, refused in one
// pass), and a 50 MiB reply through the reader's scan, parse and hand-off
// to its waiting command, beside Node's JSON.parse of the same text
// (node bench/browser/json_parse_reply.mjs); the peak memory it adds is
// reported against the message's size. The rows with a browser are
// cdp_chromium_bench.cpp's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/cdp/reader.h"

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

}  // namespace
