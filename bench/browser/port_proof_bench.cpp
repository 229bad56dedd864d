// The proof of who owns a DevTools port, which every binding check makes
// again, on Debian's headless Chromium (its own program: it needs the
// browser and the host's kernel):
//
// - BM_PortOwnerProof: the loopback listener on Chromium's DevTools port
//   from the kernel's socket diagnostics (one request, filtered on the
//   port), then the browser process's descriptor that holds it (the one
//   that held it last read first). Target: under 0.2 ms.
// - BM_PortOwnerProofFirst: the same with nothing remembered (every
//   descriptor of the browser process read).
// - BM_PortOwnerFromWholeTables: what the proof did before, for
//   comparison: /proc/net/tcp and tcp6 read and parsed whole, then every
//   descriptor of the process.
// - BM_DevToolsVersionProbe: the GET /json/version that confirms the
//   endpoint names itself, which follows the proof.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "driver/core/browser/cdp/endpoints.h"
#include "driver/platform-windows/browser/browser_platform_state.h"
#include "driver/platform-windows/browser/procfs.h"
#include "tests/support/chromium.h"

namespace {

namespace pw = zor::driver::platform_windows::browser;

struct Browser {
  std::optional<zor::infra::page::testing::Chromium> chromium;
  std::int64_t pid = 0;
  std::uint16_t port = 0;
  std::string error;

  static Browser& get() {
    static Browser browser = start();
    return browser;
  }

 private:
  static Browser start() {
    Browser out;
    auto started = zor::infra::page::testing::Chromium::start();
    if (!started) {
      out.error = "Chromium is not installed";
      return out;
    }
    out.chromium.emplace(std::move(*started));
    out.pid = static_cast<std::int64_t>(out.chromium->pid());
    out.port = zor::driver::core::browser::ws_endpoint_port(out.chromium->endpoint()).value_or(0);
    if (!pw::ProcFs().listener_held_by(out.pid, out.port, false)) out.error = "the browser's listener is not proven";
    return out;
  }
};

void BM_PortOwnerProof(benchmark::State& state) {
  Browser& browser = Browser::get();
  if (!browser.error.empty()) {
    state.SkipWithError(browser.error.c_str());
    return;
  }
  const pw::ProcFs procfs;
  for (auto _ : state) {
    auto held = procfs.listener_held_by(browser.pid, browser.port, false);
    if (!held) {
      state.SkipWithError("the proof failed");
      return;
    }
    benchmark::DoNotOptimize(held);
  }
}
BENCHMARK(BM_PortOwnerProof)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(false);

void BM_PortOwnerProofFirst(benchmark::State& state) {
  Browser& browser = Browser::get();
  if (!browser.error.empty()) {
    state.SkipWithError(browser.error.c_str());
    return;
  }
  for (auto _ : state) {
    const pw::ProcFs procfs;
    auto held = procfs.listener_held_by(browser.pid, browser.port, false);
    if (!held) {
      state.SkipWithError("the proof failed");
      return;
    }
    benchmark::DoNotOptimize(held);
  }
}
BENCHMARK(BM_PortOwnerProofFirst)->Unit(benchmark::kMicrosecond);

void BM_PortOwnerFromWholeTables(benchmark::State& state) {
  Browser& browser = Browser::get();
  if (!browser.error.empty()) {
    state.SkipWithError(browser.error.c_str());
    return;
  }
  for (auto _ : state) {
    std::set<std::uint64_t> inodes;
    for (const bool ipv6 : {false, true}) {
      std::ifstream file(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
      std::stringstream text;
      text << file.rdbuf();
      for (const auto& listener : pw::parse_loopback_listeners(text.str(), ipv6)) {
        if (listener.port == browser.port) inodes.insert(listener.inode);
      }
    }
    // Every descriptor of the process, as the old proof read them.
    const pw::ProcFs fresh;
    auto held = fresh.descriptor_holding(browser.pid, inodes);
    if (!held) {
      state.SkipWithError("the proof failed");
      return;
    }
    benchmark::DoNotOptimize(held);
  }
  std::ifstream v4("/proc/net/tcp");
  state.counters["tcp_rows"] =
      static_cast<double>(std::count(std::istreambuf_iterator<char>(v4), std::istreambuf_iterator<char>(), '\n'));
}
BENCHMARK(BM_PortOwnerFromWholeTables)->Unit(benchmark::kMicrosecond);

void BM_DevToolsVersionProbe(benchmark::State& state) {
  Browser& browser = Browser::get();
  if (!browser.error.empty()) {
    state.SkipWithError(browser.error.c_str());
    return;
  }
  for (auto _ : state) {
    auto url = pw::devtools_version_websocket_url(browser.port, false, {});
    if (!url) {
      state.SkipWithError("the endpoint did not answer");
      return;
    }
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_DevToolsVersionProbe)->Unit(benchmark::kMicrosecond);

}  // namespace
