#pragma once

// Stand-in for the batch run loop (replaced by the run loop of `run_steps`,
// `driver/core/steps/run_loop`): a parsed batch is answered with an error
// result saying the loop is not built, never with a success, and nothing
// runs.

#include "driver/contract/tool_result.h"
#include "driver/core/steps/batch_request.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::steps {

inline constexpr std::string_view kBatchLoopNotBuilt =
    "run_steps accepted the batch but cannot run it: the batch run loop is not built yet; nothing ran";

contract::ToolResult run_batch_steps_stand_in(const tool::CallContext& context, ParsedBatch batch);

}  // namespace zor::driver::core::steps
