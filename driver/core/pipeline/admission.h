#pragma once

// The admission of one tool call: everything a call must pass before any
// consent is asked. It strips caller-supplied internal arguments, resolves
// the tool (with its two legacy aliases), shapes and checks the arguments,
// authorizes the call, binds it to its session, classifies its authority,
// applies the refusals the sequence decides itself and takes the session
// lease. The checks run in a fixed order and the earliest failure decides
// the call's result; a refusal before the lease holds nothing to release.
//
// Top-level and nested calls pass exactly this code. The tool's hooks
// (target description, attestation) may wait; a stop request seen after
// them ends the call as cancelled.

#include <expected>
#include <string_view>

#include "driver/core/pipeline/call_state.h"
#include "driver/core/pipeline/driver_context.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::pipeline {

// "run_actions" runs as "run_steps", "type_text_chars" as "type_text".
std::string_view canonical_tool_name(std::string_view requested);

inline constexpr std::string_view kTypeTextCharsNotice =
    "[zor-driver-rs] deprecated tool name 'type_text_chars' \xE2\x80\x94 use 'type_text' instead.\n";

inline constexpr std::string_view kRevokedRuntimeText =
    "authorization for this Zor runtime has been suspended by revoke-all";
inline constexpr std::string_view kForeignProcessTerminationText =
    "standard mode may terminate only a process proven to have been launched by this Zor runtime";
inline constexpr std::string_view kUnboundedScriptText =
    "legacy page mutation is unbounded and requires unrestricted mode with trusted launch-time risk acceptance";
inline constexpr std::string_view kOsPermissionPromptText =
    "operating-system permission prompts must be initiated by a trusted host outside the agent tool path; call "
    "check_permissions with prompt=false to inspect state";
inline constexpr std::string_view kNoLifecycleIdentityText =
    "an admitted session-requiring call has no lifecycle identity";

// A text error whose structured content is {"code","tool","detail"}.
contract::ToolResult text_error_with_detail(std::string text, std::string_view code, std::string_view tool,
                                            std::string_view detail);

// Runs the admission of `request`. `tool_context` is the context the tool's
// hooks receive; its stop token is the call's.
std::expected<AdmissionOutcome, Cancelled> admit_tool_call(const DriverContext& driver, ToolCallRequest request,
                                                           const tool::CallContext& tool_context);

}  // namespace zor::driver::core::pipeline
