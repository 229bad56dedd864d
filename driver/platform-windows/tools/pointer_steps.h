#pragma once

// The steps the pointer tools run before they deliver input: the
// disabled-element refusal, the overlay's note of the window an action is
// for, and the session cursor's move to the target. Only the refusal ever
// stops an action.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/snapshot/snapshot_row.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/overlay/host.h"
#include "driver/platform-windows/overlay/messages.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::tools {

// Nothing when the action may go on; the "element_disabled" refusal when
// the row's UI Automation element reports IsEnabled false. The read runs as
// a blocking step of the call, waited for at most until the call's deadline
// and never more than 4 s; a row without an element, an MSAA row, a failed
// read, an element that does not answer in time and a step that failed or
// was abandoned all let the action go on.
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

// The heading a cursor ends a glide to an action with.
inline constexpr double kActionGlideHeading = 0.7853981633974483;

// Moves the label's agent cursor to (x, y) on the screen before an action:
// nothing for an empty label or a cursor switched off; `ActAt` when the
// overlay has no cursor for the label or it was never shown, without
// waiting; else `Glide` (with `bounds`, the target element's rectangle when
// known) and a sleep on the host's clock for the session's glide duration
// when it is positive, or the overlay's request, which waits for the
// arrival. Never fails. `stop` ends the request's wait early.
void animate_agent_cursor_to_target(overlay::OverlayHost& host, const std::string& label, double x, double y,
                                    std::optional<overlay::OverlayBounds> bounds = std::nullopt,
                                    std::stop_token stop = {});
// The same on the process's overlay host.
void animate_agent_cursor_to_target(const std::string& label, double x, double y,
                                    std::optional<overlay::OverlayBounds> bounds = std::nullopt);

}  // namespace zor::driver::platform_windows::tools
