// A 10-step batch against the same ten calls sent one by one through the
// nested-call entry, on the simulated desktop: ten clicks of a stub action
// tool (a confirmed effect with its evidence) in a session-bound call.
//
//   BM_TenCallsOneByOne   ten nested calls, each through the whole entry
//   BM_TenStepBatch       the request parsed and run: the loop, the ten
//                         steps as nested calls, the report
//
// The batch's own overhead is the difference of the two, per batch.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "bench/common/pipeline_driver.h"
#include "driver/contract/outputs/action_record.h"
#include "driver/core/hints/batching_hint.h"
#include "driver/core/hints/fast_path.h"
#include "driver/core/pipeline/nested_entry.h"
#include "driver/core/steps/batch_request.h"
#include "driver/core/steps/batch_run.h"

namespace {

using namespace zor;
using namespace zor::driver::core;

class StubClick final : public tool::Tool {
 public:
  StubClick() {
    definition_.name = "click";
    definition_.input_schema = Json{{"type", "object"}, {"properties", {{"x", Json::object()}, {"y", Json::object()}}}};
  }
  const tool::ToolDefinition& definition() const override { return definition_; }
  bool holds_standing_grant(const tool::CallContext&, std::string_view, const Json&) const override { return true; }
  tool::ToolResult call(const tool::CallContext&, Json) const override {
    using namespace driver::contract::outputs;
    auto result = driver::contract::tool_result_text("done");
    ActionRecord record;
    record.effect = ActionEffect::confirmed;
    record.transport = ActionTransport::windows_uia_invoke;
    record.actual_delivery = ActionDeliveryMode::background;
    record.evidence = {{ActionRecordEvidenceKind::accessibility_readback, "invoked"}};
    result.action_record = std::move(record);
    return result;
  }

 private:
  tool::ToolDefinition definition_;
};

struct BatchBench {
  BatchBench() {
    bench.registry->register_shared(std::make_shared<StubClick>());
    bench.driver.fast_path = &fast_path;
    bench.driver.batching = &batching;
    bench.driver.clock = &bench.clock;
    fast_path.store(hints::FastPathMode::on);
    calling.authority = bench.authorization;
    calling.authority_bound = true;
  }
  bench::PipelineDriver bench;
  hints::FastPathSwitch fast_path;
  hints::ConsecutiveActionCounts batching{bench.clock};
  tool::CallContext calling;
};

void BM_TenCallsOneByOne(benchmark::State& state) {
  BatchBench b;
  tool::CallContext step = b.calling;
  step.batch_step = true;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      auto result = pipeline::bind_nested_action_to_session(b.bench.driver, "click", Json{{"x", i}, {"y", i}}, &step);
      if (!result || result->is_error.value_or(false)) std::abort();
      benchmark::DoNotOptimize(result->content.data());
    }
  }
}
BENCHMARK(BM_TenCallsOneByOne)->Unit(benchmark::kMicrosecond);

void BM_TenStepBatch(benchmark::State& state) {
  BatchBench b;
  Json request = Json{{"pid", 4242}, {"window_id", 1}, {"steps", Json::array()}};
  for (int i = 0; i < 10; ++i) request["steps"].push_back(Json{{"click", {{"x", i}, {"y", i}}}});
  for (auto _ : state) {
    auto batch = steps::parse_run_steps_request(b.bench.registry, request);
    if (!batch) std::abort();
    auto result = steps::run_batch_steps(b.calling, b.bench.driver, std::move(*batch));
    if (!result || result->is_error.value_or(false)) std::abort();
    benchmark::DoNotOptimize(result->content.data());
  }
}
BENCHMARK(BM_TenStepBatch)->Unit(benchmark::kMicrosecond);

}  // namespace
