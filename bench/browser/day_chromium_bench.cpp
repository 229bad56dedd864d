// A working day on one tab of Debian's headless Chromium (its own program:
// it needs the browser and the test pages' server): 2,000 tool calls in
// rounds of ten (a navigation to a new address, a dom_refs_v1 snapshot, a
// trusted click and a typing call on its refs, a semantic_v2 snapshot, a
// screenshot, then again a dom_refs_v1 snapshot, a click, a typing call
// and a semantic_v2 snapshot), through the call bodies and the Windows
// browser platform (process identity, window and the DevTools port's owner
// proven on this host on every binding check), the tab's window on the
// simulated desktop.
//
// Reported: the page sessions of the tab still attached at the end, as the
// browser announced them on the engine's connection (target: no more than
// the calls in flight, 0, beside the one the connection keeps to hear the
// page's dialogs); the process's resident memory after the first 100 calls
// and at the end (target: within 10 %); the median of the first and of the
// last 100 calls (target: the last within 1.2 times the first); and per
// hundred calls the median of all and of the navigations.
//
//   build/bench/bench/browser_day_chromium_bench

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/browser/desktop_tab.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/browser/tools/browser_state.h"
#include "driver/core/browser/tools/click.h"
#include "driver/core/browser/tools/navigate.h"
#include "driver/core/browser/tools/type.h"
#include "driver/core/tool/tool.h"
#include "tests/support/chromium.h"
#include "tests/support/page_server.h"

namespace {

using namespace std::chrono_literals;
namespace browser = zor::driver::core::browser;
using zor::Json;
using zor::bench::browser_tab::median;
using zor::bench::browser_tab::ok;
using zor::bench::browser_tab::text_of;

constexpr int kCalls = 2000;

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The page sessions of one target that the browser announced and has not
// yet announced gone.
class SessionLedger {
 public:
  SessionLedger(browser::CdpConnection& connection, std::string target)
      : events_(browser::cdp_subscribe_events(connection)), target_(std::move(target)) {}
  void drain() {
    browser::CdpEvent event;
    while (events_.next(event, {}, std::chrono::steady_clock::time_point{}) == browser::CdpEventQueue::Next::event) {
      if (event.session_id) continue;
      const Json* session = zor::find_member(event.params, "sessionId");
      if (session == nullptr || !session->is_string()) continue;
      if (event.method == "Target.attachedToTarget") {
        const Json* target = zor::find_member(zor::find_member(event.params, "targetInfo"), "targetId");
        if (target != nullptr && *target == target_) {
          attached_.insert(session->get<std::string>());
          ++ever_;
        }
      } else if (event.method == "Target.detachedFromTarget") {
        attached_.erase(session->get<std::string>());
      }
    }
  }
  std::size_t attached() const { return attached_.size(); }
  std::size_t ever() const { return ever_; }

 private:
  browser::CdpEventStream events_;
  std::string target_;
  std::set<std::string> attached_;
  std::size_t ever_ = 0;
};

struct Day {
  std::optional<zor::infra::page::testing::PageServer> pages;
  std::optional<zor::infra::page::testing::Chromium> chromium;
  std::shared_ptr<browser::CdpConnection> probe;
  zor::bench::desktop_tab::DesktopTab tab;
  std::shared_ptr<browser::CdpConnection> connection;
  std::optional<SessionLedger> ledger;
  std::string page_target;
  std::string error;

  bool start() {
    auto server = zor::infra::page::testing::PageServer::start();
    if (!server) return fail("the test pages' server did not start");
    pages.emplace(std::move(*server));
    auto started = zor::infra::page::testing::Chromium::start(zor::infra::page::testing::kPagesResolverRules);
    if (!started) return fail("Chromium is not installed");
    chromium.emplace(std::move(*started));
    auto loop = *browser::start_browser_cdp_loop();
    auto connected = browser::cdp_connect_websocket(loop, chromium->endpoint(), 10s);
    if (!connected) return fail(connected.error());
    probe = *connected;
    auto created = browser::cdp_send_command(*probe, "Target.createTarget", {{"url", page("/day.html")}}, {}, 20s);
    if (!created) return fail(created.error().text);
    page_target = (*created)["targetId"].get<std::string>();
    std::optional<browser::PageTargetWindow> shown;
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!shown && std::chrono::steady_clock::now() < give_up) {
      auto listed = browser::prove_native_window_target(*probe);
      if (!listed) return fail(listed.error().message);
      const auto* entry = browser::find_page_target_window(*listed, page_target);
      if (entry != nullptr && entry->title == "Day" && entry->bounds) shown = *entry;
    }
    if (!shown) return fail("the page did not load");
    // A second page target of the browser's own start page would make the
    // window's binding ambiguous: only ours stays.
    if (auto listed = browser::prove_native_window_target(*probe)) {
      for (const auto& other : *listed) {
        if (other.target_id != page_target) {
          (void)browser::cdp_send_command(*probe, "Target.closeTarget", {{"targetId", other.target_id}}, {}, 20s);
        }
      }
    }

    if (auto why = tab.start(chromium->pid(), *shown->bounds, loop); !why.empty()) return fail(why);
    auto shared = browser::connect_owned_endpoint(*tab.engine, chromium->endpoint());
    if (!shared) return fail(shared.error().message);
    connection = *shared;
    ledger.emplace(*connection, page_target);

    auto bound = tab.bind();
    if (!bound) return fail(bound.error());
    for (const auto& shown_tab : (*bound)["tabs"]) {
      if (shown_tab["title"] == "Day") tab.tab_id = shown_tab["tab_id"];
    }
    if (tab.tab_id.empty()) return fail("the bound window has no Day tab");
    return true;
  }

  std::string page(const std::string& path) const { return pages->address(path); }
  bool fail(std::string why) {
    error = std::move(why);
    return false;
  }
};

// The ref of a dom_refs_v1 result's element whose label is `label`.
std::string ref_labelled(const browser::BrowserBodyOutcome& snapshot, const std::string& label) {
  const auto* result = std::get_if<zor::driver::contract::ToolResult>(&snapshot);
  if (result == nullptr || !result->structured_content) return {};
  for (const Json& item : result->structured_content->value("refs", Json::array())) {
    if (item.value("label", Json()) == label) return item.value("ref", "");
  }
  return {};
}

void BM_ChromiumWorkingDay(benchmark::State& bench) {
  Day day;
  if (!day.start()) {
    bench.SkipWithError(day.error.c_str());
    return;
  }
  const zor::driver::core::tool::CallContext call;
  enum Kind { navigate, dom_refs, click, type, semantic, screenshot };
  const Kind round[] = {navigate, dom_refs, click, type, semantic, screenshot, dom_refs, click, type, semantic};
  std::vector<double> all;
  std::vector<double> by_kind[6];
  std::vector<double> navigations;
  std::vector<int> navigation_call;
  all.reserve(kCalls);
  double memory_after_100 = 0;
  int failures = 0;
  std::string first_failure;
  std::string go;
  std::string name;
  for (auto _ : bench) {
    for (int i = 0; i < kCalls; ++i) {
      const Kind kind = round[i % 10];
      const auto started = std::chrono::steady_clock::now();
      browser::BrowserBodyOutcome outcome;
      switch (kind) {
        case navigate:
          outcome = browser::run_browser_navigate(
              *day.tab.engine, call, day.tab.on_tab(Json{{"url", day.page("/day.html?call=" + std::to_string(i))}}));
          break;
        case dom_refs:
          outcome = browser::run_get_browser_state(*day.tab.engine, call, day.tab.on_tab(Json{{"snapshot_format", "dom_refs_v1"}}));
          go = ref_labelled(outcome, "id=go");
          name = ref_labelled(outcome, "id=name");
          break;
        case click:
          outcome = browser::run_browser_click(*day.tab.engine, call, day.tab.on_tab(Json{{"ref", go}}));
          break;
        case type:
          outcome = browser::run_browser_type(*day.tab.engine, call, day.tab.on_tab(Json{{"ref", name}, {"text", "day"}}));
          break;
        case semantic:
          outcome = browser::run_get_browser_state(*day.tab.engine, call, day.tab.on_tab(Json{{"snapshot_format", "semantic_v2"}}));
          break;
        case screenshot:
          outcome = browser::run_get_browser_state(
              *day.tab.engine, call, day.tab.on_tab(Json{{"include_snapshot", false}, {"include_screenshot", true}}));
          break;
      }
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      all.push_back(ms);
      by_kind[kind].push_back(ms);
      if (kind == navigate) {
        navigations.push_back(ms);
        navigation_call.push_back(i);
      }
      if (!ok(outcome)) {
        if (failures++ == 0) first_failure = std::to_string(i) + ": " + text_of(outcome);
      }
      // The ledger's own queue is read as the day goes, so that what it
      // holds is not counted in the program's memory.
      day.ledger->drain();
      if (i == 99) memory_after_100 = resident_mb();
    }
  }
  // Everything the browser sent before a round trip has been read.
  (void)browser::cdp_send_command(*day.connection, "Target.getTargets", Json::object(), std::nullopt, 20s);
  day.ledger->drain();
  const double memory_end = resident_mb();
  const double first = median({all.begin(), all.begin() + 100});
  const double last = median({all.end() - 100, all.end()});
  bench.counters["sessions_left"] = static_cast<double>(day.ledger->attached());
  bench.counters["sessions_attached"] = static_cast<double>(day.ledger->ever());
  bench.counters["kept_by_connection"] = 1;
  bench.counters["rss_after_100_MB"] = memory_after_100;
  bench.counters["rss_end_MB"] = memory_end;
  bench.counters["rss_ratio"] = memory_end / memory_after_100;
  bench.counters["first_100_median_ms"] = first;
  bench.counters["last_100_median_ms"] = last;
  bench.counters["median_ratio"] = last / first;
  bench.counters["failures"] = failures;
  std::printf("calls %d..%d: median of all, of the navigations (ms)\n", 0, kCalls - 1);
  for (int hundred = 0; hundred < kCalls / 100; ++hundred) {
    std::vector<double> these(all.begin() + hundred * 100, all.begin() + (hundred + 1) * 100);
    std::vector<double> navs;
    for (std::size_t k = 0; k < navigations.size(); ++k) {
      if (navigation_call[k] / 100 == hundred) navs.push_back(navigations[k]);
    }
    std::printf("  %4d-%4d  %7.2f  %7.2f\n", hundred * 100, hundred * 100 + 99, median(these), median(navs));
  }
  const char* names[] = {"navigate", "dom_refs_v1", "click", "type", "semantic_v2", "screenshot"};
  std::printf("median per kind (ms):");
  for (int kind = 0; kind < 6; ++kind) std::printf(" %s %.2f", names[kind], median(by_kind[kind]));
  std::printf("\n");
  if (failures > 0) std::printf("failures: %d, the first: %s\n", failures, first_failure.c_str());
}
BENCHMARK(BM_ChromiumWorkingDay)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
