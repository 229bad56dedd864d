#pragma once

// The refusal of an element token whose snapshot is no longer current, or
// that cannot be attributed to a process.

#include "driver/contract/tool_result.h"
#include "driver/core/snapshot/snapshot_store.h"

namespace zor::driver::core::steps {

// Error flag set, the message as the one text item, structured content
// {"status":"refused","refusal":{"code":"stale_element_token","message":…}},
// then "pid" and "current_snapshots" when the lookup has a pid.
contract::ToolResult check_element_token_current(const snapshot::ElementTokenPidLookup& lookup);

}  // namespace zor::driver::core::steps
