#pragma once

// Checks and conversions before a pointer action lands, shared by the click
// and the other pointer tools: is the element's point really on a display
// and inside its window (scrolling it into view when that helps), how
// screenshot and zoom-image pixels become native window pixels, and the
// recording's picture of where the pointer went.
//
// Refusals of this module are error results with one text item and the
// structured {"status":"refused","code","effect":"refused",
// "refusal":{"code","message"}}. Windows are written in lower-case
// hexadecimal without leading zeros; the element as its row, "[{row}]".

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/tools/click/click_call.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::tools::click {

class ClickFacilities;

// "window_minimized" when the window (null is allowed) is minimised now; the
// text item is "refused (window_minimized): " and the message.
std::optional<contract::ToolResult> refuse_if_window_minimized(platform::Platform& platform, platform::WindowId window,
                                                               std::uint64_t row, platform::Point point,
                                                               std::string_view verb);

// The point to use for the element, or the refusal: a minimised window
// first; a point outside the window's rectangle is scrolled into view (UI
// Automation elements) or refused as not visible (MSAA, not in the cache);
// a point off the virtual desktop is refused; on the desktop, a UI
// Automation element that says it is off-screen, or whose bounds were read
// while minimised, is scrolled into view; an MSAA element read while
// minimised is refused. A scroll that gives no point, or a point outside
// the window, is refused. Refusals name `point` as passed.
std::expected<platform::Point, contract::ToolResult> check_element_visible(ClickFacilities& facilities,
                                                                           const ResolvedElement& element,
                                                                           platform::WindowId window,
                                                                           std::uint64_t row, platform::Point point,
                                                                           std::string_view verb);

// The element's click point after scrolling it into view; nothing for an
// MSAA element or one not in the cache. Lets go of the element it is
// handed.
std::optional<platform::Point> reread_element_click_point(ClickFacilities& facilities, ResolvedElement element,
                                                          platform::WindowId window);

// Window pixels per screenshot pixel: 1.0 when "_native_window_pixels" is
// JSON true (the store is not read), else the inverse of the scale the
// session's snapshot of the window recorded (screenshot pixels per window
// pixel), or the store's "screenshot_context_missing" refusal.
std::expected<double, contract::ToolResult> action_coordinate_scale(const core::snapshot::SnapshotStore& store,
                                                                    const Json& arguments, std::uint32_t pid,
                                                                    platform::WindowId window);

// Zoom-image pixels to window pixels: window = zoom × scale + origin.
struct ZoomPointMapping {
  double scale = 1;
  double origin_x = 0;
  double origin_y = 0;
};

// The one zoom context of the session's snapshots of the window (a
// snapshot without a session matches only a call without one); none or
// several give the "zoom_context_missing" refusal.
std::expected<ZoomPointMapping, contract::ToolResult> zoom_point_mapping(const core::snapshot::SnapshotStore& store,
                                                                         const Json& arguments, std::uint32_t pid,
                                                                         platform::WindowId window);

// While the call's recording wants this window and pid, the first pointer
// action of the call leaves the window's capture and the pointer's place
// in it in the recording's slot: "capture_failed" for a failed or occluded
// capture, one without a screen rectangle, or a point outside that
// rectangle; "invalid_capture" for a point outside the decoded image (or an
// image that does not read). Never fails the call.
void capture_window_for_pointer_action(ClickFacilities& facilities, const core::tool::CallContext& context,
                                       platform::WindowId window, std::uint32_t pid, platform::Point screen);

// The window is no longer a window, or is hidden.
bool window_gone_or_hidden(platform::Platform& platform, platform::WindowId window);

}  // namespace zor::driver::platform_windows::tools::click
