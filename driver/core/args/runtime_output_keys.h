#pragma once

// Gives a finished result back the public session labels: the runtime's
// namespace prefix is removed from its texts and its structured content.

#include <string_view>

#include "driver/contract/tool_result.h"

namespace zor::driver::core::args {

// When two keys of one object become equal, the result is replaced by the
// error "internal runtime namespace restoration produced a duplicate output
// key" with {"code":"runtime_output_key_collision","execution_state":"unknown"}:
// the tool has already run, so its effect is unknown to the caller.
void restore_runtime_output_keys(contract::ToolResult& result, std::string_view prefix);

}  // namespace zor::driver::core::args
