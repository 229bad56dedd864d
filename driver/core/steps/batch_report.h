#pragma once

// The report of a `run_steps` call: the summary line, each step's line and
// record, at most one window read at the end (the observation the batch
// asked for, the recovery read a failure asked for, or both in one read),
// the trailing zoom reads, and a failed batch's text cut to 3,500
// characters. No read changes the batch's own "ok" or error flag.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/pipeline/call_state.h"
#include "driver/core/steps/batch_request.h"
#include "driver/core/steps/batch_run.h"

namespace zor::driver::core::steps {

inline constexpr std::size_t kFailedBatchTextChars = 3500;
inline constexpr std::string_view kNoWindowToObserve = "no window to observe: no step resolved one";
inline constexpr std::string_view kCutNotice =
    "[the rest of this read was cut so the step report stays readable; call get_window_state for the full "
    "window]";

// One end read sent as a nested call of the batch's call.
using EndReadCall = std::function<std::expected<contract::ToolResult, pipeline::Cancelled>(const std::string& tool,
                                                                                           Json arguments)>;

// "run_steps: step {n} of {total} failed; {before} step(s) ran before it,
// {left} not run", or "run_steps: {total}/{total} steps ok".
std::string batch_summary_line(std::size_t total, std::size_t executed, std::optional<std::size_t> failed_step);

// The summary of a window read's structured content from its
// "since_status": empty when it is absent or not a string.
std::string observation_summary(const Json& state);

// The arguments of the end window read, or none when no read is made.
std::optional<Json> end_read_arguments(const ParsedBatch& batch, const std::optional<RecoveryRead>& recovery);

// Cuts the text items to `kFailedBatchTextChars` characters in total, in
// order; emptied items go and the notice is added last when anything was
// cut. Other items are left as they are.
void cut_failed_batch_text(std::vector<contract::ContentItem>& content);

// The call's result from the loop's state, the end reads made through
// `call`. Cancelled when a read was stopped.
std::expected<contract::ToolResult, pipeline::Cancelled> build_batch_report(const ParsedBatch& batch, BatchRun run,
                                                                            const EndReadCall& call);

}  // namespace zor::driver::core::steps
