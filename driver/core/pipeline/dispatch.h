#pragma once

// The last phase of the tool-call sequence: the re-checks after consent,
// the lanes, the history and recording records, the tool's call and the
// completion of its result, as named steps in the order
// `dispatch_and_complete` runs them (see `kBeforeTheCall` and
// `kTheCallAndItsCompletion`).
//
// A step before the call may end it: its refusal is the call's result, the
// session lease and the lanes are released before it is returned, and no
// history or recording record is opened. From the call on, every step
// runs; only a stop request ends the call there (as cancelled).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "driver/contract/tool_result.h"
#include "driver/core/args/call_activity.h"
#include "driver/core/history/sink.h"
#include "driver/core/pipeline/call_state.h"
#include "driver/core/pipeline/driver_context.h"
#include "driver/core/tool/input_lane.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::capture {
class TurnCapture;
}  // namespace zor::driver::core::capture

namespace zor::driver::core::pipeline::dispatch_steps {

// One dispatch in progress.
struct Dispatch {
  Dispatch(const DriverContext& driver, AdmittedCall& call, const CallAuthority& authority, tool::CallContext& context);

  const DriverContext& driver;
  AdmittedCall& call;
  const CallAuthority& authority;
  tool::CallContext& context;
  const Clock& clock;
  capture::DesktopCaptureScaleMap& scales;
  // Dropping the holder releases whatever lane the call took, on every
  // exit.
  std::optional<tool::InputLaneHolder> lanes;
  // The application pids `list_apps` saw before a launch, sorted, each once.
  std::optional<std::vector<std::uint64_t>> snapshot;
  std::uint64_t started_unix_ms = 0;
  std::optional<args::CallActivityEnd> announced;
  std::optional<history::ActionContext> history_start;
  // Whether the call becomes a recorded turn, and whether that turn may
  // capture state (not for the person's own browser profile).
  bool recorded = false;
  bool existing_profile = false;
  // A lane or revision refusal that takes the place of the tool's call and
  // is completed like its result.
  std::optional<contract::ToolResult> pre_call_refusal;
  std::shared_ptr<capture::TurnCapture> turn;
  contract::ToolResult result;
  bool failed = false;
  // The result's first text as the tool gave it, for the recorded turn.
  std::string first_text;
  // The record of the call's tool (null for a tool without one).
  const contract::ToolFacts* facts = nullptr;
};

// Each step answers how it ended. A step before the call that ends it
// leaves its refusal as the `result`; a step from the call on never ends
// the call but by a stop request.
using Step = StepEnd;
using Completed = StepEnd;

// The session began ending while consent was asked.
Step refuse_ending_session(Dispatch& dispatch);
// Text input into one process takes that process's lane.
Step take_text_input_lane(Dispatch& dispatch);
// The authorization may have lapsed while consent was asked.
Step recheck_authorization(Dispatch& dispatch);
// Which applications ran before a launch.
Step take_pre_launch_snapshot(Dispatch& dispatch);
// The start time, the start notices and the history's start record.
Step record_the_start(Dispatch& dispatch);
// Whether the call becomes a recorded turn.
Step decide_recording(Dispatch& dispatch);
// The desktop lane; a refusal becomes the pre-call refusal.
Step take_desktop_lane(Dispatch& dispatch);
// The tree revision the call was made against; a refusal becomes the
// pre-call refusal.
Step check_ui_tree_revision(Dispatch& dispatch);
// The recording's before-capture, desktop coordinates at the session's
// capture scale, and security-prompt input in unrestricted mode.
Step prepare_the_call(Dispatch& dispatch);

// The tool's call, or the pre-call refusal as its result.
Completed call_the_tool(Dispatch& dispatch);
// The session's desktop capture scale: forgotten when it ends, recorded
// from a desktop read.
Completed keep_capture_scale(Dispatch& dispatch);
// The lease goes first, so the session's next call need not wait for the
// records below.
Completed release_session_lease(Dispatch& dispatch);
// The action record, unless the tool made one.
Completed derive_action_record(Dispatch& dispatch);
// A process this launch started is registered as launched by this runtime.
Completed register_launched_process(Dispatch& dispatch);
// The overlay hears the action finished, then both lanes go.
Completed finish_activity_and_release_lanes(Dispatch& dispatch);
// Runtime labels out of the result; its first text kept for the turn.
Completed restore_runtime_output_keys(Dispatch& dispatch);
// The result against the contract: the action outcome, then the typed
// output. A failure replaces it: the tool may already have acted, and its
// caller is told to look.
Completed check_against_contract(Dispatch& dispatch);
Completed append_deprecation_note(Dispatch& dispatch);
// The history's record of the call and of a session's start or end.
Completed record_history(Dispatch& dispatch);
// The recorded turn, through the capture that began it.
Completed write_recorded_turn(Dispatch& dispatch);
Completed append_legacy_name_note(Dispatch& dispatch);

using BeforeTheCallStep = Step (*)(Dispatch&);
using CompletionStep = Completed (*)(Dispatch&);

// clang-format off
inline constexpr BeforeTheCallStep kBeforeTheCall[] = {
    refuse_ending_session,
    take_text_input_lane,
    recheck_authorization,
    take_pre_launch_snapshot,
    record_the_start,
    decide_recording,
    take_desktop_lane,
    check_ui_tree_revision,
    prepare_the_call,
};
// clang-format on

inline constexpr CompletionStep kTheCallAndItsCompletion[] = {
    call_the_tool,
    keep_capture_scale,
    release_session_lease,
    derive_action_record,
    register_launched_process,
    finish_activity_and_release_lanes,
    restore_runtime_output_keys,
    check_against_contract,
    append_deprecation_note,
    record_history,
    write_recorded_turn,
    append_legacy_name_note,
};

// Runs the steps of `kBeforeTheCall`, then those of
// `kTheCallAndItsCompletion`, and answers the completed result.
std::expected<contract::ToolResult, Cancelled> dispatch_and_complete(const DriverContext& driver, AdmittedCall& call,
                                                                     const CallAuthority& authority,
                                                                     tool::CallContext& context);

}  // namespace zor::driver::core::pipeline::dispatch_steps
