#pragma once

// The first step of every thread that measures or acts in physical pixels:
// moving the calling thread into the per-monitor version 2 DPI awareness
// context and checking that it took effect. The previous context is not
// restored; the thread keeps the new one.

#include <expected>
#include <string>

#include "platform/platform.h"

namespace zor::driver::platform_windows::uia {

// Success, or "SetThreadDpiAwarenessContext(PER_MONITOR_AWARE_V2) failed: "
// with the system error, or "the thread did not enter the
// PER_MONITOR_AWARE_V2 DPI context" when the set call answered success but
// the thread's context is another.
std::expected<void, std::string> enter_per_monitor_v2_dpi_context(platform::Platform& platform);

}  // namespace zor::driver::platform_windows::uia
