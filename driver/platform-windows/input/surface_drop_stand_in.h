#pragma once

// STAND-IN for the desktop tools' `background_input_dropped_by_surface`,
// which the shared input module replaces: whether a window's toolkit drops
// posted (background) input. The toolkits are told by class name alone:
// Chromium widget windows and windows holding one, WPF windows
// ("HwndWrapper…") that are not in the foreground, Tk top levels, GDK
// windows and SAL frames. What it leaves to the replacement: any finer rule
// by event kind (every kind is treated alike here).

#include "driver/platform-windows/input/background_refusal_stand_in.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::input {

bool background_input_dropped_by_surface(platform::Platform& platform, platform::WindowId window,
                                         BackgroundEventKind kind);

}  // namespace zor::driver::platform_windows::input
