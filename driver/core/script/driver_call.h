#pragma once
// A script's driver call: the nested call under the run_script call's
// session and authority, marked as a step of a batch, and the tool result
// reduced to what a script can use (one JSON object, or a message and a
// code); images are kept aside for the run report, the last two.

#include <string>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/pipeline/driver_context.h"
#include "driver/core/script/execution.h"

namespace zor::driver::core::script {

inline constexpr std::size_t kScriptTextLimit = 12000;
inline constexpr std::size_t kScriptFailureLimit = 500;
inline constexpr std::size_t kKeptImages = 2;

// The content walk and the value or failure of one tool result.
HostReply shape_script_tool_result(ScriptCallContext& context, const contract::ToolResult& result);

// Runs `tool` as a nested call of the run_script call whose context is
// `operation` (its stop fires at the wall time), with `batch_step` set on
// the nested call's context only.
HostReply call_script_tool(ScriptCallContext& context, const tool::CallContext& operation,
                           const pipeline::DriverContext& driver, const std::string& tool, Json arguments);

}  // namespace zor::driver::core::script
