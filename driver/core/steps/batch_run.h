#pragma once

// The run loop of `run_steps`: the batch's steps one after another, paced
// by the batch's delay, inside the batch's 60 s budget, stopped at the first
// step that fails; a failure that names a window the agent must see next (a
// dialog holding focus, a window without a screenshot) schedules that
// window's read. The report stage (batch_report.h) then runs the end reads
// and builds the call's result.
//
// The budget is tested only before a step; a running step is never
// interrupted. The pacing wait runs on the driver's clock and ends on the
// call's stop token; a stopped call runs no further step or read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/pipeline/call_state.h"
#include "driver/core/steps/batch_request.h"
#include "driver/core/steps/step_runner.h"

namespace zor::driver::core::steps {

inline constexpr std::chrono::seconds kBatchBudget{60};

// The read a failed step asks for, shown in the report under its label.
struct RecoveryRead {
  std::string label;
  locate::SearchWindow target;
  bool include_screenshot = false;
  bool operator==(const RecoveryRead&) const = default;
};

// What the loop hands the report stage.
struct BatchRun {
  std::vector<Json> records;
  std::vector<std::string> lines;
  std::optional<std::size_t> failed_step;
  std::optional<RecoveryRead> recovery;
  // The end reads' default window: the last one a step resolved (or the
  // batch's own pid and window_id), replaced by a recovery read's target.
  std::optional<locate::SearchWindow> last_window;
};

// The `max_elements` of the first read of each window: the observation's,
// when it is an object without "query" and "max_depth" whose "since" is
// exactly "latest" and whose "max_elements" is a non-negative integer.
std::optional<std::uint64_t> baseline_max_elements(const std::optional<Json>& observe);

// The outcome of a step the budget stopped: "ok", "code", "message",
// "phase" and nothing else.
StepOutcome time_budget_outcome(std::size_t index, const ParsedStep& step);

// The read a failed step's record asks for, given the last window: a
// dialog of the same app holding focus (read without a screenshot), else a
// missing screenshot (the last window read with one); none without a last
// window or a string "message".
std::optional<RecoveryRead> recovery_for_failure(const Json& record, const std::optional<locate::SearchWindow>& last);

// Runs the steps of `batch` over `context`, which the caller has set up
// (driver, calling context, registry, session); sets its deadline, its
// baseline, its scope and current window first. Waits on `clock`.
// Cancelled only when the calling call was stopped.
std::expected<BatchRun, pipeline::Cancelled> run_batch_loop(const ParsedBatch& batch, BatchContext& context,
                                                            const Clock& clock);

// The whole call: the loop, then the report with its end reads, each a
// nested call of `calling` under `driver`.
std::expected<contract::ToolResult, pipeline::Cancelled> run_batch_steps(const tool::CallContext& calling,
                                                                         const pipeline::DriverContext& driver,
                                                                         ParsedBatch batch);

}  // namespace zor::driver::core::steps
