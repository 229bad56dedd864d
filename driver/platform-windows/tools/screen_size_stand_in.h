#pragma once

// STAND-IN for the `get_screen_size` tool, which the desktop-state tools'
// module replaces: the primary screen's size from the seam's
// GetSystemMetrics (SM_CXSCREEN, SM_CYSCREEN) and a scale factor of 1.0
// (the seam has no GetDpiForSystem yet, and 1.0 is what the tool answers
// when that call gives 0). Answers "✅ Main display: WxH pixels @ Sx" with
// {"width", "height", "scale_factor"}; its arguments are not read.

#include <memory>

#include "driver/core/tool/tool.h"

namespace zor::platform {
class Platform;
}

namespace zor::driver::platform_windows::tools {

// The tool reads the desktop `platform`, which must outlive it.
std::unique_ptr<core::tool::Tool> make_get_screen_size_stand_in(zor::platform::Platform& platform);

}  // namespace zor::driver::platform_windows::tools
