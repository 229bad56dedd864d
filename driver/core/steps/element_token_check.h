#pragma once

// The refusal of an element token whose snapshot is no longer current, or
// that cannot be attributed to a process, and the two forms of the list of
// snapshots that are current instead.

#include <cstdint>
#include <span>
#include <string>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/snapshot/snapshot_store.h"

namespace zor::driver::core::steps {

// "current snapshots for pid <pid>: " and each entry as
// "<snapshot_id> (window <window_id>)", joined by ", ". Callers pass a
// non-empty list.
std::string current_snapshots_text(std::int32_t pid, std::span<const snapshot::CurrentSnapshot> snapshots);

// [{"snapshot_id": …, "window_id": …}, …] in list order; [] for none.
Json current_snapshots_json(std::span<const snapshot::CurrentSnapshot> snapshots);

// Error flag set, the message as the one text item, structured content
// {"status":"refused","refusal":{"code":"stale_element_token","message":…}},
// then "pid" and "current_snapshots" when the lookup has a pid.
contract::ToolResult check_element_token_current(const snapshot::ElementTokenPidLookup& lookup);

}  // namespace zor::driver::core::steps
