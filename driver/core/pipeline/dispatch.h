#pragma once

// The last phase of the tool-call sequence: the re-checks after consent,
// the lanes, the history and recording records, the tool's call and the
// completion of its result.

#include <expected>

#include "driver/contract/tool_result.h"
#include "driver/core/pipeline/call_state.h"
#include "driver/core/pipeline/driver_context.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::pipeline::dispatch_steps {

std::expected<contract::ToolResult, Cancelled> dispatch_and_complete(const DriverContext& driver, AdmittedCall& call,
                                                                     const CallAuthority& authority,
                                                                     tool::CallContext& context);

}  // namespace zor::driver::core::pipeline::dispatch_steps
