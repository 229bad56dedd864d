#include "driver/core/steps/batch_loop_stand_in.h"

namespace zor::driver::core::steps {

contract::ToolResult run_batch_steps_stand_in(const tool::CallContext&, ParsedBatch) {
  return contract::tool_error_result_from_str(kBatchLoopNotBuilt);
}

}  // namespace zor::driver::core::steps
