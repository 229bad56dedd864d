// The browser store under the load of 32 sessions on 32 threads, each with a
// bound target whose tab's snapshot holds 300 refs: a full target lookup (a
// copy of the target with its 300 refs) and a ref resolution (target: median
// under 5 µs). Each call is timed on its own: the median_ns and p99_ns
// counters are the latency one call sees while the 31 others run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/timed_calls.h"
#include "driver/core/browser/store.h"

namespace {

using namespace zor::driver::core::browser;

constexpr int kSessions = 32;

struct Loaded {
  BrowserStore store;
  std::vector<std::string> sessions;
  std::vector<std::string> targets;
  std::vector<std::vector<std::string>> refs;
};

Loaded& loaded() {
  static const std::unique_ptr<Loaded> made = [] {
    auto fresh = std::make_unique<Loaded>();
    for (int s = 0; s < kSessions; ++s) {
      const std::string session = "__zor_runtime_0123456789abcdef0123456789abcdef:session-" + std::to_string(s);
      BrowserTargetRecord target;
      target.process = zor::driver::core::consent::ProcessIdentity{1000, "C:\\Browser\\chrome.exe", 4242};
      target.pid = 4242;
      target.endpoint_url = "ws://127.0.0.1:9222/devtools/browser/2b8f";
      target.native_title = "Example - Browser";
      BrowserTabRecord tab;
      tab.tab_id = new_browser_tab_id();
      tab.page_target_id = "E1F0C37D2B9A4F7A8C6D5E4F3A2B1C0D";
      tab.listed_url = "https://example.test/app";
      target.tabs.insert(tab);
      const std::string id = browser_store_insert_target(fresh->store, session, std::move(target));
      PageSnapshotRecord snapshot;
      snapshot.number = next_browser_snapshot_number();
      snapshot.url = "https://example.test/app";
      std::vector<std::string> texts;
      for (std::uint32_t i = 0; i < 300; ++i) {
        PageRefRecord ref;
        ref.node_id = std::to_string(1000 + i);
        ref.actions = {NodeActionKind::click};
        ref.name = "Control number " + std::to_string(i);
        ref.backend_node_id = 5000 + i;
        ref.ref_kind = kSemanticRefKind;
        snapshot.refs.emplace(i, std::move(ref));
        texts.push_back(page_ref_text(snapshot.number, i));
      }
      (void)browser_store_record_snapshot(fresh->store, session, id, tab.tab_id, std::move(snapshot));
      fresh->sessions.push_back(session);
      fresh->targets.push_back(id);
      fresh->refs.push_back(std::move(texts));
    }
    return fresh;
  }();
  return *made;
}

// A thread's counters are summed over the threads unless told otherwise:
// these are each thread's own median and 99th percentile, averaged.
void per_thread_latency(benchmark::State& state) {
  for (const char* name : {"median_ns", "p99_ns"}) {
    state.counters[name] = benchmark::Counter(state.counters[name].value, benchmark::Counter::kAvgThreads);
  }
}

void BM_TargetLookup(benchmark::State& state) {
  Loaded& data = loaded();
  const auto s = static_cast<std::size_t>(state.thread_index()) % kSessions;
  zor::bench::timed_calls(state, [&] {
    auto target = browser_store_target_lookup(data.store, data.sessions[s], data.targets[s]);
    benchmark::DoNotOptimize(target);
  });
  per_thread_latency(state);
}

void BM_ResolvePageRef(benchmark::State& state) {
  Loaded& data = loaded();
  const auto s = static_cast<std::size_t>(state.thread_index()) % kSessions;
  const auto tab = browser_store_target_lookup(data.store, data.sessions[s], data.targets[s])->tabs.ordered()[0].tab_id;
  std::size_t i = 0;
  zor::bench::timed_calls(state, [&] {
    auto ref = resolve_page_ref(data.store, data.sessions[s], data.targets[s], tab, data.refs[s][i]);
    benchmark::DoNotOptimize(ref);
    i = (i + 1) % 300;
  });
  per_thread_latency(state);
}

}  // namespace

BENCHMARK(BM_TargetLookup)->Threads(1)->Threads(kSessions)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ResolvePageRef)->Threads(1)->Threads(kSessions)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
