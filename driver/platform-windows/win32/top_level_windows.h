#pragma once

// The desktop's visible, titled top-level windows, as the window tools list
// them: every window EnumWindows reports (minimised and cloaked ones
// included, with their flags), then the windows a FindWindowExW sweep of the
// z-order finds that EnumWindows passed by, as long as they are neither
// minimised nor cloaked and read as a visible, titled window of a known
// process. A momentary picture: windows may come and go between the two
// walks; a window both find is listed once, as EnumWindows reported it.
//
// Makes window and compositor calls only and blocks while it makes them:
// callers run it as a blocking step.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "driver/platform-windows/win32/window_records.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::win32 {

// The records in listing order (EnumWindows' records front to back, then
// the sweep's in z-order); only `pid`'s when given.
std::vector<Win32WindowRecord> collect_top_level_windows(platform::Platform& platform,
                                                         std::optional<std::uint32_t> pid = std::nullopt);

// The desktop's one stacking order as the window tools report it: for every
// window `collect_top_level_windows` lists (the driver's own process's left
// out), its `z_index`, higher closer to the front (the frontmost listed
// window has the count less one, the last 0).
std::unordered_map<std::uint64_t, std::int64_t> desktop_stacking_positions(platform::Platform& platform);

}  // namespace zor::driver::platform_windows::win32
