// The computer history's cost on a tool call: one action's started and
// completed records, submitted as the tool-call sequence does it with the
// session-id key cached (target: median under 5 us), and one submission that
// finds the writer's queue full (target: under 1 us; it must never wait).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "driver/contract/outputs/action_record.h"
#include "driver/core/history/producer.h"

namespace {

using namespace zor::driver::core::history;
using namespace zor::driver::contract::outputs;

class BenchSecret final : public HistoryKeyProvider {
 public:
  std::expected<SecretBytes, std::string> history_secret() override {
    SecretBytes secret(32);
    std::fill_n(secret.data(), 32, 0x42);
    return secret;
  }
};

std::unique_ptr<ComputerHistory> bench_history() {
  ComputerHistoryOptions options;
  options.source_id = "00112233445566778899aabbccddeeff";
  options.key_provider = std::make_shared<BenchSecret>();
  auto history = std::make_unique<ComputerHistory>(std::move(options));
  (void)history->pseudonymize_session_id("warm the key");
  return history;
}

// Each sample is the mean of a batch of calls: a single call is shorter
// than what reading the clock costs on a virtual machine (a system call
// there). `between` runs after each batch, outside the timing. Reports the
// median and the 99th percentile of the samples (ns per call).
constexpr int kBatch = 64;

template <class Call, class Between>
void timed_batches(benchmark::State& state, Call&& call, Between&& between) {
  std::vector<double> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) call();
    const auto stop = std::chrono::steady_clock::now();
    samples.push_back(std::chrono::duration<double, std::nano>(stop - start).count() / kBatch);
    state.PauseTiming();
    between();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  std::sort(samples.begin(), samples.end());
  state.counters["median_ns"] = samples[samples.size() / 2];
  state.counters["p99_ns"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

void BM_ActionStartedAndCompleted(benchmark::State& state) {
  auto history = bench_history();
  auto queue = std::make_shared<HistoryQueue>();
  history->attach_queue(queue);
  const zor::Json arguments{{"session", "nightly report run"}, {"pid", 4120}, {"window_id", 65554},
                            {"x", 120}, {"y", 48}};
  ActionRecord record;
  record.effect = ActionEffect::confirmed;
  record.transport = ActionTransport::windows_uia_invoke;
  record.requested_delivery = ActionDeliveryMode::background;
  record.actual_delivery = ActionDeliveryMode::background;
  record.evidence.push_back({ActionRecordEvidenceKind::window_change, "the dialog opened"});
  std::vector<HistoryMessage> drained;
  timed_batches(
      state,
      [&] {
        auto context = history->action_started("double_click", arguments);
        history->record_tool_call(std::move(*context), &record, false);
      },
      [&] {
        // The writer's side, outside the timing.
        drained.clear();
        queue->pop_batch(drained, queue->capacity());
      });
  if (history->dropped_total() != 0) state.SkipWithError("records were dropped");
}
BENCHMARK(BM_ActionStartedAndCompleted);

void BM_SubmitToFullQueue(benchmark::State& state) {
  auto history = bench_history();
  auto queue = std::make_shared<HistoryQueue>(1);
  history->attach_queue(queue);
  history->session_lifecycle_event("fills the queue", true);
  const HistoryEvent sample = new_history_event(history->origin(), HistoryEventType::session_ended, "session",
                                                std::string(32, 'a'), std::nullopt, std::nullopt,
                                                SessionPayload{"ended"});
  std::vector<HistoryEvent> events(4096, sample);
  std::size_t next = 0;
  timed_batches(
      state, [&] { history->submit_history_event(std::move(events[next++]), std::nullopt, std::nullopt); },
      [&] {
        if (next + kBatch > events.size()) {
          std::fill(events.begin(), events.end(), sample);
          next = 0;
        }
      });
  if (queue->size() != 1) state.SkipWithError("the queue took a record");
}
BENCHMARK(BM_SubmitToFullQueue);

}  // namespace
