#pragma once

// The tool-call sequence: one call from its arrival to its result, the same
// code for a host's call and for a step of a batch. Admission, then consent
// and confirmation, then the tool's `call`. The first step that refuses
// ends the call with its refusal; whatever exit the call takes, its session
// lease is released before the result is returned.
//
// Every wait (the tool's hooks, consent questions, display reads,
// fingerprints, the tool itself) observes the call's stop token. A stop
// ends the call as `Cancelled`: no result, nothing recorded, and everything
// the call held released by its owner.

#include <expected>

#include "driver/contract/tool_result.h"
#include "driver/core/pipeline/call_state.h"
#include "driver/core/pipeline/driver_context.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::pipeline {

// Runs `request`. `context` brings the call's stop token, deadline,
// connection key and batch-step flag; the sequence fills in the rest (the
// authority, runtime namespace and inherited context from the request, the
// session binding once admitted) and hands it to the tool.
std::expected<contract::ToolResult, Cancelled> run_tool_call_pipeline(const DriverContext& driver,
                                                                      ToolCallRequest request,
                                                                      tool::CallContext context);

}  // namespace zor::driver::core::pipeline
