#pragma once

// The two coordinate mappings of the pointer actions: a point given in a
// window screenshot to the window's native pixels, and a point in a window
// capture's pixels to the screen.

#include <cstdint>
#include <expected>
#include <utility>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::tools {

// (x, y) of the session's screenshot of the window in the window's native
// pixels. The private argument "_native_window_pixels" given as the JSON
// value true says the point already is (only that value: the string "true"
// does not count); otherwise the store's frame of the pid's window for the
// session ("_session_id" when it is a string) gives the scale, and its
// "screenshot_context_missing" error comes back unchanged. Each coordinate
// is truncated toward zero and saturates at the 32-bit range; NaN gives 0.
std::expected<std::pair<std::int32_t, std::int32_t>, contract::ToolResult> screenshot_point_to_window_pixels(
    const core::snapshot::SnapshotStore& store, const Json& arguments, std::uint32_t pid, platform::WindowId window,
    double x, double y);

// A point in the window's capture pixels as a screen point: moved by the
// origin of the area a capture shows (the compositor's frame less one pixel
// on every side, when that lies inside the window rectangle and is not
// empty; else the window rectangle's corner); unchanged when the window's
// rectangle cannot be read or is empty. Saturates at the 32-bit range.
// Never fails.
platform::Point capture_point_to_screen(platform::Platform& platform, platform::WindowId window,
                                        platform::Point point);

}  // namespace zor::driver::platform_windows::tools
