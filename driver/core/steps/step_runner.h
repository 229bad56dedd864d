#pragma once

// One step of a batch, run to its end: the check before it (`wait_for`),
// the window and element it acts on looked up fresh, the action as a nested
// call in the batch's session, the action's second chance when it was
// refused (see step_recovery.h), the checks after it (`expect`), and what the
// step reports: a JSON object whose keys keep the order in which they were
// first set, one line for the batch's text, and whether the batch goes on.
//
// Every failure is a report with "ok" false; only a stopped call ends a step
// with nothing reported. Waits are the locator's, on the driver's clock. The
// step never holds the desktop input lane itself: each nested action takes
// it for its own call.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/pipeline/call_state.h"
#include "driver/core/steps/locate/locate.h"
#include "driver/core/steps/step_parse.h"
#include "driver/core/tool/registry.h"

namespace zor::driver::core::steps {

using locate::BatchContext;

// The phases a failed step names, in their fixed numbering; the last is the
// batch's own (a step not started because the batch's time is used up).
enum class StepPhase : std::uint8_t { wait_for = 0, find = 1, action = 2, expect = 3, time_budget = 4 };

// "wait_for", "find", "action", "expect", "time_budget".
std::string_view step_phase_name(StepPhase phase);

struct StepOutcome {
  std::string line;
  Json report = Json::object();
  bool ok = false;
};

// A result's line is cut to this many characters, then "..." is added.
inline constexpr std::size_t kResultLineChars = 300;

inline constexpr std::string_view kSkippedReadMessage =
    "skipped: a read between actions cannot change the later steps; the end read shows the result (use "
    "wait_for/expect to check a state mid-batch)";

// The failure of step `index` (0-based): "ok" false, "code", "message" and
// "phase" set on `report` in that order (a key already there keeps its
// place), and the line "{n}. {tool} ERROR ({phase}): {message}" with the
// 1-based step number.
StepOutcome fail_step(std::size_t index, std::string_view tool, StepPhase phase, std::string_view code,
                      std::string_view message, Json report);

// Sets "phase" to the phase's name.
void set_step_phase(Json& report, StepPhase phase);

// A result's message: its first text item (images passed over; none gives
// the empty text), trimmed of Unicode white space, up to its first line feed
// (a carriage return just before it dropped), cut to 300 characters with
// "..." appended when it was longer.
std::string first_result_line(const contract::ToolResult& result);

// The name a step reports: its action's tool; a skipped read's tool; for a
// step of checks only, "wait_for" when it has one, else "expect".
std::string step_tool_name(const ParsedStep& step);

// Whether a step without an element query needs its window resolved before
// the action: the scope names an app or a window title; or, when the
// arguments carry no "pid" and the scope names a pid or a window_id, the
// tool's own input schema takes "pid" (an unregistered tool does not).
bool step_needs_window_resolution(const locate::SearchTarget& scope, const Json& arguments, std::string_view tool,
                                  const tool::ToolRegistry* registry);

// Completes a read's arguments from a window: true at once when they hold
// both "pid" and "window_id"; else, with a window, the missing ones are set
// from it (a present value stays) and true; without one, false and nothing
// changes.
bool apply_default_window(Json& arguments, const std::optional<locate::SearchWindow>& window);

// Runs the step at `batch.step_index` and updates the batch's inherited
// window scope and current window as it goes. `batch.driver` must be set.
// Cancelled only when the calling call was stopped.
std::expected<StepOutcome, pipeline::Cancelled> run_step(const ParsedStep& step, BatchContext& batch);

}  // namespace zor::driver::core::steps
