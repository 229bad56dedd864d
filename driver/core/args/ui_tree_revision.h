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
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/snapshot/window_revisions.h"

namespace zor::driver::core::args {

// No revision (not an object, or no `ui_tree_revision`), the revision (a
// non-negative integer, 0 included), or the "invalid_arguments" result for
// any other value.
std::expected<std::optional<std::uint64_t>, contract::ToolResult> parse_ui_tree_revision(std::string_view tool_name,
                                                                                         const Json& arguments);

// Nothing when the window the arguments name holds `revision`; otherwise the
// guard's refusal ("unknown_window", "no_revision" or "changed"). The window
// is (`pid`, `window_id`) when `pid` is an integer that fits a signed 64-bit
// value and `window_id` a non-negative integer; otherwise the window of the
// `element_token`'s snapshot.
std::optional<contract::ToolResult> check_ui_tree_revision(
    std::string_view tool_name, std::uint64_t revision, const Json& arguments,
    const snapshot::WindowRevisionLookup& revisions = snapshot::process_window_revisions());

}  // namespace zor::driver::core::args
