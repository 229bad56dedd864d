#pragma once

// The UI tree revision guard. An input call may carry the `ui_tree_revision`
// of the `get_window_state` read it was planned from; the driver then acts
// only while the window still has that revision. When the call is admitted,
// `parse_ui_tree_revision` reads the argument (the pipeline then removes it,
// so the tool never sees it); just before the tool runs, with the input lane
// held, `check_ui_tree_revision` compares it with what the driver remembers
// and refuses with "stale_revision" when it cannot tell the window, has no
// revision for it, or holds another one.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"

namespace zor::driver::core::window_state {
class TreeRevisionTracker;
TreeRevisionTracker& tree_revision_tracker();
}  // namespace zor::driver::core::window_state

namespace zor::driver::core::args {

// No revision (not an object, or no `ui_tree_revision`), the revision (a
// non-negative integer, 0 included), or the "invalid_arguments" result for
// any other value.
std::expected<std::optional<std::uint64_t>, contract::ToolResult> parse_ui_tree_revision(std::string_view tool_name,
                                                                                         const Json& arguments);

// Nothing when the window the arguments name holds `revision` in the tree
// revision tracker; otherwise the guard's refusal ("unknown_window",
// "no_revision" or "changed"). The window is (`pid`, `window_id`) when `pid`
// is an integer that fits a signed 64-bit value and `window_id` a
// non-negative integer; otherwise the window of the `element_token`'s
// snapshot. A negative pid names a window no read records (reads record the
// 32-bit process id), so it has no revision.
std::optional<contract::ToolResult> check_ui_tree_revision(
    std::string_view tool_name, std::uint64_t revision, const Json& arguments,
    const window_state::TreeRevisionTracker& revisions = window_state::tree_revision_tracker());

// The snapshot identifier an element token names: "s" and the token's eight
// hexadecimal digits. A token is "s", eight lower-case hexadecimal digits,
// ":" and a decimal row number; any other text names nothing.
std::optional<std::string> element_token_snapshot_id(std::string_view token);

}  // namespace zor::driver::core::args
