#pragma once

// The process an element token points into, settled before a call is
// authorized.
//
// A window-action call may name its element by token alone, without `pid`.
// The tool's wrapper (`WindowTargetingTool`) fills in the token's pid, but
// only when the tool runs: the checks that decide by pid before that (the
// refusal of the driver's own process, the policies, a capability
// manifest's applications in the consent subjects) would see no process and
// pass a call that then acts on one. So the call's admission settles the pid
// first, the same way the wrapper would, and every later step and the tool
// read the one value.
//
// The two lookups agree: a snapshot number is drawn once from a
// process-wide counter and its record never changes pid, so a token names
// the same pid for good. A token that cannot be resolved at admission ends
// the call there, even if a read made later could mint its snapshot: what
// was not checked never runs.

#include <optional>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"

namespace zor::driver::core::snapshot {
class SnapshotStore;
}  // namespace zor::driver::core::snapshot

namespace zor::driver::core::targeting {

// Whether the arguments name an element by token and no process: an object
// whose "element_token" is present and not null and whose "pid" is absent
// or null (the wrapper's reading).
bool names_element_by_token_only(const Json& arguments);

// For such arguments: looks the token up in `store` (the snapshot store of
// the call's connection; null when it has none). A token whose snapshot is
// live in the store sets "pid" to that snapshot's pid and answers nothing.
// Any other token (not text, malformed, a bare row, a snapshot that left the
// store or that it never held, no store at all) answers the refusal the
// wrapper gives it (`steps::check_element_token_current`: code
// "stale_element_token"), whose list of current snapshots is read for
// `session_id` (the runtime-qualified label the tool would see as
// `_session_id`). Other arguments are left alone and answer nothing.
std::optional<contract::ToolResult> settle_element_token_pid(const snapshot::SnapshotStore* store, Json& arguments,
                                                             std::optional<std::string_view> session_id);

}  // namespace zor::driver::core::targeting
