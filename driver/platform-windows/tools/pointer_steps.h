#pragma once

// STAND-IN for the pointer-action steps of the desktop-state tools, which
// that module replaces: the disabled-element refusal, the overlay's note of
// the window an action is for. What each leaves to its replacement is said
// at the function.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/snapshot/snapshot_row.h"
#include "driver/core/tool/tool.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::tools {

// Nothing when the action may go on; the "element_disabled" refusal when
// the row's UI Automation element reports IsEnabled false. The read runs as
// a blocking step of the call; a row without an element, an MSAA row, a
// failed read and a step that failed or was abandoned all let the action go
// on.
std::optional<contract::ToolResult> refuse_if_element_disabled(platform::Platform& platform,
                                                               const core::tool::CallContext& context,
                                                               std::string_view action, std::uint32_t pid,
                                                               const core::snapshot::SnapshotRow* row);

// The refusal above: "refusing {action}: the target reports IsEnabled=false,
// …" with {"code":"element_disabled","effect":"refused","pid","action"}.
contract::ToolResult element_disabled_refusal(std::string_view action, std::uint32_t pid);

// Tells the label's agent cursor which top-level window the action is for
// (the window's root, or the window). Nothing without a label; dropped by
// the sender while no overlay runs.
void overlay_note_action_window(platform::Platform& platform, const std::string& label, platform::WindowId window);

}  // namespace zor::driver::platform_windows::tools
